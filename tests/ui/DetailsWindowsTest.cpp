// The full windows over the real alert model: the application access window, the process,
// performance and e-mail details windows, and the permission editor.

#include "AlertWindowsFixture.h"
#include "driver/PermissionBlockLayout.h"
#include "platform/RegistryValues.h"
#include "platform/StringTable.h"
#include "settings/ProductKeys.h"
#include "ui/alerts/HVAppDetectionDlg.h"
#include "ui/alerts/HVPIResourcesDlg.h"
#include "ui/alerts/MailMonitorDlg.h"
#include "ui/alerts/PerfMonitorDlg.h"
#include "ui/alerts/ProcessMonitorDlg.h"
#include "ui/alerts/WebSearch.h"
#include "ui/widgets/CoolButton.h"

#include <QTableWidget>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::AlertWindowMachine;
using test::kDenyToken;

// Opens the full windows through the model or the views, works their buttons, boxes and links, and
// checks the answers that reach the rules, the permission table, the driver and the host. An open
// window holds its program's key in the manager's pending alerts, and answering or closing must
// release it, or later alerts for that program would be dropped. The tests therefore look at both
// the open windows and the pending keys, and call settle between windows. The web search address
// and the permission editor are tested on their own, without the model.
class DetailsWindows : public AlertWindowMachine {
protected:
    // Mode 0 sends the alert straight to the access window. The mode stays set for the rest of the
    // test, and the result is null when no such window is open.
    CHVAppDetectionDlg* openAccess(const CHVPacket& p) {
        m_settings.m_quarantineMode = 0;
        m_center->RaiseNetworkAlert(p);
        const auto open = m_qt->fullWindowsOf<CHVAppDetectionDlg>();
        return open.empty() ? nullptr : open.back();
    }
    // Registers the process first, since no window opens for an unknown PID. The "x" in the title
    // is deliberately not the program's name: the window names the program from the registered
    // path, as the question asked by Terminate shows.
    CPerfMonitorDlg* openPerf(uint32_t pid, const std::string& path) {
        m_device.process(pid, path);
        PerfAlertFields fields;
        fields.title = "x (PID " + std::to_string(pid) + ")";
        fields.message = "processor time above normal";
        fields.pid = pid;
        m_qt->showPerfDetails(fields);
        const auto open = m_qt->fullWindowsOf<CPerfMonitorDlg>();
        return open.empty() ? nullptr : open.back();
    }
};

// ---- Application access window ----

