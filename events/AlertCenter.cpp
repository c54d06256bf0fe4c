#include "events/AlertCenter.h"

#include "events/DSManager.h"
#include "platform/AsciiCase.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <cstdio>
#include <vector>

namespace hv {

namespace {

constexpr uint32_t kStringNetworkAlert = 1417;
constexpr uint32_t kStringProcessAlert = 1418;
constexpr uint32_t kStringRepeatAlert = 1421;

constexpr uint32_t kImageParentAccess = 3177;
constexpr uint32_t kImageInbound = 3168;
constexpr uint32_t kImageOutbound = 3169;
constexpr uint32_t kImageProcess = 3171;
constexpr uint32_t kImageRepeatNetwork = 3175;
constexpr uint32_t kImageRepeatProcess = 3170;
constexpr uint32_t kImageProcessStart = 3166;
constexpr uint32_t kImageProcessStartRepeat = 3167;

constexpr char kAllowCaption[] = "Allow";
constexpr char kBlockCaption[] = "Block";

AlertKind kindOf(AlertQueue queue) {
    return queue == AlertQueue::Application ? AlertKind::Application : AlertKind::ProcessStart;
}

bool isRepeatLayout(uint32_t layout) {
    return layout == kLayoutApplicationRepeat || layout == kLayoutProcessStartRepeat;
}

// The header picture and message of the application alert, by what the current alert is about.
void chooseHeader(const QueueItem& item, AlertWindowContent& content) {
    const bool parent = item.network && AlertCenter::IsParentKind(item.packet);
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

std::string& defaultCaption(AlertWindowContent& content) {
    return content.defaultButton == AlertButton::Allow ? content.allowCaption : content.blockCaption;
}

} // namespace

bool AlertCenter::IsParentKind(const CHVPacket& packet) {
    return packet.m_kind == kParentProcessKind || packet.m_kind == kRestrictedParentKind;
}

AlertCenter::AlertCenter(AlertServices services, AlertViews& views)
    : m_services(std::move(services)), m_views(views) {}

AlertCenter::~AlertCenter() {
    // The views may already be gone at this point, so only the held operations are answered.
    discard(false);
}

std::string AlertCenter::ProcessKey(const ProcessActivity& activity) {
    char key[64];
    std::snprintf(key, sizeof key, "Global\\U-%x-%x-%x", activity.type(), activity.pid(),
                  activity.threadId());
    return key;
}

const std::string& AlertCenter::NetworkKey(const CHVPacket& packet) {
    return AlertCenter::IsParentKind(packet) ? packet.m_parentPath : packet.m_appPath;
}

std::deque<QueueItem>& AlertCenter::queue(AlertQueue which) {
    return which == AlertQueue::Application ? m_appQueue : m_startQueue;
}

size_t AlertCenter::QueueLength(AlertQueue which) const {
    return which == AlertQueue::Application ? m_appQueue.size() : m_startQueue.size();
}

bool AlertCenter::Shown(AlertKind kind) const {
    return window(kind).open;
}

const AlertWindowContent* AlertCenter::Content(AlertKind kind) const {
    return Shown(kind) ? &window(kind).content : nullptr;
}

int AlertCenter::Countdown(AlertKind kind) const {
    return Shown(kind) ? window(kind).counter : 0;
}

bool AlertCenter::pending(const std::string& key) const {
    return m_services.manager && m_services.manager->PendingAlerts().count(key) != 0;
}

void AlertCenter::forget(const std::string& key) {
    if (m_services.manager)
        m_services.manager->PendingAlerts().erase(key);
}

void AlertCenter::remember(const std::string& key) {
    if (m_services.manager)
        m_services.manager->PendingAlerts()[key] = 1;
}

// ---- Queues ----

bool AlertCenter::isDuplicate(AlertKind kind, const std::string& displayName) const {
    const Window& w = window(kind);
    if (w.open && equalsIgnoreCase(w.item.displayName, displayName))
        return true;
    const auto& items = kind == AlertKind::Application ? m_appQueue : m_startQueue;
    for (const QueueItem& queued : items)
        if (equalsIgnoreCase(queued.displayName, displayName))
            return true;
    return false;
}

bool AlertCenter::EnqueueAlert(AlertQueue which, QueueItem item) {
    const AlertKind kind = kindOf(which);
    if (isDuplicate(kind, item.displayName)) {
        dropItem(item);
        return false;
    }
    queue(which).push_back(std::move(item));
    if (!Shown(kind))
        showNext(kind);
    return true;
}

std::unique_ptr<ProcessAlertItem> AlertCenter::queueProcessAlert(AlertQueue which,
                                                                 std::unique_ptr<ProcessAlertItem> item) {
    if (!item)
        return nullptr;
    // A duplicate goes back to the policy, which still owns the decision on its operation.
    if (isDuplicate(kindOf(which), item->title))
        return item;
    QueueItem queued;
    if (item->details)
        queued.activity = item->details->activity;
    queued.processDetails = std::move(item->details);
    queued.network = 0;
    queued.repeat = isRepeatLayout(item->layout) ? 1 : 0;
    queued.displayName = item->title;
    queued.publisherText = item->publisherText;
    queued.templateId = item->layout;
    EnqueueAlert(which, std::move(queued));
    return nullptr;
}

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

void AlertCenter::Pump() {
    for (AlertKind kind : {AlertKind::Application, AlertKind::ProcessStart})
        if (!Shown(kind))
            showNext(kind);
}

void AlertCenter::DiscardQueued() {
    discard(true);
}

void AlertCenter::discard(bool touchViews) {
    for (auto* items : {&m_appQueue, &m_startQueue}) {
        while (!items->empty()) {
            QueueItem item = std::move(items->front());
            items->pop_front();
            dropItem(item);
        }
    }
    for (AlertKind kind : kAlertKinds) {
        if (!Shown(kind))
            continue;
        Window taken = take(kind, touchViews);
        dropItem(taken.item);
    }
}

// ---- Showing ----

void AlertCenter::showNext(AlertKind kind) {
    auto& items = kind == AlertKind::Application ? m_appQueue : m_startQueue;
    if (items.empty())
        return;
    QueueItem item = std::move(items.front());
    items.pop_front();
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
    w.item = std::move(item);
    if (!showWindow(kind, std::move(content))) {
        // The window could not be made: the item waits for the next pump.
        items.push_front(std::move(w.item));
        w.item = QueueItem{};
    }
}

bool AlertCenter::approvesAtOnce(AlertKind kind) const {
    if (!m_services.settings)
        return false;
    return kind == AlertKind::Application ? m_services.settings->m_approveApp != 0
                                          : m_services.settings->m_approveProcess != 0;
}

// The duplicate check against the full windows already open for the same operation or application.
bool AlertCenter::closedAsDuplicate(AlertKind kind, QueueItem& item) {
    std::string key;
    if (!item.network && (item.processDetails || kind == AlertKind::ProcessStart))
        key = ProcessKey(item.processDetails ? item.processDetails->activity : item.activity);
    else if (item.network && item.accessDetails)
        key = NetworkKey(item.packet);
    if (key.empty() || !pending(key))
        return false;
    dropItem(item);
    return true;
}

void AlertCenter::openDetailsOf(QueueItem& item) {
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
        if (Shown(kind))
            rects.push_back(window(kind).rect);
    return rects;
}

// Places the window, runs the first countdown step and shows it. The window is marked open before the
// views are called, so that an answer given from inside showAlert finds a consistent alert.
bool AlertCenter::showWindow(AlertKind kind, AlertWindowContent content) {
    const AlertPoint size = m_views.windowSize(kind, content.templateId);
    const std::vector<AlertRect> rects = existingRects();
    content.position = PlaceAlertWindow(m_views.workArea(), rects, size.x, size.y, content.position);
    Window& w = window(kind);
    w.rect = {content.position.x, content.position.y, content.position.x + size.x,
              content.position.y + size.y};
    if (kind != AlertKind::Notice) {
        content.publisherState = kind == AlertKind::Mail ? 0 : PublisherStateOf(content.publisherText);
        content.defaultButton = DefaultButton(kind, content.publisherState);
        content.trustEnabled = kind != AlertKind::Mail && content.publisherState == kPublisherVerified;
        content.allowCaption = kAllowCaption;
        content.blockCaption = kBlockCaption;
        w.counter = CountdownStart(kind, content.publisherState) - 1;
        defaultCaption(content) = CountdownCaption(defaultCaption(content), w.counter);
    }
    w.content = std::move(content);
    w.trust = false;
    w.doNotAskAgain = false;
    w.doNotDisplay = false;
    w.open = true;
    const uint64_t generation = ++m_generation;
    w.generation = generation;
    if (m_views.showAlert(w.content))
        return true;
    // Answered from inside showAlert and then reported as not made: the answer stands.
    if (!w.open || w.generation != generation)
        return true;
    w.open = false;
    return false;
}

// ---- Countdown and closing ----

void AlertCenter::Tick(AlertKind kind) {
    Window& w = window(kind);
    if (!w.open)
        return;
    if (kind == AlertKind::Notice) {
        if (!m_views.pointerOver(kind))
            NoticeClicked();
        return;
    }
    if (--w.counter > 0) {
        std::string& caption = defaultCaption(w.content);
        caption = CountdownCaption(caption, w.counter);
        m_views.setCaption(kind, w.content.defaultButton, caption);
        return;
    }
    Answer(kind, w.content.defaultButton == AlertButton::Allow ? AlertAnswer::Allow : AlertAnswer::Block);
}

void AlertCenter::SetChecked(AlertKind kind, AlertCheck check, bool on) {
    Window& w = window(kind);
    if (!w.open)
        return;
    switch (check) {
    case AlertCheck::Trust:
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
    w = Window{};
    if (touchViews)
        m_views.destroyAlert(kind);
    return taken;
}

void AlertCenter::Answer(AlertKind kind, AlertAnswer answer) {
    if (!Shown(kind))
        return;
    Window taken = take(kind, true);
    switch (kind) {
    case AlertKind::Application:
        if (taken.item.network)
            answerNetwork(taken, answer);
        else
            answerProcess(taken, answer);
        break;
    case AlertKind::ProcessStart:
        answerProcessStart(taken, answer);
        break;
    case AlertKind::Performance:
        answerPerformance(taken, answer);
        break;
    case AlertKind::Mail:
        answerMail(taken, answer);
        break;
    case AlertKind::Notice:
        closeNotice(taken);
        return;
    }
    dropItem(taken.item);
}

// ---- Full windows ----

void AlertCenter::openAccessWindow(std::unique_ptr<AccessDetails> details) {
    remember(NetworkKey(details->packet));
    const uint32_t layout =
        AlertCenter::IsParentKind(details->packet) ? kLayoutParentAccessWindow : kLayoutAccessWindow;
    m_views.showAccessWindow(std::move(details), layout);
}

void AlertCenter::openProcessDetails(std::unique_ptr<ProcessDetails> details) {
    remember(ProcessKey(details->activity));
    m_views.showProcessDetails(std::move(details));
}

void AlertCenter::showProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (details)
        openProcessDetails(std::move(details));
}

void AlertCenter::AccessAnswered(std::unique_ptr<AccessDetails> details, bool allow, bool rememberIt) {
    if (!details)
        return;
    forget(NetworkKey(details->packet));
    if (allow)
        AllowNetworkAnswer(details->packet, rememberIt);
    else
        DenyNetworkAnswer(details->packet, rememberIt);
    m_views.refreshApplications();
}

void AlertCenter::AccessClosed(std::unique_ptr<AccessDetails> details) {
    if (details)
        forget(NetworkKey(details->packet));
}

// A details window's answer not remembered holds for this process: it goes into the answer memory.
void AlertCenter::ProcessDetailsAnswered(std::unique_ptr<ProcessDetails> details, bool allow,
                                         bool rememberIt) {
    if (!details)
        return;
    forget(ProcessKey(details->activity));
    if (m_services.policy) {
        if (allow)
            m_services.policy->AllowVerdict(details->activity, rememberIt, !rememberIt,
                                            details->response.get());
        else
            m_services.policy->DenyVerdict(details->activity, rememberIt, !rememberIt,
                                           details->response.get());
    } else if (details->response) {
        allow ? details->response->allow() : details->response->deny();
    }
    m_views.refreshProcessMonitor();
}

void AlertCenter::ProcessDetailsClosed(std::unique_ptr<ProcessDetails> details) {
    if (!details)
        return;
    forget(ProcessKey(details->activity));
    refuseOnce(std::move(details));
}

void AlertCenter::refreshLists() {
    m_views.refreshApplications();
    m_views.refreshProcessMonitor();
}

// ---- Main window ----

void AlertCenter::AddLiveTraffic(const CHVPacket& packet, const std::string& appText) {
    m_views.addLiveTraffic(packet, appText);
}

void AlertCenter::FlashTray() {
    m_views.flashTray();
}

} // namespace hv
