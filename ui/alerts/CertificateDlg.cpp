/*
 * Finds the signer's certificate of a program file and shows its fields in a modal dialog. The
 * path is mapped to a host path, the file is read whole up to a limit, and the certificate is
 * taken from the bytes. A failure at one of these steps gives the same empty result, so the caller
 * learns only that there is nothing to show.
 */
#include "ui/alerts/CertificateDlg.h"

#include "platform/Files.h"
#include "ui/alerts/AlertWindow.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace hv {

namespace {

// A signed program is rarely larger; a bigger file is not read into memory for a display.
constexpr uint64_t kCertificateReadLimit = 64ULL << 20;

// Mouse selection lets the user copy a serial number or thumbprint. The minimum width keeps the
// wrapping values from being squeezed into a narrow column.
QLabel* valueLabel(const std::string& text, QWidget* parent) {
    auto* label = wrappedLabel(fromStd(text), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(470);
    return label;
}

} // namespace

CertificateDlg::CertificateDlg(const CertificateDetails& details, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Certificate"));
    setObjectName(QStringLiteral("certificate"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(boldLabel(QStringLiteral("Signer's certificate"), this));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addRow(QStringLiteral("Issued to:"), valueLabel(details.subject, this));
    form->addRow(QStringLiteral("Issued by:"), valueLabel(details.issuer, this));
    form->addRow(QStringLiteral("Valid from:"), valueLabel(details.validFrom, this));
    form->addRow(QStringLiteral("Valid to:"), valueLabel(details.validTo, this));
    form->addRow(QStringLiteral("Serial number:"), valueLabel(details.serialNumber, this));
    form->addRow(QStringLiteral("SHA-1 thumbprint:"), valueLabel(details.sha1Thumbprint, this));
    form->addRow(QStringLiteral("SHA-256 thumbprint:"), valueLabel(details.sha256Thumbprint, this));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::optional<CertificateDetails> certificateOf(const std::string& path) {
    // An empty host path ends the lookup before a file is opened.
    const std::string host = toHostPath(path);
    if (host.empty())
        return std::nullopt;
    // The limit is 67108864 bytes (64 MiB). A read that gives nothing is reported just like a
    // program without a certificate.
    const auto image = readWholeFile(host, kCertificateReadLimit);
    if (!image)
        return std::nullopt;
    return signerCertificate(*image);
}

bool showCertificate(const std::string& path, QWidget* parent) {
    const auto details = certificateOf(path);
    if (!details)
        return false;
    CertificateDlg dialog(*details, parent);
    // Set before exec() shows the dialog, because changing window flags hides a visible widget.
    // The windows that open it are topmost themselves and could otherwise cover it.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.exec();
    return true;
}

} // namespace hv
