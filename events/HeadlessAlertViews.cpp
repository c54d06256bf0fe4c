/*
 * Stands in for the alert windows by calling back into the attached alert center. For a question
 * alert the answer is settled and recorded first, then delivered through run, which posts the task
 * or executes it on the spot. Those answers are guarded by a counter for each kind, raised by
 * every new alert and every close, so a late task finds another number and does nothing. The
 * access and process details windows have no such guard: their details travel inside the task.
 */
#include "events/HeadlessAlertViews.h"

#include "driver/ProcessPath.h"

namespace hv {

namespace {

// A screen of the usual size, so that placement runs as it would on a desktop.
constexpr AlertRect kWorkArea{0, 0, 1920, 1040};
constexpr AlertPoint kWindowSize{300, 180};

} // namespace

HeadlessAlertViews::HeadlessAlertViews(HeadlessAnswer answer, Post post)
    : m_answer(answer), m_post(std::move(post)) {}

std::optional<AlertRect> HeadlessAlertViews::workArea() const {
    return kWorkArea;
}

AlertPoint HeadlessAlertViews::windowSize(AlertKind, uint32_t) const {
    return kWindowSize;
}

bool HeadlessAlertViews::allows(bool verified) const {
    switch (m_answer) {
    case HeadlessAnswer::Allow:
        return true;
    case HeadlessAnswer::Block:
        return false;
    case HeadlessAnswer::Default:
        break;
    }
    return verified;
}

AlertAnswer HeadlessAlertViews::answerFor(const AlertWindowContent& content) const {
    switch (m_answer) {
    case HeadlessAnswer::Allow:
        return AlertAnswer::Allow;
    case HeadlessAnswer::Block:
        return AlertAnswer::Block;
    case HeadlessAnswer::Default:
        break;
    }
    return content.defaultButton == AlertButton::Allow ? AlertAnswer::Allow : AlertAnswer::Block;
}

void HeadlessAlertViews::run(std::function<void()> task) {
    if (m_post)
        m_post(std::move(task));
    else
        task();
}

void HeadlessAlertViews::record(const std::string& kind, const std::string& name, bool allow) {
    std::string line = "alert: " + kind;
    if (!name.empty())
        line += " " + name;
    m_answered.push_back(line + (allow ? " -> allow" : " -> block"));
}

bool HeadlessAlertViews::showAlert(const AlertWindowContent& content) {
    const auto index = static_cast<size_t>(content.kind);
    // With the count at 4, this alert becomes 5 and its task acts only while the count is still 5.
    // Another alert of the kind, or a close, makes it 6 and the task does nothing.
    const uint64_t shown = ++m_shown[index];
    // Copied for the tasks: a posted one runs after this call, when the content reference may no
    // longer be valid.
    const AlertKind kind = content.kind;
    if (kind == AlertKind::Notice) {
        m_answered.push_back("alert: notice " + content.message + " -> closed");
        run([this, kind, shown] {
            if (m_center && m_shown[static_cast<size_t>(kind)] == shown)
                m_center->noticeClicked();
        });
        return true;
    }
    const AlertAnswer answer = answerFor(content);
    // Recorded before the answer is delivered: without a post function the answer runs inside run,
    // and the line of an alert shown from there must come after this one.
    record(alertKindName(kind), content.name, answer == AlertAnswer::Allow);
    run([this, kind, shown, answer] {
        if (m_center && m_shown[static_cast<size_t>(kind)] == shown)
            m_center->answer(kind, answer);
    });
    return true;
}

void HeadlessAlertViews::destroyAlert(AlertKind kind) {
    ++m_shown[static_cast<size_t>(kind)];
}

void HeadlessAlertViews::showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t) {
    if (!details || !m_center)
        return;
    // Settled while the details are still here, because the publisher check and the recorded line
    // both read them before they move into the task.
    const bool allow = allows(m_center->network().verifiedPublisher(*details));
    record("access", displayName(networkKey(details->packet)), allow);
    // The task owns the details until it runs: a std::function must be copyable, so they travel in a
    // shared pointer.
    auto held = std::make_shared<std::unique_ptr<AccessDetails>>(std::move(details));
    // The move empties the shared holder, so the task may run only once; a second run would pass
    // null details.
    run([this, held, allow] { m_center->accessAnswered(std::move(*held), allow, false); });
}

void HeadlessAlertViews::showProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (!details || !m_center)
        return;
    const bool allow = allows(m_center->process().verifiedPublisher(*details));
    record("details", displayName(details->activity.path()), allow);
    auto held = std::make_shared<std::unique_ptr<ProcessDetails>>(std::move(details));
    run([this, held, allow] { m_center->processDetailsAnswered(std::move(*held), allow, false); });
}

void HeadlessAlertViews::showMailDetails(const std::string&) {
    run([this] {
        if (m_center)
            m_center->mailDetailsClosed();
    });
}

bool HeadlessAlertViews::askChangedApplication(const CHVApp&, uint32_t) {
    return m_answer == HeadlessAnswer::Allow;
}

} // namespace hv
