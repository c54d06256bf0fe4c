// The e-mail lists name the user's correspondents and the performance baselines the programs the user
// runs: both are written for their owner alone, in a folder of the owner's alone, whatever the umask,
// and files an earlier version left readable to others are closed to them at the next save.

#include "PerfFixtures.h"
#include "anomaly/MailArchive.h"
#include "anomaly/MailMonitor.h"
#include "anomaly/PerfArchive.h"
#include "anomaly/PerfCheckList.h"
#include "platform/Diagnostics.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::permissionsOf;

class BaselineFileModes : public ::testing::Test {
protected:
    // What start-up makes: the monitor and the list over the data folder, and a first save of each.
    void saveBoth() {
        ManagerSettings settings;
        CMailMonitor monitor(settings, dataFolder());
        monitor.Start();
        monitor.OnSmtpCommandAt("MAIL FROM:<me@example.org>", 1'700'000'000);
        EXPECT_TRUE(monitor.SaveMailLists());
        CPerfCheckList list(machine.settings, perfBaselinePath());
        list.SyncCheckList({{"C:\\Apps\\mailer.exe"}, {}, {}});
        EXPECT_TRUE(list.SaveBaselines());
    }

    std::string path(const char* name) const { return dataFolder() + name; }

    const test::ScopedUmask permissive{0};
    const test::ScopedXdg xdg;
    test::PerfMachine machine;
};

TEST_F(BaselineFileModes, NewFilesAreTheOwnersAlone) {
    saveBoth();
    EXPECT_EQ(permissionsOf(dataFolder().c_str()), 0700);
    for (const char* name : {kMailBaseFile, kMailCurrentFile, kPerfBaselineFile})
        EXPECT_EQ(permissionsOf(path(name).c_str()), 0600) << name;
}

TEST_F(BaselineFileModes, FilesLeftReadableByAnEarlierVersionAreClosed) {
    for (const char* name : {kMailBaseFile, kMailCurrentFile, kPerfBaselineFile}) {
        std::ofstream(path(name)) << "";
        ASSERT_EQ(chmod(path(name).c_str(), 0644), 0);
    }
    saveBoth();
    for (const char* name : {kMailBaseFile, kMailCurrentFile, kPerfBaselineFile})
        EXPECT_EQ(permissionsOf(path(name).c_str()), 0600) << name;
}

TEST_F(BaselineFileModes, AFolderTheMonitorMakesIsTheOwnersAlone) {
    const std::string folder = dataFolder() + "elsewhere/mail";
    ManagerSettings settings;
    CMailMonitor monitor(settings, folder);
    EXPECT_TRUE(monitor.SaveMailLists());
    EXPECT_EQ(permissionsOf(folder.c_str()), 0700);
    EXPECT_EQ(permissionsOf((folder + "/" + kMailBaseFile).c_str()), 0600);
}

} // namespace
} // namespace hv
