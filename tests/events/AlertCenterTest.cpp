// The alert model against a real rule manager, permission table and quarantine: the queues and their
// duplicate rules, the countdown and its default answers, every button's effect, the full windows,
// the performance and e-mail alerts, the notice, and held operations that must never be left waiting.

#include "AlertFixture.h"
#include "inspection/PermissionBlock.h"
#include "platform/StringTable.h"
#include "rules/FileIdentity.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::AlertMachine;
using test::kAllowToken;
using test::kDenyToken;

// The three publisher states the alert tells apart by the text itself. The plain name counts as
// verified and makes Allow the default; the two texts with a suffix make Block the default and
// leave the trust box disabled.
constexpr char kVerified[] = "NVL, Inc.";
constexpr char kNotVerified[] = "NVL, Inc. (not verified)";
constexpr char kUnsigned[] = " (no signature)";

// Adds two programs on the fixture's drive to the alert machine. Both files really exist, which
// matters because an answer given in a full window is remembered for existing files only, as
// RememberCountsOnlyWhileTheFileExists shows.
class Alerts : public AlertMachine {
public:
    Alerts() {
        m_app = putFile("Program Files/App/app.exe");
        m_other = putFile("Program Files/Other/other.exe");
    }

    // Drops the result of EnqueueAlert. Tests that care whether an item was accepted or refused as
    // a duplicate call the center directly.
    void enqueue(const CHVPacket& p, const std::string& publisher, bool repeat = false) {
        m_center->EnqueueAlert(AlertQueue::Application, networkItem(p, publisher, repeat));
    }
    // Loads a fresh settings object from the registry. Comparing with it proves that a change was
    // saved and not just made in m_settings, which lives in memory.
    AppSettings storedSettings() {
        AppSettings settings([] { return test::kNow; });
        settings.load(*m_reg);
        return settings;
    }

    std::string m_app;
    std::string m_other;
};

// ---- Queues ----

TEST_F(Alerts, DuplicatesOfTheShownOrAQueuedAlertAreDroppedAndOtherProcessesGetTheirOwn) {
    struct Case {
        const char* name;
        std::string path;
        uint32_t pid;
        bool queued;
    };
    // The first alert finds its window free and is shown at once, so it leaves the queue. The
    // second one has to wait, which gives the cases both a shown and a queued alert to collide
    // with.
    enqueue(packet(m_app, 10), kUnsigned);   // shown
    enqueue(packet(m_other, 20), kUnsigned); // queued
    const Case cases[] = {
        {"same process as the shown alert", m_app, 10, false},
        {"same process, name in another case", "C:\\PROGRAM FILES\\APP\\APP.EXE", 10, false},
        {"same process as a queued alert", m_other, 20, false},
        {"same program, another process", m_app, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(c.path, c.pid), kUnsigned)),
            c.queued);
    }
    // Two are waiting: PID 20 from the setup and PID 11 from the last case. The shown alert for
    // PID 10 is not counted, and the three duplicates left nothing behind.
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 2u);
    EXPECT_EQ(m_views.shown.size(), 1u);
    EXPECT_EQ(m_views.last().name, "app.exe (PID 10)");
}

TEST_F(Alerts, ADroppedProcessAlertGoesBackToThePolicyWithItsHeldOperation) {
    const ProcessActivity op = operation(5, 30, m_app);
    EXPECT_EQ(m_center->queueProcessAlert(AlertQueue::Application, processItem(op, kUnsigned)), nullptr);
    auto refused = m_center->queueProcessAlert(AlertQueue::Application, processItem(op, kUnsigned));
    // A refused item comes back to the caller together with its details, so the caller still owns
    // the held operation and must answer it. That is why no verdict has been sent at this point; a
    // null result means that the center took the item.
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(refused->details, nullptr);
    EXPECT_TRUE(m_device.verdicts.empty());
}

TEST_F(Alerts, ADroppedItemsHeldOperationIsRefusedForThisOnce) {
    const ProcessActivity op = operation(5, 30, m_app);
    auto first = processItem(op, kUnsigned);
    m_center->queueProcessAlert(AlertQueue::Application, std::move(first));
    QueueItem again;
    again.activity = op;
    again.processDetails = details(op);
    again.displayName = "app.exe (PID 30)";
    // EnqueueAlert returns just a bool and the item has been moved in, so the caller can no longer
    // answer the held operation. The center therefore has to send the denial itself, unlike
    // queueProcessAlert, which hands the item back.
    EXPECT_FALSE(m_center->EnqueueAlert(AlertQueue::Application, std::move(again)));
    EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, kDenyToken}}));
    // Only for this once: nothing is remembered.
    EXPECT_FALSE(permission(m_app, 5).has_value());
}

TEST_F(Alerts, TheNextQueuedAlertIsShownByThePumpAfterAnAnswer) {
    enqueue(packet(m_app, 10), kUnsigned);
    enqueue(packet(m_other, 20), kUnsigned);
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    // Answering closes the window but does not bring up the next alert. That waits for Pump, so a
    // test that needs the next queued alert has to call it first.
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    m_center->Pump();
    ASSERT_TRUE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(m_center->content(AlertKind::Application)->name, "other.exe (PID 20)");
}

TEST_F(Alerts, AWindowThatCannotBeCreatedLeavesItsItemQueuedForTheNextPump) {
    m_views.failCreate = true;
    enqueue(packet(m_app, 10), kUnsigned);
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    // The failed window must not cost the item: it stays in the queue with length 1 until a later
    // Pump manages to create the window.
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 1u);
    m_views.failCreate = false;
    m_center->Pump();
    EXPECT_TRUE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
}

TEST_F(Alerts, AQueuedNetworkAlertWhoseAccessWindowOpenedMeanwhileIsDroppedSilently) {
    enqueue(packet(m_app, 10), kUnsigned);
    enqueue(packet(m_other, 20), kUnsigned);
    // PendingAlerts holds the keys of the full windows that are open. For a plain network packet
    // the key is the program's path. Setting it after the alert was queued shows that the map is
    // looked at again when the item's turn comes, not just on entry.
    m_manager.PendingAlerts()[m_other] = 1;
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    m_center->Pump();
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
    // The one window counted here is the first alert, for app.exe. The dropped item opened nothing
    // and left no rule, since the open access window will bring the answer.
    EXPECT_EQ(m_views.shown.size(), 1u);
    EXPECT_TRUE(m_views.access.empty());
    EXPECT_TRUE(answers(m_other).empty());
}

TEST_F(Alerts, AQueuedProcessAlertWhoseDetailsWindowIsOpenIsDroppedAndItsOperationRefusedOnce) {
    const ProcessActivity op = operation(5, 30, m_app);
    // For a process operation the pending key comes from processKey and not from the path. With
    // the key present, no alert is shown and the operation is denied without a stored permission,
    // because a held operation cannot be dropped silently the way a network alert can.
    m_manager.PendingAlerts()[processKey(op)] = 1;
    m_center->queueProcessAlert(AlertQueue::Application, processItem(op, kUnsigned));
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(verdicts(kDenyToken), 1u);
    EXPECT_FALSE(permission(m_app, 5).has_value());
}

TEST_F(Alerts, TheProcessKeyIsTypePidAndThreadInLowerCaseHex) {
    ProcessActivity op = operation(0x1A, 0xBEEF, m_app);
    op.setThreadId(0x2C);
    // Type 0x1A, PID 0xBEEF and thread 0x2C become 1a, beef and 2c, joined by hyphens. The thread
    // is part of the key, so operations of the same type from two threads of one process have
    // different keys.
    EXPECT_EQ(processKey(op), "Global\\U-1a-beef-2c");
}

