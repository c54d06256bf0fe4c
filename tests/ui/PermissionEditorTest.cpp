// The permission editor (CHVPIResourcesDlg) from the keyboard, and opened from the Process Monitor
// list by its menu command, a double-click and Enter: its OK reaches the permission block, which the
// driver reads, and the list.

#include "MainWindowFixture.h"
#include "ModalWatch.h"
#include "ui/alerts/HVPIResourcesDlg.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/widgets/HVListCtrl.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <set>

namespace hv {
namespace {

using test::ModalWatch;
using test::waitUntil;

// Drives the permission editor with synthetic key and mouse events, first alone on a table of
// values, then opened from the process list as a real modal dialog. There a ModalWatch works the
// editor while the opening call is blocked, so captured variables are filled once that call
// returns. An answer is followed from the stored block to the host's dump and the count in the
// list. The entry has to be added and the desktop dialogs installed before the editor is opened.
// Keys are sent straight to a widget, so they are handled before press returns and need no
// keyboard focus.
void press(QWidget* widget, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
}

// Rows need not match category numbers, because a category can be hidden behind its partner. The
// number is therefore taken from the data of the row's first cell; -1 means that no row has it.
int rowOfCategory(QTableWidget* list, uint32_t category) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 0)->data(Qt::UserRole).toUInt() == category)
            return row;
    return -1;
}

TEST(HVPIResourcesDlg, TheArrowKeysReachEveryCellAndSpaceChoosesTheAnswerUnderTheCursor) {
    test::qtApp();
    PermissionValues values;
    // Category 0 alone gets a different value, Allow, so the cursor's starting column can be
    // traced to it.
    values.fill(0xFF);
    values[0] = 1;
    CHVPIResourcesDlg editor(values, "App, 1.0", "C:\\Program Files\\App\\app.exe");
    editor.show();
    QTableWidget* list = editor.list();
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus) << "the list is reached with Tab";
    // The cursor starts on the first row's chosen answer.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->currentColumn(), CHVPIResourcesDlg::columnOf(PermissionChoice::Allow));

    // Up and Left as far as they go, then every row walked to its end and back.
    for (int i = 0; i < 4; ++i)
        press(list, Qt::Key_Left);
    // The walk goes right on even rows and left on odd ones, because Down is expected to keep the
    // column: row 0 ends in column 3, where row 1 begins. Each row records four cells with three
    // moves between them. As a set drops repeats, its size reaches rows times 4 only if no cell
    // was missed.
    std::set<std::pair<int, int>> visited;
    for (int row = 0; row < list->rowCount(); ++row) {
        const bool rightwards = row % 2 == 0;
        for (int step = 0; step < 4; ++step) {
            visited.insert({list->currentRow(), list->currentColumn()});
            if (step < 3)
                press(list, rightwards ? Qt::Key_Right : Qt::Key_Left);
        }
        press(list, Qt::Key_Down);
    }
    EXPECT_EQ(visited.size(), size_t(list->rowCount() * 4));

    // Space on "Deny" of the window messages denies them and their hidden partner; the cursor stays.
    const int sendMessages = rowOfCategory(list, 13);
    ASSERT_GE(sendMessages, 0);
    const int deny = CHVPIResourcesDlg::columnOf(PermissionChoice::Deny);
    // This only moves the cursor; the answer is chosen by the Space key that follows.
    list->setCurrentCell(sendMessages, deny);
    press(list, Qt::Key_Space);
    EXPECT_EQ(editor.values()[13], 0);
    EXPECT_EQ(editor.values()[14], 0);
    EXPECT_EQ(editor.shownChoice(sendMessages), PermissionChoice::Deny);
    EXPECT_EQ(list->currentRow(), sendMessages);
    EXPECT_EQ(list->currentColumn(), deny);
    // Space on a name changes nothing, as a click on it does.
    list->setCurrentCell(0, 0);
    press(list, Qt::Key_Space);
    EXPECT_EQ(editor.values()[0], 1);
}

class HVPIResourcesDlgFromTheProcessList : public test::MainWindowFixture {
protected:
    // rowOfPath and driverValues compare exactly, so this must be spelled as the list and the host
    // show it, in lower case.
    const std::string m_path = "c:\\apps\\editor.exe";

    // The desktop's own dialogs, as the program runs them.
    void useDesktopDialogs() {
        window()->setDialogs(makeDesktopDialogs(window(), m_app->manager()->Settings(), *m_registry));
        // The window no longer uses the fixture's dialogs, so the pointer to them is cleared.
        // Tests that call this must not touch m_dialogs afterwards.
        m_dialogs = nullptr;
    }

    CHVListCtrl& processes() { return window()->lists().processes(); }

    // Looked up anew at each use, so that a refreshed or reordered list does not leave a test with
    // an old row number. Gives -1 when the path is not listed.
    int rowOfPath() {
        for (int i = 0; i < processes().topLevelItemCount(); ++i)
            if (processes().topLevelItem(i)->text(4).toStdString() == m_path)
                return i;
        return -1;
    }

    uint8_t stored(uint32_t category) {
        // A missing entry gives 0xAA, which differs from the 0 and 1 that the cases expect, so it
        // cannot pass for an answer.
        const auto index = m_app->permissions()->FindPermissionEntry(m_path);
        return index ? m_app->permissions()->Block()->monitorValues(*index)[category] : 0xAA;
    }

