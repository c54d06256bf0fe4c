// The five alert windows over the real alert model: what they show, where they go, how the model's
// countdown reaches their buttons, and that every click is the model's answer.

#include "AlertWindowsFixture.h"
#include "platform/StringTable.h"
#include "settings/GeneralSettings.h"
#include "ui/alerts/BaloonDlg.h"
#include "ui/alerts/HVAppDetectionDlg.h"
#include "ui/widgets/CoolButton.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::AlertWindowMachine;

// Raises alerts through the real model, reads the captions, boxes and geometry of the windows that
// appear, and answers them by click, key or countdown. The results are then read from what the
// machine recorded: the answers for a path, the driver's mail switch, the settings and the
// recording main window. The countdown moves only when a test calls Tick, so the tests need no
// waiting. An answered window leaves the views at once but is deleted later, which is why tests
// that go on to another alert call settle in between. The last test checks the link button without
// the model.
constexpr char kVerified[] = "NVL, Inc.";
// No publisher name stands before the suffix, so the text begins with its space.
constexpr char kUnsigned[] = " (no signature)";

class AlertWindows : public AlertWindowMachine {
protected:
    // Queues a finished item, so the test chooses the publisher text and whether the alert is a
    // repeat. RaiseNetworkAlert takes only the packet.
    void enqueue(const CHVPacket& p, const std::string& publisher, bool repeat = false) {
        m_center->EnqueueAlert(AlertQueue::Application, networkItem(p, publisher, repeat));
    }
};

TEST_F(AlertWindows, AnAlertIsAFramelessTopmostWindowThatTakesNoFocus) {
    enqueue(packet(m_app, 10), kUnsigned);
    QWidget* shown = window(AlertKind::Application);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(shown->windowFlags() & Qt::WindowStaysOnTopHint);
    // Asks Qt to show the window without activating it; the next check confirms that it did not
    // become the active window.
    EXPECT_TRUE(shown->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), shown);
    EXPECT_EQ(question(AlertKind::Application)->nameLabel()->text(), "app.exe (PID 10)");
    // Compared with the string table and not with a literal, so the wording can be changed there
    // without touching this test.
    EXPECT_EQ(question(AlertKind::Application)->messageLabel()->text().toStdString(), loadString(1417));
}

// Of the four packets the first is shown, the next two are dropped and the last waits. The third
// differs from the first only in letter case, so paths are matched without regard to case, while
// another PID is enough to make a separate alert. The alert on screen is not counted in the queue
// length.
TEST_F(AlertWindows, DuplicatesAreDroppedAndAnotherProcessOfTheProgramWaitsItsTurn) {
    m_center->RaiseNetworkAlert(packet(m_app, 10));
    m_center->RaiseNetworkAlert(packet(m_app, 10));
    m_center->RaiseNetworkAlert(packet("C:\\PROGRAM FILES\\APP\\APP.EXE", 10));
    m_center->RaiseNetworkAlert(packet(m_app, 11));
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 1u);
    question(AlertKind::Application)->blockButton()->click();
    settle();
    // Brings up the waiting alert, which empties the queue.
    m_center->Pump();
    ASSERT_NE(question(AlertKind::Application), nullptr);
    EXPECT_EQ(question(AlertKind::Application)->nameLabel()->text(), "app.exe (PID 11)");
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
}

