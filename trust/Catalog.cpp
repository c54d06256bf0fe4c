/*
 * Decides whether a signed catalog in a folder vouches for a file that may have no signature of
 * its own. verifiedByCatalog walks the catalogs and stops at the first that passes; for each, the
 * SignedData is opened, its content parsed into a CatalogList, and the file hashed with the
 * algorithm that list names before the members are searched. The list therefore has to be parsed
 * before the file can be hashed. No state is kept between calls, so each call lists the folder and
 * reads the catalogs again.
 */
#include "trust/Catalog.h"

#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "trust/Authenticode.h"
#include "trust/Der.h"
#include "trust/PeImage.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

namespace hv {

namespace {

// The largest catalog read; real ones are a few megabytes.
constexpr uint64_t kMaxCatalogSize = 64ULL << 20;

// Each hash byte becomes four tag bytes, high digit first and each digit followed by a zero byte:
// 0x3F gives 33 00 46 00. A 20-byte hash thus gives an 80-byte tag.
std::vector<uint8_t> utf16HexTag(std::span<const uint8_t> hash) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<uint8_t> tag;
    for (const uint8_t byte : hash) {
        for (const char c : {digits[byte >> 4], digits[byte & 0xF]}) {
            tag.push_back(static_cast<uint8_t>(c));
            tag.push_back(0);
        }
    }
    return tag;
}

// A list may name a catalog member format instead of a hash algorithm, so the two known formats
// are mapped to their hash. Any other id passes through unchanged, including the empty one, which
// parseCatalogList then refuses.
std::string memberDigestOid(const std::string& subjectAlgorithm) {
    if (subjectAlgorithm == kCatalogMemberSha1Oid)
        return kSha1Oid;
    if (subjectAlgorithm == kCatalogMemberSha256Oid)
        return kSha256Oid;
    return subjectAlgorithm;
}

bool isTime(const DerElement& element) {
    return element.tagClass == V_ASN1_UNIVERSAL &&
           (element.tag == V_ASN1_UTCTIME || element.tag == V_ASN1_GENERALIZEDTIME);
}

bool isUniversal(const std::optional<DerElement>& element, int tag) {
    return element && element->tagClass == V_ASN1_UNIVERSAL && element->tag == tag;
}

// Reads the next element when it is a universal one with this tag; leaves `in` alone otherwise.
std::optional<DerElement> readOptional(std::span<const uint8_t>& in, int tag) {
    // Reading from a copy is what keeps the caller's position when an optional field is absent, so
    // the same element can be tried as the next field.
    std::span<const uint8_t> rest = in;
    auto element = readDerElement(rest);
    if (!isUniversal(element, tag))
        return std::nullopt;
    in = rest;
    return element;
}

// Stops quietly at the first element that is not a SEQUENCE, keeping the tags read so far. A
// member that does not begin with an OCTET STRING is skipped; duplicates are kept.
std::vector<std::vector<uint8_t>> memberTags(std::span<const uint8_t> subjects) {
    std::vector<std::vector<uint8_t>> tags;
    while (auto subject = readDerElement(subjects, V_ASN1_SEQUENCE)) {
        std::span<const uint8_t> fields = subject->contents;
        if (const auto identifier = readDerElement(fields, V_ASN1_OCTET_STRING))
            tags.emplace_back(identifier->contents.begin(), identifier->contents.end());
    }
    return tags;
}

std::optional<std::vector<uint8_t>> plainDigest(std::span<const uint8_t> data, const std::string& digestOid) {
    // The final 1 makes OpenSSL accept only dotted numeric ids, not algorithm names.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(digestOid.c_str(), 1),
                                                                     ASN1_OBJECT_free);
    const EVP_MD* algorithm = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    if (!algorithm)
        return std::nullopt;
    // Sized for the longest digest OpenSSL has, then cut to the length actually written; an uncut
    // buffer would never equal a member tag.
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, algorithm, nullptr) != 1)
        return std::nullopt;
    digest.resize(length);
    return digest;
}

// Subfolders are collected only when the caller passes a vector, which limits the depth of the
// search. A folder that cannot be opened yields an empty list, and a directory named like a
// catalog is not taken for a file.
std::vector<std::string> catFilesIn(const std::filesystem::path& folder,
                                    std::vector<std::filesystem::path>* subfolders) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_directory(error)) {
            if (subfolders)
                subfolders->push_back(entry.path());
            continue;
        }
        if (equalsIgnoreCase(entry.path().extension().string(), ".cat") && entry.is_regular_file(error))
            files.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting makes the order in which catalogs are
    // tried repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// The list a catalog signs. Catalogs carry it as the content itself, so the signed octets are its
