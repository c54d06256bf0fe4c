#pragma once

// Verification of signed objects: the PKCS#7 SignedData embedded in a PE file's certificate table
// (Authenticode) and the one a signature catalog consists of.
//
// A signature is verified when all of these hold: its signer's certificate is in the message, the
// signature over the signed attributes verifies and their message digest matches the signed content,
// the signer's certificate chains to a root of the trust store with every certificate of the chain
// valid now, and, for a PE file, the content is an SpcIndirectDataContent whose digest equals the
// image's Authenticode digest (computed with the algorithm it names). Revocation is not checked: the
// simulated machine has no revocation lists, as an offline Windows machine would not.

#include "trust/TrustStore.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

inline constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

struct SignatureStatus {
    bool signerFound = false; // the signer's certificate was found; signerName is valid
    bool verified = false;
    std::string signerName; // the certificate's subject simple name
};

// A SignedData message opened, with the bytes its signature covers.
struct SignedContent {
    SignatureStatus status;       // verified: signature and chain (the content itself is not judged)
    std::string contentType;      // dotted object id of the signed content
    std::vector<uint8_t> content; // the content octets the message digest is taken over
};

// Opens a DER-encoded PKCS#7 SignedData (ContentInfo). Nothing when it does not parse as one.
std::optional<SignedContent> openSignedData(std::span<const uint8_t> der, const TrustStore& roots);

// The embedded signature of a PE image. An image that is not a PE file or carries no readable
// SignedData has no signer.
SignatureStatus verifyAuthenticode(std::span<const uint8_t> image, const TrustStore& roots);

// The Authenticode digest of a PE image with a digest algorithm named by object id ("2.16.840.1.101.3.4.2.1"
// is SHA-256); nothing when the image is not a PE file or the algorithm is unknown.
std::optional<std::vector<uint8_t>> authenticodeDigest(std::span<const uint8_t> image,
                                                       const std::string& digestOid);

// The digest in an SpcIndirectDataContent (given as its content octets) and its algorithm's object id.
struct IndirectDigest {
    std::string digestOid;
    std::vector<uint8_t> digest;
};
[[nodiscard]] std::optional<IndirectDigest> parseIndirectData(std::span<const uint8_t> contentOctets);

// The signer's certificate of a PE image as the certificate display shows it, whether or not the
// signature verifies: names in RFC 2253 form, times as OpenSSL prints them ("Jan  2 03:04:05 2026 GMT"),
// the serial number and the thumbprints as upper-case hexadecimal byte pairs separated by blanks.
struct CertificateDetails {
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validTo;
    std::string serialNumber;
    std::string sha1Thumbprint;
    std::string sha256Thumbprint;
};

// Nothing when the image is not a PE file or carries no SignedData with a signer's certificate.
[[nodiscard]] std::optional<CertificateDetails> signerCertificate(std::span<const uint8_t> image);

} // namespace hv
