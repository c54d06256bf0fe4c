// The desktop's own dialogs behind the main window: the tip of the day and the file dialog of "Add
// new application...".

#include "ModalWatch.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "settings/GeneralSettings.h"
#include "settings/ProductKeys.h"
#include "ui/dialogs/TipDlg.h"
#include "ui/dialogs/WindowDialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ModalWatch;

// Opens the desktop's modal dialogs while a ModalWatch is in place, whose callback works on the
// dialog before the opening call returns, and then checks what that call left behind. For the tip
// this is the setting in memory and the value in the registry, which must change together or not
// at all; for the file dialog it is the first filter and the returned path.
TEST(DesktopDialogs, TheTipStoresShowTipOnlyWhenClosedWithClose) {
    test::qtApp();
    auto reg = makeMemoryRegistry();
    ManagerSettings settings;
    settings.m_showTip = 1;
    const std::unique_ptr<WindowDialogs> dialogs = makeDesktopDialogs(nullptr, settings, *reg);
    auto storedShowTip = [&] {
        return readDword(*reg, RegRoot::CurrentUser, kGeneralSettingsKey, "ShowTip");
    };

    struct Case {
        const char* how;
        bool stores;
    };
    // Both cases share one registry, so Escape must come first: it expects no stored value, and
    // Close writes one.
    for (const Case& c : {Case{"Escape", false}, Case{"&Close", true}}) {
        SCOPED_TRACE(c.how);
        ModalWatch watch([&](QDialog& dialog) {
            ASSERT_NE(qobject_cast<CTipDlg*>(&dialog), nullptr);
            // Unticked in both cases, so only the way of closing can make the difference.
            dialog.findChild<QCheckBox*>()->setChecked(false);
            if (c.stores) {
                for (QPushButton* button : dialog.findChildren<QPushButton*>())
                    if (button->text() == c.how)
                        button->click();
            } else {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&dialog, &escape);
            }
            EXPECT_FALSE(dialog.isVisible());
        });
        dialogs->tipOfTheDay();
        ASSERT_EQ(watch.seen().size(), 1u);
        EXPECT_EQ(settings.m_showTip, c.stores ? 0u : 1u);
        EXPECT_EQ(storedShowTip(), c.stores ? std::optional<uint32_t>(0) : std::nullopt);
    }
}

TEST(DesktopDialogs, AddApplicationFirstOffersEveryFile) {
    test::qtApp();
    auto reg = makeMemoryRegistry();
    ManagerSettings settings;
    const std::unique_ptr<WindowDialogs> dialogs = makeDesktopDialogs(nullptr, settings, *reg);
    QString filter;
    ModalWatch watch([&](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        ASSERT_NE(files, nullptr);
        // Read while the dialog still exists; rejecting it then makes openApplication return
        // nothing.
        filter = files->selectedNameFilter();
        dialog.reject();
    });
    EXPECT_TRUE(dialogs->openApplication().isEmpty());
    EXPECT_EQ(filter, "All Files (*)");
}

} // namespace
} // namespace hv
