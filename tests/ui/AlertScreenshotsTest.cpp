// Pictures of every alert window and full window, for people to look at. They are taken only when
// HALVANE_SCREENSHOTS names a folder (scripts/alert-screenshots sets it, once at 100 % and once at
// 200 % scale); otherwise the test is skipped.

#include "AlertWindowsFixture.h"
#include "ui/alerts/CertificateDlg.h"
#include "ui/widgets/CoolButton.h"
#include "ui/alerts/HVAppDetectionDlg.h"
#include "ui/alerts/HVPIResourcesDlg.h"
#include "ui/alerts/MailMonitorDlg.h"
#include "ui/alerts/PerfMonitorDlg.h"
#include "ui/alerts/ProcessMonitorDlg.h"

#include <QDir>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <gtest/gtest.h>

namespace hv {
namespace {

// Drives the alert model into one state after another, shows the window that results and writes a
// grab of it to the chosen folder as a PNG. The first test raises the small alert windows and the
// notices through the model and gets rid of each before raising the next; the second does the same
// for the full windows and then shows a few dialogs and links built directly. The only checks are
// that a window exists and that its picture was written; how it looks is left to the viewer. The
// helpers rely on their order: grab, then answer or close, then run the deferred deletion.
constexpr char kVerified[] = "Norvelle Software Ltd.";
constexpr char kUnsigned[] = " (no signature)";

class AlertScreenshots : public test::AlertWindowMachine {
protected:
    // An empty variable counts as unset. A skip raised here keeps the test body from running, so
    // m_folder is valid in every body that runs. mkpath also succeeds for a folder that already
    // exists, so several runs can share one.
    void SetUp() override {
        const char* folder = std::getenv("HALVANE_SCREENSHOTS");
        if (!folder || !*folder)
            GTEST_SKIP() << "HALVANE_SCREENSHOTS is not set";
        m_folder = QString::fromLocal8Bit(folder);
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    // An ASSERT in a helper returns from the helper only. After a null window the failure is
    // recorded and the calling test goes on with its next picture.
    void save(QWidget* window, const char* name) {
        ASSERT_NE(window, nullptr) << name;
        window->show();
        // Handles the pending show and layout events first, so that the grab has the final
        // geometry.
        QApplication::processEvents();
        const QPixmap picture = window->grab();
        const int scale = qRound(picture.devicePixelRatio());
        const QString file =
            QStringLiteral("%1/%2@%3x.png").arg(m_folder, QString::fromUtf8(name)).arg(scale);
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
    }
    // The answer goes through the model and not through a button, which frees this kind of alert
    // for the next one; settle then deletes the answered window.
    void saveAlert(AlertKind kind, const char* name) {
        save(window(kind), name);
        m_center->answer(kind, AlertAnswer::Block);
        settle();
    }
    // Takes the last window of the type. The assert guards back() against an empty list, and
    // closing everything afterwards leaves the next call with only the window opened for it.
    template <typename Window> void saveFull(const char* name) {
        const auto open = m_qt->fullWindowsOf<Window>();
        ASSERT_FALSE(open.empty()) << name;
        save(open.back(), name);
        m_qt->closeAll();
        settle();
    }

    QString m_folder;
};

TEST_F(AlertScreenshots, AlertWindows) {
    const std::string browser = putStableFile("Program Files/Browser/browser.exe");
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(browser, 4120), kUnsigned));
    saveAlert(AlertKind::Application, "application-outbound");
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(browser, 4121, 1, true), kVerified));
    // The box can be ticked here because kVerified carries no suffix; for a publisher such as
    // kUnsigned it is disabled.
    question(AlertKind::Application)->trustBox()->setChecked(true);
    saveAlert(AlertKind::Application, "application-inbound-verified");
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(parentPacket(m_app, browser, 4122),
                                                                "Norvelle Software Ltd. (not verified)"));
    saveAlert(AlertKind::Application, "application-parent");
    m_center->EnqueueAlert(AlertQueue::Application, networkItem(packet(browser, 4123), kUnsigned, true));
    saveAlert(AlertKind::Application, "application-repeat");
    m_center->queueProcessAlert(AlertQueue::Application, processItem(operation(4, 4124, m_app), kUnsigned));
    m_center->Tick(AlertKind::Application);
    saveAlert(AlertKind::Application, "process-operation");
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(5, browser, m_other, 4125),
                                                                      kUnsigned, kLayoutProcessStartAlert));
    saveAlert(AlertKind::ProcessStart, "process-start");
    m_center->queueProcessAlert(AlertQueue::ProcessStart, processItem(processStart(5, browser, m_other, 4126),
                                                                      kUnsigned, kLayoutProcessStartRepeat));
    saveAlert(AlertKind::ProcessStart, "process-start-repeat");
    PerfAlertFields perf;
    perf.title = "app.exe (PID 4127)";
    perf.publisher = kVerified;
    perf.message = "thread count above normal";
    perf.pid = 4127;
    m_center->showPerfAlert(perf);
    saveAlert(AlertKind::Performance, "performance");
    m_center->showMailAlert("The message was sent to 48 recipients; 6 is normal for this account.");
    saveAlert(AlertKind::Mail, "mail");
    // A notice asks no question, so it is closed with noticeClicked instead of through saveAlert.
    // It has to go before the mail notice is shown, since both are looked up as AlertKind::Notice.
    m_center->showBlockedTrafficNotice(packet(browser, 4128, 1, true));
    save(window(AlertKind::Notice), "notice");
    m_center->noticeClicked();
    settle();
    m_center->showBlockedMailNotice();
    save(window(AlertKind::Notice), "notice-mail");
    m_center->noticeClicked();
    settle();
}