TEST_F(DetailsWindows, TheAccessWindowShowsThePacketAndIsCentredTopmostAndFrameless) {
    CHVAppDetectionDlg* access = openAccess(packet(m_app, 10));
    ASSERT_NE(access, nullptr);
    EXPECT_TRUE(access->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(access->windowFlags() & Qt::WindowStaysOnTopHint);
    // The area is 1600 by 1000 with inclusive edges, so its centre is (799, 499).
    EXPECT_EQ(access->frameGeometry().center(), m_area->center());
    EXPECT_EQ(
        access->firstText(),
        "12/15/2026 05:00:00 HV has blocked outgoing TCP (6) packet from 192.168.1.2:40000 to 8.8.8.8:80");
    // Off by default here, but on when the access goes through a parent.
    EXPECT_FALSE(access->rememberBox()->isChecked());
    EXPECT_EQ(access->nameLine()->text(), "app.exe");
    EXPECT_TRUE(access->publisherLine()->text().endsWith(" (no signature)"));
    // Not verified: no certificate, nothing to trust.
    EXPECT_FALSE(access->certificateLink()->isVisible());
    EXPECT_FALSE(access->trustBox()->isVisible());
}

TEST_F(DetailsWindows, TheHeaderPictureMovesTheWindow) {
    CHVAppDetectionDlg* access = openAccess(packet(m_app, 10));
    ASSERT_NE(access, nullptr);
    // The event goes to the child under the point, as Qt would deliver it, and not to the window,
    // which has to move nevertheless.
    QWidget* header = access->childAt(20, 20);
    ASSERT_NE(header, nullptr);
    const QPoint start = access->pos();
    const QPointF grab(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, grab, access->mapToGlobal(grab), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &press);
    // A move has no button of its own, so the changed button is NoButton while the left one is
    // reported as held. The window must follow the global distance of (50, 30).
    QMouseEvent move(QEvent::MouseMove, grab + QPointF(50, 30), access->mapToGlobal(grab) + QPointF(50, 30),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    EXPECT_EQ(access->pos(), start + QPoint(50, 30));
}

TEST_F(DetailsWindows, TheParentAccessWindowExplainsTheParentAndRemembersByDefault) {
    CHVAppDetectionDlg* access = openAccess(parentPacket(m_app, m_other, 50));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->objectName(), "access-parent");
    EXPECT_TRUE(access->rememberBox()->isChecked());
    EXPECT_TRUE(access->firstText().startsWith("other.exe is attempting to access the network through the "
                                               "following application: " +
                                               QString::fromStdString(m_app)));
    EXPECT_TRUE(access->secondText().contains("HV has blocked outgoing TCP (6) packet"));
    access->allowButton()->click();
    // The answer is recorded for the parent, m_other, and not for the program it went through.
    EXPECT_EQ(parentDecision(m_other), kParentAllowed);
}

// Remember alone does not make an answer last: the third program was never put on the disk, so its
// answer holds for this run only.
TEST_F(DetailsWindows, AccessAnswersHoldForGoodOnlyWhenRememberedAndTheFileExists) {
    struct Case {
        const char* name;
        std::string path;
        bool remember;
        bool allow;
        bool persistent;
    };
    const Case cases[] = {
        {"allow remembered", m_app, true, true, true},
        {"block for this run", m_other, false, false, false},
        {"allow remembered, file gone", "C:\\Program Files\\Gone\\gone.exe", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHVAppDetectionDlg* access = openAccess(packet(c.path, 10));
        ASSERT_NE(access, nullptr);
        // Clicks only when the box differs from what the case wants, so the test does not depend
        // on its default.
        if (access->rememberBox()->isChecked() != c.remember)
            access->rememberBox()->click();
        (c.allow ? access->allowButton() : access->blockButton())->click();
        settle();
        EXPECT_EQ(answers(c.path), (std::vector<std::pair<bool, bool>>{{c.allow, c.persistent}}));
        // The key has to be free again, otherwise the next alert for this path would open no
        // window.
        EXPECT_TRUE(m_manager.PendingAlerts().empty());
        EXPECT_TRUE(m_qt->fullWindows().empty());
    }
    // Each of the three answers announces one change, including the two that are not kept for
    // good.
    EXPECT_EQ(m_rulesChanges, 3);
}

// The key is the program's path and not the PID, so PID 11 gets no window of its own while the one
// for PID 10 is open.
TEST_F(DetailsWindows, ASecondAccessWindowForTheSameKeyClosesAtOnce) {
    ASSERT_NE(openAccess(packet(m_app, 10)), nullptr);
    m_center->RaiseNetworkAlert(packet(m_app, 11));
    EXPECT_EQ(m_qt->fullWindowsOf<CHVAppDetectionDlg>().size(), 1u);
    EXPECT_EQ(m_manager.PendingAlerts().count(m_app), 1u);
    // A queued alert for the application whose window is open is dropped when its turn comes.
    m_settings.m_quarantineMode = 1;
    m_center->RaiseNetworkAlert(packet(m_app, 12));
    EXPECT_EQ(window(AlertKind::Application), nullptr);
}

TEST_F(DetailsWindows, AnEmptyKeyBecomesThePidAndALongNameIsCutToFit) {
    CHVAppDetectionDlg* access = openAccess(packet("", 1234));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->filePath(), "PID 1234");
    EXPECT_EQ(access->nameLine()->text(), "PID 1234");
    access->blockButton()->click();
    settle();

    // 124 characters of a wide letter and the extension, far more than the line can hold. The
    // beginning is kept and the end gives way to the dots.
    const std::string longName = "C:\\Program Files\\Long\\" + std::string(120, 'w') + ".exe";
    access = openAccess(packet(longName, 10));
    ASSERT_NE(access, nullptr);
    const QString shown = access->nameLine()->text();
    EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("www"));
    // The name shares its line with the search link, so it may use only the width that the link
    // leaves.
    const int room = CHVAppDetectionDlg::kWidth - access->webSearchLink()->sizeHint().width();
    EXPECT_LE(access->nameLine()->fontMetrics().horizontalAdvance(shown), room);
    EXPECT_LE(access->nameLine()->geometry().right(), access->webSearchLink()->geometry().left());
}

