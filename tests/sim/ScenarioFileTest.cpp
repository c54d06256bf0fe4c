#include "sim/ScenarioFile.h"

#include "sim/ControllerFixture.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <csignal>
#include <fstream>
#include <future>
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

// A pipe made by pipe() whose writer is gone is at its end: an empty scenario, not a wait.
TEST(ScenarioFile, AnUnnamedPipeWhoseWriterIsGoneIsReadToItsEnd) {
    for (const std::string text : {"", "route 10.0.0.0 255.0.0.0\n"}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size()));
        close(fds[1]);
        bool told = false;
        const ScenarioFileResult r = readScenarioFile("/proc/self/fd/" + std::to_string(fds[0]),
                                                      [&](const std::string&) { told = true; });
        close(fds[0]);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, text);
        EXPECT_FALSE(told);
    }
}

// A named pipe nobody writes to: the reader says so, then waits for a writer and reads what it
// writes; a writer that opens the pipe and closes it without writing gives an empty scenario.
TEST(ScenarioFile, ANamedPipeWithoutAWriterIsWaitedOnAfterSayingSo) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe.scn");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string text : {"route 10.0.0.0 255.0.0.0\n", ""}) {
        std::promise<std::string> toldPromise;
        std::future<std::string> told = toldPromise.get_future();
        ScenarioFileResult r;
        std::thread reader([&] {
            r = readScenarioFile(fifo, [&](const std::string& line) { toldPromise.set_value(line); });
        });
        const bool said = told.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The writer comes either way, so that a reader that waits without a word is not left
        // waiting when the test fails.
        std::ofstream(fifo) << text;
        reader.join();
        ASSERT_TRUE(said) << "the reader waited without a word";
        EXPECT_EQ(told.get(), fifo + ": is a pipe with no writer; waiting for one to open it");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, text);
    }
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

TEST(ScenarioFile, TheProgramSaysItWaitsForAPipesWriterAndEndsOnASignal) {
    for (const int signo : {SIGTERM, SIGINT}) {
        test::ScopedXdg xdg;
        const std::string fifo = xdg.root().file("pipe.scn");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        test::ChildProcess sim(test::kSimProgram, {"--scenario", fifo});
        ASSERT_TRUE(sim.waitForOutput("halvane-sim: " + fifo + ": is a pipe with no writer; waiting for one"))
            << sim.output();
        sim.signal(signo);
        EXPECT_EQ(sim.waitExit(), 128 + signo) << sim.output();
    }
}

TEST(ScenarioFile, TheProgramServesWhatAPipesLateWriterWrites) {
    test::ScopedXdg xdg;
    const std::string fifo = xdg.root().file("pipe.scn");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::ChildProcess sim(test::kSimProgram, {"--scenario", fifo});
    ASSERT_TRUE(sim.waitForOutput("is a pipe with no writer")) << sim.output();
    std::ofstream(fifo) << "process 321 4 \"C:\\late.exe\"\n";
    ASSERT_TRUE(sim.waitForOutput("halvane-sim: serving in")) << sim.output();
    const auto dump = test::runProgram(test::kSimProgram, {"dump"});
    EXPECT_NE(dump.output.find("late.exe"), std::string::npos) << dump.output;
    EXPECT_EQ(test::runProgram(test::kSimProgram, {"stop"}).exitCode, 0);
    EXPECT_EQ(sim.waitExit(), 0) << sim.output();
}

} // namespace
} // namespace hv::sim
