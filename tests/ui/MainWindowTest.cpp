// The main window driven through its page, against the controller and the simulated host.

#include "MainWindowFixture.h"
#include "logging/FirewallLogList.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/HVSliderCtrl.h"

#include <ctime>

namespace hv {
namespace {

using test::waitUntil;

// Runs the main window against a simulated host. The tests store any settings they need with
// setGeneral, call start, then act through page clicks, window commands, widgets or the core
// objects. Results are read back from the page's elements, the Qt widgets, the manager and the
// host's dumped state. What crosses to the host or the page is mostly polled with waitForHost or
// waitUntil, while direct calls are usually checked at once. Settings have to be written before
// start, and m_dialogs has to hold its answers before the action that opens a dialog, because it
// both supplies answers and records what was asked.
class MainWindow : public test::MainWindowFixture {};

CHVPacket packetTo(int n) {
    CHVPacket packet;
    packet.m_inbound = 0;
    packet.m_dateText = "12/15/26";
    packet.m_timeText = "10:00:00";
    packet.m_srcText = "192.168.1.20:5000";
    packet.m_dstText = "203.0.113." + std::to_string(n % 250) + ":" + std::to_string(n);
    packet.m_protocolText = "TCP (6)";
    packet.m_appPath = "C:\\Apps\\app.exe";
    return packet;
}

TEST_F(MainWindow, DenyOnThePageBlocksAllTrafficAndShowsTheBlockIcon) {
    // Starting from status 2 gives the filter icon first, so the later status 1 and block icon can
    // only come from the click.
    setGeneral("Firewall Status", 2);
    start();
    EXPECT_EQ(window()->tray().currentIcon(), kTrayFilter);

    clickOnPage("deny");
    // Waiting for the host's mode comes first because the icon and the stored setting below are
    // read once, without polling.
    const auto state = waitForHost([](const nlohmann::json& s) { return s["mode"] == 1; });
    EXPECT_EQ(state["mode"], 1);
    EXPECT_EQ(window()->tray().currentIcon(), kTrayBlockAll);
    EXPECT_EQ(m_app->manager()->Settings().m_firewallStatus, 1u);
    // The page's own script coloured the banner from the element's attributes.
    EXPECT_EQ(textOnPage("ModeText"), "Firewall LOCKED - No Traffic");

    // The tray's "Allow Traffic" sets mode 0 and marks "pass" on the page.
    window()->runCommand(cmd::AllowTraffic);
    EXPECT_EQ(waitForHost([](const nlohmann::json& s) { return s["mode"] == 0; })["mode"], 0);
    EXPECT_EQ(window()->tray().currentIcon(), kTrayAllowAll);
    ASSERT_TRUE(waitUntil([&] { return textOnPage("ModeText") == "Firewall OFF - Allow Traffic"; }));
    // Only the presence of the attribute counts, not its value: a null result means the element
    // does not carry it.
    EXPECT_TRUE(waitUntil([&] { return !attributeOnPage("pass", "selected").isNull(); }));
}

TEST_F(MainWindow, FilterDuringApplicationTrainingSetsTrainingMode) {
    setGeneral("Firewall Status", 0);
    setGeneral("QuarantineTraining", 3);
    // The training period starts at the present moment, in seconds, so it has not run out when the
    // settings are asked whether training is running.
    setGeneral("QuarantineTrainingFrom", uint32_t(std::time(nullptr)));
    start();
    // Separates a wrong setup from a wrong click: mode 3 is expected below only because training
    // is running when the filter button is pressed.
    ASSERT_TRUE(m_app->settings().applicationTrainingRunning());

    clickOnPage("filt");
    const auto state = waitForHost([](const nlohmann::json& s) { return s["mode"] == 3; });
    EXPECT_EQ(state["mode"], 3);
    EXPECT_EQ(window()->tray().currentIcon(), kTrayFilter);
}

TEST_F(MainWindow, ALoggedPacketAddsALineOnTopAndStartsOneFlash) {
    setGeneral("Firewall Status", 1);
    // The host must know process 1500 before packets naming it are injected. Four backslashes in
    // this source become two in the script's text.
    start("process 4 0 \"System\"\nprocess 1500 600 \"C:\\\\Apps\\\\newapp.exe\"\n");
    // The packets are injected only once the host has taken the blocking mode; otherwise the first
    // could be judged before the mode applies.
    waitForHost([](const nlohmann::json& s) { return s["mode"] == 1; });
    CHVListCtrl& log = window()->lists().firewallLog();
    ASSERT_EQ(log.topLevelItemCount(), 0);

    // A zero exit code only says that the injecting program succeeded. The packet still has to
    // travel from the host to the list, which is why the row count is polled afterwards.
    ASSERT_EQ(test::runProgram(test::kSimProgram,
                               {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"})
                  .exitCode,
              0);
    ASSERT_TRUE(waitUntil([&] { return log.topLevelItemCount() >= 1; })) << m_output;
    EXPECT_GT(window()->tray().flashCounter(), 0);
    EXPECT_NE(log.topLevelItem(0)->text(2).indexOf("198.51.100.7"), -1);

    // A different port and address make this packet distinct from the first, so the order of the
    // two lines can be told from their text.
    ASSERT_EQ(test::runProgram(test::kSimProgram,
                               {"inject", "packet 1500 tcp out 192.168.0.1:50001 198.51.100.9:443 syn"})
                  .exitCode,
              0);
    ASSERT_TRUE(waitUntil([&] { return log.topLevelItemCount() >= 2; }));
    EXPECT_NE(log.topLevelItem(0)->text(2).indexOf("198.51.100.9"), -1) << "the newest line is on top";
    EXPECT_NE(log.topLevelItem(1)->text(2).indexOf("198.51.100.7"), -1);

    // "Clear Report" empties the live log, which the list and the reports show; the database keeps
    // its rows.
    window()->runCommand(cmd::ClearLog);
    EXPECT_EQ(log.topLevelItemCount(), 0);
    EXPECT_EQ(liveLog().Size(), 0u);
    EXPECT_TRUE(m_app->log().isConnected());
}

TEST_F(MainWindow, TheLogListIsTrimmedTo900BeforeALineIsAddedToMoreThan1000) {
    start();
    CHVListCtrl& log = window()->lists().firewallLog();
    // The limit is tested before a line goes in, so 1001 lines fit without a trim: the last of
    // these adds finds 1000, which is not more than 1000.
    for (int i = 0; i < 1001; ++i)
        liveLog().Add(packetTo(i), {});
    ASSERT_EQ(log.topLevelItemCount(), 1001);
    // This add finds 1001 lines, cuts the list to 900 and then puts its own on top, which makes
    // 901. Row 900 is therefore the last one, and holds packet 1002 - 901 = 101.
    liveLog().Add(packetTo(1001), {});
    ASSERT_EQ(log.topLevelItemCount(), 901);
    // The newest is on top; the oldest 101 (0 to 100) are gone.
    EXPECT_TRUE(log.topLevelItem(0)->text(2).endsWith(":1001"));
    EXPECT_TRUE(log.topLevelItem(900)->text(2).endsWith(":101"));
    // The application text, when given, stands for the path.
    liveLog().Add(packetTo(1002), "FIN scan");
    EXPECT_EQ(log.topLevelItem(0)->text(4), "FIN scan");
}

TEST_F(MainWindow, ResetAsksFirstThenRestoresTheDefaultsInOrder) {
    setGeneral("Firewall Status", 2);
    start();
    // Block Mail is switched on first so that the reset has something visible to undo.
    clickOnPage("SMTP");
    auto state = waitForHost([](const nlohmann::json& s) { return s["block_mail"] == true; });
    ASSERT_EQ(state["block_mail"], true);
    EXPECT_EQ(attributeOnPage("SMTP", "mode"), "2");

    m_dialogs->answer = false;
    clickOnPage("Reset");
    // The question must have been asked before the host is looked at; an unchanged state read
    // earlier would only show that the click had not been handled yet.
    ASSERT_TRUE(waitUntil([&] { return m_dialogs->asked.size() == 1; }));
    EXPECT_EQ(m_dialogs->asked[0], QString::fromStdString(loadString(1331)));
    EXPECT_EQ(dump()["block_mail"], true);

    m_dialogs->answer = true;
    clickOnPage("Reset");
    state = waitForHost([](const nlohmann::json& s) { return s["block_mail"] == false; });
    EXPECT_EQ(state["block_mail"], false);
    // Indexing a null value of a non-const json object turns it into an object instead of failing,
    // so null is ruled out before pi_mode is read.
    ASSERT_FALSE(state["permission_block"].is_null());
    EXPECT_EQ(state["permission_block"]["pi_mode"], 1);
    // The e-mail button shows the stored state again.
    EXPECT_TRUE(waitUntil([&] { return attributeOnPage("SMTP", "mode") == "1"; }));
    // The picture is compared with the element's own src1 attribute, so the test does not depend
    // on a file name.
    EXPECT_EQ(attributeOnPage("SMTP", "src"), attributeOnPage("SMTP", "src1"));
}

TEST_F(MainWindow, TheSecuritySliderSetsTheLevelTextAndPicture) {
    start();
    window()->mainMenu().internetSlider().setValue(2);
    // The levels are stored from index 0 while the zone constants start at 1, hence the
    // subtraction. The manager's level changes within setValue, whereas the page's text follows
    // later and is polled.
    EXPECT_EQ(m_app->manager()->Zones().GetLevels()[kZoneInternet - 1], kLevelCustom);
    EXPECT_TRUE(waitUntil([&] { return textOnPage("ISDesc") == QString::fromStdString(loadString(105)); }));
    EXPECT_EQ(attributeOnPage("ISImg", "src"), attributeOnPage("ISImg", "n2"));
    window()->mainMenu().internetSlider().setValue(0);
    EXPECT_EQ(m_app->manager()->Zones().GetLevels()[kZoneInternet - 1], kLevelHigh);
    EXPECT_TRUE(waitUntil([&] { return textOnPage("ISDesc") == QString::fromStdString(loadString(102)); }));
}

TEST_F(MainWindow, PageTabsShowTheirControlsOverTheirPlaceholders) {
    start();
    window()->resize(800, 740);
    // A Qt widget counts as visible only when its window is shown too, so without this call the
    // visibility checks below could not succeed.
    window()->show();
    ASSERT_TRUE(waitUntil([&] { return window()->lists().trusted().isVisible(); }));
    EXPECT_FALSE(window()->lists().firewallLog().isVisible());

    clickOnPage("FirewallLog");
    ASSERT_TRUE(waitUntil([&] { return window()->lists().firewallLog().isVisible(); }));
    // The wait above ends when the new tab's list is visible; the page number and the hidden
    // controls of the other tabs are then expected to be settled already.
    EXPECT_EQ(window()->currentPage(), MainPage::FirewallLog);
    EXPECT_FALSE(window()->lists().trusted().isVisible());
    EXPECT_FALSE(window()->mainMenu().internetSlider().isVisible());
    // The list lies where the page's placeholder is.
    const QVariantList r = inPage("(function(){var r=document.getElementById('divFirewallLog')"
                                  ".getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()")
                               .toList();
    // Protects the indexing below: if the script fails, for instance because the placeholder is
    // missing, the list is empty.
    ASSERT_EQ(r.size(), 4);
    const QRect list = window()->lists().firewallLog().geometry();
    // The browser reports fractions of a pixel while widget geometry is in whole pixels, so a
    // difference of up to one is accepted.
    EXPECT_NEAR(list.x(), r[0].toDouble(), 1.0);
    EXPECT_NEAR(list.y(), r[1].toDouble(), 1.0);
    EXPECT_NEAR(list.width(), r[2].toDouble(), 1.0);

    // A size change lays the controls out again.
    window()->resize(900, 800);
    // The placeholder must also have become wider than before the resize. Without that condition
    // the old layout, where both widths already agree, would satisfy the wait at once.
    EXPECT_TRUE(waitUntil([&] {
        const QVariantList now = inPage("(function(){var r=document.getElementById('divFirewallLog')"
                                        ".getBoundingClientRect();return [r.width];})()")
                                     .toList();
        return !now.isEmpty() &&
               std::abs(window()->lists().firewallLog().width() - now[0].toDouble()) <= 1.0 &&
               now[0].toDouble() > r[2].toDouble();
    }));
}

TEST_F(MainWindow, TrustedAndBlockedSitesAreAddedEditedAndRemovedFromThePage) {
    start();
    CHVListCtrl& trusted = window()->lists().trusted();
    CHVListCtrl& blocked = window()->lists().blocked();
    ASSERT_EQ(trusted.topLevelItemCount(), 0);

    m_dialogs->siteAnswer = "192.0.2.10";
    m_dialogs->maskAnswer = "255.255.255.255";
    clickOnPage("TrustedAdd");
    ASSERT_TRUE(waitUntil([&] { return trusted.topLevelItemCount() == 1; }));
    EXPECT_EQ(trusted.topLevelItem(0)->text(0), "192.0.2.10");
    // A text with a letter is a host name, kept without a mask.
    m_dialogs->siteAnswer = "ads.example.com";
    clickOnPage("BlockedAdd");
    ASSERT_TRUE(waitUntil([&] { return blocked.topLevelItemCount() == 1; }));
    EXPECT_EQ(blocked.topLevelItem(0)->text(0), "ads.example.com");
    EXPECT_EQ(blocked.topLevelItem(0)->text(1), "");

    // Edit replaces the selected entry; Remove takes it away; neither does anything without a selection.
    clickOnPage("TrustedEdit");
    // The dialog's answer is still "ads.example.com" here, so an edit carried out without a
    // selection would put that name in the row.
    EXPECT_EQ(trusted.topLevelItem(0)->text(0), "192.0.2.10");
    trusted.selectRow(0);
    m_dialogs->siteAnswer = "192.0.2.0";
    m_dialogs->maskAnswer = "255.255.255.0";
    clickOnPage("TrustedEdit");
    ASSERT_TRUE(waitUntil([&] { return trusted.topLevelItem(0)->text(0) == "192.0.2.0"; }));
    EXPECT_EQ(trusted.topLevelItemCount(), 1);
    // The row is selected anew so that the removal does not depend on the selection surviving the
    // edit.
    trusted.selectRow(0);
    clickOnPage("TrustedRemove");
    EXPECT_TRUE(waitUntil([&] { return trusted.topLevelItemCount() == 0; }));
    EXPECT_EQ(blocked.topLevelItemCount(), 1);
}

TEST_F(MainWindow, SetAllRulesChangesTheSelectedRowsModeAndKeepsItSelected) {
    start();
    struct Case {
        CHVListCtrl& list;
        int command;
        const char* mode;
    };
    // Neighbouring cases on one list ask for different modes, so each command after the list's
    // first has to replace the text left by the one before it.
    const Case cases[] = {
        {window()->lists().applications(), cmd::AppDeny, "Deny"},
        {window()->lists().applications(), cmd::AppAllow, "Allow"},
        {window()->lists().applications(), cmd::AppFilter, "Filter"},
        {window()->lists().processes(), cmd::ProcDeny, "Deny"},
        {window()->lists().processes(), cmd::ProcAllow, "Allow"},
        {window()->lists().processes(), cmd::ProcFilter, "Filter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_GT(c.list.topLevelItemCount(), 0);
        // The check above keeps this index from becoming -1 on an empty list.
        c.list.selectRow(c.list.topLevelItemCount() - 1);
        const QString path = c.list.selectedText(4);
        window()->runCommand(c.command);
        // The path identifies the row across the command. It is asserted before the mode is read,
        // so that the mode of another row is not taken for this one's.
        ASSERT_EQ(c.list.selectedText(4), path) << "the row stays selected";
        EXPECT_EQ(c.list.selectedText(5), c.mode);
    }
}

TEST_F(MainWindow, TheProcessListNamesItsFilesImageNameAndTheApplicationsListExecutableName) {
    start();
    EXPECT_EQ(window()->lists().processes().headerItem()->text(1), "Image Name");
    EXPECT_EQ(window()->lists().applications().headerItem()->text(1), "Executable Name");
}

TEST_F(MainWindow, TheApplicationsMenuGreysWhatNeedsASelection) {
    start();
    window()->lists().applications().clearSelection();
    // Finds an action by the command number kept in its data, and fetches the menu on each call so
    // that the current selection counts. An id that is not in the menu also gives false.
    auto enabled = [&](int id) {
        for (QAction* action : window()->listMenu(MainPage::Applications).actions())
            if (action->data().toInt() == id)
                return action->isEnabled();
        return false;
    };
    for (int id : {cmd::AppAllow, cmd::AppFilter, cmd::AppDeny, cmd::CustomizeApp, cmd::RemoveApp})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(cmd::AddApp));
    EXPECT_TRUE(enabled(cmd::RestoreApp));
    ASSERT_GT(window()->lists().applications().topLevelItemCount(), 0);
    window()->lists().applications().selectRow(0);
    for (int id : {cmd::AppAllow, cmd::CustomizeApp, cmd::RemoveApp})
        EXPECT_TRUE(enabled(id)) << id;
    EXPECT_EQ(window()->listMenu(MainPage::Applications).defaultAction()->data().toInt(), cmd::CustomizeApp);

    // " System services" is first and cannot be removed.
    EXPECT_EQ(window()->lists().applications().selectedText(4), " System services");
    // Remove is enabled for this row as for others, so the refusal comes when the command runs, as
    // a message.
    window()->runCommand(cmd::RemoveApp);
    ASSERT_EQ(m_dialogs->messages.size(), 1u);
    EXPECT_EQ(m_dialogs->messages[0], QString::fromStdString(loadString(1229)));
}

TEST_F(MainWindow, AdvancedReportsIsOfferedOnlyWithTheLogDatabase) {
    start();
    auto offered = [](QMenu& menu) {
        for (QAction* action : menu.actions())
            if (action->data().toInt() == cmd::AdvancedReports)
                return action->isVisible();
        return false;
    };
    ASSERT_TRUE(m_app->log().isConnected());
    EXPECT_TRUE(offered(window()->viewMenu()));
    EXPECT_TRUE(offered(window()->listMenu(MainPage::FirewallLog)));
    // The database is closed after the window has started, so the menus have to follow the
    // connection as it is now and not as it was at the start.
    m_app->log().close();
    EXPECT_FALSE(offered(window()->viewMenu()));
    EXPECT_FALSE(offered(window()->listMenu(MainPage::FirewallLog)));
}

TEST_F(MainWindow, SettingsDoesNothingWhileTheAboutBoxIsOpen) {
    start();
    // This runs while the About command below is still in progress. It tries both ways to the
    // settings, the page's button and the command itself.
    m_dialogs->duringAbout = [&] {
        clickOnPage("Settings");
        window()->runCommand(cmd::Settings);
        for (QAction* action : window()->trayMenu().actions()) {
            if (action->data().toInt() == cmd::Settings || action->data().toInt() == cmd::Shutdown) {
                EXPECT_FALSE(action->isEnabled());
            }
        }
    };
    window()->runCommand(cmd::About);
    EXPECT_EQ(m_dialogs->settingsShown, 0);
    EXPECT_EQ(m_dialogs->tipsShown, 0) << "ShowTip is off";
    // The same command works once the box is closed, which shows that the block is lifted again.
    window()->runCommand(cmd::Settings);
    EXPECT_EQ(m_dialogs->settingsShown, 1);
}

TEST_F(MainWindow, HelpOpensThePageOfTheCurrentPage) {
    start();
    clickOnPage("PortTracking");
    // Help depends on the current page, and the click changes that page asynchronously, so the
    // command has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return window()->currentPage() == MainPage::PortTracking; }));
    window()->runCommand(cmd::Help);
    ASSERT_EQ(m_dialogs->opened.size(), 1u);
    EXPECT_TRUE(m_dialogs->opened[0].endsWith("/help/Port_Tracking.html"))
        << m_dialogs->opened[0].toStdString();
}

TEST_F(MainWindow, TheTipOfTheDayGreetsAtStartOnlyWhenShowTipIsSet) {
    setGeneral("ShowTip", 1);
    start();
    EXPECT_TRUE(waitUntil([&] { return m_dialogs->tipsShown == 1; }));
}

TEST_F(MainWindow, ShutdownAsksAndANoKeepsTheProgramRunning) {
    start();
    m_dialogs->answer = false;
    window()->runCommand(cmd::Shutdown);
    ASSERT_EQ(m_dialogs->asked.size(), 1u);
    EXPECT_EQ(m_dialogs->asked[0], "Are you sure you want to shutdown Halvane 6.0 ?\n");
    EXPECT_TRUE(window()->pageReady());
}

// The page shows what the core holds: Block Mail set by the e-mail monitor itself (not through the
// window) turns the button over at once, and a click asks the core to turn it back.
TEST_F(MainWindow, TheMailButtonFollowsBlockMailWhoeverSetsIt) {
    start();
    ASSERT_EQ(attributeOnPage("SMTP", "mode"), "1");
    // The manager is called directly, so the page can learn of the change only from the core.
    m_app->manager()->SetBlockMail(1);
    EXPECT_TRUE(waitUntil([&] { return attributeOnPage("SMTP", "mode") == "2"; }));
    clickOnPage("SMTP");
    EXPECT_EQ(waitForHost([](const nlohmann::json& s) { return s["block_mail"] == false; })["block_mail"],
              false);
    EXPECT_TRUE(waitUntil([&] { return attributeOnPage("SMTP", "mode") == "1"; }));
    EXPECT_EQ(m_app->manager()->Settings().m_blockMail, 0u);
}

// A change the core makes without the window (an alert's answer, a learned rule) reaches the list.
TEST_F(MainWindow, TheApplicationsListFollowsTheRuleBaseWithoutTheWindowAsking) {
    start();
    CHVListCtrl& apps = window()->lists().applications();
    const int before = apps.topLevelItemCount();
    m_app->manager()->Apps().AddNewApp("C:\\Apps\\learned.exe");
    // The list is read straight after this call, so it has to be refreshed before PushAll returns.
    // The new rule is the last row: with `before` rows numbered from 0, its index is `before`.
    m_app->manager()->PushAll();
    ASSERT_EQ(apps.topLevelItemCount(), before + 1);
    EXPECT_EQ(apps.topLevelItem(before)->text(4), "C:\\Apps\\learned.exe");
}

} // namespace
} // namespace hv
