// Every program of the product, and the demo, says its version the same way, so that a user, a
// script or a package tool can ask any of them.

#include "platform/ProgramVersion.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <string>

namespace hv {
namespace {

TEST(ProgramVersion, EveryProgramPrintsItsNameAndTheProductsVersion) {
    const std::string bin = HV_BIN_DIR;
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"halvane", bin + "/halvane", {"--version"}},
        {"halvane-reg", bin + "/halvane-reg", {"--version"}},
        {"halvane-report", bin + "/halvane-report", {"--version"}},
        {"halvane-sim", bin + "/halvane-sim", {"--version"}},
        {"halvane-host", bin + "/halvane-host", {"--version"}},
        {"halvane-demo", std::string(HV_SOURCE_DIR) + "/scripts/run-demo", {"--bin", bin, "--version"}},
    };
    for (const Case& c : cases) {
        const test::RunResult run = test::runProgram(c.program, c.args);
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_EQ(run.output, versionLine(c.name) + "\n") << c.name;
    }
    EXPECT_EQ(versionLine("halvane"), "halvane (Halvane) " + std::string(productVersion()));
    EXPECT_FALSE(productVersion().empty());
}

} // namespace
} // namespace hv
