// The permission block shared with the simulated host: the driver reads the bytes this program
// writes, with no further request, until the block is withdrawn.

#include "InspectionMachine.h"
#include "driver/DriverDevice.h"
#include "inspection/Permissions.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hv {
namespace {

// Runs the permission table against a simulator in a child process and reads back, through the
// simulator's dump, what the driver side sees. The order matters: the simulator must be serving
// before the device is opened, and the block must be created before it is shared. After sharing,
// changes are made only through the table, and each dump shows the block's bytes at that moment.
const std::string kSim = std::string(HV_BIN_DIR) + "/halvane-sim";

class PermissionsEndToEnd : public test::InspectionMachine {
protected:
    // The pointer is null if the test ended before the simulator was created. Otherwise it is told
    // to stop and waited for, so it does not outlive the test.
    void TearDown() override {
        if (m_sim) {
            test::runProgram(kSim, {"stop"});
            m_sim->waitExit();
        }
    }

    // Gives null when no block is shared; a dump without the key reads as null too, because
    // operator[] adds a null member.
    nlohmann::json permissionBlock() {
        const auto r = test::runProgram(kSim, {"dump"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return nlohmann::json::parse(r.output, nullptr, false)["permission_block"];
    }

    std::unique_ptr<test::ChildProcess> m_sim;
};

TEST_F(PermissionsEndToEnd, ARememberedAllowReachesTheSharedBlockAtOnceUntilItIsWithdrawn) {
    m_sim = std::make_unique<test::ChildProcess>(kSim, std::vector<std::string>{});
    ASSERT_TRUE(m_sim->started());
    ASSERT_TRUE(m_sim->waitForOutput("halvane-sim: serving in")) << m_sim->output();
    DriverDevice device;
    ASSERT_TRUE(device.open());

    PermissionSources sources;
    sources.iniPath = m_files.file("dhv.ini");
    sources.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
    CPermissionTable table(reg(), device, sources);
    ASSERT_TRUE(table.CreatePermissionBlock());
    EXPECT_TRUE(permissionBlock().is_null()) << "not shared yet";
    ASSERT_TRUE(table.SharePermissionBlock());

    const std::string path = "c:\\apps\\editor.exe";
    table.SetPermission(path, 4, kPermAsk);
    table.SetExecFlag(path, kExecAllowed);
    nlohmann::json block = permissionBlock();
    ASSERT_TRUE(block.is_object()) << block.dump();
    EXPECT_EQ(block["pi_mode"], 1);
    EXPECT_EQ(block["detect_unknown"], 1);

    // The remembered allow is one byte written in place; the driver sees it with no request sent.
    table.SetPermission(path, 4, kPermAllowed);
    table.SavePermissions(false);
    block = permissionBlock();
    bool found = false;
    for (const auto& entry : block["process_monitor"]) {
        if (entry["path"] == path) {
            found = true;
            // The values are hex text, two digits per category, so category 4 starts at character
            // 4 * 2 = 8.
            EXPECT_EQ(entry["values"].get<std::string>().substr(8, 2), "01") << entry.dump();
        }
    }
    EXPECT_TRUE(found) << block.dump();
    EXPECT_EQ(block["perm2exec"].back()["path"], path);
    EXPECT_EQ(block["perm2exec"].back()["flag"], 1);

    table.ReleasePermissionBlock();
    EXPECT_TRUE(permissionBlock().is_null());
}

} // namespace
} // namespace hv
