#pragma once

// The alert windows' model: the two alert queues, showing an alert and counting it down, every
// answer of the five alert windows and what it does to the rule manager, the permission table and
// the quarantine, and the opening and answering of the full windows behind "Details/Options". It
// holds no window: the views (AlertViews) present what it decides.
//
// A held process operation never waits for nobody: every process details window that is deleted
// without an answer (an alert closed by a duplicate check, a queued alert dropped or discarded at
// exit, a details window closed unanswered) refuses its operation for this once.
//
// Everything runs on the user-interface thread.

#include "anomaly/PerfAlert.h"
#include "events/AlertPlacement.h"
#include "events/AlertViews.h"
#include "events/EventAlerts.h"
#include "events/ProcessAlertSink.h"
#include "events/QueueItem.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class AppSettings;
class CDSManager;
class CHVManager;
class CMailMonitor;
class CPerfCheck;
class CPermissionTable;
class CQuarantine;
class ProcessPathResolver;
class PublisherVerifier;
class Registry;

// What the alerts work with. Any pointer may be null where that part of the program did not come up;
// the answers then leave that part out.
struct AlertServices {
    Registry* reg = nullptr;
    AppSettings* settings = nullptr;
    CHVManager* manager = nullptr;
    CDSManager* policy = nullptr;
    CPermissionTable* permissions = nullptr;
    CQuarantine* quarantine = nullptr;
    CMailMonitor* mail = nullptr;
    const PublisherVerifier* publishers = nullptr;
    const ProcessPathResolver* paths = nullptr;
    // The program's own executable as a host path; empty: this process's executable.
    std::string ownExecutable;
    // Rebuilds the performance-check list (after an allowed network answer).
    std::function<void()> rebuildPerfChecks;
    // Takes the process's recent samples into the check's baseline (an allowed performance alert).
    std::function<void(const CPerfCheck* check, uint32_t pid)> foldPerfSamples;
};

enum class AlertAnswer { Allow, Block, Details };
enum class AlertCheck {
    Trust,         // "Trust this Publisher" (2116)
    DoNotAskAgain, // "Do not ask again" (2109) of the repeat templates
    DoNotDisplay,  // the notice's "Do not display these alerts again" (2076)
};

class AlertCenter : public EventAlerts, public ProcessAlertSink {
public:
    AlertCenter(AlertServices services, AlertViews& views);
    // Discards what is still queued (see DiscardQueued).
    ~AlertCenter() override;
    AlertCenter(const AlertCenter&) = delete;
    AlertCenter& operator=(const AlertCenter&) = delete;

    // EventAlerts.
    bool EnqueueAlert(AlertQueue queue, QueueItem item) override;
    void RaiseNetworkAlert(const CHVPacket& packet) override;
    bool NoticeShown() const override { return Shown(AlertKind::Notice); }
    bool MailAlertShown() const override { return Shown(AlertKind::Mail); }
    bool MailDetailsShown() const override { return m_mailDetailsOpen; }
    void ShowBlockedTrafficNotice(const CHVPacket& packet) override;
    void ShowBlockedMailNotice() override;
    void ShowMailAlert(const std::string& text) override;
    void AddLiveTraffic(const CHVPacket& packet, const std::string& appText) override;
    void FlashTray() override;

    // ProcessAlertSink.
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override;
    std::unique_ptr<ProcessAlertItem> queueProcessAlert(AlertQueue queue,
                                                        std::unique_ptr<ProcessAlertItem> item) override;
    void refreshLists() override;

    // The main window's 300 ms timer: shows the first item of each queue whose window does not exist.
    void Pump();
    // A window's timer: one countdown step of a question (its default action at 0), or the notice's
    // 10-second check of the pointer.
    void Tick(AlertKind kind);
    // A button of a question alert. Nothing happens when the kind's window is not shown.
    void Answer(AlertKind kind, AlertAnswer answer);
    // A check box of the shown alert changed; read when the alert is answered or the notice closes.
    void SetChecked(AlertKind kind, AlertCheck check, bool on);
    // A click anywhere on the notice, and its "More Information ..." link.
    void NoticeClicked();
    void NoticeMoreInformation();

