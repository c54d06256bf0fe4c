// The reports of the main window's lists: saved where the person says, or written as quick HTML
// reports and handed to the desktop's viewer.

#include "MainWindowFixture.h"
#include "ui/widgets/HVListCtrl.h"

#include <QFile>
#include <filesystem>

namespace hv {
namespace {

using test::waitUntil;

// The tests run the window's report commands and check what ScriptedDialogs was asked or told. Its
// reportPath plays the person's answer to the save dialog, while proposed, opened and messages
// collect what the window passed on. These lists are never emptied during a test, so the expected
// sizes are running totals over all commands so far. The reports themselves are read back from
// disk and searched for a few telling strings, which leaves their layout free to change.
class MainWindowReports : public test::MainWindowFixture {
protected:
    // Puts one packet straight into the live log without going through the host. It needs start()
    // first, since the log belongs to the running controller.
    void addLines() {
        CHVPacket packet;
        packet.m_inbound = 1;
        packet.m_dateText = "12/15/26";
        packet.m_timeText = "10:00:00";
        packet.m_srcText = "203.0.113.5:4444";
        packet.m_dstText = "192.168.1.20:139";
        packet.m_protocolText = "TCP (6)";
        // The path contains markup on purpose: a text report must keep it as it is, and an HTML
        // report must escape it.
        packet.m_appPath = "C:\\<b>odd</b>.exe";
        liveLog().Add(packet, {});
    }

    // A file that cannot be opened reads as empty, so the caller's search for a string fails
    // instead of passing unnoticed.
    static std::string read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }
};

TEST_F(MainWindowReports, SaveReportAsWritesTheLogListAsTextOrHtml) {
    start();
    addLines();
    const QString text = QString::fromStdString(m_xdg.root().file("log.txt"));
    m_dialogs->reportPath = text;
    window()->runCommand(cmd::SaveLogReport);
    ASSERT_EQ(m_dialogs->proposed.size(), 1u);
    EXPECT_TRUE(m_dialogs->proposed[0].startsWith("HV_FirewallLog_"));
    EXPECT_NE(read(text).find("203.0.113.5:4444"), std::string::npos);
    EXPECT_NE(read(text).find("C:\\<b>odd</b>.exe"), std::string::npos);

    const QString html = QString::fromStdString(m_xdg.root().file("log.html"));
    m_dialogs->reportPath = html;
    // Only the answered path differs from the first save, so its ending decides the format: for
    // log.html the "<b>odd" of the path comes out as "&lt;b&gt;odd".
    window()->runCommand(cmd::SaveLogReport);
    EXPECT_NE(read(html).find("&lt;b&gt;odd"), std::string::npos);

    // Cancelled: nothing is written and nothing said.
    m_dialogs->reportPath.clear();
    // An empty path is how the save dialog reports a cancel. The check after it also covers the
    // two saves above, which must not have raised a message either.
    window()->runCommand(cmd::SavePortReport);
    EXPECT_TRUE(m_dialogs->messages.empty());

    // A folder that cannot take the file is said.
    m_dialogs->reportPath = QString::fromStdString(m_xdg.root().file("missing/folder/ports.txt"));
    // Nothing creates missing/folder, so the file cannot be opened, and the count of messages goes
    // from 0 to 1.
    window()->runCommand(cmd::SavePortReport);
    EXPECT_EQ(m_dialogs->messages.size(), 1u);
}

TEST_F(MainWindowReports, QuickHtmlReportsOpenInTheDesktopsViewer) {
    // The endpoint on port 135 names process 700, which ties the port to svchost.exe; that is the
    // name looked for in the port report.
    start("process 4 0 \"System\"\nprocess 700 4 \"C:\\\\Windows\\\\system32\\\\svchost.exe\"\n"
          "endpoint tcp 0.0.0.0:135 700 listen\n");
    addLines();
    // Read before either command, so the comparison at the end covers both reports.
    const uint32_t procPeriod = m_app->settings().m_procPeriod;
    window()->runCommand(cmd::LogReportHtml);
    ASSERT_EQ(m_dialogs->opened.size(), 1u);
    EXPECT_TRUE(m_dialogs->opened[0].endsWith(".html"));
    EXPECT_NE(read(m_dialogs->opened[0]).find("203.0.113.5:4444"), std::string::npos);
    // While the viewer starts, process training lets it; afterwards the setting is as it was.
    window()->runCommand(cmd::PortReportHtml);
    ASSERT_EQ(m_dialogs->opened.size(), 2u);
    EXPECT_NE(read(m_dialogs->opened[1]).find("svchost.exe"), std::string::npos);
    EXPECT_EQ(m_app->settings().m_procPeriod, procPeriod);
}

TEST_F(MainWindowReports, ViewPropertiesOpensTheFolderOfTheSelectedPortsProgram) {
    start("process 4 0 \"System\"\nprocess 700 4 \"C:\\\\Windows\\\\system32\\\\svchost.exe\"\n"
          "endpoint tcp 0.0.0.0:135 700 listen\n");
    window()->runCommand(cmd::RefreshPorts);
    CHVListCtrl& ports = window()->lists().ports();
    // Row 0 is selected further down, so the test cannot go on with an empty list.
    ASSERT_GE(ports.topLevelItemCount(), 1);
    // Run once without a selection, so that the single entry expected later can only come from the
    // second run.
    window()->runCommand(cmd::ViewProperties);
    EXPECT_TRUE(m_dialogs->opened.empty()) << "nothing selected";
    ports.selectRow(0);
    window()->runCommand(cmd::ViewProperties);
    ASSERT_EQ(m_dialogs->opened.size(), 1u);
    // The program's file name is dropped and its folder is opened as a path with forward slashes;
    // either case of "Windows" is accepted.
    EXPECT_TRUE(m_dialogs->opened[0].endsWith("/Windows/system32") ||
                m_dialogs->opened[0].endsWith("/windows/system32"))
        << m_dialogs->opened[0].toStdString();
}

TEST_F(MainWindowReports, AdvancedReportsOpensWhatTheReportViewerPrinted) {
    setGeneral("Firewall Status", 1);
    start("process 4 0 \"System\"\nprocess 1500 600 \"C:\\\\Apps\\\\newapp.exe\"\n");
    // Unlike addLines(), this packet takes the whole way through the host, under the process id
    // 1500 that the scenario gives to newapp.exe.
    ASSERT_EQ(test::runProgram(test::kSimProgram,
                               {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"})
                  .exitCode,
              0);
    // The packet reaches the list while the event loop runs, so the report is asked for only once
    // its row is there.
    ASSERT_TRUE(waitUntil([&] { return window()->lists().firewallLog().topLevelItemCount() >= 1; }));
    window()->runCommand(cmd::AdvancedReports);
    // The report may be opened after runCommand() has returned, hence the wait before the first
    // entry is used.
    ASSERT_TRUE(waitUntil([&] { return !m_dialogs->opened.empty(); }));
    EXPECT_TRUE(m_dialogs->opened[0].endsWith("/HV_AdvancedReport.txt"));
    EXPECT_NE(read(m_dialogs->opened[0]).find("198.51.100.7"), std::string::npos)
        << read(m_dialogs->opened[0]);
}

} // namespace
} // namespace hv