TEST_F(DetailsWindows, WebSearchOpensTheEncodedFileNameWithoutAShell) {
    std::vector<QUrl> opened;
    // Records the address instead of starting a browser.
    setUrlOpenerForTesting([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const std::string odd = putStableFile("Program Files/Odd/my \"odd\" app&x=1.exe");
    CHVAppDetectionDlg* access = openAccess(packet(odd, 10));
    ASSERT_NE(access, nullptr);
    access->webSearchLink()->click();
    // Takes the recorder out before the checks, since it refers to a local vector that ends with
    // the test.
    setUrlOpenerForTesting({});
    ASSERT_EQ(opened.size(), 1u);
    // The ampersand and the equals sign must be escaped as well: a bare & would end the q
    // parameter after "app" and the search would lose the rest of the name.
    EXPECT_EQ(opened[0].toEncoded().toStdString(),
              std::string(kDefaultWebSearch) + "my%20%22odd%22%20app%26x%3D1.exe");
    EXPECT_EQ(opened[0].query(QUrl::FullyDecoded).toStdString(), "q=my \"odd\" app&x=1.exe");
}

// The stored address is used only if it is a web address; the file address falls back to the
// default. Each case has a registry of its own, so nothing stored by one reaches the next.
TEST(WebSearch, TheAddressIsASettingAndOnlyAWebAddressIsTaken) {
    struct Case {
        const char* stored; // nullptr: no value
        const char* used;
    };
    const Case cases[] = {
        {nullptr, kDefaultWebSearch},
        {"https://search.example.org/search?q=", "https://search.example.org/search?q="},
        {"file:///bin/sh?q=", kDefaultWebSearch},
        {"", kDefaultWebSearch},
    };
    for (const Case& c : cases) {
        auto reg = makeMemoryRegistry();
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, kGeneralSettingsKey), RegStatus::Ok);
        // For a null pointer the key exists but the value is never written.
        if (c.stored) {
            ASSERT_EQ(writeString(*reg, RegRoot::CurrentUser, kGeneralSettingsKey, kWebSearchValue, c.stored),
                      RegStatus::Ok);
        }
        EXPECT_EQ(webSearchAddress(*reg), c.used) << (c.stored ? c.stored : "(none)");
    }
    // Only the part after the last backslash is searched for, so the folder "A B" does not appear.
    // The characters ~ _ - and . may stand in a query as they are.
    EXPECT_EQ(webSearchUrl("https://x.test/search?q=", "C:\\A B\\c~d_e-f.g.exe").toEncoded().toStdString(),
              "https://x.test/search?q=c~d_e-f.g.exe");
}

// ---- Process details window ----

TEST_F(DetailsWindows, TheProcessDetailsWindowByOperationType) {
    struct Case {
        const char* name;
        ProcessActivity activity;
        uint32_t header;
        std::string caption;
    };
    // The header picture and the caption depend on the type of operation. In both cases the window
    // is about m_app, which for a start is the program being started and not the one starting it.
    const Case cases[] = {
        {"an operation", operation(4, 30, m_app), 3163,
         "Activity related to the following process has been blocked:"},
        {"a process start", processStart(31, m_other, m_app, 61), 3165,
         "Halvane has detected an unknown process:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_center->showProcessDetails(details(c.activity));
        const auto open = m_qt->fullWindowsOf<CProcessMonitorDlg>();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]->headerImage(), c.header);
        EXPECT_EQ(open[0]->captionLine()->text().toStdString(), c.caption);
        EXPECT_EQ(open[0]->filePath(), m_app);
        EXPECT_TRUE(open[0]->rememberBox()->isChecked());
        // Answers the window so that the next case again finds exactly one.
        open[0]->blockButton()->click();
        settle();
    }
}

