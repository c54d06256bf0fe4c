// The windows are views: a click on the button an alert counts down to leaves the registry, the
// tables and verdicts the driver receives and the e-mail switch exactly as the headless controller's
// answer of the same alerts does. (The answers write no log rows: the log is written when the
// notifications arrive.)

#include "AlertWindowsFixture.h"
#include "events/HeadlessAlertViews.h"
#include "platform/RegEdit4.h"
#include "settings/ProductKeys.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace hv {
namespace {

constexpr char kVerified[] = "NVL, Inc.";
constexpr char kUnsigned[] = " (no signature)";

// Holds copies of what one run left behind, so it can be compared after the world that made it is
// gone.
struct Outcome {
    std::string registry;
    std::vector<test::Verdict> verdicts;
    std::vector<uint32_t> pushes;
    std::vector<std::vector<uint8_t>> tables;
    uint32_t blockMail = 0;
    size_t folds = 0;
};

// The alerts both machines are given, one after the other; `settle` answers whatever is shown.
void play(test::AlertWorld& w, const std::string& app, const std::string& other,
          const std::function<void()>& settle) {
    // Raises eight alerts and settles each before the next, so an answer can affect how later
    // alerts for the same programs are handled. Both runs must get the same order for their
    // results to be comparable.
    w.m_center->RaiseNetworkAlert(test::AlertWorld::packet(app, 10));
    settle();
    w.m_center->EnqueueAlert(AlertQueue::Application,
                             test::AlertWorld::networkItem(w.packet(other, 20), kVerified));
    settle();
    w.m_center->RaiseNetworkAlert(test::AlertWorld::parentPacket(app, other, 50));
    settle();
    w.m_center->queueProcessAlert(AlertQueue::Application, w.processItem(w.operation(4, 30, app), kUnsigned));
    settle();
    w.m_center->queueProcessAlert(
        AlertQueue::ProcessStart,
        w.processItem(w.processStart(31, other, app, 61), kVerified, kLayoutProcessStartAlert));
    settle();
    w.m_center->EnqueueAlert(AlertQueue::Application,
                             test::AlertWorld::networkItem(w.packet(other, 21), kUnsigned, true));
    settle();
    w.m_center->showMailAlert("Too many recipients");
    settle();
    // The process is made known to the device before the performance alert refers to it by the
    // same id, 77.
    w.m_device.process(77, app);
    PerfAlertFields perf;
    perf.title = "app.exe (PID 77)";
    perf.publisher = kUnsigned;
    perf.message = "cpu";
    perf.pid = 77;
    w.m_center->showPerfAlert(perf);
    settle();
}

Outcome outcomeOf(test::AlertWorld& w) {
    Outcome o;
    EXPECT_EQ(exportRegEdit4(*w.m_reg, RegRoot::CurrentUser, kProductKey, o.registry), RegStatus::Ok);
    o.verdicts = w.m_device.verdicts;
    o.pushes = w.m_driver.codes;
    o.tables = w.m_driver.inputs;
    o.blockMail = w.m_driver.blockMail;
    o.folds = w.m_folds.size();
    return o;
}

class HeadlessWorld : public test::AlertWorld {
public:
    // Replaces the base class's center with one that shows its alerts through the headless views.
    // The reset comes first, since plain assignment would build the new center while the old one
    // still exists. The views can be attached only once the new center is there.
    HeadlessWorld() : m_headless(HeadlessAnswer::Default) {
        m_center.reset();
        m_center = makeCenter(m_headless);
        m_headless.attach(*m_center);
    }
    HeadlessAlertViews m_headless;
};

// Gives the file a fixed modification time, so that anything derived from it is equal in both
// worlds. The value itself doesn't matter, only that both runs use the same one.
std::string stable(const test::AlertWorld& w, const std::string& relative) {
    const std::string windows = w.putFile(relative);
    std::filesystem::last_write_time(std::filesystem::path(w.m_xdg.driveC()) / relative,
                                     std::filesystem::file_time_type(std::chrono::hours(480000)));
    return windows;
}

// Plays the same alerts in two worlds, one after the other, each in its own scope so that the
// first is gone before the second starts.
TEST(AlertParity, ClickingTheDefaultButtonsLeavesWhatTheHeadlessAnswersLeave) {
    Outcome headless;
    {
        HeadlessWorld w;
        const std::string app = stable(w, "Program Files/App/app.exe");
        const std::string other = stable(w, "Program Files/Other/other.exe");
        play(w, app, other, [&] { w.m_center->Pump(); });
        headless = outcomeOf(w);
    }
    Outcome windows;
    {
        test::AlertWindowWorld w;
        const std::string app = stable(w, "Program Files/App/app.exe");
        const std::string other = stable(w, "Program Files/Other/other.exe");
        int clicks = 0;
        // An answer can bring up another question, so the passes over the alert kinds go on until
        // one finds no window.
        play(w, app, other, [&] {
            for (bool any = true; any;) {
                any = false;
                for (AlertKind kind : kAlertKinds) {
                    QuestionAlert* shown = w.question(kind);
                    if (!shown)
                        continue;
                    // The default button differs between alerts: it is the allow button where that
                    // is marked as default, otherwise the block button.
                    QPushButton* byDefault =
                        shown->allowButton()->isDefault() ? shown->allowButton() : shown->blockButton();
                    byDefault->click();
                    ++clicks;
                    any = true;
                }
                // Lets the click take effect and the center move on before the next pass looks for
                // windows.
                w.settle();
                w.m_center->Pump();
            }
        });
        // One click for each of the eight alerts; fewer would mean that an alert wasn't shown,
        // more that one came back.
        EXPECT_EQ(clicks, 8);
        windows = outcomeOf(w);
    }
    EXPECT_EQ(windows.registry, headless.registry);
    EXPECT_EQ(windows.verdicts, headless.verdicts);
    EXPECT_EQ(windows.pushes, headless.pushes);
    EXPECT_EQ(windows.tables, headless.tables);
    EXPECT_EQ(windows.blockMail, headless.blockMail);
    EXPECT_EQ(windows.folds, headless.folds);
    // Two empty outcomes would also be equal, so these checks make sure that the alerts had an
    // effect.
    EXPECT_FALSE(headless.verdicts.empty());
    EXPECT_FALSE(headless.tables.empty());
    EXPECT_NE(headless.registry.find("app.exe"), std::string::npos);
}

} // namespace
} // namespace hv