TEST_F(Alerts, QueuedAlertsAreDiscardedAtExitAndTheirHeldOperationsRefusedOnce) {
    // This alert is shown, the one for PID 31 waits behind it, and the process start gets a window
    // of its own kind. Discarding thus has to deal with shown and waiting items in both queues,
    // which makes three verdicts.
    m_center->queueProcessAlert(AlertQueue::Application, processItem(operation(5, 30, m_app), kUnsigned));
    m_center->queueProcessAlert(AlertQueue::Application, processItem(operation(5, 31, m_app), kUnsigned));
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(40, m_other, m_app, 41),
                                                                      kUnsigned, kLayoutProcessStartAlert));
    m_center->discardQueued();
    EXPECT_EQ(m_device.verdicts.size(), 3u);
    EXPECT_EQ(verdicts(kAllowToken), 0u);
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(m_center->queueLength(AlertQueue::Application), 0u);
    // Nothing is left for the destructor to answer twice.
    m_center.reset();
    EXPECT_EQ(m_device.verdicts.size(), 3u);
}

// ---- Showing and counting down ----

TEST_F(Alerts, TheCountdownRunsToTheDefaultOfThePublisherState) {
    struct Case {
        const char* publisher;
        AlertButton button;
        int start;
        bool trust;
        bool allowed;
    };
    const Case cases[] = {
        {kVerified, AlertButton::Allow, 15, true, true},
        {kNotVerified, AlertButton::Block, 30, false, false},
        {kUnsigned, AlertButton::Block, 30, false, false},
    };
    uint32_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publisher);
        // A new path for each case keeps the rule learned in one round from being counted in the
        // next, since answers() is looked up by path.
        const std::string path = putFile("Program Files/T" + std::to_string(pid) + "/t.exe");
        enqueue(packet(path, pid), c.publisher);
        const AlertWindowContent* content = m_center->content(AlertKind::Application);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->defaultButton, c.button);
        EXPECT_EQ(content->trustEnabled, c.trust);
        const std::string word = c.button == AlertButton::Allow ? "Allow" : "Block";
        // The countdown is written on the default button, so the caption to look at depends on
        // which button that is. A verified publisher gives "Allow (15)", an unsigned one "Block
        // (30)".
        EXPECT_EQ(c.button == AlertButton::Allow ? content->allowCaption : content->blockCaption,
                  word + " (" + std::to_string(c.start) + ")");
        // One tick short of the end, the window must still be open. From 15, fourteen ticks bring
        // the caption to "Allow (1)", and the fifteenth gives the default answer and closes the
        // window.
        tick(AlertKind::Application, c.start - 1);
        ASSERT_TRUE(m_center->shown(AlertKind::Application));
        EXPECT_EQ(m_views.captions[AlertKind::Application].back(), word + " (1)");
        m_center->Tick(AlertKind::Application);
        EXPECT_FALSE(m_center->shown(AlertKind::Application));
        // Each pair is the rule's allow flag followed by its remembered flag. A time-out counts
        // like a click on the default button, so its rule is remembered as well.
        EXPECT_EQ(answers(path), (std::vector<std::pair<bool, bool>>{{c.allowed, true}}));
        m_views.captions.clear();
        ++pid;
    }
}

TEST_F(Alerts, ACaptionThatHoldsAParenthesisKeepsOnlyOneCountdown) {
    enqueue(packet(m_app, 10), kUnsigned);
    tick(AlertKind::Application, 2);
    // The old number has to be taken off before the new one is added. Starting from "Block (30)",
    // two ticks give "Block (29)" and "Block (28)", not a growing row such as "Block (30) (29)".
    EXPECT_EQ(m_views.captions[AlertKind::Application],
              (std::vector<std::string>{"Block (29)", "Block (28)"}));
}

TEST_F(Alerts, TheApplicationAlertChoosesHeaderAndMessageByWhatItIsAbout) {
    struct Case {
        const char* name;
        CHVPacket packet;
        bool repeat;
        uint32_t image;
        uint32_t message;
    };
    // The header depends on direction, parent and repeat, and a parent wins over a repeat: the
    // last case keeps 3177 instead of 3175. The message depends on the repeat flag alone, 1417 for
    // a first alert and 1421 for a repeat.
    const Case cases[] = {
        {"outbound", packet(m_app, 1), false, 3169, 1417},
        {"inbound", packet(m_app, 2, 1, true), false, 3168, 1417},
        {"parent", parentPacket(m_other, "c:\\p\\parent.exe", 3), false, 3177, 1417},
        {"repeat", packet(m_app, 4), true, 3175, 1421},
        {"repeat parent", parentPacket(m_other, "c:\\p\\parent.exe", 5, kRestrictedParentKind), true, 3177,
         1421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enqueue(c.packet, kUnsigned, c.repeat);
        const AlertWindowContent* content = m_center->content(AlertKind::Application);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->headerImage, c.image);
        EXPECT_EQ(content->message, loadString(c.message));
        EXPECT_EQ(content->detailsShown, !c.repeat);
        EXPECT_EQ(content->doNotAskAgainShown, c.repeat);
        EXPECT_EQ(content->templateId, c.repeat ? kLayoutApplicationRepeat : kLayoutApplicationAlert);
        // Details closes the window without learning a rule, which leaves the window free and the
        // rule base unchanged for the next case.
        m_center->answer(AlertKind::Application, AlertAnswer::Details);
        // The access window opened by Details would hold back the next alert for the same program.
        m_manager.PendingAlerts().clear();
    }
}

TEST_F(Alerts, FiveAlertsStackAndTheFifthStartsASecondColumn) {
    enqueue(packet(m_app, 10), kUnsigned);
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(40, m_other, m_app, 41),
                                                                      kUnsigned, kLayoutProcessStartAlert));
    m_center->showMailAlert("Too many recipients");
    PerfAlertFields perf;
    perf.title = "app.exe (PID 10)";
    perf.publisher = kUnsigned;
    perf.pid = 10;
    m_center->showPerfAlert(perf);
    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    ASSERT_EQ(m_views.shown.size(), 5u);
    // Windows stack upwards from the lower right in steps of 120: 478, 358, 238, 118. A fifth one
    // in the same column would land at -2, so it starts a new column 200 further left, at the
    // bottom again.
    const std::vector<AlertPoint> expected = {{798, 478}, {798, 358}, {798, 238}, {798, 118}, {598, 478}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(m_views.shown[i].position, expected[i]) << i;
    // A closed window frees its place for the next one.
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    // Two places are free now, 478 from the application alert and 238 from the mail alert. The new
    // mail alert takes the lowest one, not the place it had before.
    m_center->answer(AlertKind::Mail, AlertAnswer::Block);
    m_center->showMailAlert("again");
    EXPECT_EQ(m_views.last().position, (AlertPoint{798, 478}));
}

// ---- Answers of the network alert ----

