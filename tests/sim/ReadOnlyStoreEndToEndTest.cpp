// A settings store that the controller can only read: it says so once, and starts with every choice
// the store holds, as halvane-reg reads them.

#include "sim/ControllerFixture.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace hv {
namespace {

using test::ChildProcess;
using test::kControllerProgram;

namespace fs = std::filesystem;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ReadOnlyStoreEndToEnd : public test::ControllerFixture {
protected:
    // The controller as a user without privileges runs it: as root, the capabilities that let it
    // write past permission bits are dropped from its bounding set, so that the store's folder
    // without write permission is one it cannot write.
    std::unique_ptr<ChildProcess> startUnprivilegedController() {
        if (geteuid() != 0)
            return std::make_unique<ChildProcess>(kControllerProgram, std::vector<std::string>{"--headless"});
        return std::make_unique<ChildProcess>(
            kSetpriv, std::vector<std::string>{"--bounding-set", "-dac_override,-dac_read_search,-fowner",
                                               "--", kControllerProgram, "--headless"});
    }
};

TEST_F(ReadOnlyStoreEndToEnd, TheControllerStartsWithTheSavedModeAndBlockMail) {
    if (geteuid() == 0 && !fs::exists(kSetpriv))
        GTEST_SKIP() << "no setpriv to run the controller without root's override of permission bits";
    startSim("process 4 0 \"System\"\n");
    {
        // An earlier run leaves a whole store behind.
        ChildProcess first(kControllerProgram, {"--headless"});
        ASSERT_TRUE(first.waitForOutput("started:", std::chrono::seconds(60))) << first.output();
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitExit(std::chrono::seconds(60)), 0) << first.output();
    }
    setGeneralDword("Firewall Status", 2);
    setGeneralDword("BlockMail", 1);
    const std::string store = m_xdg.configHome() + "/halvane";
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

    const auto controller = startUnprivilegedController();
    ASSERT_TRUE(controller->waitForOutput("started:", std::chrono::seconds(60))) << controller->output();
    const nlohmann::json state = dumpInMode(2);
    EXPECT_EQ(state["mode"], 2) << controller->output();
    EXPECT_EQ(state["block_mail"], true);
    EXPECT_NE(controller->output().find("started: filter mode 2"), std::string::npos) << controller->output();
    controller->signal(SIGTERM);
    ASSERT_TRUE(controller->waitExit(std::chrono::seconds(60)).has_value()) << controller->output();
    EXPECT_EQ(
        occurrences(controller->output(), "halvane: the settings folder " + store + " cannot be written"), 1u)
        << controller->output();
    fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
}

} // namespace
} // namespace hv
