#pragma once

// What the page's own elements do on the Main Menu and Process Monitor pages: the filter modes, the
// profiles, the security and process inspection sliders, the zone buttons, the trusted and blocked
// site buttons and the e-mail button. A click asks the core (WindowCommands) to change its state;
// what the page shows (the mode, the profile, the e-mail button, the sliders and their texts) is
// then marked from the core's state, never read back from the page.

#include "platform/Notifier.h"
#include "rules/Zones.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>

namespace hv {

class CHV4App;
class CHVSliderCtrl;
class CTrayIcon;
class MainWindowLists;
class PageBridge;
class WindowDialogs;
enum class FilterChoice;

class MainMenuPage : public QObject {
public:
    using Handler = std::function<void(const QVariantMap&)>;
    struct Context {
        CHV4App& app;
        PageBridge& bridge;
        MainWindowLists& lists;
        CTrayIcon& tray;
        std::function<WindowDialogs&()> dialogs;
        std::function<bool(const std::function<void()>&)> modal;
        // The controls laid out again (a mode's picture may change the page's layout).
        std::function<void()> layOut;
    };
    MainMenuPage(Context context, QWidget* parent);

    // The handlers of its elements, added to the window's.
    void addHandlers(std::map<QString, Handler>& handlers);
    CHVSliderCtrl& internetSlider() { return *m_internet; }
    CHVSliderCtrl& networkSlider() { return *m_network; }
    CHVSliderCtrl& processSlider() { return *m_process; }

    void setFilterMode(FilterChoice choice);
    // The page marked from the core's state.
    void markMode();
    void markProfile();
    void markMailButton();
    void markSliders();

private:
    void setProfile(const char* element);
    void onSliderMoved();
    void onProcessSliderMoved();
    void showSliderTexts(int internet, int network);
    void zoneDefault(int zone);
    void customizeZone(int zone);
    void editZoneSites();
    void siteCommand(int zone, char action);

    Context m_context;
    CHVSliderCtrl* m_internet = nullptr;
    CHVSliderCtrl* m_network = nullptr;
    CHVSliderCtrl* m_process = nullptr;
    Subscription m_switches;
};

} // namespace hv