// The box starts ticked, so the first answer goes to the permission table. The second is given
// after a click has unticked it: the table stays without an entry, and the refusal is found only
// in the policy's local answers.
TEST_F(DetailsWindows, ProcessAnswersAreRememberedOnlyWithTheBoxTicked) {
    const ProcessActivity first = operation(4, 30, m_app);
    m_center->showProcessDetails(details(first));
    m_qt->fullWindowsOf<CProcessMonitorDlg>().back()->allowButton()->click();
    settle();
    EXPECT_EQ(permission(m_app, 4), kPermAllowed);
    EXPECT_EQ(m_permissionChanges, 1);

    const ProcessActivity second = operation(5, 31, m_other);
    m_center->showProcessDetails(details(second));
    CProcessMonitorDlg* dlg = m_qt->fullWindowsOf<CProcessMonitorDlg>().back();
    dlg->rememberBox()->click();
    dlg->blockButton()->click();
    settle();
    EXPECT_FALSE(permission(m_other, 5).has_value());
    EXPECT_EQ(m_policy->LocalAllow().Lookup(second), LocalAnswer::Deny);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
}

// Without a path there is nothing to remember an answer under, so the box is disabled and the PID
// serves as the name. The question can still be answered.
TEST_F(DetailsWindows, AProcessWithoutAPathIsNamedByItsPidAndCannotBeRemembered) {
    m_center->showProcessDetails(details(operation(4, 4321, "")));
    CProcessMonitorDlg* dlg = m_qt->fullWindowsOf<CProcessMonitorDlg>().back();
    EXPECT_EQ(dlg->filePath(), "PID 4321");
    EXPECT_FALSE(dlg->rememberBox()->isEnabled());
    dlg->allowButton()->click();
}

TEST_F(DetailsWindows, ClosingAtExitRefusesAHeldOperationOnce) {
    m_center->showProcessDetails(details(operation(4, 30, m_app)));
    ASSERT_EQ(m_qt->fullWindows().size(), 1u);
    m_qt->closeAll();
    // The whole list is compared, so a missing refusal and one sent twice both fail.
    EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, kDenyToken}}));
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    EXPECT_TRUE(m_qt->fullWindows().empty());
}

// ---- Performance details window ----

TEST_F(DetailsWindows, RestrictOnAnUnknownProgramDeniesTheNetworkAndAllOperations) {
    CPerfMonitorDlg* perf = openPerf(77, m_app);
    ASSERT_NE(perf, nullptr);
    // The open window holds the program's key; Restrict must release it, as the check after the
    // click shows.
    EXPECT_EQ(m_manager.PendingAlerts().count(m_app), 1u);
    perf->restrictButton()->click();
    settle();
    ASSERT_NE(app(m_app), nullptr);
    EXPECT_EQ(app(m_app)->m_mode, ModeDeny);
    EXPECT_EQ(app(m_app)->EffectiveRules().size(), 2u);
    // Besides the deny mode for the network, the category for all operations gets 0, the value for
    // Deny.
    EXPECT_EQ(permission(m_app, kCategoryAllOperations), 0);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    EXPECT_TRUE(m_qt->fullWindows().empty());
}

// Suspending is the fall-back when ending the process fails, and the user is told of it; a process
// that was ended gives no report. The host notes each attempt, so PID 77 is listed even where
// terminating does not work, and answering No must leave the list empty. The window closes in all
// four cases.
TEST_F(DetailsWindows, TerminateAsksFirstAndReportsTheSuspendFallBack) {
    struct Case {
        const char* name;
        bool yes;
        bool terminates;
        bool suspends;
        std::vector<uint32_t> terminated;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"answered No", false, true, true, {}, {}},
        {"ended", true, true, true, {77}, {}},
        {"suspended instead", true, false, true, {77}, {loadString(3202)}},
        {"neither", true, false, false, {77}, {loadString(3201)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by the cases, so the attempts of the previous one are removed.
        m_host.terminated.clear();
        m_host.terminateWorks = c.terminates;
        m_host.suspendWorks = c.suspends;
        CPerfMonitorDlg* perf = openPerf(77, m_app);
        ASSERT_NE(perf, nullptr);
        QString asked;
        std::vector<std::string> reports;
        // The question and the report are replaced by callbacks, so no message box waits for a
        // user.
        perf->setConfirm([&](QWidget*, const QString& text) {
            asked = text;
            return c.yes;
        });
        perf->setReport([&](QWidget*, const QString& text) { reports.push_back(text.toStdString()); });
        perf->terminateButton()->click();
        settle();
        EXPECT_EQ(asked, "Process app.exe with PID 77 will be terminated. Do you wish to continue?");
        EXPECT_EQ(m_host.terminated, c.terminated);
        EXPECT_EQ(reports, c.reports);
        EXPECT_TRUE(m_qt->fullWindows().empty());
        EXPECT_TRUE(m_manager.PendingAlerts().empty());
    }
    // A program in the system folder can be looked at, but its Terminate button is disabled.
    CPerfMonitorDlg* system = openPerf(88, "C:\\Windows\\system32\\lsass.exe");
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->terminateButton()->isEnabled());
}