// fields; a catalog signed as an OCTET STRING carries the list's whole encoding instead.
std::optional<CatalogList> signedList(const SignedContent& opened) {
    std::span<const uint8_t> in(opened.content);
    // The wrapper is accepted only when it spans the whole content. Bare fields may also begin
    // with a SEQUENCE, the subject usage, but more fields follow it, so `in` is not empty and the
    // content is parsed as it stands.
    if (const auto whole = readDerElement(in, V_ASN1_SEQUENCE); whole && in.empty()) {
        if (auto list = parseCatalogList(whole->contents))
            return list;
    }
    return parseCatalogList(opened.content);
}

bool catalogVouchesFor(const std::string& catalogPath, std::span<const uint8_t> file,
                       const TrustStore& roots) {
    const auto catalog = readWholeFile(catalogPath, kMaxCatalogSize);
    if (!catalog)
        return false;
    const auto opened = openSignedData(*catalog, roots);
    if (!opened || opened->contentType != kCertificateTrustListOid)
        return false;
    const auto list = signedList(*opened);
    if (!list)
        return false;
    const auto hash = catalogHash(file, list->digestOid);
    // The signature was already evaluated by openSignedData, which returns a message even when it
    // does not verify; the status must therefore be tested here or a mere listing would count.
    return hash && list->contains(*hash) && opened->status.verified;
}

} // namespace

bool CatalogList::contains(std::span<const uint8_t> hash) const {
    // Without this test an empty hash would equal a member with an empty tag.
    if (hash.empty())
        return false;
    const std::vector<uint8_t> hexTag = utf16HexTag(hash);
    // Accepts the hexadecimal tag with a UTF-16 terminator as well, two more zero bytes at the
    // end.
    std::vector<uint8_t> terminatedTag = hexTag;
    terminatedTag.insert(terminatedTag.end(), {0, 0});
    return std::any_of(members.begin(), members.end(), [&](const std::vector<uint8_t>& member) {
        return std::equal(member.begin(), member.end(), hash.begin(), hash.end()) || member == hexTag ||
               member == terminatedTag;
    });
}

// The fields are positional, so the order of these reads must follow the encoding. Optional fields
// are stepped over when present; a missing usage, first time or algorithm fails the parse.
std::optional<CatalogList> parseCatalogList(std::span<const uint8_t> in) {
    readOptional(in, V_ASN1_INTEGER);         // version
    if (!readDerElement(in, V_ASN1_SEQUENCE)) // subject usage
        return std::nullopt;
    readOptional(in, V_ASN1_OCTET_STRING); // list identifier
    readOptional(in, V_ASN1_INTEGER);      // sequence number
    const auto thisUpdate = readDerElement(in);
    if (!thisUpdate || !isTime(*thisUpdate))
        return std::nullopt;
    // The second time is optional and may have either time type, so it is tried on a copy and
    // consumed only if it is one.
    std::span<const uint8_t> rest = in;
    if (const auto nextUpdate = readDerElement(rest); nextUpdate && isTime(*nextUpdate))
        in = rest;
    const auto algorithm = readDerElement(in, V_ASN1_SEQUENCE);
    if (!algorithm)
        return std::nullopt;
    std::span<const uint8_t> algorithmFields = algorithm->contents;
    const auto oid = readDerElement(algorithmFields, V_ASN1_OBJECT);
    if (!oid)
        return std::nullopt;
    CatalogList list;
    list.digestOid = memberDigestOid(derObjectId(*oid));
    if (list.digestOid.empty())
        return std::nullopt;
    // A list without subjects still parses; it has no members and so contains no hash.
    if (const auto subjects = readOptional(in, V_ASN1_SEQUENCE))
        list.members = memberTags(subjects->contents);
    return list;
}

// readPeLayout decides which hash applies: a file for which it gives no layout, such as a script
// or an image with malformed headers, is hashed over all its bytes.
std::optional<std::vector<uint8_t>> catalogHash(std::span<const uint8_t> file, const std::string& digestOid) {
    if (readPeLayout(file))
        return authenticodeDigest(file, digestOid);
    return plainDigest(file, digestOid);
}

std::vector<std::string> catalogFiles(const std::string& folder) {
    const std::filesystem::path root = toHostPath(folder);
    std::vector<std::filesystem::path> subfolders;
    std::vector<std::string> files = catFilesIn(root, &subfolders);
    std::sort(subfolders.begin(), subfolders.end());
    // Passing nullptr ends the descent after one level. The root's own catalogs stay ahead of
    // those from subfolders.
    for (const auto& subfolder : subfolders) {
        const std::vector<std::string> more = catFilesIn(subfolder, nullptr);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

bool verifiedByCatalog(std::span<const uint8_t> file, const std::string& folder, const TrustStore& roots) {
    for (const std::string& catalog : catalogFiles(folder)) {
        if (catalogVouchesFor(catalog, file, roots))
            return true;
    }
    return false;
}

} // namespace hv