TEST_F(AlertWindows, TheCountdownShowsOnTheDefaultButtonAndPressesItAtZero) {
    struct Case {
        const char* publisher;
        const char* firstCaption;
        const char* secondCaption;
        // Number of ticks from the first caption until the button is pressed.
        int ticks;
        bool allowed;
        bool trustEnabled;
    };
    // A verified publisher counts down on Allow from 15. A missing signature and an unverified one
    // are treated alike: they count down on Block from 30 and cannot be trusted.
    const Case cases[] = {
        {kVerified, "Allow (15)", "Allow (14)", 15, true, true},
        {kUnsigned, "Block (30)", "Block (29)", 30, false, false},
        {"NVL, Inc. (not verified)", "Block (30)", "Block (29)", 30, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publisher);
        // Each case has its own program and PID, so the answer recorded for an earlier case cannot
        // decide a later one.
        const std::string path = putStableFile("Program Files/Countdown/app" + std::to_string(++n) + ".exe");
        const CHVPacket p = packet(path, 100 + n);
        enqueue(p, c.publisher);
        QuestionAlert* alert = question(AlertKind::Application);
        ASSERT_NE(alert, nullptr);
        QPushButton* counting = c.allowed ? alert->allowButton() : alert->blockButton();
        QPushButton* other = c.allowed ? alert->blockButton() : alert->allowButton();
        EXPECT_EQ(counting->text(), c.firstCaption);
        EXPECT_TRUE(counting->isDefault());
        EXPECT_EQ(other->text(), c.allowed ? "Block" : "Allow");
        EXPECT_EQ(alert->trustBox()->isEnabled(), c.trustEnabled);
        m_center->Tick(AlertKind::Application);
        EXPECT_EQ(counting->text(), c.secondCaption);
        // With 15 ticks, the single Tick above leads to 14, these 13 lead to 1, and the last one
        // below reaches zero. The window has to be still there at 1.
        tick(AlertKind::Application, c.ticks - 2);
        EXPECT_TRUE(counting->text().endsWith("(1)")) << counting->text().toStdString();
        EXPECT_NE(window(AlertKind::Application), nullptr);
        m_center->Tick(AlertKind::Application);
        EXPECT_EQ(window(AlertKind::Application), nullptr);
        // Each pair holds whether access was allowed and whether the answer is kept for good. The
        // countdown thus leaves exactly one answer, and it is a lasting one.
        EXPECT_EQ(answers(path), (std::vector<std::pair<bool, bool>>{{c.allowed, true}}));
        settle();
    }
}

// Enter does not follow the countdown. The application alert here has a verified publisher, so
// Allow is the button that counts down, yet Enter blocks. Escape must leave the window open,
// although a plain QDialog would be rejected by it.
TEST_F(AlertWindows, EnterPressesTheDialogsOkButton) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        AlertKind kind;
        std::function<bool()> answeredByOk;
    };
    const Case cases[] = {
        {"application alert blocks", [this] { enqueue(packet(m_app, 10), kVerified); },
         AlertKind::Application, [this] { return app(m_app) && !app(m_app)->m_rules.back()->IsAllow(); }},
        {"e-mail alert allows", [this] { m_center->showMailAlert("Too many recipients"); }, AlertKind::Mail,
         [this] { return m_driver.blockMail == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.raise();
        ASSERT_NE(window(c.kind), nullptr);
        press(window(c.kind), Qt::Key_Escape);
        EXPECT_NE(window(c.kind), nullptr);
        press(window(c.kind), Qt::Key_Return);
        EXPECT_EQ(window(c.kind), nullptr);
        EXPECT_TRUE(c.answeredByOk());
        settle();
    }
}

TEST_F(AlertWindows, TheMailAlertAllowsMailAgainAfterEightSeconds) {
    // The network event handling stops mail before it shows the alert.
    m_manager.SetBlockMail(1);
    m_center->showMailAlert("47 recipients in one message");
    QuestionAlert* alert = question(AlertKind::Mail);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->allowButton()->text(), "Allow (8)");
    EXPECT_EQ(alert->messageLabel()->text(), "47 recipients in one message");
    EXPECT_TRUE(alert->messageLabel()->font().bold());
    // This alert is built without a trust box, so the accessor returns null and callers have to
    // check it.
    EXPECT_EQ(alert->trustBox(), nullptr);
    // Read after mail was stopped and the alert shown, so that only the change made by the answer
    // is counted below.
    const int switchesBefore = m_switchChanges;
    tick(AlertKind::Mail, 8);
    EXPECT_EQ(window(AlertKind::Mail), nullptr);
    EXPECT_EQ(m_driver.blockMail, 0u);
    EXPECT_EQ(m_switchChanges, switchesBefore + 1) << "the e-mail button hears of the answer";
    // One beep for the whole life of the alert, not one for each tick.
    EXPECT_EQ(m_main.beeps, 1);
}