TEST_F(Alerts, AllowOnANetworkAlertLearnsARememberedRuleAndRebuildsThePerformanceChecks) {
    enqueue(packet(m_app, 10), kUnsigned);
    // Counted after the alert is shown, so that a higher number later can come only from the
    // answer.
    const size_t pushes = m_driver.count(ioctl::SetRuleTable);
    m_center->answer(AlertKind::Application, AlertAnswer::Allow);
    EXPECT_EQ(answers(m_app), (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_GT(m_driver.count(ioctl::SetRuleTable), pushes);
    // Allowing a program changes what the performance checks have to cover, so the hook must run
    // once for the answer, next to the one notification about changed rules.
    EXPECT_EQ(m_perfRebuilds, 1);
    EXPECT_EQ(m_rulesChanges, 1);
    // Remembered: the rule is in the store already.
    CHVApps stored;
    // Reads the rule base back from the registry into an empty object, so the rule found here
    // cannot come from the manager's memory.
    LoadRuleBase(*m_reg, stored);
    ASSERT_NE(stored.FindApp(m_app), nullptr);
    EXPECT_EQ(stored.FindApp(m_app)->m_rules.size(), 1u);
}

TEST_F(Alerts, AllowRemovesTheMatchingRefusalFromTheQuarantine) {
    const CHVPacket p = packet(m_app, 10);
    m_quarantine->RecordNetworkRefusal(p, m_manager.Zones());
    ASSERT_NE(m_quarantine->Apps().FindApp(m_app), nullptr);
    ASSERT_EQ(m_quarantine->Apps().FindApp(m_app)->m_rules.size(), 1u);
    // Calls the answer directly, without an alert window. The packet is the same one that was
    // recorded as refused, so its rule in the quarantine matches and is taken out.
    m_center->network().AllowNetworkAnswer(p, true);
    // The program's entry itself stays in the quarantine; just its rule list becomes empty. Code
    // that looks for quarantined programs must therefore not take an entry as proof of a refusal.
    EXPECT_TRUE(m_quarantine->Apps().FindApp(m_app)->m_rules.empty());
}

TEST_F(Alerts, BlockOnANetworkAlertLearnsADenyRuleAndQuarantinesTheAccess) {
    enqueue(packet(m_app, 10), kUnsigned);
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    EXPECT_EQ(answers(m_app), (std::vector<std::pair<bool, bool>>{{false, true}}));
    // A first alert answered with Block does two things: it learns a remembered deny rule and
    // records the refused access in the quarantine. Blocking a repeat alert does not add the
    // program there, see BlockOnARepeatNetworkAlertByKind.
    ASSERT_NE(m_quarantine->Apps().FindApp(m_app), nullptr);
    EXPECT_EQ(m_rulesChanges, 1);
}

TEST_F(Alerts, ParentDecisionsOfTheNetworkAnswers) {
    struct Case {
        const char* name;
        bool allow;
        bool remember;
        uint32_t decision;
        bool quarantined;
    };
    // A decision is a set of flags. Allow sets kParentAllowed, and an answer that is not
    // remembered adds kParentThisRunOnly. A remembered denial is therefore 0, which is a stored
    // decision and not the same as having none. That denial is also the one case that reaches the
    // quarantine.
    const Case cases[] = {
        {"allow remembered", true, true, kParentAllowed, false},
        {"allow for this run", true, false, kParentAllowed | kParentThisRunOnly, false},
        {"deny remembered", false, true, 0, true},
        {"deny for this run", false, false, kParentThisRunOnly, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round gets its own parent path, so a decision left by an earlier case cannot
        // satisfy the check for this one.
        const std::string parent = "c:\\parents\\p" + std::to_string(n++) + ".exe";
        const CHVPacket p = parentPacket(m_app, parent, 50);
        const size_t pushes = m_driver.count(ioctl::SetParents);
        if (c.allow)
            m_center->network().AllowNetworkAnswer(p, c.remember);
        else
            m_center->network().DenyNetworkAnswer(p, c.remember);
        EXPECT_EQ(parentDecision(parent), c.decision);
        EXPECT_GT(m_driver.count(ioctl::SetParents), pushes);
        // The quarantine keeps the parent use under its own key; only whether it recorded one matters here.
        EXPECT_EQ(m_quarantine->Parents().size(), c.quarantined ? 1u : 0u);
        m_quarantine->Parents().clear();
        // The decision belongs to the parent. The program named in the packet must not get a rule
        // of its own from it.
        EXPECT_TRUE(answers(m_app).empty());
    }
}

TEST_F(Alerts, AllowOnAParentReleasesItFromTheQuarantine) {
    const std::string parent = "c:\\parents\\p.exe";
    const CHVPacket p = parentPacket(m_app, parent, 50);
    // Quarantined parents are stored under parentKey, not under the raw path; planting the entry
    // under another spelling would leave the release nothing to find.
    m_quarantine->Parents()[parentKey(parent)] = kParentQuarantined;
    m_center->network().AllowNetworkAnswer(p, true);
    EXPECT_EQ(m_quarantine->Parents().count(parentKey(parent)), 0u);
}

TEST_F(Alerts, DetailsHandsTheAccessWindowOverAndItsAnswerHoldsForThisRun) {
    enqueue(parentPacket(m_app, "c:\\parents\\p.exe", 50), kUnsigned);
    enqueue(packet(m_other, 20), kUnsigned);
    // Details closes the small alert and opens a full access window. From then on the pending map
    // holds the key, here the parent's path because the packet is about a parent.
    m_center->answer(AlertKind::Application, AlertAnswer::Details);
    ASSERT_EQ(m_views.access.size(), 1u);
    EXPECT_EQ(m_views.accessTemplates[0], kLayoutParentAccessWindow);
    EXPECT_EQ(m_manager.PendingAlerts().count("c:\\parents\\p.exe"), 1u);
    m_center->Pump();
    m_center->answer(AlertKind::Application, AlertAnswer::Details);
    EXPECT_EQ(m_views.accessTemplates[1], kLayoutAccessWindow);
    // The two flags are allow and remember. Without remember the rule is learned as {true, false},
    // that is for this run, and the program's key leaves the pending map.
    m_center->accessAnswered(std::move(m_views.access[1]), true, false);
    EXPECT_EQ(answers(m_other), (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(m_manager.PendingAlerts().count(m_other), 0u);
    // Closing the window without an answer still has to remove its key, or later alerts for the
    // same parent would be held back. No decision is stored for the parent.
    m_center->accessClosed(std::move(m_views.access[0]));
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    EXPECT_FALSE(parentDecision("c:\\parents\\p.exe").has_value());
}

// ---- Repeat alerts ----

TEST_F(Alerts, BlockingARepeatWithDoNotAskAgainStoresThePathOnce) {
    enqueue(packet(m_app, 10), kUnsigned, true);
    m_center->setChecked(AlertKind::Application, AlertCheck::DoNotAskAgain, true);
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    // The same program under another PID, so this is a separate alert that leads to the same path.
    // The list must still hold the path once after both answers.
    enqueue(packet(m_app, 11), kUnsigned, true);
    m_center->setChecked(AlertKind::Application, AlertCheck::DoNotAskAgain, true);
    tick(AlertKind::Application, 30); // the time-out blocks too
    EXPECT_EQ(m_settings.m_dontAskAgain, (std::vector<std::string>{m_app}));
    EXPECT_EQ(storedSettings().m_dontAskAgain, (std::vector<std::string>{m_app}));
}

TEST_F(Alerts, DoNotAskAgainIsOnlyReadByBlock) {
    enqueue(packet(m_app, 10), kUnsigned, true);
    m_center->setChecked(AlertKind::Application, AlertCheck::DoNotAskAgain, true);
    // The box is checked but the answer is Allow, so the check has no effect and the path does not
    // get onto the list.
    m_center->answer(AlertKind::Application, AlertAnswer::Allow);
    enqueue(packet(m_other, 11), kUnsigned, false);
    // A first alert has no such box.
    m_center->setChecked(AlertKind::Application, AlertCheck::DoNotAskAgain, true);
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    EXPECT_TRUE(m_settings.m_dontAskAgain.empty());
}

TEST_F(Alerts, BlockOnARepeatNetworkAlertByKind) {
    struct Case {
        const char* name;
        CHVPacket packet;
        std::vector<std::pair<bool, bool>> rules;
        std::optional<uint32_t> parent;
    };
    // What Block does on a repeat depends on the packet's kind. Kind 3 gets a deny rule that is
    // not remembered, the parent kinds get a remembered denial of the parent, which is 0, and kind
    // 1 changes nothing.
    const Case cases[] = {
        {"kind 3: a deny rule for this run", packet(m_app, 10, 3), {{false, false}}, std::nullopt},
        {"kind 11: the parent is denied", parentPacket(m_other, "c:\\p\\a.exe", 11), {}, 0u},
        {"kind 17: the parent is denied",
         parentPacket(m_other, "c:\\p\\b.exe", 12, kRestrictedParentKind),
         {},
         0u},
        {"other kinds: nothing", packet(m_other, 13, 1), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enqueue(c.packet, kUnsigned, true);
        m_center->answer(AlertKind::Application, AlertAnswer::Block);
        EXPECT_EQ(answers(c.packet.m_appPath), c.rules);
        // The parent decision is looked up for parent packets alone; for the others the parent
        // path has no meaning here.
        if (isParentKind(c.packet)) {
            EXPECT_EQ(parentDecision(c.packet.m_parentPath), c.parent);
        }
    }
    // These accesses were refused before, so blocking the repeat adds no program to the
    // quarantine, not even where it learns a deny rule.
    EXPECT_TRUE(m_quarantine->Apps().Empty());
}

TEST_F(Alerts, DetailsOnARepeatOnlyCloses) {
    enqueue(packet(m_app, 10), kUnsigned, true);
    // On a first alert Details opens the access window. On a repeat it is just a way to close the
    // alert without an answer.
    m_center->answer(AlertKind::Application, AlertAnswer::Details);
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    EXPECT_TRUE(m_views.access.empty());
    EXPECT_TRUE(answers(m_app).empty());
}

// ---- Approval settings ----

TEST_F(Alerts, ApproveAppOpensTheAccessWindowAtOnceWhileARepeatStillShowsSmall) {
    // With this setting a first alert skips the small window and goes straight to the access
    // window, registered in the pending map as if Details had been pressed. A repeat does not
    // follow the setting, so the second alert adds no access window.
    m_settings.m_approveApp = 1;
    enqueue(packet(m_app, 10), kUnsigned);
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    ASSERT_EQ(m_views.access.size(), 1u);
    EXPECT_EQ(m_manager.PendingAlerts().count(m_app), 1u);
    enqueue(packet(m_other, 20), kUnsigned, true);
    EXPECT_TRUE(m_center->shown(AlertKind::Application));
    EXPECT_EQ(m_views.access.size(), 1u);
}

TEST_F(Alerts, ApproveProcessOpensTheDetailsWindowOfAProcessStartAtOnce) {
    m_settings.m_approveProcess = 1;
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(40, m_other, m_app, 41),
                                                                      kUnsigned, kLayoutProcessStartAlert));
    EXPECT_FALSE(m_center->shown(AlertKind::ProcessStart));
    ASSERT_EQ(m_views.processDetails.size(), 1u);
    // Opening the details window is not an answer: the process start is still held, and its
    // verdict comes when that window is answered or closed.
    EXPECT_TRUE(m_device.verdicts.empty());
}

// ---- RaiseNetworkAlert ----

TEST_F(Alerts, TheOwnExecutableIsAllowedSilentlyOutboundButAskedAboutInbound) {
    m_center->RaiseNetworkAlert(packet(test::kOwnWindowsPath, 10));
    EXPECT_EQ(answers(test::kOwnWindowsPath), (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    // The same program and PID as before, but inbound. The silent permission covers outbound
    // traffic alone, and the rule it just learned does not keep this alert from being shown.
    m_center->RaiseNetworkAlert(packet(test::kOwnWindowsPath, 10, 1, true));
    EXPECT_TRUE(m_center->shown(AlertKind::Application));
}

TEST_F(Alerts, ATrustedParentIsAllowedSilently) {
    const std::string parent = test::kOwnWindowsPath;
    // Planted to show that the silent decision also clears the pending key of the parent. If it
    // stayed, later alerts for this parent would be taken for ones whose window is already open.
    m_manager.PendingAlerts()[parentKey(parent)] = 1;
    m_center->RaiseNetworkAlert(parentPacket(m_app, parentKey(parent), 50));
    EXPECT_EQ(parentDecision(parent), kParentAllowed);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
}

TEST_F(Alerts, QuarantineModeZeroOpensTheAccessWindowAtOnce) {
    // Mode 0 skips the small alert and opens the full window directly. The FullWindows tests use
    // it as the shortest way to get one.
    m_settings.m_quarantineMode = 0;
    m_center->RaiseNetworkAlert(packet(m_app, 10));
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    ASSERT_EQ(m_views.access.size(), 1u);
    EXPECT_EQ(m_views.accessTemplates[0], kLayoutAccessWindow);
}

TEST_F(Alerts, ApplicationTrainingAllowsSilentlyInEitherDirection) {
    startTraining();
    // Inbound on purpose. Outside training even the own executable is asked about in this
    // direction, so a silent allow here comes from the training.
    m_center->RaiseNetworkAlert(packet(m_app, 10, 1, true));
    EXPECT_EQ(answers(m_app), (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
}

TEST_F(Alerts, ANetworkAlertIsQueuedWithItsDisplayNameAndPublisherUnlessItsAccessWindowIsOpen) {
    m_manager.PendingAlerts()[m_other] = 1;
    m_center->RaiseNetworkAlert(packet(m_other, 20));
    EXPECT_FALSE(m_center->shown(AlertKind::Application));
    // The program in this packet is m_other, whose key is pending, yet the alert is shown. Parent
    // packets are looked up under the parent's path, so the open window of the program does not
    // hold them back.
    m_center->RaiseNetworkAlert(parentPacket(m_other, "c:\\p\\parent.exe", 0));
    ASSERT_TRUE(m_center->shown(AlertKind::Application));
    // A parent's alert names the parent, without a PID when it has none.
    EXPECT_EQ(m_center->content(AlertKind::Application)->name, "parent.exe");
    EXPECT_EQ(m_center->content(AlertKind::Application)->publisherText, kUnsigned);
    // The parent alert still occupies the window, so this one is queued. It appears after the
    // answer and the Pump, with its PID in the name because it has one.
    m_center->RaiseNetworkAlert(packet(m_app, 10));
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    m_center->Pump();
    EXPECT_EQ(m_center->content(AlertKind::Application)->name, "app.exe (PID 10)");
}

// ---- Trust this Publisher ----

TEST_F(Alerts, TrustThisPublisherIsActedOnOnlyByAllowOfAVerifiedPublisher) {
    struct Case {
        const char* publisher;
        AlertAnswer answer;
        bool trusted;
    };
    const Case cases[] = {
        {kVerified, AlertAnswer::Allow, true},
        {kVerified, AlertAnswer::Block, false},
        {kNotVerified, AlertAnswer::Allow, false},
        {kUnsigned, AlertAnswer::Allow, false},
    };
    uint32_t pid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.publisher) + (c.answer == AlertAnswer::Allow ? " allow" : " block"));
        // Emptied in every round; otherwise the publisher trusted by the first case would make the
        // second one fail.
        m_settings.m_publishers.clear();
        enqueue(packet(m_app, pid++), c.publisher);
        // The box is set in all cases, also where the window shows it disabled. The answer itself
        // must therefore check that the publisher is verified before it trusts the name.
        m_center->setChecked(AlertKind::Application, AlertCheck::Trust, true);
        m_center->answer(AlertKind::Application, c.answer);
        EXPECT_EQ(m_settings.m_publishers.count(c.publisher), c.trusted ? 1u : 0u);
        if (c.trusted) {
            EXPECT_EQ(storedSettings().m_publishers.count(c.publisher), 1u);
        }
    }
}

TEST_F(Alerts, TrustThisPublisherHoldsForTheTimeOutToo) {
    enqueue(packet(m_app, 10), kVerified);
    m_center->setChecked(AlertKind::Application, AlertCheck::Trust, true);
    // Fifteen ticks run out the countdown of a verified publisher, whose default is Allow. The
    // time-out takes the same path as the button, so the checked box counts.
    tick(AlertKind::Application, 15);
    EXPECT_EQ(m_settings.m_publishers.count(kVerified), 1u);
}

// ---- Process alerts ----

TEST_F(Alerts, ProcessAlertAnswersAreRememberedWithTheHeldOperationsVerdict) {
    struct Case {
        AlertAnswer answer;
        uint32_t token;
        uint8_t permission;
    };
    // The token goes to the driver for the operation that is waiting now, and the permission value
    // goes to the table for the next one. Both have to agree with the answer.
    const Case cases[] = {{AlertAnswer::Allow, kAllowToken, kPermAllowed},
                          {AlertAnswer::Block, kDenyToken, kPermDenied}};
    // Moves on by one in each round, so Allow is stored for type 3 and Block for type 4. With a
    // shared type, the first answer would already be in the table when the second is tested.
    uint32_t type = 3;
    for (const Case& c : cases) {
        m_device.verdicts.clear();
        m_center->queueProcessAlert(AlertQueue::Application,
                                    processItem(operation(type, 30, m_app), kUnsigned));
        ASSERT_TRUE(m_center->shown(AlertKind::Application));
        EXPECT_EQ(m_center->content(AlertKind::Application)->headerImage, 3171u);
        EXPECT_EQ(m_center->content(AlertKind::Application)->message, loadString(1418));
        m_center->answer(AlertKind::Application, c.answer);
        EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, c.token}}));
        EXPECT_EQ(permission(m_app, type), c.permission);
        ++type;
    }
    EXPECT_EQ(m_permissionChanges, 2);
    // The refusal was also quarantined.
    EXPECT_TRUE(m_quarantine->Table().findMonitor(m_app).has_value());
}

TEST_F(Alerts, AllowOnARepeatProcessAlertReleasesTheQuarantine) {
    const ProcessActivity op = operation(4, 30, m_app);
    // The fields are the operation type, the program's path and its PID. The type matches the 4 of
    // the operation above, so Allow has a matching refusal to release.
    m_quarantine->RecordRefusal({4, m_app, 30});
    m_center->queueProcessAlert(AlertQueue::Application,
                                processItem(op, kUnsigned, kLayoutApplicationRepeat));
    EXPECT_EQ(m_center->content(AlertKind::Application)->headerImage, 3170u);
    m_center->answer(AlertKind::Application, AlertAnswer::Allow);
    EXPECT_EQ(verdicts(kAllowToken), 1u);
    const auto entry = m_quarantine->Table().findMonitor(m_app);
    // Both outcomes count as released: the program's row may be gone, or it is still there and its
    // value for type 4 is back to 0xFF, the value that slots without a record hold.
    EXPECT_TRUE(!entry || m_quarantine->Table().monitorValues(*entry)[4] == 0xFF);
}

TEST_F(Alerts, BlockingARepeatProcessAlertWithDoNotAskAgainStoresTheImagePath) {
    m_center->queueProcessAlert(AlertQueue::Application,
                                processItem(operation(4, 30, m_app), kUnsigned, kLayoutApplicationRepeat));
    m_center->setChecked(AlertKind::Application, AlertCheck::DoNotAskAgain, true);
    m_center->answer(AlertKind::Application, AlertAnswer::Block);
    EXPECT_EQ(m_settings.m_dontAskAgain, (std::vector<std::string>{m_app}));
    EXPECT_EQ(verdicts(kDenyToken), 1u);
}

TEST_F(Alerts, DetailsOfAProcessAlertOpensItsDetailsWindowUnderItsKey) {
    const ProcessActivity op = operation(4, 30, m_app);
    m_center->queueProcessAlert(AlertQueue::Application, processItem(op, kUnsigned));
    m_center->answer(AlertKind::Application, AlertAnswer::Details);
    ASSERT_EQ(m_views.processDetails.size(), 1u);
    EXPECT_EQ(m_manager.PendingAlerts().count(processKey(op)), 1u);
    // The operation stays held while the details window is open, so changing to that window must
    // not send a verdict yet.
    EXPECT_TRUE(m_device.verdicts.empty());
    // Answered without "Remember": for this process only.
    m_center->processDetailsAnswered(std::move(m_views.processDetails[0]), false, false);
    EXPECT_EQ(verdicts(kDenyToken), 1u);
    EXPECT_FALSE(permission(m_app, 4).has_value());
    // An answer that is not remembered goes into the policy's local list instead of the permission
    // table. The held operation is denied now, and a later lookup for the same operation finds
    // Deny there.
    EXPECT_EQ(m_policy->LocalAllow().Lookup(op), LocalAnswer::Deny);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
}

TEST_F(Alerts, HeldOperationsAreNeverLeftWaitingWhenTheirWindowGoesUnanswered) {
    struct Case {
        const char* name;
        std::function<void(Alerts&)> act;
    };
    // Three ways in which a window can go away without an answer. Each action gets the fixture as
    // its parameter and must leave the held operation refused.
    const Case cases[] = {
        {"details window closed",
         [](Alerts& t) {
             t.m_center->showProcessDetails(t.details(operation(4, 30, t.m_app)));
             t.m_center->processDetailsClosed(std::move(t.m_views.processDetails.back()));
         }},
        {"repeat alert closed by Details",
         [](Alerts& t) {
             t.m_center->queueProcessAlert(
                 AlertQueue::Application,
                 t.processItem(operation(4, 30, t.m_app), kUnsigned, kLayoutApplicationRepeat));
             t.m_center->answer(AlertKind::Application, AlertAnswer::Details);
         }},
        {"shown alert at exit",
         [](Alerts& t) {
             t.m_center->queueProcessAlert(AlertQueue::Application,
                                           t.processItem(operation(4, 30, t.m_app), kUnsigned));
             t.m_center->discardQueued();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_device.verdicts.clear();
        c.act(*this);
        // Exactly one denial for PID 30 is allowed: none would leave the process waiting in the
        // driver, and two would answer an operation that is no longer held. The denial is for this
        // once, so no permission is stored, and no pending key stays behind.
        EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, kDenyToken}}));
        EXPECT_FALSE(permission(m_app, 4).has_value());
        EXPECT_TRUE(m_manager.PendingAlerts().empty());
    }
}

