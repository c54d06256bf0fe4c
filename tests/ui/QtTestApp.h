#pragma once

// The Qt application object of a UI test process: made once, on first use, for the offscreen
// platform, so that the tests need no display. Test discovery never makes it.

#include "ui/QtDesktop.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace hv::test {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "hv_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        prepareQtProcess();
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs Qt's loop until `done` holds or `timeout` has passed; true when it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    qtApp();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace hv::test
