// A start of the desktop build that cannot go on tells the user why in a message box before the
// program ends, after the system log has the reason: someone who started it from the desktop's menu
// would otherwise see nothing happen.

#include "MainWindowFixture.h"
#include "ModalWatch.h"
#include "app/ExitCodes.h"
#include "app/StartupChecks.h"
#include "platform/EventLog.h"
#include "platform/StringTable.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace hv {
namespace {

struct FatalCase {
    const char* name;
    bool driver;         // a simulated host answers
    bool restartPending; // the installation waits for a restart of the computer
    uint32_t message;
};

void PrintTo(const FatalCase& c, std::ostream* out) {
    *out << c.name;
}

class FatalStartMessage : public test::MainWindowFixture, public ::testing::WithParamInterface<FatalCase> {};

INSTANTIATE_TEST_SUITE_P(Causes, FatalStartMessage,
                         ::testing::Values(FatalCase{"NoDriverInstalled", false, false, kMsgDriverNotFound},
                                           FatalCase{"RestartPending", true, true, kMsgRestartFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FatalStartMessage, IsShownAsPlainTextInABoxAfterTheSystemLogHasIt) {
    const FatalCase& c = GetParam();
    // The installation is there; whether the driver answers is the case's.
    ASSERT_EQ(m_registry->createKey(RegRoot::LocalMachine, kGeneralSettingsKey), RegStatus::Ok);
    if (c.restartPending) {
        const char* runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
        ASSERT_EQ(m_registry->createKey(RegRoot::LocalMachine, runOnce), RegStatus::Ok);
        ASSERT_EQ(writeString(*m_registry, RegRoot::LocalMachine, runOnce, "Halvane 6.0", "setup"),
                  RegStatus::Ok);
    }
    if (c.driver)
        startSim("");

    std::vector<std::string> order;
    const EventLogSink previous =
        setEventLogSink([&](int, std::string_view text) { order.push_back("log: " + std::string(text)); });
    struct Shown {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };
    std::vector<Shown> shown;
    {
        // Answered with its OK button as the user would.
        test::ModalWatch watch([&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            ASSERT_NE(box, nullptr);
            order.push_back("box");
            shown.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_FALSE(startController()) << m_output;
    }
    setEventLogSink(previous);

    EXPECT_EQ(m_app->startFailure(), kExitNoDriver);
    const std::string text = loadString(c.message);
    EXPECT_EQ(order, (std::vector<std::string>{"log: \n\n" + text, "box"}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Halvane 6.0");
    EXPECT_EQ(shown[0].text.toStdString(), text);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].format, Qt::PlainText);
    EXPECT_EQ(window(), nullptr) << "nothing of the program was made";
}

} // namespace
} // namespace hv
