/*
 * Connects the page's clickable elements and three sliders to the core's commands. Clicks arrive
 * through the handlers that addHandlers puts in the window's map under their element names, while
 * slider movements arrive as Qt signals. The mark methods work in the other direction: they read
 * the mode, profile, mail switch and levels from the core and put them on the page and the
 * sliders. The SwitchesChanged subscription refreshes the mail button and the tray icon, whereas
 * the profile and zone methods call markSliders themselves once their command has returned.
 */
#include "ui/mainwindow/MainMenuPage.h"

#include "app/HV4App.h"
#include "platform/StringTable.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/mainwindow/MainWindowLists.h"
#include "ui/mainwindow/PageBridge.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/widgets/HVSliderCtrl.h"

namespace hv {
namespace {

QString sliderText(int zone, int position) {
    return QString::fromStdString(loadString(WindowCommands::SliderTextId(zone, position)));
}

} // namespace

MainMenuPage::MainMenuPage(Context context, QWidget* parent)
    : QObject(parent), m_context(std::move(context)) {
    // The sliders are children of the parent widget, which deletes them, so plain pointers are
    // enough here. They have to exist before the connects below.
    m_internet = new CHVSliderCtrl(parent);
    m_network = new CHVSliderCtrl(parent);
    m_process = new CHVSliderCtrl(parent);
    connect(m_internet, &QSlider::valueChanged, this, &MainMenuPage::onSliderMoved);
    connect(m_network, &QSlider::valueChanged, this, &MainMenuPage::onSliderMoved);
    connect(m_process, &QSlider::valueChanged, this, &MainMenuPage::onProcessSliderMoved);
    // Block Mail and the filter mode also change from the alerts and the settings: the button and
    // the tray follow the core.
    m_switches = m_context.app.manager()->SwitchesChanged.Subscribe([this] {
        markMailButton();
        m_context.tray.setModeIcon(m_context.app.windowCommands()->TrayIcon());
    });
    // The activated row's number is ignored because siteCommand reads the list's selection itself.
    // Activating a row thus does the same as the Edit button.
    connect(&m_context.lists.trusted(), &CHVListCtrl::rowActivated, this,
            [this](int) { siteCommand(kZoneTrusted, 'e'); });
    connect(&m_context.lists.blocked(), &CHVListCtrl::rowActivated, this,
            [this](int) { siteCommand(kZoneRestricted, 'e'); });
}

// Assigns by element name, so a handler already in the map under one of these names is replaced.
// The lambdas hold this page's pointer, so the map must not be used after the page is gone.
void MainMenuPage::addHandlers(std::map<QString, Handler>& handlers) {
    handlers["pass"] = [this](const QVariantMap&) { setFilterMode(FilterChoice::Pass); };
    handlers["filt"] = [this](const QVariantMap&) { setFilterMode(FilterChoice::Filter); };
    handlers["deny"] = [this](const QVariantMap&) { setFilterMode(FilterChoice::Deny); };
    // The lambda keeps just the pointer, which stays valid because the names are string literals.
    for (const char* profile : {"Home", "Network", "Road"})
        handlers[profile] = [this, profile](const QVariantMap&) { setProfile(profile); };
    handlers["ISCustom"] = [this](const QVariantMap&) { customizeZone(kZoneInternet); };
    handlers["NSCustom"] = [this](const QVariantMap&) { customizeZone(kZoneIntranet); };
    handlers["ISDefault"] = [this](const QVariantMap&) { zoneDefault(kZoneInternet); };
    handlers["NSDefault"] = [this](const QVariantMap&) { zoneDefault(kZoneIntranet); };
    handlers["NSSites"] = [this](const QVariantMap&) { editZoneSites(); };
    const std::pair<const char*, int> lists[] = {{"Trusted", kZoneTrusted}, {"Blocked", kZoneRestricted}};
    for (const auto& [name, zone] : lists) {
        const QString prefix = name;
        // A structured binding cannot be captured by name before C++20, hence zone = zone. The
        // prefix makes the key: "Trusted" gives TrustedAdd, TrustedEdit and TrustedRemove.
        handlers[prefix + "Add"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'a'); };
        handlers[prefix + "Edit"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'e'); };
        handlers[prefix + "Remove"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'r'); };
    }
    // The e-mail button turns Block Mail over; the page shows what the core then holds.
    handlers["SMTP"] = [this](const QVariantMap&) {
        m_context.app.windowCommands()->SetBlockMail(m_context.app.manager()->Settings().m_blockMail == 0);
    };
}

// Unlike the mail button, which has its attributes set, the mode is shown by a click on the
// element that the core names for it.
void MainMenuPage::markMode() {
    m_context.bridge.clickElement(
        QString::fromStdString(m_context.app.windowCommands()->FilterModeElement()));
}

void MainMenuPage::markProfile() {
    m_context.bridge.clickElement(QString::fromStdString(m_context.app.windowCommands()->ProfileElement()));
}

// The number picks the set of attributes to show: with m_blockMail at 1, n is "2", so the button
// takes mode 2, its title from alt2 and its picture from src2.
void MainMenuPage::markMailButton() {
    const bool blocked = m_context.app.manager()->Settings().m_blockMail != 0;
    const QString n = blocked ? "2" : "1";
    m_context.bridge.setAttribute("SMTP", "mode", n);
    m_context.bridge.copyAttribute("SMTP", "title", "alt" + n);
    m_context.bridge.copyAttribute("SMTP", "src", "src" + n);
}

