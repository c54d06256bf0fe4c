#include "app/EventHandling.h"

#include "events/DSManager.h"
#include "rules/Manager.h"

namespace hv {
namespace {

// Tick and TickHasWork share this list, so the check agrees with the work. Notice is left out
// because it has its own, slower timer.
constexpr AlertKind kQuestionKinds[] = {AlertKind::Application, AlertKind::ProcessStart, AlertKind::Mail,
                                        AlertKind::Performance};
// The notice's check of the pointer.
constexpr std::chrono::milliseconds kNoticeTickPeriod{10000};

} // namespace

EventHandling::EventHandling(EventContext& context, CDSManager& policy, HeadlessAnswer answer,
                             EventLoop& loop, std::function<void(const std::string&)> output,
                             AlertViews* windows)
    : m_context(context), m_policy(policy), m_loop(loop), m_output(std::move(output)), m_views(windows) {
    if (!m_views) {
        // Answers are given from the loop, after the call that showed the alert has returned; the
        // lines they leave are told right after.
        m_headless = std::make_unique<HeadlessAlertViews>(answer, [this](std::function<void()> task) {
            m_loop.post([this, task = std::move(task)] {
                task();
                tellDecisions();
            });
        });
        m_views = m_headless.get();
    }
    // The model takes its views by reference while the headless views need the model, so the views
    // are made first and attached afterwards. The prompts and the network change below are tied
    // together the same way.
    m_alertCenter = std::make_unique<AlertCenter>(m_context, m_policy, *m_views);
    if (m_headless)
        m_headless->attach(*m_alertCenter);
    m_context.alerts = m_alertCenter.get();
    m_context.liveLog = &m_liveLog;
    m_policy.SetAlertSink(m_alertCenter.get());

    m_prompts = std::make_unique<HeadlessNetworkPrompts>(answer);
    m_profiles = std::make_unique<ManagerProfileControl>(m_context.manager);
    m_networkChange = std::make_unique<CNetworkChange>(*m_profiles, m_context.host, *m_prompts);
    m_prompts->attach(*m_networkChange);
    m_context.networkChange = m_networkChange.get();

    m_network = std::make_unique<CNetworkEventHandler>(m_context);
    m_dispatcher = std::make_unique<CEventDispatcher>(
        m_context, m_policy, [this](const NotificationRecord& record) { m_network->Handle(record); });
}

EventHandling::~EventHandling() {
    // Timers go first, since their callbacks use this object's members.
    StopTimers();
    // The handlers must not reach the alert model while it goes.
    m_policy.SetAlertSink(nullptr);
    // The context is only referenced here, not owned, so pointers left in it would dangle once the
    // members are destroyed.
    m_context.alerts = nullptr;
    m_context.liveLog = nullptr;
    m_context.networkChange = nullptr;
}

void EventHandling::Dispatch(const NotificationRecord& record) {
    m_dispatcher->Dispatch(record);
    tellDecisions();
}

void EventHandling::Pump() {
    m_alertCenter->Pump();
    tellDecisions();
}

void EventHandling::tellDecisions() {
    if (!m_headless)
        return;
    const auto& answered = m_headless->Answered();
    for (; m_decisionsTold < answered.size(); ++m_decisionsTold)
        if (m_output)
            m_output(answered[m_decisionsTold]);
}

void EventHandling::Tick() {
    for (AlertKind kind : kQuestionKinds)
        if (m_alertCenter->shown(kind))
            m_alertCenter->Tick(kind);
    if (m_networkChange)
        m_networkChange->Tick();
}

void EventHandling::NoticeTick() {
    if (m_alertCenter->shown(AlertKind::Notice))
        m_alertCenter->Tick(AlertKind::Notice);
}

void EventHandling::Discard() {
    m_alertCenter->discardQueued();
}

void EventHandling::StartTimers() {
    // A second call adds nothing while the timers exist; StopTimers empties the list, so they can
    // be started again.
    if (!m_timers.empty())
        return;
    m_timers.push_back(m_loop.addTimer(
        kAlertPumpPeriod, [this] { Pump(); }, [this] { return PumpHasWork(); }));
    m_timers.push_back(m_loop.addTimer(
        kAlertTickPeriod, [this] { Tick(); }, [this] { return TickHasWork(); }));
    m_timers.push_back(m_loop.addTimer(
        kNoticeTickPeriod, [this] { NoticeTick(); }, [this] { return NoticeTickHasWork(); }));
    // Remembered answers are dropped all together, not aged one by one, so one added just before
    // the clearing goes with the older ones.
    m_timers.push_back(m_loop.addTimer(
        kAnswerMemoryClearPeriod, [this] { m_policy.LocalAllow().Clear(); },
        [this] { return AnswerMemoryHeld(); }));
}

void EventHandling::StopTimers() {
    for (int id : m_timers)
        m_loop.cancelTimer(id);
    m_timers.clear();
}

// An alert waits in a queue whose window is free to show it.
bool EventHandling::PumpHasWork() const {
    // Three application alerts queued behind one on screen are no work yet.
    return (m_alertCenter->queueLength(AlertQueue::Application) > 0 &&
            !m_alertCenter->shown(AlertKind::Application)) ||
           (m_alertCenter->queueLength(AlertQueue::ProcessStart) > 0 &&
            !m_alertCenter->shown(AlertKind::ProcessStart));
}

// A question counts down, or the new-networks window waits for its time-out.
bool EventHandling::TickHasWork() const {
    for (AlertKind kind : kQuestionKinds)
        if (m_alertCenter->shown(kind))
            return true;
    return m_networkChange && m_networkChange->Deadline().has_value();
}

bool EventHandling::NoticeTickHasWork() const {
    return m_alertCenter->shown(AlertKind::Notice);
}

bool EventHandling::AnswerMemoryHeld() const {
    return m_policy.LocalAllow().Size() > 0;
}

} // namespace hv
