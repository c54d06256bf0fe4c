#pragma once

// What the alert model (AlertCenter) asks of whatever presents the alert windows: the Qt windows, the
// headless stand-in, or a test's recording fake. The model decides everything; the views only show
// what they are given and report the user's clicks back to the model.
//
// Clicks come back through AlertCenter: answer (Allow, Block, Details/Options), setChecked (the
// check boxes), Tick (the window's timer: 1000 ms for a question, 10,000 ms for the notice),
// noticeClicked and noticeMoreInformation. The full windows are answered through accessAnswered,
// processDetailsAnswered (or their Closed twins) and mailDetailsClosed. A view may call back into the
// model from inside any of these functions; the model is in a consistent state before it calls.
//
// Everything is called on the user-interface thread.

#include "anomaly/PerfAlert.h"
#include "events/AlertPlacement.h"
#include "events/QueueItem.h"
#include "rules/App.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hv {

// Templates of the windows the alerts create.
inline constexpr uint32_t kLayoutMailAlert = 1221;
inline constexpr uint32_t kLayoutBlockedMailNotice = 1229;
inline constexpr uint32_t kLayoutPerformanceAlert = 1235;
inline constexpr uint32_t kLayoutNotice = 1416;
inline constexpr uint32_t kLayoutAccessWindow = 1199;
inline constexpr uint32_t kLayoutParentAccessWindow = 1230;
inline constexpr uint32_t kLayoutProcessDetails = 1233;

// Everything one alert window shows when it is created.
struct AlertWindowContent {
    AlertKind kind = AlertKind::Application;
    uint32_t templateId = 0;
    std::string name;          // the bold application name; the notice's date line
    std::string publisherText; // the publisher line's text after "Publisher: "
    uint32_t publisherState = 0;
    uint32_t headerImage = 0; // 0: the template's own picture
    std::string message;      // empty: the template's own text
    AlertButton defaultButton = AlertButton::None;
    std::string allowCaption; // with the countdown when Allow is the default
    std::string blockCaption; // with the countdown when Block is the default
    bool trustEnabled = false;
    bool doNotAskAgainShown = false; // the repeat templates' check box
    bool detailsShown = true;        // the "Details/Options" link
    AlertPoint position;
};

class AlertViews {
public:
    virtual ~AlertViews() = default;

    // The primary screen's work area; nothing when it cannot be had (windows keep their position).
    virtual std::optional<AlertRect> workArea() const = 0;
    // The client size of a window made from the template.
    virtual AlertPoint windowSize(AlertKind kind, uint32_t templateId) const = 0;

    // Creates the kind's window, topmost, at content.position, and shows it. False when the window
    // could not be created: the model then forgets the alert (a queued item waits for the next pump).
    virtual bool showAlert(const AlertWindowContent& content) = 0;
    // The countdown changed the default button's caption.
    virtual void setCaption(AlertKind kind, AlertButton button, const std::string& caption) = 0;
    // Stops the window's timer and destroys it.
    virtual void destroyAlert(AlertKind kind) = 0;
    // Whether the pointer is inside the kind's window (the notice stays while it is).
    virtual bool pointerOver(AlertKind kind) const = 0;

    // The full windows. The views own the details until they hand them back through AlertCenter.
    virtual void showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t templateId) = 0;
    virtual void showProcessDetails(std::unique_ptr<ProcessDetails> details) = 0;
    virtual void showPerfDetails(const PerfAlertFields& fields) = 0;
    virtual void showMailDetails(const std::string& text) = 0;
    // The changed-application question, modal; true when the user accepts the file as it is now.
    virtual bool askChangedApplication(const CHVApp& app, uint32_t change) = 0;

    // What an alert does to the desktop: the default beep, and the notice's "More Information ..."
    // showing the Firewall Log page. What the main window's lists show they take from the models of
    // the core (WindowModels, the live firewall log), which tell them of every change.
    virtual void beep() = 0;
    virtual void showFirewallLog() = 0;
};

} // namespace hv