TEST_F(AlertWindows, FiveAlertsStackUpwardsAndTheLastStartsASecondColumnAtTheBottom) {
    // Set here although it equals the fixture's default, because the test depends on five windows
    // being too tall for a height of 1000.
    m_area = QRect(0, 0, 1600, 1000);
    // Makes PID 77 a known process for the performance alert below.
    m_device.process(77, m_app);
    enqueue(packet(m_app, 10), kUnsigned);
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(5, m_other, m_app, 60),
                                                                      kUnsigned, kLayoutProcessStartAlert));
    m_center->showMailAlert("unusual mail");
    PerfAlertFields perf;
    perf.title = "app.exe (PID 77)";
    perf.publisher = kUnsigned;
    perf.message = "cpu";
    perf.pid = 77;
    m_center->showPerfAlert(perf);
    m_center->showBlockedTrafficNotice(packet(m_other, 20));

    std::vector<QRect> firstColumn;
    std::vector<QRect> secondColumn;
    for (AlertKind kind : kAlertKinds) {
        QWidget* shown = window(kind);
        ASSERT_NE(shown, nullptr) << alertKindName(kind);
        // QRect's right() and bottom() are inclusive, so they are 1599 and 999 for this area. A
        // window whose right edge is at 1597 belongs to the first column, and the lowest window of
        // each column ends at 997.
        const QRect r = shown->frameGeometry();
        EXPECT_TRUE(m_area->contains(r)) << alertKindName(kind);
        (r.right() == m_area->right() - 2 ? firstColumn : secondColumn).push_back(r);
    }
    ASSERT_FALSE(secondColumn.empty());
    EXPECT_EQ(firstColumn.front().bottom(), m_area->bottom() - 2);
    for (size_t i = 0; i < firstColumn.size(); ++i)
        for (size_t j = i + 1; j < firstColumn.size(); ++j)
            EXPECT_FALSE(firstColumn[i].intersects(firstColumn[j])) << i << " meets " << j;
    // The second column stands directly left of the first, starting at the bottom.
    EXPECT_EQ(secondColumn.front().bottom(), m_area->bottom() - 2);
    // With inclusive edges, a difference of one means that the columns touch without a gap or an
    // overlap: if the first begins at x 1200, the second ends at 1199.
    EXPECT_EQ(secondColumn.front().right(), firstColumn.front().left() - 1);
}

// The link exists on a repeat alert too but is hidden, and the message is another string than on a
// first alert. Ticking the box alone is not the end of it: the path is looked for after the Block
// click has answered the alert.
TEST_F(AlertWindows, ARepeatAlertHasNoDetailsLinkAndDoNotAskAgainKeepsItsPath) {
    enqueue(packet(m_app, 10), kUnsigned, true);
    QuestionAlert* alert = question(AlertKind::Application);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(alert->detailsLink()->isVisible());
    EXPECT_TRUE(alert->doNotAskAgainBox()->isVisible());
    EXPECT_EQ(alert->messageLabel()->text().toStdString(), loadString(1421));
    alert->doNotAskAgainBox()->click();
    alert->blockButton()->click();
    EXPECT_TRUE(m_context->inDontAskAgain(m_app));
    // A second settings object loaded from the registry shows that the path was really stored and
    // not just kept in memory.
    AppSettings stored([] { return test::kNow; });
    stored.load(*m_reg);
    EXPECT_EQ(stored.m_dontAskAgain, std::vector<std::string>{m_app});
}

// The small alert disappears when its link opens the access window. With m_approveApp set, a
// raised alert skips the small window altogether, so the count goes from one to two while the
// first access window stays open. The second packet must be for another program, because a second
// access window for the same path would close at once.
TEST_F(AlertWindows, DetailsHandsTheAccessWindowOverAndApproveAppOpensItDirectly) {
    enqueue(packet(m_app, 10), kUnsigned);
    question(AlertKind::Application)->detailsLink()->click();
    EXPECT_EQ(window(AlertKind::Application), nullptr);
    EXPECT_EQ(m_qt->fullWindowsOf<CHVAppDetectionDlg>().size(), 1u);

    m_settings.m_approveApp = 1;
    m_center->RaiseNetworkAlert(packet(m_other, 20));
    EXPECT_EQ(window(AlertKind::Application), nullptr);
    EXPECT_EQ(m_qt->fullWindowsOf<CHVAppDetectionDlg>().size(), 2u);
    // A repeat alert still shows small.
    enqueue(packet(m_other, 21), kUnsigned, true);
    EXPECT_NE(window(AlertKind::Application), nullptr);
}

