#include "sim/ScenarioFile.h"

#include "sim/ControllerFixture.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace hv::sim {
namespace {

TEST(ScenarioFile, OnlyFilesAndPipesWithinTheBoundAreRead) {
    test::TempDir dir;
    const std::string text = dir.file("s.scn");
    std::ofstream(text) << "process 100 4 \"C:\\a.exe\"\n";
    // Sparse: one byte more than a scenario may hold, without writing it all.
    const std::string huge = dir.file("huge.scn");
    std::ofstream(huge).close();
    ASSERT_EQ(truncate(huge.c_str(), off_t(kMaxScenarioBytes + 1)), 0);
    const std::string fifo = dir.file("pipe.scn");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string path;
        std::string error; // empty: read
    } cases[] = {
        {text, ""},
        {dir.path(), dir.path() + ": is a folder, not a scenario file"},
        {"/dev/zero", "/dev/zero: is a device, not a scenario file"},
        {"/dev/null", "/dev/null: is a device, not a scenario file"},
        {huge, huge + ": is larger than 16 MiB, more than a scenario may be"},
        {dir.file("missing.scn"), dir.file("missing.scn") + ": cannot read: No such file or directory"},
    };
    for (const auto& c : cases) {
        const ScenarioFileResult r = readScenarioFile(c.path);
        EXPECT_EQ(r.ok, c.error.empty()) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
    }
    EXPECT_EQ(readScenarioFile(text).text, "process 100 4 \"C:\\a.exe\"\n");

    // A pipe is read to its end, as a shell's process substitution hands a scenario over.
    std::thread writer([&] { std::ofstream(fifo) << "route 10.0.0.0 255.0.0.0\n"; });
    const ScenarioFileResult piped = readScenarioFile(fifo);
    writer.join();
    EXPECT_TRUE(piped.ok) << piped.error;
    EXPECT_EQ(piped.text, "route 10.0.0.0 255.0.0.0\n");
}

TEST(ScenarioFile, TheProgramRefusesWhatItCannotReadAndEscapesWhatItQuotes) {
    test::ScopedXdg xdg;
    const auto device = test::runProgram(test::kSimProgram, {"--scenario", "/dev/zero"});
    EXPECT_EQ(device.exitCode, 1);
    EXPECT_NE(device.output.find("halvane-sim: /dev/zero: is a device, not a scenario file"),
              std::string::npos)
        << device.output;

    // A statement holding an escape sequence that would clear the terminal and retitle its window.
    const std::string scenario = xdg.root().file("bad.scn");
    std::ofstream(scenario) << "\xEF\xBB\xBFroute 10.0.0.0 255.0.0.0\n"
                            << "host \x1B]0;owned\x07 1.2.3.4 \x1B[2J\n";
    const auto bad = test::runProgram(test::kSimProgram, {"--scenario", scenario});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find(scenario + ":2: unexpected '\\x1B[2J'"), std::string::npos) << bad.output;
    EXPECT_EQ(bad.output.find(":1:"), std::string::npos) << "the byte order mark is skipped: " << bad.output;
    for (const char c : bad.output)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << bad.output;
}

} // namespace
} // namespace hv::sim