void MainMenuPage::markSliders() {
    const ZoneLevels levels = m_context.app.manager()->Zones().GetLevels();
    // Zone numbers are one higher than their index in the levels, hence the subtraction. The core
    // stores levels, not slider positions, so both are converted before use.
    const int is = WindowCommands::SliderPositionOfLevel(levels[kZoneInternet - 1]);
    const int ns = WindowCommands::SliderPositionOfLevel(levels[kZoneIntranet - 1]);
    const int pi = m_context.app.windowCommands()->ProcessInspectionPosition();
    m_internet->setPositionQuietly(is);
    m_network->setPositionQuietly(ns);
    m_process->setPositionQuietly(pi);
    showSliderTexts(is, ns);
    m_context.bridge.copyAttribute("PIImg", "src", QString("n%1").arg(pi));
}

// The position selects both the description and the picture: position 2 gives the string for that
// zone and position, and the picture named n2.
void MainMenuPage::showSliderTexts(int internet, int network) {
    m_context.bridge.setText("ISDesc", sliderText(kZoneInternet, internet));
    m_context.bridge.copyAttribute("ISImg", "src", QString("n%1").arg(internet));
    m_context.bridge.setText("NSDesc", sliderText(kZoneIntranet, network));
    m_context.bridge.copyAttribute("NSImg", "src", QString("n%1").arg(network));
}

void MainMenuPage::setFilterMode(FilterChoice choice) {
    // The tray shows the new mode when the core tells of it (SwitchesChanged).
    m_context.app.windowCommands()->SetFilterMode(choice);
    m_context.layOut();
}

// A profile brings its own zone levels, so the sliders are read again after the switch; marking
// them earlier would show the previous profile's levels.
void MainMenuPage::setProfile(const char* element) {
    m_context.app.windowCommands()->SetProfileElement(element);
    markSliders();
}

// Serves both zone sliders, since SetSecurityLevels takes the two positions together. Moving one
// therefore sends the other's current position along with it.
void MainMenuPage::onSliderMoved() {
    const int is = m_internet->value();
    const int ns = m_network->value();
    showSliderTexts(is, ns);
    m_context.app.windowCommands()->SetSecurityLevels(is, ns);
}

void MainMenuPage::onProcessSliderMoved() {
    const int pi = m_process->value();
    m_context.app.windowCommands()->SetProcessInspectionPosition(pi);
    m_context.bridge.copyAttribute("PIImg", "src", QString("n%1").arg(pi));
}

// The Internet zone goes back to the high level, and whichever other zone is passed goes to the
// low one.
void MainMenuPage::zoneDefault(int zone) {
    m_context.app.windowCommands()->SetZoneLevel(zone, zone == kZoneInternet ? kLevelHigh : kLevelLow);
    markSliders();
}

void MainMenuPage::customizeZone(int zone) {
    CHVManager& manager = *m_context.app.manager();
    // Starts as false, so a modal call that does not run its function counts as a cancel and the
    // zone keeps its level.
    bool confirmed = false;
    m_context.modal([&] { confirmed = m_context.dialogs().customizeZone(zone, manager.Zones()); });
    if (!confirmed)
        return;
    m_context.app.windowCommands()->SetZoneLevel(zone, kLevelCustom);
    markSliders();
}

// The sites dialog works on copies, which the command takes once it is confirmed.
void MainMenuPage::editZoneSites() {
    const ZoneSettings& zones = m_context.app.manager()->Zones();
    SiteList intranet = zones.Sites(zones.CurrentProfile(), kZoneIntranet);
    SiteList internet = zones.Sites(zones.CurrentProfile(), kZoneInternet);
    bool confirmed = false;
    m_context.modal([&] { confirmed = m_context.dialogs().editZoneSites(intranet, internet); });
    // Both lists are handed over in one call, even when just one of them was edited.
    if (confirmed)
        m_context.app.windowCommands()->SetZoneSites(intranet, internet);
}

// The action is 'a' to add, 'e' to edit or 'r' to remove. Editing and removing need a selected row
// and do nothing without one; adding works with no selection.
void MainMenuPage::siteCommand(int zone, char action) {
    WindowCommands& commands = *m_context.app.windowCommands();
    const SiteRow* row = m_context.lists.selectedSite(zone);
    if (action != 'a' && !row)
        return;
    // Copied before the dialog opens, because the pointer belongs to the list and the list may
    // change while the dialog is up.
    const SiteRow selected = row ? *row : SiteRow{};
    if (action == 'r') {
        commands.RemoveSite(zone, selected);
        return;
    }
    const QString title = zone == kZoneTrusted ? "Trusted site" : "Blocked site";
    QString site = action == 'e' ? QString::fromStdString(selected.site) : QString();
    // A new site starts with the mask that matches a single address.
    QString mask = action == 'e' ? QString::fromStdString(selected.mask) : QString("255.255.255.255");
    bool confirmed = false;
    m_context.modal([&] { confirmed = m_context.dialogs().editSite(title, site, mask); });
    if (!confirmed)
        return;
    if (action == 'e')
        commands.EditSite(zone, selected, site.trimmed().toStdString(), mask.trimmed().toStdString());
    else
        commands.AddSite(zone, site.trimmed().toStdString(), mask.trimmed().toStdString());
}

} // namespace hv
