#pragma once

// The alert windows' model: the two alert queues, showing an alert, placing it and counting it down,
// the notice, and the opening and closing of the full windows behind "Details/Options". It holds no
// window: the views (AlertViews) present what it decides. What an answer does to the rule manager,
// the permission table and the quarantine is the business of the answers of each kind
// (NetworkAlertAnswers, ProcessAlertAnswers, PerfAlertAnswers, MailAlertAnswers), to which the model
// hands every Allow and Block and which the full windows reach through it.
//
// A held process operation never waits for nobody: every process details window that is deleted
// without an answer (an alert closed by a duplicate check, a queued alert dropped or discarded at
// exit, a details window closed unanswered) refuses its operation for this once.
//
// Everything runs on the user-interface thread.

#include "anomaly/PerfAlert.h"
#include "events/AlertKeys.h"
#include "events/AlertPlacement.h"
#include "events/AlertViews.h"
#include "events/EventAlerts.h"
#include "events/EventContext.h"
#include "events/MailAlertAnswers.h"
#include "events/NetworkAlertAnswers.h"
#include "events/PerfAlertAnswers.h"
#include "events/PerfDetailsAnswers.h"
#include "events/ProcessAlertAnswers.h"
#include "events/ProcessAlertSink.h"
#include "events/QueueItem.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class CDSManager;

enum class AlertAnswer { Allow, Block, Details };
enum class AlertCheck {
    Trust,         // "Trust this Publisher" (2116)
    DoNotAskAgain, // "Do not ask again" (2109) of the repeat templates
    DoNotDisplay,  // the notice's "Do not display these alerts again" (2076)
};

class AlertCenter : public EventAlerts, public ProcessAlertSink {
public:
    // The context, the policy and the views must outlive the alert model.
    AlertCenter(EventContext& context, CDSManager& policy, AlertViews& views);
    // Discards what is still queued (see discardQueued).
    ~AlertCenter() override;
    AlertCenter(const AlertCenter&) = delete;
    AlertCenter& operator=(const AlertCenter&) = delete;

    // EventAlerts.
    bool EnqueueAlert(AlertQueue queue, QueueItem item) override;
    void RaiseNetworkAlert(const CHVPacket& packet) override;
    bool noticeShown() const override { return shown(AlertKind::Notice); }
    bool mailAlertShown() const override { return shown(AlertKind::Mail); }
    bool mailDetailsShown() const override { return m_mailDetailsOpen; }
    void showBlockedTrafficNotice(const CHVPacket& packet) override;
    void showBlockedMailNotice() override;
    void showMailAlert(const std::string& text) override;

    // ProcessAlertSink.
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override;
    std::unique_ptr<ProcessAlertItem> queueProcessAlert(AlertQueue queue,
                                                        std::unique_ptr<ProcessAlertItem> item) override;

    // The main window's 300 ms timer: shows the first item of each queue whose window does not exist.
    void Pump();
    // A window's timer: one countdown step of a question (its default action at 0), or the notice's
    // 10-second check of the pointer.
    void Tick(AlertKind kind);
    // A button of a question alert. Nothing happens when the kind's window is not shown.
    void answer(AlertKind kind, AlertAnswer answer);
    // A check box of the shown alert changed; read when the alert is answered or the notice closes.
    void setChecked(AlertKind kind, AlertCheck check, bool on);
    // A click anywhere on the notice, and its "More Information ..." link.
    void noticeClicked();
    void noticeMoreInformation();

    // The performance alert with the fields the sampling pass filled (CPerfAlertRaiser's show hook).
    void showPerfAlert(const PerfAlertFields& fields);
    bool perfAlertShown() const { return shown(AlertKind::Performance); }

    // The answers of each kind, which the full windows reach too.
    NetworkAlertAnswers& network() { return m_network; }
    ProcessAlertAnswers& process() { return m_process; }
    PerfAlertAnswers& performance() { return m_performance; }
    MailAlertAnswers& mail() { return m_mail; }
    PerfDetailsAnswers& perfDetails() { return m_perfDetails; }
    // What the full windows read to fill themselves: publishers, version information, process paths.
    EventContext& context() { return m_context; }
    CDSManager& policy() { return m_policy; }
    // "Trust this Publisher" ticked in a full window that was answered Allow (or Ignore); the name is
    // that of a verified publisher. Saved at once.
    void trustPublisher(const std::string& name);