// PID 78 runs the same program as the open window, so its path is already taken. PID 9999 was
// never registered with the device and stands for a process that has ended. Neither call may add a
// window.
TEST_F(DetailsWindows, APerfWindowForAnEndedProcessOrAnOpenOneNeverShows) {
    ASSERT_NE(openPerf(77, m_app), nullptr);
    m_device.process(78, m_app);
    PerfAlertFields again;
    again.pid = 78;
    m_qt->showPerfDetails(again);
    EXPECT_EQ(m_qt->fullWindows().size(), 1u);
    PerfAlertFields ended;
    ended.pid = 9999;
    m_qt->showPerfDetails(ended);
    EXPECT_EQ(m_qt->fullWindows().size(), 1u);
}

// ---- E-mail details window ----

TEST_F(DetailsWindows, TheMailWindowAllowsOrBlocksOutboundMail) {
    struct Case {
        bool allow;
        uint32_t blockMail;
    };
    // Block comes first, so that Allow has a switch to turn back: blockMail goes to 1 and then to
    // 0.
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        m_center->showMailAlert("Too many recipients");
        // The small alert's link opens the details window, and the model counts it as shown until
        // it is answered.
        question(AlertKind::Mail)->detailsLink()->click();
        EXPECT_TRUE(m_center->mailDetailsShown());
        const auto open = m_qt->fullWindowsOf<CMailMonitorDlg>();
        ASSERT_EQ(open.size(), 1u);
        (c.allow ? open[0]->allowButton() : open[0]->blockButton())->click();
        settle();
        EXPECT_EQ(m_driver.blockMail, c.blockMail);
        EXPECT_FALSE(m_center->mailDetailsShown());
    }
}

// ---- Permission editor ----

TEST(PermissionEditor, CellsChooseAnswersAndHiddenCategoriesKeepTheirValues) {
    test::qtApp();
    PermissionValues values;
    // Everything starts as Ask. Categories 18 and 10 get other values because they have no row:
    // all rows must still show Ask, and both values must come through the edits unchanged.
    values.fill(0xFF);
    values[18] = 0;
    values[10] = 1;
    CHVPIResourcesDlg editor(values, "App, 1.0", "C:\\Program Files\\App\\app.exe");
    QTableWidget* list = editor.list();
    ASSERT_EQ(list->rowCount(), 15);
    std::vector<std::string> names;
    int sendMessages = -1;
    for (int row = 0; row < list->rowCount(); ++row) {
        names.push_back(list->item(row, 0)->text().toStdString());
        // The category number is kept in the name cell. Rows have to be found through it, because
        // a row's position need not equal its category.
        if (list->item(row, 0)->data(Qt::UserRole).toUInt() == 13)
            sendMessages = row;
        EXPECT_EQ(editor.shownChoice(row), PermissionChoice::Ask);
    }
    EXPECT_EQ(names.front(), "Create processes");
    EXPECT_EQ(std::count(names.begin(), names.end(), "All Operations Allow"), 0);
    ASSERT_GE(sendMessages, 0);
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Ask");

    // Emits the table's signal directly, so no mouse position has to be worked out. The row for
    // category 13 also sets category 14, which is why both values are 0 afterwards.
    list->cellClicked(sendMessages, CHVPIResourcesDlg::columnOf(PermissionChoice::Deny));
    EXPECT_EQ(editor.values()[13], 0);
    EXPECT_EQ(editor.values()[14], 0);
    EXPECT_EQ(editor.shownChoice(sendMessages), PermissionChoice::Deny);
    list->cellClicked(0, CHVPIResourcesDlg::columnOf(PermissionChoice::Allow));
    list->cellClicked(1, 0); // the name cell changes nothing
    EXPECT_EQ(editor.values()[0], 1);
    EXPECT_EQ(editor.values()[1], 0xFF);
    EXPECT_EQ(editor.values()[18], 0);
    EXPECT_EQ(editor.values()[10], 1);
}

} // namespace
} // namespace hv