    // The performance alert with the fields the sampling pass filled (CPerfAlertRaiser's show hook).
    void ShowPerfAlert(const PerfAlertFields& fields);
    bool PerfAlertShown() const { return Shown(AlertKind::Performance); }

    // The two sides of an answered network alert, for the alert and the application access window.
    void AllowNetworkAnswer(const CHVPacket& packet, bool remember);
    void DenyNetworkAnswer(const CHVPacket& packet, bool remember);

    // The full windows hand their details back when answered or closed. An access window's key, or a
    // process details window's, leaves the pending-alert map; a process details window closed without
    // an answer refuses its operation for this once.
    void AccessAnswered(std::unique_ptr<AccessDetails> details, bool allow, bool remember);
    void AccessClosed(std::unique_ptr<AccessDetails> details);
    void ProcessDetailsAnswered(std::unique_ptr<ProcessDetails> details, bool allow, bool remember);
    void ProcessDetailsClosed(std::unique_ptr<ProcessDetails> details);
    void MailDetailsClosed() { m_mailDetailsOpen = false; }
    // Whether the file a full window asks about has a verified publisher: the answer its alert would
    // have counted down to (Allow when verified).
    bool VerifiedPublisher(const AccessDetails& details) const;
    bool VerifiedPublisher(const ProcessDetails& details) const;

    // The exit: queued alerts are dropped without being shown; a held operation among them is refused
    // for this once. Shown alerts are closed unanswered likewise.
    void DiscardQueued();

    bool Shown(AlertKind kind) const;
    // What the kind's window shows now, with its current captions; nothing when it is not shown.
    const AlertWindowContent* Content(AlertKind kind) const;
    // The counter of a shown question (the number on its default button).
    int Countdown(AlertKind kind) const;
    size_t QueueLength(AlertQueue queue) const;

    // The pending-alert map's key of a process operation: "Global\U-<type>-<pid>-<thread>" in
    // lower-case hexadecimal.
    static std::string ProcessKey(const ProcessActivity& activity);
    // The application path a network alert is about: the parent path for kinds 11 and 17.
    static const std::string& NetworkKey(const CHVPacket& packet);
    // Kinds 11 and 17: the packet asks about its parent application.
    static bool IsParentKind(const CHVPacket& packet);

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

    // Answers.
    void answerNetwork(Window& w, AlertAnswer answer);
    void rememberedVerdict(const ProcessActivity& activity, Response* response, bool allow);
    void answerProcess(Window& w, AlertAnswer answer);
    void answerProcessStart(Window& w, AlertAnswer answer);
    void answerPerformance(Window& w, AlertAnswer answer);
    void answerMail(Window& w, AlertAnswer answer);
    void closeNotice(const Window& w);
    void trustPublisherOnAllow(const Window& w);
    void dontAskAgain(const Window& w, const std::string& path);
    void blockRepeatNetwork(const CHVPacket& packet);
    void blockPerformanceApp(const std::string& path);
    void openMailDetails(const std::string& text);
    void markQuarantinedCategory(const ProcessActivity& activity);
    void releaseQuarantinedExec(const ProcessActivity& activity);

    // The network side.
    bool isTrusted(const std::string& path) const;
    void allowSilently(const CHVPacket& packet);
    std::string publisherTextFor(const std::string& path) const;
    void openAccessWindow(std::unique_ptr<AccessDetails> details);
    void openProcessDetails(std::unique_ptr<ProcessDetails> details);
    void checkChangedFile(uint32_t pid);
    void saveSettings();
    bool pending(const std::string& key) const;
    void remember(const std::string& key);
    void forget(const std::string& key);

    AlertServices m_services;
    AlertViews& m_views;
    std::array<Window, kAlertKindCount> m_windows;
    std::deque<QueueItem> m_appQueue;
    std::deque<QueueItem> m_startQueue;
    uint64_t m_generation = 0;
    bool m_mailDetailsOpen = false;
};

} // namespace hv
