#pragma once

// The event handling of the running controller, built once at start-up: the alert model over its
// views, the network-change check over its prompts, the process and network handlers and the
// dispatcher that takes each completed notification read to them. The application object owns the
// context the handlers read; this fills in the parts that come with the windows.
//
// Everything runs on the user-interface thread.

#include "app/CommandLine.h"
#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "events/Dispatcher.h"
#include "events/EventAlerts.h"
#include "events/EventContext.h"
#include "events/HeadlessAlertViews.h"
#include "events/NetworkEvents.h"
#include "logging/FirewallLogList.h"
#include "network/HeadlessNetworkPrompts.h"
#include "network/NetworkChange.h"
#include "platform/EventLoop.h"

#include <chrono>
#include <memory>
#include <vector>

namespace hv {

// How long the main window's periodic work waits between runs.
inline constexpr std::chrono::milliseconds kAlertPumpPeriod{300};
inline constexpr std::chrono::milliseconds kAlertTickPeriod{1000};
inline constexpr std::chrono::milliseconds kAnswerMemoryClearPeriod{std::chrono::minutes(5)};

class EventHandling {
public:
    // Without windows the alerts and the network-change questions are answered with `answer` the
    // moment they are shown; each decision taken so is told through `output`. The alert model becomes
    // the policy's alert sink and the context's alert windows, and the network-change check the
    // context's. The context and the policy must outlive this.
    // With `windows` (the desktop's alert windows) the alerts are shown to the user instead, and
    // `answer` and `output` serve only the network-change questions, which have no window yet.
    EventHandling(EventContext& context, CDSManager& policy, HeadlessAnswer answer, EventLoop& loop,
                  std::function<void(const std::string&)> output, AlertViews* windows = nullptr);
    ~EventHandling();
    EventHandling(const EventHandling&) = delete;
    EventHandling& operator=(const EventHandling&) = delete;

    // One dispatcher step.
    void Dispatch(const NotificationRecord& record);
    // The main window's 300 ms timer.
    void Pump();
    // The alert windows' 1000 ms timers: one countdown step of every question shown, and the
    // new-networks window's time-out.
    void Tick();
    // The notice's 10-second check of the pointer.
    void NoticeTick();
    // The exit: alerts still queued or shown are dropped, refusing what they hold for this once.
    void Discard();

    // The main window's timers on the loop: the alert pump, the countdowns, the notice's check and the
    // clearing of the answer memory. Each runs only while it has something to do, so that the loop
    // of an idle controller sleeps until the driver, a signal or another thread wakes it.
    void StartTimers();
    void StopTimers();
    // What each timer has to do now.
    bool PumpHasWork() const;
    bool TickHasWork() const;
    bool NoticeTickHasWork() const;
    bool AnswerMemoryHeld() const;

    AlertCenter& Alerts() { return *m_alertCenter; }
    AlertViews& Views() { return *m_views; }
    // The live firewall log: the dispatcher adds to it, the main window draws it, the exit report is
    // made from it.
    CFirewallLogList& FirewallLog() { return m_liveLog; }
    const CFirewallLogList& FirewallLog() const { return m_liveLog; }

private:
    // Tells each decision the alerts took since the last call.
    void tellDecisions();

    EventContext& m_context;
    CDSManager& m_policy;
    EventLoop& m_loop;
    std::function<void(const std::string&)> m_output;
    // The views the alert model draws with: the desktop's windows, or the headless stand-in it owns.
    std::unique_ptr<HeadlessAlertViews> m_headless;
    AlertViews* m_views = nullptr;
    size_t m_decisionsTold = 0;
    std::unique_ptr<AlertCenter> m_alertCenter;
    CFirewallLogList m_liveLog;
    std::unique_ptr<HeadlessNetworkPrompts> m_prompts;
    std::unique_ptr<ManagerProfileControl> m_profiles;
    std::unique_ptr<CNetworkChange> m_networkChange;
    std::unique_ptr<CNetworkEventHandler> m_network;
    std::unique_ptr<CEventDispatcher> m_dispatcher;
    std::vector<int> m_timers;
};

} // namespace hv