// ---- Process-start alerts ----

TEST_F(Alerts, ProcessStartAnswersSetTheExecutionFlag) {
    struct Case {
        AlertAnswer answer;
        uint8_t flag;
        uint32_t verdict;
    };
    // Process starts use their own verdict code with plain 1 and 0 instead of the allow and deny
    // tokens. The answer is kept as an execution flag on the started file and not as a permission
    // for an operation type.
    const Case cases[] = {{AlertAnswer::Allow, kExecAllowed, 1}, {AlertAnswer::Block, kExecBlocked, 0}};
    uint32_t pid = 41;
    for (const Case& c : cases) {
        m_device.verdicts.clear();
        const std::string started = putFile("Program Files/New/n" + std::to_string(pid) + ".exe");
        m_center->queueProcessAlert(
            AlertQueue::ProcessStart,
            processItem(processStart(40, m_other, started, pid), kUnsigned, kLayoutProcessStartAlert));
        ASSERT_TRUE(m_center->shown(AlertKind::ProcessStart));
        EXPECT_EQ(m_center->content(AlertKind::ProcessStart)->headerImage, 3166u);
        m_center->answer(AlertKind::ProcessStart, c.answer);
        // The verdict names the started process, 41 in the first round, and not PID 40, which is
        // the same in both.
        EXPECT_EQ(m_device.verdicts,
                  (std::vector<test::Verdict>{{ioctl::ProcessStartVerdict, pid, c.verdict}}));
        EXPECT_EQ(execFlag(started), c.flag);
        ++pid;
    }
}

