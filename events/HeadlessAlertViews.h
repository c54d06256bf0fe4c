#pragma once

// The alert windows of the controller without windows (`halvane --headless`): each alert is answered
// the moment it is shown.
//
// - A question alert gets the button its countdown would press (--answer default), or Allow or Block.
// - The full windows (application access window, process details window) are answered with their
//   "Remember" box left as it opens, unticked: the answer holds for this run (a network answer) or
//   this process (a process operation), and nothing is stored for good without the user. They have no
//   countdown; their default is the one the alerts count down to: Allow for a verified publisher,
//   Block otherwise.
// - The notice closes at once; the e-mail and performance details windows close at once.
// - The changed-application question is accepted only with --answer allow: otherwise the recorded
//   identity stays and the question comes back at the next check, as when the user says no.
//
// With a post function (the event loop's post) every answer is given from the event loop after the
// showing call has returned; without one it is given from inside the call, which the model allows.
// A posted answer reaches only the alert it was for: one answered or closed meanwhile is left alone.
// The views and their model must outlive the tasks they post.

#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "settings/HeadlessAnswer.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace hv {

class HeadlessAlertViews : public AlertViews {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit HeadlessAlertViews(HeadlessAnswer answer, Post post = {});

    // The model these views answer; set before the first alert.
    void attach(AlertCenter& center) { m_center = &center; }
    // One line per answered alert, in order: "alert: <kind> <display name> -> allow|block".
    const std::vector<std::string>& Answered() const { return m_answered; }

    std::optional<AlertRect> workArea() const override;
    AlertPoint windowSize(AlertKind kind, uint32_t templateId) const override;
    bool showAlert(const AlertWindowContent& content) override;
    void setCaption(AlertKind, AlertButton, const std::string&) override {}
    void destroyAlert(AlertKind kind) override;
    bool pointerOver(AlertKind) const override { return false; }

    void showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t templateId) override;
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override;
    void showPerfDetails(const PerfAlertFields&) override {}
    void showMailDetails(const std::string& text) override;
    bool askChangedApplication(const CHVApp& app, uint32_t change) override;

    void beep() override {}
    void showFirewallLog() override {}

private:
    AlertAnswer answerFor(const AlertWindowContent& content) const;
    bool allows(bool verified) const;
    void run(std::function<void()> task);
    void record(const std::string& kind, const std::string& name, bool allow);

    HeadlessAnswer m_answer;
    Post m_post;
    AlertCenter* m_center = nullptr;
    // Counts the windows each kind has had, so that a posted answer reaches only the alert it was for.
    std::array<uint64_t, kAlertKindCount> m_shown{};
    std::vector<std::string> m_answered;
};

} // namespace hv