    // The values of the entry in the table the driver reads, as hex.
    std::string driverValues() {
        const nlohmann::json state = dump();
        for (const auto& entry : state["permission_block"]["process_monitor"])
            if (entry["path"] == m_path)
                return entry["values"];
        return {};
    }
};

TEST_F(HVPIResourcesDlgFromTheProcessList, MenuDoubleClickAndEnterOpenItAndItsOkReachesTheDriver) {
    start();
    ASSERT_EQ(m_app->windowCommands()->AddProcessEntry(m_path), ListChange::Done);
    useDesktopDialogs();
    window()->resize(800, 740);
    window()->show();
    clickOnPage("ProcessInspection");
    // The double-click case takes its position from the item's rectangle, so the list has to be on
    // screen first.
    ASSERT_TRUE(waitUntil([&] { return processes().isVisible(); }));
    ASSERT_GE(rowOfPath(), 0);

    struct Case {
        const char* how;
        std::function<void()> open;
        uint32_t category;
        PermissionChoice choice;
        uint8_t value;
    };
    // The cases run in order on the same entry and each answers a category not answered before,
    // which is why the count in the list rises by one each time.
    const Case cases[] = {
        {"menu command", [&] { window()->runCommand(cmd::CustomizeProc); }, 0, PermissionChoice::Deny, 0},
        {"double-click",
         [&] {
             // A double-click comes as press, release, double-click, release.
             QTreeWidgetItem* item = processes().topLevelItem(rowOfPath());
             const QPoint at = processes().visualItemRect(item).center();
             const QPoint global = processes().viewport()->mapToGlobal(at);
             // The second value is the state of the buttons after the event, so a release reports
             // none held while the event itself still names the left button.
             for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton},
                                                 std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton},
                                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
                 QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
                 QApplication::sendEvent(processes().viewport(), &event);
             }
         },
         1, PermissionChoice::Allow, 1},
        {"Enter", [&] { press(&processes(), Qt::Key_Return); }, 13, PermissionChoice::Deny, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        processes().selectRow(rowOfPath());
        // Read before the editor opens, since its OK changes the count.
        const int rulesBefore = processes().topLevelItem(rowOfPath())->text(3).toInt();
        QString appText, imagePath;
        // A failed ASSERT in here leaves only this action. The watch then cancels the dialog, so
        // the opening call still returns and the checks after it report the failure.
        ModalWatch watch([&](QDialog& dialog) {
            auto* editor = qobject_cast<CHVPIResourcesDlg*>(&dialog);
            ASSERT_NE(editor, nullptr);
            // The order matters: the first field is taken as the application's text and the second
            // as the image path.
            const auto lines = editor->findChildren<QLineEdit*>();
            ASSERT_EQ(lines.size(), 2);
            appText = lines[0]->text();
            imagePath = lines[1]->text();
            QTableWidget* list = editor->list();
            list->setCurrentCell(rowOfCategory(list, c.category), CHVPIResourcesDlg::columnOf(c.choice));
            press(list, Qt::Key_Space);
            editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        // Returns only when the dialog has closed, so the captured texts and the list of seen
        // dialogs are complete below.
        c.open();
        ASSERT_EQ(watch.seen(), std::vector<QString>{"hv::CHVPIResourcesDlg"});
        EXPECT_EQ(appText, "editor.exe") << "no description, no version: the file name";
        EXPECT_EQ(imagePath.toStdString(), m_path);
        EXPECT_EQ(stored(c.category), c.value);
        const std::string values = driverValues();
        // Each value takes two hex digits, so 40 characters cover 20 categories. Category 13, for
        // example, is read at offset 26. The length check also catches a missing entry, for which
        // the text is empty.
        ASSERT_EQ(values.size(), 40u);
        EXPECT_EQ(std::stoi(values.substr(2 * c.category, 2), nullptr, 16), c.value);
        // The list shows the answer counted.
        EXPECT_EQ(processes().topLevelItem(rowOfPath())->text(3).toInt(), rulesBefore + 1);
    }
    // No case answers category 14 itself; its 0 comes from denying category 13 in the last one.
    EXPECT_EQ(stored(14), 0) << "the window messages move together";
}

TEST_F(HVPIResourcesDlgFromTheProcessList, CancelLeavesTheEntryAsItWas) {
    start();
    ASSERT_EQ(m_app->windowCommands()->AddProcessEntry(m_path), ListChange::Done);
    useDesktopDialogs();
    processes().selectRow(rowOfPath());
    const std::string before = driverValues();
    ModalWatch watch([&](QDialog& dialog) {
        auto* editor = qobject_cast<CHVPIResourcesDlg*>(&dialog);
        ASSERT_NE(editor, nullptr);
        editor->list()->setCurrentCell(0, CHVPIResourcesDlg::columnOf(PermissionChoice::Deny));
        // A changed answer is pending when Cancel is clicked, so the test shows that it is
        // discarded and not merely that nothing was edited.
        press(editor->list(), Qt::Key_Space);
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    window()->runCommand(cmd::CustomizeProc);
    ASSERT_EQ(watch.seen().size(), 1u);
    EXPECT_EQ(stored(0), kPermAsk);
    // Comparing the whole text also covers the categories that were not touched.
    EXPECT_EQ(driverValues(), before);
}

} // namespace
} // namespace hv