TEST_F(Alerts, AllowOnARepeatProcessStartTakesItOffTheQuarantinesExecutionList) {
    const std::string started = putFile("Program Files/New/n.exe");
    const ProcessActivity start = processStart(40, m_other, started, 41);
    // The refusal is recorded under the path that the policy itself derives for this start. Lookup
    // and release use the same call, so the test holds whichever of the two programs the policy
    // takes as the subject.
    m_quarantine->RecordRefusal({kProcessStartType, m_policy->SubjectPath(start), 40});
    ASSERT_TRUE(m_quarantine->Table().findExec(m_policy->SubjectPath(start)).has_value());
    m_center->queueProcessAlert(AlertQueue::ProcessStart,
                                processItem(start, kUnsigned, kLayoutProcessStartRepeat));
    EXPECT_EQ(m_center->content(AlertKind::ProcessStart)->headerImage, 3167u);
    EXPECT_FALSE(m_center->content(AlertKind::ProcessStart)->detailsShown);
    m_center->answer(AlertKind::ProcessStart, AlertAnswer::Allow);
    EXPECT_FALSE(m_quarantine->Table().findExec(m_policy->SubjectPath(start)).has_value());
}

// ---- Performance alert ----

class PerfAlerts : public Alerts {
protected:
    PerfAlertFields fields(const std::string& message, const std::string& publisher) {
        // Makes PID 77 known with its path. The performance alert carries just a PID, and Block,
        // Details and the check for a changed file need the program behind it; PID 4242 in a later
        // test is left out to play a process that has ended.
        m_device.process(77, m_app);
        PerfAlertFields f;
        f.message = message;
        f.title = "app.exe (PID 77)";
        f.publisher = publisher;
        f.check = reinterpret_cast<const CPerfCheck*>(&m_check);
        f.pid = 77;
        return f;
    }
    int m_check = 0; // only its address is used: the check is handed back to the fold hook
};

