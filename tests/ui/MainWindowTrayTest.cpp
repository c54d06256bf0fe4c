// The tray icon's state: the mode icon, the flash after logged packets, and the clicks that bring the
// window back.

#include "QtTestApp.h"
#include "ui/mainwindow/TrayIcon.h"

#include <gtest/gtest.h>
#include <vector>

namespace hv {
namespace {

std::vector<int> ticks(CTrayIcon& tray, int n) {
    std::vector<int> icons;
    for (int i = 0; i < n; ++i) {
        tray.tick();
        icons.push_back(tray.currentIcon());
    }
    return icons;
}

TEST(MainWindowTray, AFlashAlternatesTwelveTicksAndEndsOnTheModeIcon) {
    test::qtApp();
    CTrayIcon tray;
    tray.add(nullptr);
    tray.setModeIcon(kTrayFilter);
    tray.startFlash();
    EXPECT_EQ(tray.flashCounter(), kTrayFlashTicks);
    // c = 12 .. 1: c - 1 odd shows icon 0, even icon 3, and the last tick the mode icon.
    EXPECT_EQ(ticks(tray, 13), (std::vector<int>{0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 2, 2}));
    EXPECT_EQ(tray.flashCounter(), 0);
}

TEST(MainWindowTray, APacketDuringAFlashDoesNotRestartIt) {
    test::qtApp();
    CTrayIcon tray;
    tray.add(nullptr);
    tray.setModeIcon(kTrayAllowAll);
    tray.startFlash();
    ticks(tray, 3);
    tray.startFlash();
    EXPECT_EQ(tray.flashCounter(), kTrayFlashTicks - 3);
    // A mode change during the flash shows at its end.
    tray.setModeIcon(kTrayBlockAll);
    EXPECT_NE(tray.currentIcon(), kTrayBlockAll);
    ticks(tray, kTrayFlashTicks - 3);
    EXPECT_EQ(tray.currentIcon(), kTrayBlockAll);
}

TEST(MainWindowTray, TheTooltipIsTheProgramsNameOnceRunning) {
    test::qtApp();
    CTrayIcon tray;
    tray.add(nullptr);
    EXPECT_EQ(tray.toolTip(), "Loading ... please wait one minute");
    tray.tick();
    EXPECT_EQ(tray.toolTip(), "Halvane 6.0");
}

TEST(MainWindowTray, OnlyADoubleClickBringsTheWindowBack) {
    test::qtApp();
    CTrayIcon tray;
    tray.add(nullptr);
    int restored = 0;
    QObject::connect(&tray, &CTrayIcon::restoreRequested, [&] { ++restored; });
    tray.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(restored, 0) << "not while the window is starting";
    tray.setStarting(false);
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context})
        tray.activated(reason);
    EXPECT_EQ(restored, 0);
    tray.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(restored, 1);
}

} // namespace
} // namespace hv
