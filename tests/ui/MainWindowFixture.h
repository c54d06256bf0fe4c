#pragma once

// The whole controller in the test process, with its Qt desktop and main window, over a simulated
// host started in temporary XDG folders. The window's questions are answered by ScriptedDialogs.

#include "QtTestApp.h"
#include "app/HV4App.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "settings/ProductEvents.h"
#include "settings/ProductKeys.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/QtDesktop.h"
#include "ui/mainwindow/HV4Dlg.h"
#include "ui/mainwindow/MainMenuPage.h"
#include "ui/mainwindow/MainWindowLists.h"
#include "ui/mainwindow/MainWindowMenus.h"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hv::test {

inline const std::string kSimProgram = std::string(HV_BIN_DIR) + "/halvane-sim";

// Answers the window's questions as the test says, and records what the window asked for.
class ScriptedDialogs : public WindowDialogs {
public:
    bool answer = true;
    std::vector<QString> asked;
    std::vector<QString> messages;
    std::vector<QString> opened;
    int settingsShown = 0;
    // Runs while the About box is "open".
    std::function<void()> duringAbout;

    bool ask(const QString& text) override {
        asked.push_back(text);
        return answer;
    }
    void message(const QString& text, Icon) override { messages.push_back(text); }
    // What the file dialogs answer.
    QString application;
    QString reportPath;
    std::vector<QString> proposed;

    QString openApplication() override { return application; }
    QString saveReport(const QString& name) override {
        proposed.push_back(name);
        return reportPath;
    }
    // What the site dialog answers; an empty site cancels it.
    QString siteAnswer;
    QString maskAnswer;
    bool editSite(const QString&, QString& site, QString& mask) override {
        if (siteAnswer.isEmpty())
            return false;
        site = siteAnswer;
        mask = maskAnswer;
        return true;
    }
    void openDocument(const QString& pathOrUrl) override { opened.push_back(pathOrUrl); }
    bool settings() override {
        ++settingsShown;
        return false;
    }
    bool customizeZone(int, ZoneSettings&) override { return false; }
    bool editZoneSites(SiteList&, SiteList&) override { return false; }
    bool editRules(CHVApp&) override { return false; }
    void advancedSettings() override {}
    bool editPermissions(PermissionValues&, const std::string&, const std::string&) override { return false; }
    void about() override {
        if (duringAbout)
            duringAbout();
    }
    void tipOfTheDay() override { ++tipsShown; }
    int tipsShown = 0;
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        m_exitEvent = NamedEvent::create(kExitEventName);
        m_registry = openSqliteRegistry(defaultRegistryDirectory());
        ASSERT_TRUE(m_registry);
        ASSERT_EQ(m_registry->createKey(RegRoot::CurrentUser, kGeneralSettingsKey), RegStatus::Ok);
        setGeneral("IsFirst", 0);
        setGeneral("ShowTip", 0);
    }

    void TearDown() override {
        if (m_desktop)
            m_desktop->destroyWindows();
        m_app.reset();
        m_desktop.reset();
        if (m_sim) {
            runProgram(kSimProgram, {"stop"});
            m_sim->waitExit();
        }
    }

    void setGeneral(const char* name, uint32_t value) {
        ASSERT_EQ(writeDword(*m_registry, RegRoot::CurrentUser, kGeneralSettingsKey, name, value),
                  RegStatus::Ok);
    }

    // The simulated host on `scenario`, then the controller with its window, the page loaded.
    void start(const std::string& scenario = "process 4 0 \"System\"\n") {
        const std::string file = m_xdg.root().file("test.scn");
        std::ofstream(file) << scenario;
        m_sim = std::make_unique<ChildProcess>(kSimProgram, std::vector<std::string>{"--scenario", file});
        ASSERT_TRUE(m_sim->started());
        ASSERT_TRUE(m_sim->waitForOutput("halvane-sim: serving in")) << m_sim->output();

        static int argc = 1;
        static char name[] = "hv_ui_tests";
        static char* argv[] = {name, nullptr};
        m_desktop = std::make_unique<QtDesktop>(argc, argv, m_options);
        m_app = std::make_unique<CHV4App>(m_options, m_desktop->loop(), *m_registry,
                                          [this](const std::string& line) { m_output += line + "\n"; });
        m_app->setDesktop(m_desktop.get());
        m_app->setComponentWait(1, 0);
        ASSERT_TRUE(m_app->start()) << m_output;
        ASSERT_NE(window(), nullptr);
        auto dialogs = std::make_unique<ScriptedDialogs>();
        m_dialogs = dialogs.get();
        window()->setDialogs(std::move(dialogs));
        ASSERT_TRUE(waitUntil([&] { return window()->pageReady(); })) << m_output;
    }

    CHV4Dlg* window() const { return m_desktop ? m_desktop->mainWindow() : nullptr; }
    // The live firewall log the window draws, as the dispatcher adds to it.
    CFirewallLogList& liveLog() { return m_app->events()->FirewallLog(); }

    nlohmann::json dump() {
        auto r = runProgram(kSimProgram, {"dump"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return nlohmann::json::parse(r.output, nullptr, false);
    }

    // The host's state once `done` holds for it, while the window's loop runs; the last state seen
    // otherwise.
    nlohmann::json waitForHost(const std::function<bool(const nlohmann::json&)>& done) {
        nlohmann::json state;
        waitUntil([&] {
            state = dump();
            return done(state);
        });
        return state;
    }

    // Runs `script` in the page and returns its result, waiting for it.
    QVariant inPage(const QString& script) {
        QVariant result;
        bool done = false;
        window()->page().view().page()->runJavaScript(script, [&](const QVariant& r) {
            result = r;
            done = true;
        });
        waitUntil([&] { return done; });
        return result;
    }

    // A click on the page element, as the person's click arrives.
    void clickOnPage(const QString& id) { inPage(QString("document.getElementById('%1').click()").arg(id)); }

    QString attributeOnPage(const QString& id, const QString& name) {
        return inPage(QString("(function(){var e=document.getElementById('%1');return "
                              "e?e.getAttribute('%2'):null;})()")
                          .arg(id, name))
            .toString();
    }

    QString textOnPage(const QString& id) {
        return inPage(
                   QString("(function(){var e=document.getElementById('%1');return e?e.textContent:null;})()")
                       .arg(id))
            .toString();
    }

    ScopedXdg m_xdg;
    CommandLine m_options;
    std::unique_ptr<NamedEvent> m_exitEvent;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ChildProcess> m_sim;
    std::unique_ptr<QtDesktop> m_desktop;
    std::unique_ptr<CHV4App> m_app;
    ScriptedDialogs* m_dialogs = nullptr;
    std::string m_output;
};

} // namespace hv::test
