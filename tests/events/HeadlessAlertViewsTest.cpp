// The alert windows of the headless controller: every alert answered as it is shown, by the button
// its countdown would press or the one the command line chose, either at once or from the event loop.

#include "events/HeadlessAlertViews.h"

#include "AlertFixture.h"
#include "rules/FileIdentity.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::kAllowToken;
using test::kDenyToken;

// Checks that the headless views answer alerts by themselves, with the fixed allow or block they
// were built with or with the alert's own default. An alert goes from the alert center to the
// views, and the answer goes back to the center, which settles it and records the result. Without
// a post function this happens inside the call that shows the alert; with one, the answer waits in
// Loop until the test runs it. The last test puts the policy in front of that path and follows an
// operation from decision to driver verdict.
constexpr char kVerified[] = "NVL, Inc.";
constexpr char kUnsigned[] = " (no signature)";

// The event loop's post, run by hand.
struct Loop {
    void post(std::function<void()> task) { tasks.push_back(std::move(task)); }
    // Runs until nothing is left, including tasks that were posted by the tasks it runs.
    void run() {
        while (!tasks.empty()) {
            // The task is taken out of the queue before it is called, because it may post another
            // one to the same queue.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // Open to the tests, so that one of them can run a single task and look at the state before
    // the next.
    std::deque<std::function<void()>> tasks;
};

class Headless : public ::testing::Test, public test::AlertWorld {
protected:
    Headless() { m_app = putFile("Program Files/App/app.exe"); }

    // Replaces the recording views with headless ones; `posted` routes answers through the loop.
    void start(HeadlessAnswer answer, bool posted) {
        // Left empty, this makes the views answer while the alert is being shown.
        HeadlessAlertViews::Post post;
        if (posted)
            post = [this](std::function<void()> task) { m_loop.post(std::move(task)); };
        // The center refers to the views, so it has to go before the assignment below destroys the
        // old ones.
        m_center.reset();
        m_headless = std::make_unique<HeadlessAlertViews>(answer, post);
        m_center = makeCenter(*m_headless);
        // The center needs the views to be built and the views need the center to answer, so the
        // link back is made last. No alert may be raised before it.
        m_headless->attach(*m_center);
    }

    std::string m_app;
    Loop m_loop;
    std::unique_ptr<HeadlessAlertViews> m_headless;
};

// The default answer follows the publisher: an unsigned program is blocked, one with a publisher
// name is allowed. Allow and Block ignore it.
TEST_F(Headless, QuestionsAreAnsweredByTheCommandLinesChoiceAtOnceOrFromTheLoop) {
    struct Case {
        HeadlessAnswer answer;
        const char* publisher;
        bool allowed;
    };
    const Case cases[] = {
        {HeadlessAnswer::Default, kUnsigned, false},
        {HeadlessAnswer::Default, kVerified, true},
        {HeadlessAnswer::Allow, kUnsigned, true},
        {HeadlessAnswer::Block, kVerified, false},
    };
    // Not reset between the two passes, so each case gets its own file and PID, and answers(path)
    // holds this case alone. The second case at once uses h1.exe with PID 11, the same case posted
    // uses h5.exe with PID 15.
    uint32_t n = 0;
    for (bool posted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + (posted ? " posted" : " at once"));
            start(c.answer, posted);
            const std::string path = putFile("Program Files/H/h" + std::to_string(n) + ".exe");
            const CHVPacket p = packet(path, 10 + n);
            m_center->EnqueueAlert(AlertQueue::Application, networkItem(p, c.publisher));
            // A posted answer leaves the window up until the loop runs; an answer given at once
            // has closed it before EnqueueAlert returned.
            EXPECT_EQ(m_center->shown(AlertKind::Application), posted);
            m_loop.run();
            EXPECT_FALSE(m_center->shown(AlertKind::Application));
            // The first value is the answer, the second whether it is remembered. Application
            // alerts are remembered, unlike the access window tested further down.
            EXPECT_EQ(answers(path), (std::vector<std::pair<bool, bool>>{{c.allowed, true}}));
            const std::string line = "alert: application h" + std::to_string(n) + ".exe (PID " +
                                     std::to_string(10 + n) + ") -> " + (c.allowed ? "allow" : "block");
            EXPECT_EQ(m_headless->Answered(), (std::vector<std::string>{line}));
            ++n;
        }
    }
}

TEST_F(Headless, QueuedAlertsAreAnsweredOneAfterTheOtherByThePump) {
    start(HeadlessAnswer::Default, true);
    for (uint32_t pid : {10u, 11u, 12u})
        m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(m_app, pid), kUnsigned));
    // Three alerts were raised, but the first is already on show and no longer counts as waiting.
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 2u);
    // Answering a posted alert does not bring up the next one; only Pump does. The waiting count
    // goes from 2 to 1 to 0, and the third Pump finds nothing to show.
    for (size_t answered = 1; answered <= 3; ++answered) {
        m_loop.run();
        EXPECT_EQ(m_headless->Answered().size(), answered);
        EXPECT_FALSE(m_center->shown(AlertKind::Application));
        m_center->Pump();
    }
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
}

