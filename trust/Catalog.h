#pragma once

// Signature catalogs: signed lists of file hashes that vouch for files without an embedded signature.
//
// A catalog file is a PKCS#7 SignedData whose content is a certificate trust list (object id
// 1.3.6.1.4.1.311.10.1). Each member of the list is tagged with its file's hash, either as the raw
// hash bytes or, as Windows writes them, as the hash in upper-case hexadecimal in UTF-16LE. The list's
// subject algorithm names the hash: SHA-1 for classic catalogs, SHA-256 for the newer kind. A PE file's
// hash is its Authenticode digest; any other file's is the digest of its whole content.

#include "trust/TrustStore.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

inline constexpr char kCertificateTrustListOid[] = "1.3.6.1.4.1.311.10.1";
inline constexpr char kCatalogMemberSha1Oid[] = "1.3.6.1.4.1.311.12.1.2";
inline constexpr char kCatalogMemberSha256Oid[] = "1.3.6.1.4.1.311.12.1.3";
inline constexpr char kSha1Oid[] = "1.3.14.3.2.26";
inline constexpr char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";

struct CatalogList {
    std::string digestOid;                     // the hash algorithm the members are tagged with
    std::vector<std::vector<uint8_t>> members; // the member tags as stored
    bool contains(std::span<const uint8_t> hash) const;
};

// The trust list from the content octets of its SEQUENCE; nothing when it does not parse.
[[nodiscard]] std::optional<CatalogList> parseCatalogList(std::span<const uint8_t> contentOctets);

// The hash a catalog lists a file under, for a digest algorithm given by object id.
std::optional<std::vector<uint8_t>> catalogHash(std::span<const uint8_t> file, const std::string& digestOid);

// The catalog files of a catalog folder (a Windows or host path): its *.cat files and those of its
// immediate subfolders, each group in name order. Host paths.
std::vector<std::string> catalogFiles(const std::string& folder);

// True when a catalog in the folder lists the file and that catalog's signature verifies and chains to
// the roots. Every listing catalog is tried, so that a stale or damaged copy does not hide a good one.
bool verifiedByCatalog(std::span<const uint8_t> file, const std::string& folder, const TrustStore& roots);

} // namespace hv