TEST_F(PerfAlerts, ShowsTheThreadTextOnlyForAThreadDeparture) {
    m_center->showPerfAlert(fields("processor time above normal", kUnsigned));
    EXPECT_EQ(m_views.last().message, "");
    EXPECT_EQ(m_views.last().headerImage, 3161u);
    // Unlike the network alerts, this one defaults to Allow even for an unsigned program. The
    // publisher state changes just the length of the countdown, 30 seconds here and 15 for a
    // verified one below.
    EXPECT_EQ(m_views.last().defaultButton, AlertButton::Allow);
    EXPECT_EQ(m_views.last().allowCaption, "Allow (30)");
    m_center->answer(AlertKind::Performance, AlertAnswer::Details);
    ASSERT_EQ(m_views.perfDetails.size(), 1u);
    m_center->showPerfAlert(fields("thread count above normal", kVerified));
    EXPECT_EQ(m_views.last().message, loadString(1416));
    EXPECT_EQ(m_views.last().allowCaption, "Allow (15)");
}

TEST_F(PerfAlerts, AllowFoldsTheSamplesIntoTheBaselineAlsoByTimeOut) {
    const PerfAlertFields f = fields("cpu", kUnsigned);
    m_center->showPerfAlert(f);
    // No button is pressed: thirty ticks run out the countdown of an unsigned program, and its
    // default answer Allow does the folding. The hook gets the same check pointer and PID that
    // came with the alert.
    tick(AlertKind::Performance, 30);
    ASSERT_EQ(m_folds.size(), 1u);
    EXPECT_EQ(m_folds[0].check, f.check);
    EXPECT_EQ(m_folds[0].pid, 77u);
}

TEST_F(PerfAlerts, BlockRemovesTheApplicationEverywhereAndQuarantinesItsOperations) {
    // Gives the program a network rule, a parent decision and a permission, one in each place that
    // Block has to empty. Without them the checks for absence would pass even if Block did
    // nothing.
    m_manager.AddLearnedRule(packet(m_app, 77), true, true, kAppsInfoKey, true);
    m_manager.SetParentDecision(m_app, kParentAllowed);
    m_table->SetPermission(m_app, 3, kPermAllowed);
    m_center->showPerfAlert(fields("cpu", kUnsigned));
    m_center->answer(AlertKind::Performance, AlertAnswer::Block);
    EXPECT_EQ(app(m_app), nullptr);
    EXPECT_FALSE(parentDecision(m_app).has_value());
    EXPECT_FALSE(m_table->FindPermissionEntry(m_app).has_value());
    CHVApps stored;
    LoadRuleBase(*m_reg, stored);
    EXPECT_EQ(stored.FindApp(m_app), nullptr);
    const auto entry = m_quarantine->Table().findMonitor(m_app);
    ASSERT_TRUE(entry.has_value());
    const auto values = m_quarantine->Table().monitorValues(*entry);
    // In the quarantine row slot 18 becomes 0, a recorded refusal, and the other slots keep 0xFF.
    // Block thus quarantines the program through one slot instead of filling in the whole row.
    for (size_t i = 0; i < kCategoryCount; ++i)
        EXPECT_EQ(values[i], i == 18 ? 0 : 0xFF) << i;
}

TEST_F(PerfAlerts, AChangedFileIsAskedAboutBeforeTheAlertAndAcceptedOnlyWhenTheUserSaysSo) {
    // Learning the rule stores the identity of the file as it is now. It has to come before the
    // file grows, since the later check compares against this stored state.
    m_manager.AddLearnedRule(packet(m_app, 77), true, true, kAppsInfoKey, true);
    putFile("Program Files/App/app.exe"); // same size, but the test then grows it
    {
        std::ofstream grow(m_xdg.driveC() + "/Program Files/App/app.exe", std::ios::app);
        grow << "more bytes";
    }
    m_center->showPerfAlert(fields("cpu", kUnsigned));
    // The user does not accept the change this time, but the alert is shown all the same. The
    // question comes before the alert and does not replace it.
    EXPECT_EQ(m_views.changedAsked, (std::vector<std::string>{m_app}));
    EXPECT_TRUE(m_center->shown(AlertKind::Performance));
    m_center->answer(AlertKind::Performance, AlertAnswer::Allow);
    m_views.acceptChange = true;
    m_center->showPerfAlert(fields("cpu", kUnsigned));
    // Asked a second time because the first refusal left the stored identity as it was. After
    // acceptance the file is the new reference, so the final check reports 0 changes.
    EXPECT_EQ(m_views.changedAsked.size(), 2u);
    // A copy, so that checkForChange cannot alter the manager's own entry while the test looks at
    // it.
    CHVApp check = *app(m_app);
    EXPECT_EQ(checkForChange(*m_reg, check, kAppsInfoKey), 0u);
}