// Here no Pump is called: each alert is closed before the next is enqueued, so none has to wait.
TEST_F(Headless, AnAlertAnsweredWhileItIsShownLetsTheNextOneShowAtOnce) {
    start(HeadlessAnswer::Default, false);
    for (uint32_t pid : {10u, 11u, 12u})
        m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(m_app, pid), kUnsigned));
    EXPECT_EQ(m_headless->Answered().size(), 3u);
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
}

// A posted answer can arrive after its alert was settled by other means. It must then do nothing,
// even when another alert of the same kind is on show.
TEST_F(Headless, APostedAnswerReachesOnlyTheAlertItWasFor) {
    start(HeadlessAnswer::Block, true);
    const std::string other = putFile("Program Files/Other/other.exe");
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(m_app, 10), kUnsigned));
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(other, 20), kUnsigned));
    // The user (or anything else) answers first; the next alert is shown before the loop runs.
    m_center->answer(AlertKind::Application, AlertAnswer::Allow);
    m_center->Pump();
    // One task per alert shown: the first from the first enqueue, the second from Pump. It has to
    // be an ASSERT, since taking the front of an empty queue is undefined.
    ASSERT_EQ(m_loop.tasks.size(), 2u);
    m_loop.tasks.front()(); // the stale answer for the first alert
    m_loop.tasks.pop_front();
    EXPECT_TRUE(m_center->shown(AlertKind::Application));
    m_loop.run();
    // The manual allow stands for the first program although the views were set to Block, and the
    // second gets the Block from its own task.
    EXPECT_EQ(answers(m_app), (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_EQ(answers(other), (std::vector<std::pair<bool, bool>>{{false, true}}));
}

TEST_F(Headless, TheAccessWindowIsAnsweredForThisRunOnly) {
    for (bool posted : {false, true}) {
        SCOPED_TRACE(posted ? "posted" : "at once");
        start(HeadlessAnswer::Allow, posted);
        // With quarantine mode 0 the network alert goes to the access window instead of the
        // application queue.
        m_settings.m_quarantineMode = 0;
        const std::string path = putFile(std::string("Program Files/A/") + (posted ? "p" : "s") + ".exe");
        m_center->RaiseNetworkAlert(packet(path, 10));
        m_loop.run();
        EXPECT_EQ(answers(path), (std::vector<std::pair<bool, bool>>{{true, false}}));
        EXPECT_TRUE(m_manager.PendingAlerts().empty());
        EXPECT_EQ(m_headless->Answered().back(),
                  std::string("alert: access ") + (posted ? "p" : "s") + ".exe -> allow");
    }
}

TEST_F(Headless, TheProcessDetailsWindowIsAnsweredForThisProcessOnly) {
    start(HeadlessAnswer::Default, true);
    const ProcessActivity op = operation(4, 30, m_app);
    m_center->showProcessDetails(details(op));
    // The window is up but unanswered, so the driver must not have heard anything before the loop
    // runs.
    EXPECT_TRUE(m_device.verdicts.empty());
    m_loop.run();
    EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, kDenyToken}}));
    // The answer holds for PID 30 through the answer memory and leaves no permission entry, so the
    // program is asked about again when it runs as a new process.
    EXPECT_EQ(m_policy->LocalAllow().Lookup(op), LocalAnswer::Deny);
    EXPECT_FALSE(permission(m_app, 4).has_value());
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    EXPECT_EQ(m_headless->Answered(), (std::vector<std::string>{"alert: details app.exe -> block"}));
}

TEST_F(Headless, AProcessAlertOfThePolicyIsAnsweredRemembered) {
    start(HeadlessAnswer::Allow, false);
    m_policy->DecideOnProcessDetails(details(operation(4, 30, m_app)));
    EXPECT_EQ(verdicts(kAllowToken), 1u);
    // Whether the policy shows the details window or queues an alert, the operation is answered once.
    EXPECT_EQ(m_device.verdicts.size(), 1u);
}

TEST_F(Headless, TheNoticeAndTheMailWindowsCloseAtOnce) {
    start(HeadlessAnswer::Block, false);
    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    EXPECT_FALSE(m_center->noticeShown());
    // Finding the text at position 0 makes this a prefix check, so the rest of the notice is free
    // to vary.
    EXPECT_EQ(m_headless->Answered().back().rfind("alert: notice Halvane has blocked outgoing", 0), 0u);
    // Mail is blocked before the alert is shown, so the check below proves that the Block answer
    // leaves it blocked.
    m_manager.SetBlockMail(1);
    m_center->showMailAlert("Too many recipients");
    EXPECT_FALSE(m_center->mailAlertShown());
    EXPECT_EQ(m_manager.Settings().m_blockMail, 1u);
    EXPECT_EQ(m_headless->Answered().back(), "alert: mail -> block");
}

