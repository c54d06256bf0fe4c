#pragma once

// The tray icon and its state: which of the four pictures it shows (0 activity, 1 allow all,
// 2 filter, 3 block all), the flash after logged packets and the tooltip. The state is kept here even
// where the desktop has no tray (the offscreen platform of the tests), so that it can be read.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <array>
#include <memory>

class QMenu;

namespace hv {

inline constexpr int kTrayActivity = 0;
inline constexpr int kTrayAllowAll = 1;
inline constexpr int kTrayFilter = 2;
inline constexpr int kTrayBlockAll = 3;
// Ticks of one flash, 300 ms each.
inline constexpr int kTrayFlashTicks = 12;

// The picture of a tray icon, drawn at `size` pixels.
QIcon trayPicture(int icon);

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Adds the icon to the tray with the loading tooltip.
    void add(QMenu* menu);
    // The icon of the filter mode: shown now unless a flash runs, and at the end of a flash.
    void setModeIcon(int icon);
    // A flash of 12 ticks unless one is running.
    void startFlash();
    // The 300 ms tick: the tooltip refreshed (the icon added again when the tray lost it) and one
    // flash step.
    void tick();
    // Tray clicks are ignored while the window is starting.
    void setStarting(bool starting) { m_starting = starting; }
    // What the desktop's tray reports of the icon: a double-click asks for the window; a single click
    // does nothing (the menu is the tray's own, on a right-click).
    void activated(QSystemTrayIcon::ActivationReason reason);

    int currentIcon() const { return m_icon; }
    int modeIcon() const { return m_modeIcon; }
    int flashCounter() const { return m_flash; }
    const QString& toolTip() const { return m_toolTip; }
    // Whether a desktop tray shows the icon.
    bool inTray() const;

Q_SIGNALS:
    void restoreRequested();

private:
    void show(int icon);
    void refreshToolTip();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::array<QIcon, 4> m_pictures;
    int m_icon = kTrayFilter;
    int m_modeIcon = kTrayFilter;
    int m_flash = 0;
    bool m_starting = true;
    bool m_added = false;
    QMenu* m_menu = nullptr;
    QString m_toolTip;
};

} // namespace hv