TEST_F(PerfAlerts, ApproveSystemGoesStraightToTheDetailsWindow) {
    m_settings.m_approveSystem = 1;
    m_center->showPerfAlert(fields("cpu", kUnsigned));
    EXPECT_FALSE(m_center->shown(AlertKind::Performance));
    EXPECT_EQ(m_views.perfDetails.size(), 1u);
}

// ---- E-mail alert ----

TEST_F(Alerts, TheMailAlertCountsDownFromEightAndAllowsMailAgain) {
    // Mail is blocked before the alert is shown. The alert asks whether to lift that block, so
    // Allow has to bring the switch back to 0 and Block leaves it at 1.
    m_manager.SetBlockMail(1);
    m_center->showMailAlert("Unusual number of recipients");
    ASSERT_TRUE(m_center->mailAlertShown());
    EXPECT_EQ(m_views.beeps, 1);
    EXPECT_EQ(m_views.last().allowCaption, "Allow (8)");
    EXPECT_EQ(m_views.last().message, "Unusual number of recipients");
    EXPECT_EQ(m_views.last().headerImage, 3159u);
    EXPECT_FALSE(m_views.last().trustEnabled);
    // Seven of the eight ticks: the alert is still open and mail is still blocked. The eighth
    // gives the default answer Allow and clears the switch both in the settings and in the driver.
    tick(AlertKind::Mail, 7);
    EXPECT_TRUE(m_center->mailAlertShown());
    EXPECT_EQ(m_manager.Settings().m_blockMail, 1u);
    const int switchesBefore = m_switchChanges;
    m_center->Tick(AlertKind::Mail);
    EXPECT_FALSE(m_center->mailAlertShown());
    EXPECT_EQ(m_manager.Settings().m_blockMail, 0u);
    EXPECT_EQ(m_driver.blockMail, 0u);
    EXPECT_EQ(m_switchChanges, switchesBefore + 1) << "the e-mail button hears of the answer";
}

TEST_F(Alerts, BlockKeepsMailBlockedAndDetailsOpensTheMailWindow) {
    m_manager.SetBlockMail(1);
    m_center->showMailAlert("text");
    m_center->answer(AlertKind::Mail, AlertAnswer::Block);
    EXPECT_EQ(m_manager.Settings().m_blockMail, 1u);
    // The first alert was answered, so a new one can be shown. Its different text shows that the
    // mail window gets the message of the current alert and not of the earlier one.
    m_center->showMailAlert("text 2");
    m_center->answer(AlertKind::Mail, AlertAnswer::Details);
    EXPECT_EQ(m_views.mailDetails, (std::vector<std::string>{"text 2"}));
    EXPECT_TRUE(m_center->mailDetailsShown());
    m_center->mailDetailsClosed();
    EXPECT_FALSE(m_center->mailDetailsShown());
}

TEST_F(Alerts, ApproveMailGoesStraightToTheMailWindow) {
    m_settings.m_approveMail = 1;
    m_center->showMailAlert("text");
    EXPECT_FALSE(m_center->mailAlertShown());
    EXPECT_TRUE(m_center->mailDetailsShown());
}

// ---- Notice ----

TEST_F(Alerts, TheNoticeStaysWhileThePointerIsOverIt) {
    m_center->showBlockedTrafficNotice(packet(m_app, 10));
    ASSERT_TRUE(m_center->noticeShown());
    EXPECT_EQ(m_views.last().message,
              "Halvane has blocked outgoing TCP (6) packet from 192.168.1.2:40000 to 8.8.8.8:80");
    EXPECT_EQ(m_views.last().name, "12/15/2026 05:00:00");
    EXPECT_EQ(m_views.beeps, 1);
    m_views.pointer = true;
    // While the pointer is over the notice, ticks do not close it. The first tick after the
    // pointer has left does.
    tick(AlertKind::Notice, 3);
    EXPECT_TRUE(m_center->noticeShown());
    m_views.pointer = false;
    m_center->Tick(AlertKind::Notice);
    EXPECT_FALSE(m_center->noticeShown());
}

TEST_F(Alerts, DoNotDisplayTurnsTheNoticesOffWhenItCloses) {
    m_manager.Settings().m_showBaloon = 1;
    m_center->showBlockedTrafficNotice(packet(m_app, 10, 1, true));
    EXPECT_NE(m_views.last().message.find("incoming"), std::string::npos);
    m_center->setChecked(AlertKind::Notice, AlertCheck::DoNotDisplay, true);
    // Opens the firewall log and closes the notice. The check box is read on closing, so this way
    // out switches the notices off as well.
    m_center->noticeMoreInformation();
    EXPECT_FALSE(m_center->noticeShown());
    EXPECT_EQ(m_views.firewallLogs, 1);
    EXPECT_EQ(m_manager.Settings().m_showBaloon, 0u);
    ManagerSettings stored;
    // Set to 1 before loading, so the 0 below must come from the registry. If the value had not
    // been saved, this 1 would be expected to remain and the test would fail.
    stored.m_showBaloon = 1;
    stored.load(*m_reg);
    EXPECT_EQ(stored.m_showBaloon, 0u);
}

TEST_F(Alerts, AClickClosesTheNoticeAndLeavesTheSettingAlone) {
    m_manager.Settings().m_showBaloon = 1;
    m_center->showBlockedMailNotice();
    EXPECT_EQ(m_views.last().templateId, kLayoutBlockedMailNotice);
    EXPECT_EQ(m_views.last().message, loadString(1344));
    // The box was not checked, so closing by a click must leave the setting at 1.
    m_center->noticeClicked();
    EXPECT_FALSE(m_center->noticeShown());
    EXPECT_EQ(m_manager.Settings().m_showBaloon, 1u);
}

// ---- One full window for one thing ----

class FullWindows : public Alerts {};

TEST_F(FullWindows, ASecondAccessWindowForTheSameApplicationClosesAtOnceAndLeavesTheMapAlone) {
    m_settings.m_quarantineMode = 0;
    m_center->RaiseNetworkAlert(packet(m_app, 10));
    // Another PID, but the pending key is the program's path, so this counts as the same thing.
    // The second window gives up without removing the key, which belongs to the first one.
    m_center->RaiseNetworkAlert(packet(m_app, 11));
    EXPECT_EQ(m_views.access.size(), 1u);
    EXPECT_EQ(m_manager.PendingAlerts().count(m_app), 1u);
    m_center->accessAnswered(std::move(m_views.access[0]), false, false);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    // The answer removed the key, so the program can open a window again. The denial was given
    // without remember and does not stop the question from being asked.
    m_center->RaiseNetworkAlert(packet(m_app, 12));
    EXPECT_EQ(m_views.access.size(), 2u);
}