TEST_F(AlertWindows, TrustThisPublisherIsTakenWithAllow) {
    enqueue(packet(m_app, 10), kVerified);
    question(AlertKind::Application)->trustBox()->click();
    question(AlertKind::Application)->allowButton()->click();
    // The publisher is stored under its full text, and the rule and the trust together announce a
    // single rules change.
    EXPECT_EQ(m_settings.m_publishers.count(kVerified), 1u);
    EXPECT_EQ(m_rulesChanges, 1);
}

TEST_F(AlertWindows, TheNoticeStaysUnderThePointerAndMoreInformationShowsTheLog) {
    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    auto* notice = qobject_cast<CBaloonDlg*>(window(AlertKind::Notice));
    ASSERT_NE(notice, nullptr);
    // The fixture's pointer source returns m_pointer, so assigning to it moves the pointer as far
    // as the views can tell.
    m_pointer = notice->frameGeometry().center();
    m_center->Tick(AlertKind::Notice);
    EXPECT_NE(window(AlertKind::Notice), nullptr);
    m_pointer = QPoint(-100, -100);
    // With the pointer away, the next tick closes the notice; under the pointer the same tick had
    // no such effect.
    m_center->Tick(AlertKind::Notice);
    EXPECT_EQ(window(AlertKind::Notice), nullptr);
    settle();

    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    // The earlier notice was deleted by settle, so the pointer to it is stale and has to be
    // fetched again.
    notice = qobject_cast<CBaloonDlg*>(window(AlertKind::Notice));
    ASSERT_NE(notice, nullptr);
    notice->doNotDisplayBox()->click();
    notice->moreInformation()->click();
    EXPECT_EQ(window(AlertKind::Notice), nullptr);
    EXPECT_EQ(m_main.firewallLogs, 1);
    // The ticked box takes effect even when the notice is closed through its link.
    EXPECT_EQ(m_manager.Settings().m_showBaloon, 0u);
}

TEST_F(AlertWindows, AClickAnywhereOnTheNoticeClosesIt) {
    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    QWidget* notice = window(AlertKind::Notice);
    ASSERT_NE(notice, nullptr);
    // The point lies on the notice itself and is sent straight to it, and the press is enough: no
    // release follows.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(20, 120), notice->mapToGlobal(QPointF(20, 120)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(notice, &click);
    EXPECT_EQ(window(AlertKind::Notice), nullptr);
}

// An empty work area must not keep the alert from being shown. It is only left unplaced, which for
// a new window means the origin.
TEST_F(AlertWindows, WithoutAWorkAreaTheWindowStaysWhereItWas) {
    m_area.reset();
    enqueue(packet(m_app, 10), kUnsigned);
    ASSERT_NE(window(AlertKind::Application), nullptr);
    EXPECT_EQ(window(AlertKind::Application)->pos(), QPoint(0, 0));
}

// Runs without the fixture, so it creates the Qt application itself before making a widget. The
// counter shows that marking the link as visited does not swallow the clicked signal.
TEST(CoolButton, ColoursFollowHoverAndVisitedAndTheClickStillArrives) {
    test::qtApp();
    CCoolButton link("Details/Options");
    int clicks = 0;
    QObject::connect(&link, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(link.textColor(), CCoolButton::normalColor());
    // Hover is simulated with events, so the result does not depend on where the real pointer is.
    // The leave event comes before the click so that the visited colour is read without hover.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.textColor(), CCoolButton::hoverColor());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_EQ(link.textColor(), CCoolButton::normalColor());
    link.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(link.visited());
    EXPECT_EQ(link.textColor(), CCoolButton::visitedColor());
    EXPECT_EQ(CCoolButton::normalColor(), QColor(5, 5, 170));
    EXPECT_EQ(CCoolButton::hoverColor(), QColor(30, 30, 255));
    EXPECT_EQ(CCoolButton::visitedColor(), QColor(127, 0, 127));
}

} // namespace
} // namespace hv