TEST_F(AlertScreenshots, FullWindows) {
    // With mode 0 a raised network alert opens the access window directly instead of showing a
    // small alert.
    m_settings.m_quarantineMode = 0;
    m_center->RaiseNetworkAlert(packet(m_app, 4130));
    saveFull<CHVAppDetectionDlg>("access");
    m_center->RaiseNetworkAlert(parentPacket(m_app, m_other, 4131));
    saveFull<CHVAppDetectionDlg>("access-parent");
    m_center->showProcessDetails(details(operation(4, 4132, m_app)));
    saveFull<CProcessMonitorDlg>("process-details");
    m_center->showProcessDetails(details(processStart(5, m_other, m_app, 4133)));
    saveFull<CProcessMonitorDlg>("process-start-details");
    // The process must be known to the device first: showPerfDetails opens nothing for a PID it
    // cannot find, and saveFull would then fail.
    m_device.process(4134, m_app);
    PerfAlertFields perf;
    perf.message = "CPU usage over the last 5 minutes: 87 % (normal: 12 %).";
    perf.pid = 4134;
    m_qt->showPerfDetails(perf);
    saveFull<CPerfMonitorDlg>("perf-details");
    m_qt->showMailDetails("The message was sent to 48 recipients; 6 is normal for this account.");
    saveFull<CMailMonitorDlg>("mail-details");

    PermissionValues values;
    // 0xFF is shown as Ask, 1 as Allow and 0 as Deny, so categories 0 and 3 stand out from the
    // rest.
    values.fill(0xFF);
    values[0] = 1;
    values[3] = 0;
    CHVPIResourcesDlg editor(values, "app.exe, 2.4.1", m_app);
    save(&editor, "permission-editor");
    // The keyboard's cursor on an answer cell.
    editor.activateWindow();
    editor.list()->setFocus();
    editor.list()->setCurrentCell(2, CHVPIResourcesDlg::columnOf(PermissionChoice::Deny));
    save(&editor, "permission-editor-keyboard");
    // The editor lives on the stack until the test ends, so it is hidden to keep it from staying
    // on screen behind the later pictures.
    editor.hide();
    CertificateDetails certificate{
        .subject = "CN=Norvelle Software Ltd.,O=Norvelle Software Ltd.,L=Leeds,C=GB",
        .issuer = "CN=Example Code Signing CA 2,O=Example Trust Services,C=US",
        .validFrom = "Mar  1 00:00:00 2026 GMT",
        .validTo = "Feb 28 23:59:59 2029 GMT",
        .serialNumber = "0A 3F 91 7C 22 5E 10 B4",
        .sha1Thumbprint = "3B 1E 7A 90 C4 55 21 0F 9D 88 6B A2 47 E1 3C 5D 0E 7F 92 11",
        .sha256Thumbprint = "A1 7C 30 9E 4B 2D 11 F0 66 C8 D2 0B 93 5E 7A 41 0C 8B E2 19 55 3F 70 AD 16 C4 "
                            "29 8E B7 03 61 FA",
    };
    CertificateDlg dialog(certificate);
    save(&dialog, "certificate");
    dialog.hide();

    // The buttons and the layout are allocated with new but belong to this widget, which deletes
    // them when the test ends.
    QWidget links;
    links.setAutoFillBackground(true);
    links.setPalette(QPalette(Qt::white));
    auto* column = new QVBoxLayout(&links);
    column->addWidget(new CCoolButton(QStringLiteral("Details/Options (normal)"), &links));
    auto* visited = new CCoolButton(QStringLiteral("Web Search (visited)"), &links);
    // A click is what turns a link to its visited colour, so the picture needs a real one.
    visited->click();
    column->addWidget(visited);
    auto* disabled = new CCoolButton(QStringLiteral("View certificate (disabled)"), &links);
    disabled->setEnabled(false);
    column->addWidget(disabled);
    save(&links, "links");
    links.hide();
}

} // namespace
} // namespace hv
