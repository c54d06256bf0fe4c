#pragma once

// The certificate display of the full windows: the signer's certificate of a program (subject, issuer,
// validity, serial number and the SHA-1 and SHA-256 thumbprints), in a small modal window. A program
// without a readable signature shows nothing (the display's failures are ignored).

#include "trust/Authenticode.h"

#include <QDialog>
#include <optional>
#include <string>

namespace hv {

class CertificateDlg : public QDialog {
    Q_OBJECT
public:
    CertificateDlg(const CertificateDetails& details, QWidget* parent = nullptr);
};

// The signer's certificate of the program at a Windows or host path; nothing when it has none.
std::optional<CertificateDetails> certificateOf(const std::string& path);
// Shows the certificate of the program, modally; false when it has none.
bool showCertificate(const std::string& path, QWidget* parent);

} // namespace hv