    // The full windows hand their details back when answered or closed. An access window's key, or a
    // process details window's, leaves the pending-alert map; a process details window closed without
    // an answer refuses its operation for this once. "Remember this setting" counts only while the
    // file still exists: an answer about a file that is gone holds for this run (or this process).
    void accessAnswered(std::unique_ptr<AccessDetails> details, bool allow, bool remember);
    void accessClosed(std::unique_ptr<AccessDetails> details);
    void processDetailsAnswered(std::unique_ptr<ProcessDetails> details, bool allow, bool remember);
    void processDetailsClosed(std::unique_ptr<ProcessDetails> details);
    void mailDetailsClosed() { m_mailDetailsOpen = false; }

    // The exit: queued alerts are dropped without being shown; a held operation among them is refused
    // for this once. Shown alerts are closed unanswered likewise.
    void discardQueued();

    bool shown(AlertKind kind) const;
    // What the kind's window shows now, with its current captions; nothing when it is not shown.
    const AlertWindowContent* content(AlertKind kind) const;
    // The counter of a shown question (the number on its default button).
    int countdown(AlertKind kind) const;
    size_t queueLength(AlertQueue queue) const;

private:
    struct Window {
        bool open = false;
        uint64_t generation = 0; // which showing this is, so an answer given inside showAlert is noticed
        AlertWindowContent content;
        AlertRect rect;
        int counter = 0;
        bool trust = false;
        bool doNotAskAgain = false;
        bool doNotDisplay = false;
        QueueItem item;       // the application and process-start alerts
        PerfAlertFields perf; // the performance alert
        std::string mailText; // the e-mail alert
    };

    Window& window(AlertKind kind) { return m_windows[static_cast<size_t>(kind)]; }
    const Window& window(AlertKind kind) const { return m_windows[static_cast<size_t>(kind)]; }
    std::deque<QueueItem>& queue(AlertQueue which);

    // Queues and showing.
    bool isDuplicate(AlertKind kind, const std::string& displayName) const;
    void showNext(AlertKind kind);
    bool approvesAtOnce(AlertKind kind) const;
    bool closedAsDuplicate(AlertKind kind, QueueItem& item);
    void openDetailsOf(QueueItem& item);
    std::vector<AlertRect> existingRects() const;
    bool showWindow(AlertKind kind, AlertWindowContent content);
    Window take(AlertKind kind, bool touchViews);
    void dropItem(QueueItem& item);
    void refuseOnce(std::unique_ptr<ProcessDetails> details);
    void discard(bool touchViews);

    // Answering and closing.
    void answerQuestion(AlertKind kind, Window& w, bool allow);
    void showDetails(AlertKind kind, Window& w);
    void trustPublisherOnAllow(const Window& w);
    void saveSettings();
    void closeNotice(const Window& w);

    // The full windows and the pending-alert map.
    void openAccessWindow(std::unique_ptr<AccessDetails> details);
    void openProcessDetails(std::unique_ptr<ProcessDetails> details);
    void openMailDetails(const std::string& text);
    bool pending(const std::string& key) const;
    void remember(const std::string& key);
    void forget(const std::string& key);

    EventContext& m_context;
    CDSManager& m_policy;
    AlertViews& m_views;
    NetworkAlertAnswers m_network;
    ProcessAlertAnswers m_process;
    PerfAlertAnswers m_performance;
    MailAlertAnswers m_mail;
    PerfDetailsAnswers m_perfDetails;
    std::array<Window, kAlertKindCount> m_windows;
    std::deque<QueueItem> m_appQueue;
    std::deque<QueueItem> m_startQueue;
    uint64_t m_generation = 0;
    bool m_mailDetailsOpen = false;
};

} // namespace hv
