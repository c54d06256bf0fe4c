/*
 * Runs the alert windows from the raised question to the answer. Network and process questions
 * wait in two queues, each feeding one window, while performance, mail and notice alerts show
 * directly and are dropped if their window is open. An answer, a time-out or a click first takes
 * the window's state out and closes it, then passes that state to the handler for its kind. A map
 * of pending keys, held by the manager, keeps a second full window from opening for the same
 * thing. Closing an alert does not show the next one, so Pump has to be called regularly. A held
 * operation that leaves unanswered is refused once.
 */
#include "events/AlertCenter.h"

#include "events/DSManager.h"
#include "inspection/Quarantine.h"
#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <vector>

namespace hv {

namespace {

constexpr uint32_t kStringNetworkAlert = 1417;
constexpr uint32_t kStringProcessAlert = 1418;
constexpr uint32_t kStringRepeatAlert = 1421;
constexpr uint32_t kStringThreadUsage = 1416;
constexpr uint32_t kStringBlockedPacket = 1247;
constexpr uint32_t kStringIncoming = 1248;
constexpr uint32_t kStringOutgoing = 1249;
constexpr uint32_t kStringMailBlocked = 1344;

constexpr uint32_t kImageParentAccess = 3177;
constexpr uint32_t kImageInbound = 3168;
constexpr uint32_t kImageOutbound = 3169;
constexpr uint32_t kImageProcess = 3171;
constexpr uint32_t kImageRepeatNetwork = 3175;
constexpr uint32_t kImageRepeatProcess = 3170;
constexpr uint32_t kImageProcessStart = 3166;
constexpr uint32_t kImageProcessStartRepeat = 3167;
constexpr uint32_t kImagePerformance = 3161;
constexpr uint32_t kImageMail = 3159;

constexpr char kAllowCaption[] = "Allow";
constexpr char kBlockCaption[] = "Block";

// Each queue feeds exactly one window, so the queue also decides which window is checked for
// duplicates.
AlertKind kindOf(AlertQueue queue) {
    return queue == AlertQueue::Application ? AlertKind::Application : AlertKind::ProcessStart;
}

// A process item has no repeat flag of its own; its layout is what tells a repeat from a first
// alert.
bool isRepeatLayout(uint32_t layout) {
    return layout == kLayoutApplicationRepeat || layout == kLayoutProcessStartRepeat;
}

// The header picture and message of the application alert, by what the current alert is about.
void chooseHeader(const QueueItem& item, AlertWindowContent& content) {
    // The packet is consulted only for network items, because a process item leaves it unfilled.
    const bool parent = item.network && isParentKind(item.packet);
    // Repeats are settled first. They show no direction: a repeated inbound and a repeated
    // outbound packet get the same picture, while a parent question keeps the one it has in a
    // first alert.
    if (item.repeat) {
        content.message = loadString(kStringRepeatAlert);
        content.headerImage = !item.network ? kImageRepeatProcess
                              : parent      ? kImageParentAccess
                                            : kImageRepeatNetwork;
        return;
    }
    if (!item.network) {
        content.message = loadString(kStringProcessAlert);
        content.headerImage = kImageProcess;
        return;
    }
    content.message = loadString(kStringNetworkAlert);
    content.headerImage = parent                  ? kImageParentAccess
                          : item.packet.m_inbound ? kImageInbound
                                                  : kImageOutbound;
}

std::string networkDisplayName(const CHVPacket& packet) {
    // The PID must belong to the same program as the key, so both switch to the parent together.
    const uint32_t pid = isParentKind(packet) ? packet.m_parentPid : packet.m_pid;
    return titleWithPid(networkKey(packet), pid);
}

// Returns a reference, so that the countdown is written straight into the caption of the button
// that a time-out will press.
std::string& defaultCaption(AlertWindowContent& content) {
    return content.defaultButton == AlertButton::Allow ? content.allowCaption : content.blockCaption;
}

} // namespace

AlertCenter::AlertCenter(EventContext& context, CDSManager& policy, AlertViews& views)
    : m_context(context), m_policy(policy), m_views(views), m_network(context, views),
      m_process(context, policy, views), m_performance(context, views), m_mail(context, views),
      m_perfDetails(context, policy, views) {}

// Without this, operations still queued or shown would stay held in the driver until its own
// time-out.
AlertCenter::~AlertCenter() {
    // The views may already be gone at this point, so only the held operations are answered.
    discard(false);
}

std::deque<QueueItem>& AlertCenter::queue(AlertQueue which) {
    return which == AlertQueue::Application ? m_appQueue : m_startQueue;
}

size_t AlertCenter::queueLength(AlertQueue which) const {
    return which == AlertQueue::Application ? m_appQueue.size() : m_startQueue.size();
}

bool AlertCenter::shown(AlertKind kind) const {
    return window(kind).open;
}

const AlertWindowContent* AlertCenter::content(AlertKind kind) const {
    // The pointer refers to the window's live state and holds only until the alert closes, since
    // closing moves that state away.
    return shown(kind) ? &window(kind).content : nullptr;
}

int AlertCenter::countdown(AlertKind kind) const {
    return shown(kind) ? window(kind).counter : 0;
}

bool AlertCenter::pending(const std::string& key) const {
    // One map serves both sorts of full window: network questions enter it under their program
    // key, operations under their process key. An entry lasts from opening the window to its
    // answer or closing.
    return m_context.manager.PendingAlerts().count(key) != 0;
}

void AlertCenter::forget(const std::string& key) {
    m_context.manager.PendingAlerts().erase(key);
}

void AlertCenter::remember(const std::string& key) {
    m_context.manager.PendingAlerts()[key] = 1;
}

// ---- Queues ----

bool AlertCenter::isDuplicate(AlertKind kind, const std::string& displayName) const {
    // The open window is compared before the waiting items, as its item has already left the
    // queue. Names are matched without regard to case.
    const Window& w = window(kind);
    if (w.open && equalsIgnoreCase(w.item.displayName, displayName))
        return true;
    const auto& items = kind == AlertKind::Application ? m_appQueue : m_startQueue;
    for (const QueueItem& queued : items)
        if (equalsIgnoreCase(queued.displayName, displayName))
            return true;
    return false;
}

// Takes ownership of the item in either case. A duplicate is dropped, which refuses its held
// operation, and gives false. True means accepted, not necessarily shown: the item may be waiting,
// or showNext may already have dealt with it.
bool AlertCenter::EnqueueAlert(AlertQueue which, QueueItem item) {
    const AlertKind kind = kindOf(which);
    if (isDuplicate(kind, item.displayName)) {
        dropItem(item);
        return false;
    }
    queue(which).push_back(std::move(item));
    // While the window is busy the item just waits; a later Pump brings it up.
    if (!shown(kind))
        showNext(kind);
    return true;
}

// Returning the item means it was not taken and the caller must still decide; null means it was
// taken over or there was none.
std::unique_ptr<ProcessAlertItem> AlertCenter::queueProcessAlert(AlertQueue which,
                                                                 std::unique_ptr<ProcessAlertItem> item) {
    if (!item)
        return nullptr;
    // A duplicate goes back to the policy, which still owns the decision on its operation.
    if (isDuplicate(kindOf(which), item->title))
        return item;
    QueueItem queued;
    // The activity is copied before the details move out on the next step, because afterwards the
    // pointer is empty. The copy keeps the alert answerable when the details are gone.
    if (item->details)
        queued.activity = item->details->activity;
    queued.processDetails = std::move(item->details);
    queued.network = 0;
    queued.repeat = isRepeatLayout(item->layout) ? 1 : 0;
    queued.displayName = item->title;
    queued.publisherText = item->publisherText;
    queued.templateId = item->layout;
    // The same title was checked for duplicates above, so the result needs no test here.
    EnqueueAlert(which, std::move(queued));
    return nullptr;
}

// May be called on an item whose details were already handed over: both pointers are then empty
// and nothing is refused.
void AlertCenter::dropItem(QueueItem& item) {
    item.accessDetails.reset();
    refuseOnce(std::move(item.processDetails));
}

// A held operation whose window goes away unanswered is refused for this once, without storing
// anything: otherwise the driver would hold it until its own time-out.
void AlertCenter::refuseOnce(std::unique_ptr<ProcessDetails> details) {
    if (details && details->response)
        details->response->deny();
}

// Shows at most one item for each free window. An item used up without a window, such as a
// duplicate of an open full window, leaves the next one to a later call.
void AlertCenter::Pump() {
    for (AlertKind kind : {AlertKind::Application, AlertKind::ProcessStart})
        if (!shown(kind))
            showNext(kind);
}

void AlertCenter::discardQueued() {
    discard(true);
}

// Empties the queues before the open windows, so that no waiting item can follow a window closed
// here. Full windows already handed to the views are not touched.
void AlertCenter::discard(bool touchViews) {
    for (auto* items : {&m_appQueue, &m_startQueue}) {
        while (!items->empty()) {
            // The item leaves the queue before its operation is refused, so the queue holds no
            // half-emptied entry meanwhile.
            QueueItem item = std::move(items->front());
            items->pop_front();
            dropItem(item);
        }
    }
    for (AlertKind kind : kAlertKinds) {
        if (!shown(kind))
            continue;
        // With touchViews false only the state is taken, and the view is not asked to destroy its
        // window.
        Window taken = take(kind, touchViews);
        dropItem(taken.item);
    }
}

// ---- Alerts raised from outside the queues ----

void AlertCenter::RaiseNetworkAlert(const CHVPacket& packet) {
    const std::string& key = networkKey(packet);
    // A packet without a program key cannot be trusted by file, so the key is tested first. An
    // inbound packet of a trusted program is not waved through unless it is a parent question.
    if (!key.empty() && m_policy.IsTrustedFile(key) && (isParentKind(packet) || !packet.m_inbound)) {
        m_network.allowSilently(packet);
        return;
    }
    if (m_context.settings.m_quarantineMode == 0) {
        openAccessWindow(std::make_unique<AccessDetails>(packet));
        return;
    }
    if (m_context.quarantine.InQuarantineTraining()) {
        m_network.allowSilently(packet);
        return;
    }
    // An access window for the application is open already: it answers this packet's question too.
    if (pending(key))
        return;
    QueueItem item;
    item.packet = packet;
    // The details are built now so that "Details" can move them into the full window;
    // openDetailsOf would rebuild them from the packet if they were missing.
    item.accessDetails = std::make_unique<AccessDetails>(packet);
    item.network = 1;
    item.repeat = 0;
    item.displayName = networkDisplayName(packet);
    item.publisherText = m_context.publisherTextFor(key);
    item.templateId = kLayoutApplicationAlert;
    // The same display name may be waiting or shown already, in which case the item is dropped.
    // That refuses nothing, as a network item holds no operation.
    EnqueueAlert(AlertQueue::Application, std::move(item));
}

void AlertCenter::showPerfAlert(const PerfAlertFields& fields) {
    if (shown(AlertKind::Performance))
        return;
    // Runs ahead of the setting below, so a changed program file is noticed in both forms of the
    // alert.
    m_performance.checkChangedFile(fields.pid);
    if (m_context.settings.m_approveSystem) {
        m_views.showPerfDetails(fields);
        return;
    }
    AlertWindowContent content;
    content.kind = AlertKind::Performance;
    content.templateId = kLayoutPerformanceAlert;
    content.name = fields.title;
    content.publisherText = fields.publisher;
    content.headerImage = kImagePerformance;
    // The template's own text speaks of processor time; a thread departure gets its own.
    if (fields.message.find("thread") != std::string::npos)
        content.message = loadString(kStringThreadUsage);
    // showWindow does not set these fields. They have to be in place before it, since the user may
    // answer while it is still running.
    window(AlertKind::Performance).perf = fields;
    showWindow(AlertKind::Performance, std::move(content));
}

void AlertCenter::showMailAlert(const std::string& text) {
    if (shown(AlertKind::Mail))
        return;
    m_views.beep();
    // With this setting on, the small alert is skipped and the details open at once, after the
    // beep.
    if (m_context.settings.m_approveMail) {
        openMailDetails(text);
        return;
    }
    AlertWindowContent content;
    content.kind = AlertKind::Mail;
    content.templateId = kLayoutMailAlert;
    content.headerImage = kImageMail;
    content.message = text;
    content.detailsShown = true;
    // Kept apart from the displayed message because showDetails reads this copy once the alert is
    // closed.
    window(AlertKind::Mail).mailText = text;
    showWindow(AlertKind::Mail, std::move(content));
}

void AlertCenter::openMailDetails(const std::string& text) {
    m_mailDetailsOpen = true;
    m_views.showMailDetails(text);
}

void AlertCenter::showBlockedTrafficNotice(const CHVPacket& packet) {
    // Both notices use this one window, so a second notice is lost rather than queued.
    if (shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutNotice;
    content.name = packet.m_dateText + " " + packet.m_timeText;
    content.message =
        formatString(kStringBlockedPacket, {loadString(packet.m_inbound ? kStringIncoming : kStringOutgoing),
                                            packet.m_protocolText, packet.m_srcText, packet.m_dstText});
    showWindow(AlertKind::Notice, std::move(content));
}

void AlertCenter::showBlockedMailNotice() {
    if (shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutBlockedMailNotice;
    content.message = loadString(kStringMailBlocked);
    showWindow(AlertKind::Notice, std::move(content));
}

// ---- Showing ----

void AlertCenter::showNext(AlertKind kind) {
    // Takes the front item through three stages: straight to its full window if the settings say
    // so, dropped if such a window is already open for it, otherwise shown as an alert.
    auto& items = kind == AlertKind::Application ? m_appQueue : m_startQueue;
    if (items.empty())
        return;
    QueueItem item = std::move(items.front());
    items.pop_front();
    // Repeat alerts are exempt, because they have no full window to open. The two open functions
    // make their own check for a pending key, so the duplicate check below is not needed on this
    // path.
    if (!item.repeat && approvesAtOnce(kind)) {
        openDetailsOf(item);
        return;
    }
    if (closedAsDuplicate(kind, item))
        return;
    AlertWindowContent content;
    content.kind = kind;
    content.templateId = item.templateId;
    content.name = item.displayName;
    content.publisherText = item.publisherText;
    content.detailsShown = !item.repeat;
    content.doNotAskAgainShown = item.repeat != 0;
    if (kind == AlertKind::Application)
        chooseHeader(item, content);
    else
        content.headerImage = item.repeat ? kImageProcessStartRepeat : kImageProcessStart;
    Window& w = window(kind);
    // The item moves into the window before it is shown, so an answer from inside showAlert finds
    // it. Everything read from it for the content has to be read above.
    w.item = std::move(item);
    if (!showWindow(kind, std::move(content))) {
        // The window could not be made: the item waits for the next pump.
        items.push_front(std::move(w.item));
        // A moved-from item has no defined contents beyond its empty pointers, so the slot gets a
        // fresh one.
        w.item = QueueItem{};
    }
}

bool AlertCenter::approvesAtOnce(AlertKind kind) const {
    return kind == AlertKind::Application ? m_context.settings.m_approveApp != 0
                                          : m_context.settings.m_approveProcess != 0;
}

// The duplicate check against the full windows already open for the same operation or application.
bool AlertCenter::closedAsDuplicate(AlertKind kind, QueueItem& item) {
    std::string key;
    // A process item in the application queue without details gets no key and is therefore shown
    // regardless. A process start is checked even without details, by the activity copied into the
    // item.
    if (!item.network && (item.processDetails || kind == AlertKind::ProcessStart))
        key = processKey(item.processDetails ? item.processDetails->activity : item.activity);
    else if (item.network && item.accessDetails)
        key = networkKey(item.packet);
    if (key.empty() || !pending(key))
        return false;
    // For a process item this refuses its held operation once; the open full window keeps its own.
    dropItem(item);
    return true;
}

void AlertCenter::openDetailsOf(QueueItem& item) {
    // Moves the details out, so the caller's later dropItem finds nothing left to refuse. A
    // network item can rebuild them from its packet; a process item without details opens nothing.
    if (item.network) {
        openAccessWindow(item.accessDetails ? std::move(item.accessDetails)
                                            : std::make_unique<AccessDetails>(item.packet));
        return;
    }
    if (item.processDetails)
        openProcessDetails(std::move(item.processDetails));
}

std::vector<AlertRect> AlertCenter::existingRects() const {
    std::vector<AlertRect> rects;
    for (AlertKind kind : kAlertKinds)
        if (shown(kind))
            rects.push_back(window(kind).rect);
    return rects;
}

// Places the window, runs the first countdown step and shows it. The window is marked open before the
// views are called, so that an answer given from inside showAlert finds a consistent alert.
bool AlertCenter::showWindow(AlertKind kind, AlertWindowContent content) {
    const AlertPoint size = m_views.windowSize(kind, content.templateId);
    // The new window is not open yet, so its own former position is not among the rectangles it
    // has to be placed against.
    const std::vector<AlertRect> rects = existingRects();
    content.position = PlaceAlertWindow(m_views.workArea(), rects, size.x, size.y, content.position);
    Window& w = window(kind);
    // Stored as left, top, right and bottom. A window of 300 by 200 placed at 100, 50 becomes 100,
    // 50, 400, 250.
    w.rect = {content.position.x, content.position.y, content.position.x + size.x,
              content.position.y + size.y};
    // A notice has no answer buttons, publisher or countdown, so all of this is skipped for it.
    if (kind != AlertKind::Notice) {
        // Mail alerts have no publisher and use state 0, which also keeps their trust box disabled
        // below.
        content.publisherState = kind == AlertKind::Mail ? 0 : PublisherStateOf(content.publisherText);
        content.defaultButton = DefaultButton(kind, content.publisherState);
        content.trustEnabled = kind != AlertKind::Mail && content.publisherState == kPublisherVerified;
        content.allowCaption = kAllowCaption;
        content.blockCaption = kBlockCaption;
        // The first step is counted here. If CountdownStart gives 30, the caption opens with 29,
        // and the 29th Tick brings the counter to 0 and answers.
        w.counter = CountdownStart(kind, content.publisherState) - 1;
        defaultCaption(content) = CountdownCaption(defaultCaption(content), w.counter);
    }
    w.content = std::move(content);
    // The boxes start cleared for each alert, so a tick made in an earlier one cannot affect this
    // answer.
    w.trust = false;
    w.doNotAskAgain = false;
    w.doNotDisplay = false;
    w.open = true;
    // The number marks this particular showing. It lets the code below notice that the alert was
    // answered during showAlert even if another alert has since opened in the same slot.
    const uint64_t generation = ++m_generation;
    w.generation = generation;
    if (m_views.showAlert(w.content))
        return true;
    // Answered from inside showAlert and then reported as not made: the answer stands.
    if (!w.open || w.generation != generation)
        return true;
    // The item stays in the slot; showNext takes it back and returns it to the front of its queue,
    // which keeps the order.
    w.open = false;
    return false;
}

// ---- Countdown and closing ----

void AlertCenter::Tick(AlertKind kind) {
    Window& w = window(kind);
    if (!w.open)
        return;
    // A notice has no counter: it closes on the first tick that does not find the pointer over it.
    if (kind == AlertKind::Notice) {
        if (!m_views.pointerOver(kind))
            noticeClicked();
        return;
    }
    // The counter is lowered before the test. From 2 it goes to 1 and the caption changes; from 1
    // it goes to 0 and the default answer is given.
    if (--w.counter > 0) {
        std::string& caption = defaultCaption(w.content);
        caption = CountdownCaption(caption, w.counter);
        m_views.setCaption(kind, w.content.defaultButton, caption);
        return;
    }
    // A time-out takes the ordinary answer path, so it has the same effect as pressing the default
    // button, checked boxes included.
    answer(kind, w.content.defaultButton == AlertButton::Allow ? AlertAnswer::Allow : AlertAnswer::Block);
}

void AlertCenter::setChecked(AlertKind kind, AlertCheck check, bool on) {
    Window& w = window(kind);
    if (!w.open)
        return;
    switch (check) {
    case AlertCheck::Trust:
        // Each box counts only if the alert offers it, whatever the view reports. A trust tick is
        // ignored unless the publisher is verified, and "do not ask again" unless the alert is a
        // repeat.
        w.trust = on && w.content.trustEnabled;
        break;
    case AlertCheck::DoNotAskAgain:
        w.doNotAskAgain = on && w.content.doNotAskAgainShown;
        break;
    case AlertCheck::DoNotDisplay:
        w.doNotDisplay = on && kind == AlertKind::Notice;
        break;
    }
}

// Closing: the timer stops and the window goes before anything else can run, so a time-out can never
// follow an answer. The caller acts on the state it was given and drops what it did not hand over.
AlertCenter::Window AlertCenter::take(AlertKind kind, bool touchViews) {
    Window& w = window(kind);
    Window taken = std::move(w);
    // Moving leaves plain members such as the open flag as they were, so the slot is overwritten.
    // This happens before destroyAlert, so that a call coming back from the view finds the alert
    // closed.
    w = Window{};
    if (touchViews)
        m_views.destroyAlert(kind);
    return taken;
}

void AlertCenter::answer(AlertKind kind, AlertAnswer answer) {
    // The first answer wins: take closes the window, so a second click or a late tick ends here.
    if (!shown(kind))
        return;
    Window taken = take(kind, true);
    // The kind of answer does not matter for a notice; closing it only evaluates its box.
    if (kind == AlertKind::Notice)
        return closeNotice(taken);
    if (answer == AlertAnswer::Details)
        showDetails(kind, taken);
    else
        answerQuestion(kind, taken, answer == AlertAnswer::Allow);
    // Whatever the handlers did not use up is dropped here. A process operation still in the item,
    // as after "Details" on a repeat, is refused once.
    dropItem(taken.item);
}

// Allow or Block, handed to the answers of the alert's kind. "Trust this Publisher" counts with Allow
// only, whatever the alert asks about.
void AlertCenter::answerQuestion(AlertKind kind, Window& w, bool allow) {
    if (allow)
        trustPublisherOnAllow(w);
    switch (kind) {
    case AlertKind::Application:
        // The application window serves both queues' worth of questions, network and process
        // operations, so the item's network flag picks the handler. The "do not ask again" tick
        // goes along with Block alone.
        if (w.item.network && allow)
            m_network.allow(w.item);
        else if (w.item.network)
            m_network.block(w.item, w.doNotAskAgain);
        else if (allow)
            m_process.allowOperation(w.item);
        else
            m_process.blockOperation(w.item, w.doNotAskAgain);
        break;
    case AlertKind::ProcessStart:
        if (allow)
            m_process.allowStart(w.item);
        else
            m_process.blockStart(w.item, w.doNotAskAgain);
        break;
    case AlertKind::Performance:
        if (allow)
            m_performance.allow(w.perf);
        else
            m_performance.block(w.perf);
        break;
    case AlertKind::Mail:
        if (allow)
            m_mail.allow();
        else
            m_mail.block();
        break;
    // Not reached through answer, which finishes notices earlier; the case only completes the
    // switch.
    case AlertKind::Notice:
        break;
    }
}

// "Details/Options" hands the alert's full window over; a repeat alert has none and only closes.
void AlertCenter::showDetails(AlertKind kind, Window& w) {
    switch (kind) {
    case AlertKind::Application:
    case AlertKind::ProcessStart:
        // A repeat item is left as it is, and the drop at the end of answer refuses any operation
        // it still holds.
        if (!w.item.repeat)
            openDetailsOf(w.item);
        break;
    case AlertKind::Performance:
        m_views.showPerfDetails(w.perf);
        break;
    case AlertKind::Mail:
        openMailDetails(w.mailText);
        break;
    case AlertKind::Notice:
        break;
    }
}

void AlertCenter::trustPublisherOnAllow(const Window& w) {
    // The verified state is read again from the text shown in the alert, so that the publisher
    // added is one whose signature was confirmed there.
    if (!w.trust || PublisherStateOf(w.content.publisherText) != kPublisherVerified)
        return;
    if (AddTrustedPublisher(m_context.settings, w.content.publisherText))
        saveSettings();
}

// For a name given directly, without an alert window or a box to consult. The settings are stored
// only when AddTrustedPublisher reports true.
void AlertCenter::trustPublisher(const std::string& name) {
    if (AddTrustedPublisher(m_context.settings, name))
        saveSettings();
}

void AlertCenter::saveSettings() {
    m_context.settings.save(m_context.reg);
}

void AlertCenter::noticeClicked() {
    answer(AlertKind::Notice, AlertAnswer::Block);
}

void AlertCenter::noticeMoreInformation() {
    // The test comes before the click, because noticeClicked closes the notice and it would then
    // no longer count as shown.
    if (!shown(AlertKind::Notice))
        return;
    noticeClicked();
    m_views.showFirewallLog();
}

void AlertCenter::closeNotice(const Window& w) {
    if (!w.doNotDisplay)
        return;
    // The switch belongs to the manager's settings, not to the general ones, so saveSettings would
    // not store it.
    m_context.manager.Settings().m_showBaloon = 0;
    m_context.manager.Settings().save(m_context.reg);
}

// ---- Full windows ----

// One question for one thing: a second access window for an application whose window is open closes
// at once and leaves the map as the first one entered it.
void AlertCenter::openAccessWindow(std::unique_ptr<AccessDetails> details) {
    if (pending(networkKey(details->packet)))
        return;
    // The key is entered before the window is shown. If the view answered at once, the answer
    // would clear the key first and a later entry would block this program's questions.
    remember(networkKey(details->packet));
    // The packet is read for the layout before the details move into the view.
    const uint32_t layout = isParentKind(details->packet) ? kLayoutParentAccessWindow : kLayoutAccessWindow;
    m_views.showAccessWindow(std::move(details), layout);
}

// A second details window for the same operation never shows: its operation is refused for this once,
// neither remembered nor kept for the process.
void AlertCenter::openProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (pending(processKey(details->activity))) {
        // The response is only lent to the policy; the details, still owned here, are released on
        // return.
        m_policy.DenyVerdict(details->activity, false, false, details->response.get());
        return;
    }
    // Marked before showing for the same reason as an access window, and before the move that
    // empties the pointer.
    remember(processKey(details->activity));
    m_views.showProcessDetails(std::move(details));
}

void AlertCenter::showProcessDetails(std::unique_ptr<ProcessDetails> details) {
    // Goes through the same pending check as details opened from an alert, so the operation may be
    // refused instead of shown.
    if (details)
        openProcessDetails(std::move(details));
}

void AlertCenter::accessAnswered(std::unique_ptr<AccessDetails> details, bool allow, bool rememberIt) {
    if (!details)
        return;
    // The question is closed before the answer is applied, so a new packet of the program can
    // raise a fresh one.
    forget(networkKey(details->packet));
    // A program file that no longer exists gets no remembered decision; the answer itself still
    // applies, just without being kept.
    rememberIt = rememberIt && fileExists(networkKey(details->packet));
    m_network.accessAnswered(details->packet, allow, rememberIt);
}

void AlertCenter::accessClosed(std::unique_ptr<AccessDetails> details) {
    // A window closed without an answer decides nothing: only the key is cleared, and the next
    // packet may ask again.
    if (details)
        forget(networkKey(details->packet));
}

void AlertCenter::processDetailsAnswered(std::unique_ptr<ProcessDetails> details, bool allow,
                                         bool rememberIt) {
    if (!details)
        return;
    forget(processKey(details->activity));
    // The file checked is the policy's subject path, which need not be the process key cleared
    // above.
    rememberIt = rememberIt && fileExists(m_policy.SubjectPath(details->activity));
    m_process.detailsAnswered(*details, allow, rememberIt);
}

void AlertCenter::processDetailsClosed(std::unique_ptr<ProcessDetails> details) {
    if (!details)
        return;
    // The key is built from the activity, so it has to be cleared before the details are moved
    // into refuseOnce.
    forget(processKey(details->activity));
    refuseOnce(std::move(details));
}

} // namespace hv
