// A data folder that cannot be written under a running controller: every file it saves there fails,
// each failure is said once, and the exit status tells that something could not be saved.

#include "app/SaveFailures.h"
#include "sim/ControllerFixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace hv {
namespace {

using test::ChildProcess;
using test::kControllerProgram;

class SaveFailureEndToEnd : public test::ControllerFixture {};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(SaveFailureEndToEnd, FilesThatCannotBeSavedAreSaidOnceAndSetTheExitStatus) {
    startSim("process 4 0 \"System\"\n");
    ChildProcess controller(kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();

    // A file stands where the data folder was: nothing can be written there any more, whoever runs
    // the controller.
    const std::string folder = m_xdg.dataHome() + "/Norvelle/Halvane";
    std::filesystem::rename(folder, folder + ".moved");
    std::ofstream(folder) << "in the way";

    controller.signal(SIGTERM);
    const auto code = controller.waitExit(std::chrono::seconds(60));
    const std::string& output = controller.output();
    EXPECT_EQ(code, kExitUnsavedChanges) << output;
    EXPECT_EQ(occurrences(output, "halvane: could not save the e-mail lists"), 1u) << output;
    EXPECT_EQ(occurrences(output, "halvane: could not save the performance baselines"), 1u) << output;
    EXPECT_NE(output.find("not everything could be saved: the e-mail lists, the performance baselines"),
              std::string::npos)
        << output;
    // The settings store is elsewhere, and was saved.
    EXPECT_EQ(output.find("could not save the settings store"), std::string::npos) << output;
}

} // namespace
} // namespace hv
