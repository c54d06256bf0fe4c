// The dialogs of the desktop build: Qt's message boxes and file dialogs, a small entry dialog for a
// site, the tip and the About box; the dialogs that edit settings and rules in depth come with the
// dialogs of their own and say so until then.

#include "platform/StringTable.h"
#include "settings/GeneralSettings.h"
#include "ui/alerts/HVPIResourcesDlg.h"
#include "ui/core/Tips.h"
#include "ui/dialogs/TipDlg.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/widgets/PlainText.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <cstdlib>

namespace hv {
namespace {

// Programs on this system seldom end in ".exe": the first filter shows every file.
const char kApplicationFilters[] = "All Files (*);;Applications (*.exe)";

class DesktopDialogs final : public WindowDialogs {
public:
    DesktopDialogs(QWidget* owner, ManagerSettings& settings, Registry& reg)
        : m_owner(owner), m_settings(settings), m_reg(reg) {}

    // The questions and messages name programs, files and sites: their texts are plain text.
    bool ask(const QString& text) override {
        return plainMessageBox(m_owner, QMessageBox::Question, title(), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    void message(const QString& text, Icon icon) override {
        plainMessageBox(m_owner, icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
                        title(), text, QMessageBox::Ok);
    }

    QString openApplication() override {
        return QFileDialog::getOpenFileName(m_owner, "Add application", QString(), kApplicationFilters);
    }

    QString saveReport(const QString& proposed) override {
        return QFileDialog::getSaveFileName(m_owner, "Save Report As", proposed,
                                            "Text report (*.txt);;HTML report (*.html *.htm)");
    }

    bool editSite(const QString& caption, QString& site, QString& mask) override {
        QDialog dialog(m_owner);
        dialog.setWindowTitle(caption);
        auto* siteEdit = new QLineEdit(site, &dialog);
        siteEdit->setPlaceholderText("www.example.com or 192.0.2.10");
        auto* maskEdit = new QLineEdit(mask, &dialog);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* form = new QFormLayout(&dialog);
        form->addRow("URL/IP Address:", siteEdit);
        form->addRow("Net Mask:", maskEdit);
        form->addRow(buttons);
        dialog.setMinimumWidth(360);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        site = siteEdit->text();
        mask = maskEdit->text();
        return true;
    }

    // Files and folders open in the desktop's own viewer, never through a shell.
    void openDocument(const QString& pathOrUrl) override {
        const QUrl url = pathOrUrl.startsWith('/') ? QUrl::fromLocalFile(pathOrUrl) : QUrl(pathOrUrl);
        QDesktopServices::openUrl(url);
    }

    bool settings() override { return notYet("The Settings dialog"); }
    bool customizeZone(int, ZoneSettings&) override { return notYet("The zone customisation dialog"); }
    bool editZoneSites(SiteList&, SiteList&) override { return notYet("The sites dialog"); }
    bool editRules(CHVApp&) override { return notYet("The rule editor"); }
    void advancedSettings() override { notYet("The Advanced Application Settings dialog"); }

    bool editPermissions(PermissionValues& copy, const std::string& appText,
                         const std::string& imagePath) override {
        CHVPIResourcesDlg editor(copy, appText, imagePath, m_owner);
        if (editor.exec() != QDialog::Accepted)
            return false;
        copy = editor.values();
        return true;
    }

    void about() override {
        QMessageBox::about(m_owner, "About Halvane 6.0",
                           "<h3>Halvane 6.0</h3><p>Personal firewall with host intrusion prevention.</p>");
    }

    // Only "Close" stores the box; Escape or the window's close button leave "ShowTip" as it was.
    void tipOfTheDay() override {
        CTipDlg dialog(firstTipId(std::rand() % (kTipRandomMax + 1)), m_settings.m_showTip != 0, m_owner);
        if (dialog.exec() != QDialog::Accepted)
            return;
        m_settings.m_showTip = dialog.showAtStartup() ? 1 : 0;
        m_settings.save(m_reg);
    }

private:
    static QString title() { return QString::fromStdString(loadString(128)); }

    bool notYet(const QString& dialog) {
        message(dialog + " is not available in this version.", Icon::Information);
        return false;
    }

    QWidget* m_owner;
    ManagerSettings& m_settings;
    Registry& m_reg;
};

} // namespace

std::unique_ptr<WindowDialogs> makeDesktopDialogs(QWidget* owner, ManagerSettings& settings, Registry& reg) {
    return std::make_unique<DesktopDialogs>(owner, settings, reg);
}

} // namespace hv