// For mail the default is to allow, which clears the block, while the default for an unsigned
// program is to block.
TEST_F(Headless, TheMailAlertsDefaultAllowsMailAgain) {
    start(HeadlessAnswer::Default, false);
    m_manager.SetBlockMail(1);
    m_center->showMailAlert("Too many recipients");
    EXPECT_EQ(m_manager.Settings().m_blockMail, 0u);
}

// This question is answered through the return value, so the views need neither a center nor a
// loop here. The default refuses, as Block does.
TEST_F(Headless, OnlyAllowAcceptsAChangedApplication) {
    CHVApp app;
    EXPECT_TRUE(HeadlessAlertViews(HeadlessAnswer::Allow).askChangedApplication(app, kChangedSize));
    EXPECT_FALSE(HeadlessAlertViews(HeadlessAnswer::Default).askChangedApplication(app, kChangedSize));
    EXPECT_FALSE(HeadlessAlertViews(HeadlessAnswer::Block).askChangedApplication(app, kChangedSize));
}

// The policy's whole road in a headless run: a held operation decided by the policy reaches the
// details window or an alert queue, and the headless views answer it exactly once.
TEST(HeadlessPolicy, EveryOperationThePolicyAsksAboutIsAnsweredOnce) {
    enum class Way { Details, ApplicationAlert, StartAlert };
    struct Case {
        const char* name;
        HeadlessAnswer answer;
        Way way;
        bool allowed;
        bool remembered;
    };
    // The test's programs are unsigned, so the countdown default is Block.
    const Case cases[] = {
        {"default, details window", HeadlessAnswer::Default, Way::Details, false, false},
        {"allow, details window", HeadlessAnswer::Allow, Way::Details, true, false},
        {"block, details window", HeadlessAnswer::Block, Way::Details, false, false},
        {"default, application alert", HeadlessAnswer::Default, Way::ApplicationAlert, false, true},
        {"allow, application alert", HeadlessAnswer::Allow, Way::ApplicationAlert, true, true},
        {"block, process-start alert", HeadlessAnswer::Block, Way::StartAlert, false, true},
        {"allow, process-start alert", HeadlessAnswer::Allow, Way::StartAlert, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so that a permission or exec flag remembered in one row cannot
        // settle the next row without an alert.
        test::AlertWorld world;
        const std::string tool = world.putFile("Program Files/Tools/tool.exe");
        const std::string started = world.putFile("Program Files/New/new.exe");
        HeadlessAlertViews views(c.answer);
        world.m_center = world.makeCenter(views);
        views.attach(*world.m_center);
        world.m_device.process(500, tool);
        // Approve-each-alert sends an operation to the details window; without it the operation is
        // queued as an application alert. A process start is not affected by it.
        world.m_settings.m_approveApp = c.way == Way::Details ? 1 : 0;
        const bool start = c.way == Way::StartAlert;
        const ProcessActivity activity = start ? test::PolicyWorld::processStart(500, tool, started, 77)
                                               : test::PolicyWorld::operation(4, 500, tool);
        // The views have no post function, so the whole way from decision to answer is finished
        // when this call returns.
        world.m_policy->DecideOnProcessDetails(world.details(activity));

        // A process start is answered for the new process, PID 77, with 1 or 0. An operation is
        // answered for the acting process, PID 500, with a token.
        const test::Verdict expected =
            start ? test::Verdict{ioctl::ProcessStartVerdict, 77, c.allowed ? 1u : 0u}
                  : test::Verdict{ioctl::ProcessVerdict, 500, c.allowed ? kAllowToken : kDenyToken};
        EXPECT_EQ(world.m_device.verdicts, std::vector<test::Verdict>{expected});
        EXPECT_EQ(views.Answered().size(), 1u);
        if (start) {
            const uint8_t flag = c.allowed ? kExecAllowed : kExecBlocked;
            // A remembered start stores the plain flag; one that is not remembered would carry the
            // this-run bit as well.
            EXPECT_EQ(world.execFlag(started), c.remembered ? flag : flag | kExecThisRunBit);
        } else {
            EXPECT_EQ(world.permission(tool, 4).has_value(), c.remembered);
            // An unremembered details-window answer holds for the process.
            EXPECT_EQ(world.m_policy->LocalAllow().Lookup(activity) != LocalAnswer::Unknown, !c.remembered);
        }
        // The views were declared after the world and are destroyed first, so the center that
        // refers to them is released while they still exist.
        world.m_center.reset();
    }
}

} // namespace
} // namespace hv