TEST_F(FullWindows, ASecondDetailsWindowForTheSameOperationRefusesItOnceAndNeverShows) {
    const ProcessActivity op = operation(4, 30, m_app);
    m_center->showProcessDetails(details(op));
    m_center->showProcessDetails(details(op));
    EXPECT_EQ(m_views.processDetails.size(), 1u);
    EXPECT_EQ(m_device.verdicts, (std::vector<test::Verdict>{{ioctl::ProcessVerdict, 30, kDenyToken}}));
    EXPECT_FALSE(permission(m_app, 4).has_value());
    // Refusing the second window is not an answer from the user, so the local list must not learn
    // a Deny. The first window is still open and will bring the real answer, under the key that is
    // still pending.
    EXPECT_EQ(m_policy->LocalAllow().Lookup(op), LocalAnswer::Unknown);
    EXPECT_EQ(m_manager.PendingAlerts().count(processKey(op)), 1u);
}

TEST_F(FullWindows, ATrustedPublisherOfAFullWindowIsSavedAtOnceAndNeverAnEmptyOne) {
    // An empty name must be ignored: a stored empty publisher could match programs that have no
    // publisher name.
    m_center->trustPublisher("");
    m_center->trustPublisher(kVerified);
    EXPECT_EQ(m_settings.m_publishers.count(""), 0u);
    EXPECT_EQ(storedSettings().m_publishers.count(kVerified), 1u);
}

TEST_F(FullWindows, RememberCountsOnlyWhileTheFileExists) {
    // Has no file on the fixture's drive. Asking to remember an answer for it is reduced to an
    // answer for this run, {true, false}, while m_app with the same flags gets {true, true}.
    const std::string gone = "C:\\Program Files\\Gone\\gone.exe";
    m_settings.m_quarantineMode = 0;
    m_center->RaiseNetworkAlert(packet(gone, 10));
    m_center->RaiseNetworkAlert(packet(m_app, 11));
    ASSERT_EQ(m_views.access.size(), 2u);
    m_center->accessAnswered(std::move(m_views.access[0]), true, true);
    m_center->accessAnswered(std::move(m_views.access[1]), true, true);
    EXPECT_EQ(answers(gone), (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(answers(m_app), (std::vector<std::pair<bool, bool>>{{true, true}}));

    const ProcessActivity op = operation(4, 30, gone);
    m_center->showProcessDetails(details(op));
    m_center->processDetailsAnswered(std::move(m_views.processDetails.back()), true, true);
    EXPECT_FALSE(permission(gone, 4).has_value());
    // The same rule for operations: the permission table stays empty, and the Allow goes into the
    // local list, so it is still honoured during this run.
    EXPECT_EQ(m_policy->LocalAllow().Lookup(op), LocalAnswer::Allow);
}

// ---- The performance details window ----

class PerfDetails : public PerfAlerts {
protected:
    PerfDetailsAnswers& perf() { return m_center->perfDetails(); }
};

TEST_F(PerfDetails, OpensUnderTheExecutableOnceAndNotForAProcessThatEnded) {
    const PerfAlertFields f = fields("cpu", kUnsigned);
    EXPECT_EQ(perf().open(f), m_app);
    // open returns the key under which the window is registered, or an empty string if no window
    // may be opened. Here the key is taken by the first call; below, PID 4242 has no path to
    // register.
    EXPECT_EQ(perf().open(f), "");
    perf().close(m_app);
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
    PerfAlertFields ended = f;
    ended.pid = 4242;
    EXPECT_EQ(perf().open(ended), "");
    EXPECT_TRUE(m_manager.PendingAlerts().empty());
}

TEST_F(PerfDetails, RestrictOnAnUnknownProgramGivesTheDenyAllRulesAndDeniesAllOperations) {
    perf().restrict(m_app);
    CHVApp* restricted = app(m_app);
    ASSERT_NE(restricted, nullptr);
    EXPECT_EQ(restricted->m_mode, ModeDeny);
    // The program had no rules, so the two rules come from its deny mode, and both of them refuse.
    // Code that wants to know what applies to a program has to ask EffectiveRules, since the mode
    // can override the stored list.
    EXPECT_EQ(restricted->EffectiveRules().size(), 2u);
    for (const auto& rule : restricted->EffectiveRules())
        EXPECT_FALSE(rule->IsAllow());
    // One entry for the category of all operations denies them together, so restrict does not have
    // to write a value for each type.
    EXPECT_EQ(permission(m_app, kCategoryAllOperations), 0);
    EXPECT_GT(m_driver.count(ioctl::SetRuleTable), 0u);
    CHVApps stored;
    LoadRuleBase(*m_reg, stored);
    ASSERT_NE(stored.FindApp(m_app), nullptr);
    EXPECT_EQ(stored.FindApp(m_app)->m_mode, ModeDeny);
    EXPECT_GT(m_rulesChanges, 0);
    EXPECT_GT(m_permissionChanges, 0);
}

TEST_F(PerfDetails, RestrictKeepsTheRulesOfAKnownProgramButDeniesEverything) {
    m_manager.AddLearnedRule(packet(m_app, 77), true, true, kAppsInfoKey, true);
    perf().restrict(m_app);
    ASSERT_NE(app(m_app), nullptr);
    EXPECT_EQ(app(m_app)->m_mode, ModeDeny);
    // The learned allow rule is still stored, but the deny mode takes precedence over it. Because
    // it is kept, the rule is not lost when the mode is changed again.
    EXPECT_EQ(answers(m_app).size(), 1u);
}

TEST_F(PerfDetails, TerminateEndsSuspendsOrLeavesASystemProcessAlone) {
    struct Case {
        const char* name;
        bool terminates;
        bool suspends;
        TerminateOutcome outcome;
        std::vector<uint32_t> suspended;
    };
    // Ending the process comes first, and suspending is tried just when that fails. In the first
    // case suspending would work but is not called. In the last one the list still holds 77,
    // because the attempt is recorded even though it fails.
    const Case cases[] = {
        {"ended", true, true, TerminateOutcome::Ended, {}},
        {"suspended instead", false, true, TerminateOutcome::Suspended, {77}},
        {"neither", false, false, TerminateOutcome::Failed, {77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.terminated.clear();
        m_host.suspended.clear();
        m_host.terminateWorks = c.terminates;
        m_host.suspendWorks = c.suspends;
        EXPECT_EQ(perf().terminate(77, m_app), c.outcome);
        EXPECT_EQ(m_host.terminated, (std::vector<uint32_t>{77}));
        EXPECT_EQ(m_host.suspended, c.suspended);
    }
    m_host.terminated.clear();
    EXPECT_FALSE(perf().canTerminate("C:\\Windows\\system32\\lsass.exe"));
    EXPECT_TRUE(perf().canTerminate(m_app));
    // terminate makes the system process check itself and does not rely on the caller having asked
    // canTerminate. The empty list afterwards shows that the host was not even asked to end the
    // process.
    EXPECT_EQ(perf().terminate(88, "C:\\Windows\\system32\\lsass.exe"), TerminateOutcome::SystemProcess);
    EXPECT_TRUE(m_host.terminated.empty());
}

TEST_F(PerfDetails, IgnoreFoldsTheSamplesAndTrustsOnlyWhenAsked) {
    const PerfAlertFields f = fields("cpu", kVerified);
    // An empty publisher means that trust was not asked for. Both calls fold the samples, which
    // gives two folds, but just the second one adds a publisher, and that one is saved at once.
    perf().ignore(f, "");
    perf().ignore(f, kVerified);
    EXPECT_EQ(m_folds.size(), 2u);
    EXPECT_EQ(m_settings.m_publishers.count(kVerified), 1u);
    EXPECT_EQ(storedSettings().m_publishers.count(kVerified), 1u);
}

} // namespace
} // namespace hv
