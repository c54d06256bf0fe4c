#pragma once

// The alert windows over the real alert model: the alert tests' machine (registry in memory, rule
// manager, permission table, quarantine, a driver that records verdicts) with the Qt windows as its
// views, on a work area and under a pointer of the test's own. The countdown is driven through the
// model's Tick, as the application's timers drive it.

// The core's headers come before Qt's: Qt's keyword macros ("slots") would otherwise rewrite them.
// clang-format off
#include "events/AlertFixture.h"
// clang-format on

#include "QtTestApp.h"
#include "ui/alerts/QtAlertViews.h"
#include "ui/alerts/QuestionAlert.h"
#include "ui/mainwindow/MainWindowLink.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRect>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace hv::test {

class RecordingMainWindow : public MainWindowLink {
public:
    void beep() override { ++beeps; }
    void showFirewallLog() override { ++firewallLogs; }

    int beeps = 0, firewallLogs = 0;
};

class AlertWindowWorld : public AlertWorld {
public:
    AlertWindowWorld() {
        qtApp();
        m_app = putStableFile("Program Files/App/app.exe");
        m_other = putStableFile("Program Files/Other/other.exe");
        m_qt = std::make_unique<QtAlertViews>();
        m_qt->setWorkAreaSource([this] { return m_area; });
        m_qt->setPointerSource([this] { return m_pointer; });
        m_qt->setMainWindow(&m_main);
        m_center.reset();
        m_center = makeCenter(*m_qt);
        m_qt->attach(*m_center);
    }
    ~AlertWindowWorld() override {
        m_qt->closeAll();
        m_qt->detach();
        m_center.reset();
        m_qt.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A file whose time is fixed, so that two machines record the same identity for it.
    std::string putStableFile(const std::string& relative) const {
        const std::string windows = putFile(relative);
        const auto host = std::filesystem::path(m_xdg.driveC()) / relative;
        std::filesystem::last_write_time(host, std::filesystem::file_time_type(std::chrono::hours(480000)));
        return windows;
    }

    QuestionAlert* question(AlertKind kind) const {
        return qobject_cast<QuestionAlert*>(m_qt->alertWindow(kind));
    }
    QWidget* window(AlertKind kind) const { return m_qt->alertWindow(kind); }

    static void press(QWidget* widget, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &down);
    }
    // Lets the windows answered by a click go, as the event loop would.
    static void settle() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::optional<QRect> m_area = QRect(0, 0, 1600, 1000);
    QPoint m_pointer{-100, -100};
    RecordingMainWindow m_main;
    std::unique_ptr<QtAlertViews> m_qt;
    std::string m_app;
    std::string m_other;
};

class AlertWindowMachine : public ::testing::Test, public AlertWindowWorld {};

} // namespace hv::test
