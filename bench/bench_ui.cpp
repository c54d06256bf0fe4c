// The main window under load, against the same work without it, in one run:
//
// - BM_PacketsWithLogPageShown: 10,000 packet notifications of a simulated host (served on a thread)
//   are read by the whole controller with its Qt desktop, the Firewall Log page shown; the same
//   notifications through the headless controller are the baseline. Counters: `per_s`,
//   `headless_per_s`, `x_headless_rate` (1.0 is as fast as headless) and `longest_block_ms`, the
//   longest time the loop went without running a 1 ms timer while the traffic flowed, beside the
//   headless loop's own (`headless_longest_block_ms`).
// - BM_PageSwitch: a click on the "FirewallLog" tab until the list lies over its placeholder, against
//   a bare QWebEngineView loading the same page until it has loaded (`x_bare_load`).
//
// Runs under Qt's offscreen platform.

#include "app/HV4App.h"
#include "bench/BenchScratch.h"
#include "driver/DeviceControl.h"
#include "filterdriver/DeviceServer.h"
#include "platform/EventLoop.h"
#include "platform/InstallLayout.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "settings/ProductEvents.h"
#include "settings/ProductKeys.h"
#include "sim/Scenario.h"
#include "sim/SimHost.h"
#include "ui/QtDesktop.h"
#include "ui/mainwindow/HV4Dlg.h"
#include "ui/mainwindow/MainMenuPage.h"
#include "ui/mainwindow/MainWindowLists.h"
#include "ui/mainwindow/MainWindowMenus.h"
#include "ui/widgets/HVListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

constexpr int kPackets = 10'000;

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        hv::prepareQtProcess();
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool runQtUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The packets arrive from the scenario's clock start (the controller's first read) plus
// `kTrafficStart`, so that the window has loaded its page before they come; `kPackets` of them within
// a second.
constexpr double kTrafficStart = 6.0;

hv::sim::Scenario trafficScenario(int packets) {
    std::string text;
    for (int i = 0; i < packets; ++i)
        text += "at " + std::to_string(kTrafficStart + i * 0.0001) +
                " packet 200 udp out 10.0.0.5:" + std::to_string(1500 + i % 20000) + " 8.8.8.8:53\n";
    return hv::sim::parseScenario(text, "bench").scenario;
}

