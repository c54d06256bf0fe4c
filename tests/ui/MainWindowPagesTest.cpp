// The pages the main window loads: the small layout, a skin's page chosen from the View menu, and a
// page that lacks most of the elements the window works with.

#include "MainWindowFixture.h"
#include "platform/Diagnostics.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/HVSliderCtrl.h"

#include <QFileInfo>
#include <filesystem>

namespace hv {
namespace {

using test::waitUntil;

// Each test runs the controller's real window over the simulated host and checks which page its
// web view ends up with. A skin is packed into the data folder before start(), so it is already
// there when the window comes up and its View menu is read. Commands go through runCommand() as
// the menu would send them, while clicks and texts go through scripts run in the page. Results are
// then read from three places: the page, the controller's settings and the host's dumped state.
class MainWindowPages : public test::MainWindowFixture {
protected:
    // A skin cabinet in the data folder: its description and a page with only the "deny" element and
    // the firewall log list's placeholder.
    void makeSkin(const std::string& name, const std::string& description) {
        const std::string folder = m_xdg.root().file("skin-" + name);
        std::filesystem::create_directories(folder);
        // The heading's text is the skin's name, so a test can tell from the page itself which
        // skin was loaded. The anchor carries no link or script of its own.
        const std::string page =
            "<!DOCTYPE html><html><body style='margin:0'><h1 id='skinmark'>" + name +
            "</h1><a id='deny'>Block</a>"
            "<div id='divFirewallLog' style='width:300px;height:200px'></div></body></html>";
        std::ofstream(folder + "/main.htm") << page;
        // The same page serves both layouts, so the result does not depend on which of the two the
        // window picks.
        std::ofstream(folder + "/small.htm") << page;
        std::ofstream(folder + "/description.txt") << description;
        const std::string data = m_xdg.dataHome() + "/Norvelle/Halvane";
        std::filesystem::create_directories(data);
        // With -n gcab stores the files without their folders, so main.htm, small.htm and
        // description.txt lie at the top of the cabinet. A failed ASSERT leaves only this helper
        // and not the test that called it.
        ASSERT_EQ(
            test::runProgram("/usr/bin/gcab", {"-c", "-n", data + "/" + name + ".hvs", folder + "/main.htm",
                                               folder + "/small.htm", folder + "/description.txt"})
                .exitCode,
            0);
    }

    // Returns the entries of the first visible submenu in the View menu, or an empty list when
    // there is none. Another visible submenu placed ahead of the skins would be returned instead.
    std::vector<QAction*> skinItems() {
        CFlatMenu& view = window()->viewMenu();
        for (QAction* action : view.actions())
            if (action->menu() && action->isVisible()) {
                const QList<QAction*> items = action->menu()->actions();
                return {items.begin(), items.end()};
            }
        return {};
    }
};

TEST_F(MainWindowPages, WithoutSkinsTheBuiltInPageShowsAndNoSkinsMenu) {
    start();
    EXPECT_TRUE(window()->page().url().endsWith("/html/main.htm")) << window()->page().url().toStdString();
    EXPECT_TRUE(skinItems().empty());
}

TEST_F(MainWindowPages, ASkinChosenFromTheMenuLoadsItsPageAndMissingElementsAreSkipped) {
    // The stored status is 2, a value neither wait below looks for: they expect 0 after
    // AllowTraffic and 1 after the click on "deny".
    setGeneral("Firewall Status", 2);
    makeSkin("dark", "Dark night");
    start();
    const auto items = skinItems();
    // "Default" plus the one skin made above. This has to be an ASSERT because both entries are
    // indexed next.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->text(), "Default");
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), "Dark night");

    const int loaded = window()->page().loads();
    window()->runCommand(items[1]->data().toInt());
    // pageReady() was already true for the built-in page, so it proves nothing alone; the load
    // count must also rise above the value noted before the command.
    ASSERT_TRUE(waitUntil([&] { return window()->page().loads() > loaded && window()->pageReady(); }));
    EXPECT_TRUE(window()->page().url().contains("dark.hvs")) << window()->page().url().toStdString();
    EXPECT_EQ(textOnPage("skinmark"), "dark");
    // The choice is checked in memory and in the registry. 1 is also the skin's place in the menu,
    // after "Default" at 0.
    EXPECT_EQ(m_app->settings().m_activeSkin, 1u);
    EXPECT_EQ(readDword(*m_registry, RegRoot::CurrentUser, kGeneralSettingsKey, "Active Skin"), 1u);
    EXPECT_TRUE(skinItems()[1]->isChecked());

    // The page lacks the mode, profile, e-mail and slider elements: marking them does nothing.
    window()->runCommand(cmd::AllowTraffic);
    window()->clickElement("Road");
    window()->mainMenu().markMailButton();
    window()->mainMenu().internetSlider().setValue(1);
    // waitForHost() returns the last state seen even when the wait runs out, so a failure here
    // prints the mode the host really had.
    EXPECT_EQ(waitForHost([](const nlohmann::json& s) { return s["mode"] == 0; })["mode"], 0);
    // What it has still works: its "deny", and the log list over its placeholder.
    clickOnPage("deny");
    // The skin's anchor does nothing by itself, so mode 1 shows that the window listens for clicks
    // on it.
    EXPECT_EQ(waitForHost([](const nlohmann::json& s) { return s["mode"] == 1; })["mode"], 1);
    // Qt reports a child as visible only while its ancestors are shown, so the window has to be
    // shown before the list is checked.
    window()->show();
    window()->clickElement("FirewallLog");
    ASSERT_TRUE(waitUntil([&] { return window()->lists().firewallLog().isVisible(); }));
    // 300 is the width makeSkin() gives the divFirewallLog placeholder.
    EXPECT_EQ(window()->lists().firewallLog().width(), 300);
    EXPECT_FALSE(window()->lists().trusted().isVisible());

    // "Default" brings the built-in page back.
    const int again = window()->page().loads();
    window()->runCommand(cmd::SkinDefault);
    ASSERT_TRUE(waitUntil([&] { return window()->page().loads() > again && window()->pageReady(); }));
    EXPECT_TRUE(window()->page().url().endsWith("/html/main.htm"));
}

TEST_F(MainWindowPages, ANarrowDesktopGetsTheSmallPageAndItsMinimumSize) {
    start();
    PageSource pages;
    pages.builtinFolder =
        QFileInfo(QString::fromStdString(std::string(HV_BIN_DIR) + "/html")).absoluteFilePath().toStdString();
    // 799 and 800 are the two sides of the limit: the first width gives the small layout, the
    // second the normal one.
    CHV4Dlg narrow(*m_app, pages, 799, std::make_unique<test::ScriptedDialogs>());
    EXPECT_TRUE(narrow.smallLayout());
    EXPECT_EQ(narrow.minimumSize(), QSize(460, 635));
    narrow.initialise();
    ASSERT_TRUE(waitUntil([&] { return narrow.pageReady(); }));
    EXPECT_TRUE(narrow.page().url().endsWith("/html/small.htm"));
    EXPECT_EQ(textOnPage("ModeText").isEmpty(), false);

    // This window is never initialised, because the layout and the minimum size are already
    // settled by the constructor.
    CHV4Dlg wide(*m_app, pages, 800, std::make_unique<test::ScriptedDialogs>());
    EXPECT_FALSE(wide.smallLayout());
    EXPECT_EQ(wide.minimumSize(), QSize(530, 740));
}

} // namespace
} // namespace hv
