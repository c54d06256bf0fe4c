// Names from outside the program shown as the text they are: a program whose version description,
// file name or publisher is markup shows that markup literally in the lists' tooltips, in the
// questions of both "Remove application" commands and of "Terminate", and in the name and publisher
// tooltips of the alert and details windows.

// The alert fixture's core headers come before Qt's (Qt's keyword macros would rewrite them).
// clang-format off
#include "AlertWindowsFixture.h"
// clang-format on

#include "ui/widgets/PlainText.h"

#include "MainWindowFixture.h"
#include "ModalWatch.h"
#include "support/PeBuilder.h"
#include "ui/alerts/PerfMonitorDlg.h"
#include "ui/dialogs/WindowDialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ModalWatch;
using test::seenText;

const QString kMarkup = QStringLiteral("<b>x</b><img src=q.png>");

// A program on drive C: whose version description is kMarkup; its Windows path.
std::string putMarkupProgram(const std::string& driveC, const std::string& relative) {
    test::VersionResource version;
    version.stringTables.push_back({"040904b0", {{"FileDescription", kMarkup.toStdString()}}});
    const auto host = std::filesystem::path(driveC) / relative;
    std::filesystem::create_directories(host.parent_path());
    EXPECT_TRUE(test::PeBuilder().addVersion(version).write(host.string()));
    std::string windows = "c:\\" + relative;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The text of the message box a command asks, as its reader sees it; the box is answered No.
QString askedIn(const std::function<void()>& command) {
    QString seen;
    ModalWatch watch([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        seen = seenText(box->text(), box->textFormat());
        box->button(QMessageBox::No)->click();
    });
    command();
    return seen;
}

TEST(PlainText, ATooltipShowsItsTextAsTyped) {
    for (const QString& text :
         {kMarkup, QStringLiteral("A & B  <c>"), QStringLiteral("&lt;b&gt;"), QStringLiteral("plain.exe")})
        EXPECT_EQ(seenText(plainToolTip(text)), text);
}

class PlainTextInTheMainWindow : public test::MainWindowFixture {};

TEST_F(PlainTextInTheMainWindow, ListTooltipsAndBothRemoveQuestionsShowTheDescriptionAsTyped) {
    start();
    const std::string path = putMarkupProgram(m_xdg.driveC(), "apps/markup.exe");
    WindowCommands& core = *m_app->windowCommands();
    ASSERT_EQ(core.AddApplication(path), ListChange::Done);
    ASSERT_EQ(core.AddProcessEntry(path), ListChange::Done);
    window()->setDialogs(makeDesktopDialogs(window(), m_app->manager()->Settings(), *m_registry));
    m_dialogs = nullptr;

    struct Case {
        CHVListCtrl& list;
        int remove;
    };
    for (const Case& c : {Case{window()->lists().applications(), cmd::RemoveApp},
                          Case{window()->lists().processes(), cmd::RemoveProc}}) {
        SCOPED_TRACE(c.remove);
        int row = -1;
        for (int i = 0; i < c.list.topLevelItemCount(); ++i)
            if (c.list.topLevelItem(i)->text(4).compare(QString::fromStdString(path), Qt::CaseInsensitive) ==
                0)
                row = i;
        ASSERT_GE(row, 0);
        QTreeWidgetItem* item = c.list.topLevelItem(row);
        ASSERT_EQ(item->text(0), kMarkup);
        for (int column = 0; column < c.list.columnCount(); ++column)
            EXPECT_EQ(seenText(item->toolTip(column)), item->text(column)) << column;
        c.list.selectRow(row);
        const QString asked = askedIn([&] { window()->runCommand(c.remove); });
        EXPECT_TRUE(asked.contains(kMarkup)) << asked.toStdString();
        EXPECT_EQ(c.list.topLevelItem(row)->text(0), kMarkup) << "answered No: the row stays";
    }
}

class PlainTextInTheAlerts : public test::AlertWindowMachine {};

TEST_F(PlainTextInTheAlerts, NamesAndPublishersOfAlertAndDetailsWindowsShowAsTyped) {
    // The alert: its name is the file name with the process, its publisher the signer's name.
    const std::string file = "C:\\Apps\\" + kMarkup.toStdString() + ".exe";
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(file, 10), kMarkup.toStdString()));
    QuestionAlert* alert = question(AlertKind::Application);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(seenText(alert->nameLabel()->toolTip()), kMarkup + ".exe (PID 10)");
    auto* publisher = alert->findChild<QLabel*>(QStringLiteral("publisher"));
    ASSERT_NE(publisher, nullptr);
    EXPECT_TRUE(seenText(publisher->toolTip()).endsWith(kMarkup)) << publisher->toolTip().toStdString();

    // The performance details window names the program by its version description, and so does the
    // question of "Terminate".
    const std::string program = putMarkupProgram(m_xdg.driveC(), "apps/markup.exe");
    m_device.process(77, program);
    PerfAlertFields fields;
    fields.pid = 77;
    m_qt->showPerfDetails(fields);
    const auto open = m_qt->fullWindowsOf<CPerfMonitorDlg>();
    ASSERT_EQ(open.size(), 1u);
    CPerfMonitorDlg* perf = open.front();
    const QString nameLine = kMarkup + " 1.0.0.0";
    EXPECT_EQ(seenText(perf->nameLine()->toolTip()), nameLine);
    const QString asked = askedIn([&] { perf->terminateButton()->click(); });
    EXPECT_TRUE(asked.contains("Process " + nameLine + " with PID 77")) << asked.toStdString();
    EXPECT_TRUE(m_host.terminated.empty());
    settle();
}

} // namespace
} // namespace hv