// A simulated host whose scenario sends `packets` packet notifications, served on a thread, in a
// scratch folder that also holds the controller's settings, data and runtime folders.
class Machine {
public:
    explicit Machine(int packets) : m_host(trafficScenario(packets)) {
        m_scratch.isolateEnvironment();
        const std::string runtime = m_scratch.file("runtime");
        std::filesystem::create_directories(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_host.handleDevice({hv::ioctl::SetFilterMode, 0, {2, 0, 0, 0}}, -1, 0);
        m_ok = m_server.start(runtime + "/halvane").empty();
        if (m_ok)
            m_thread = std::thread([this] { m_server.run(); });
        m_exitEvent = hv::NamedEvent::create(hv::kExitEventName);
        m_registry = hv::openSqliteRegistry(hv::defaultRegistryDirectory());
        // A store that does not take the settings is no machine to measure.
        const auto set = [this](const char* name, uint32_t value) {
            return hv::writeDword(*m_registry, hv::RegRoot::CurrentUser, hv::kGeneralSettingsKey, name,
                                  value) == hv::RegStatus::Ok;
        };
        if (m_registry &&
            (m_registry->createKey(hv::RegRoot::CurrentUser, hv::kGeneralSettingsKey) != hv::RegStatus::Ok ||
             !set("IsFirst", 0) || !set("ShowTip", 0) || !set("Firewall Status", 2)))
            m_registry.reset();
    }
    ~Machine() {
        if (m_ok) {
            m_server.stop();
            m_thread.join();
        }
    }
    bool ok() const { return m_ok && m_registry; }
    hv::Registry& registry() { return *m_registry; }

private:
    hv::bench::BenchScratch m_scratch;
    hv::sim::SimHost m_host;
    hv::filterdriver::DeviceServer m_server{m_host, 1.0};
    std::thread m_thread;
    std::unique_ptr<hv::NamedEvent> m_exitEvent;
    std::unique_ptr<hv::Registry> m_registry;
    bool m_ok = false;
};

struct HeadlessRun {
    double seconds = 0;
    double longestBlockMs = 0;
};

// How long the headless controller takes to read `kPackets` notifications, and the longest gap
// between runs of a 1 ms timer meanwhile.
HeadlessRun headlessRun() {
    Machine machine(kPackets);
    if (!machine.ok())
        return {};
    hv::CommandLine options;
    options.headless = true;
    auto loop = hv::makePollEventLoop();
    hv::CHV4App app(options, *loop, machine.registry(), {});
    app.setComponentWait(1, 0);
    if (!app.start())
        return {};
    // The clock runs from the first packet read to the last.
    std::optional<std::chrono::steady_clock::time_point> first;
    auto lastTick = std::chrono::steady_clock::now();
    HeadlessRun run;
    const uint64_t before = app.notificationsRead();
    loop->addTimer(std::chrono::milliseconds(1), [&] {
        const auto now = std::chrono::steady_clock::now();
        const uint64_t read = app.notificationsRead() - before;
        if (first)
            run.longestBlockMs = std::max(run.longestBlockMs,
                                          std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
        if (read > 0 && !first)
            first = now;
        if (read >= uint64_t(kPackets))
            loop->quit(0);
    });
    loop->run();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count();
    return run;
}

void BM_PacketsWithLogPageShown(benchmark::State& state) {
    qtApp();
    const HeadlessRun headlessRun_ = headlessRun();
    const double headless = headlessRun_.seconds;
    Machine machine(kPackets);
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    hv::CommandLine options;
    hv::QtDesktop desktop(argc, argv, options);
    auto app =
        std::make_unique<hv::CHV4App>(options, desktop.loop(), machine.registry(), [](const std::string&) {});
    app->setDesktop(&desktop);
    app->setComponentWait(1, 0);
    if (headless <= 0 || !machine.ok() || !app->start()) {
        state.SkipWithError("the controller did not start");
        return;
    }
    hv::CHV4Dlg& window = *desktop.mainWindow();
    window.show();
    runQtUntil([&] { return window.pageReady(); });
    window.clickElement("FirewallLog");
    window.bridge().clickElement("FirewallLog");

    // The loop's longest gap between runs of a 1 ms timer while the packets are read.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = app->notificationsRead();
        runQtUntil([&] { return app->notificationsRead() > before; });
        const auto start = std::chrono::steady_clock::now();
        sinceTick.start();
        probe.start();
        runQtUntil([&] { return app->notificationsRead() - before >= uint64_t(kPackets); });
        probe.stop();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["per_s"] = kPackets / seconds;
    state.counters["headless_per_s"] = kPackets / headless;
    state.counters["x_headless_rate"] = headless / seconds;
    state.counters["longest_block_ms"] = double(longest);
    state.counters["headless_longest_block_ms"] = headlessRun_.longestBlockMs;
    state.counters["log_lines"] = window.lists().firewallLog().topLevelItemCount();
    desktop.destroyWindows();
    app.reset();
}
BENCHMARK(BM_PacketsWithLogPageShown)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PageSwitch(benchmark::State& state) {
    qtApp();
    Machine machine(0);
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    hv::CommandLine options;
    hv::QtDesktop desktop(argc, argv, options);
    auto app =
        std::make_unique<hv::CHV4App>(options, desktop.loop(), machine.registry(), [](const std::string&) {});
    app->setDesktop(&desktop);
    app->setComponentWait(1, 0);
    if (!machine.ok() || !app->start()) {
        state.SkipWithError("the controller did not start");
        return;
    }
    hv::CHV4Dlg& window = *desktop.mainWindow();
    window.show();
    runQtUntil([&] { return window.pageReady(); });

    const QString page = QString::fromStdString(hv::resourceFile("html/main.htm"));
    double bare = 0;
    for (int i = 0; i < 5; ++i) {
        QWebEngineView view;
        view.resize(800, 740);
        view.show();
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        const auto start = std::chrono::steady_clock::now();
        view.load(QUrl::fromLocalFile(page));
        runQtUntil([&] { return loaded; });
        bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bare /= 5;

    double total = 0;
    int switches = 0;
    for (auto _ : state) {
        const bool toLog = switches % 2 == 0;
        hv::CHVListCtrl& target = toLog ? window.lists().firewallLog() : window.lists().trusted();
        const auto start = std::chrono::steady_clock::now();
        window.page().view().page()->runJavaScript(toLog ? "document.getElementById('FirewallLog').click()"
                                                         : "document.getElementById('MainMenu').click()");
        runQtUntil([&] { return target.isVisible(); });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++switches;
    }
    state.counters["switch_ms"] = 1000 * total / switches;
    state.counters["bare_load_ms"] = 1000 * bare;
    state.counters["x_bare_load"] = (total / switches) / bare;
    desktop.destroyWindows();
    app.reset();
}
BENCHMARK(BM_PageSwitch)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
