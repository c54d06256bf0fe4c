// Files vouched for by a signature catalog instead of a signature of their own.

#include "trust/Catalog.h"

#include "platform/Environment.h"
#include "trust/Authenticode.h"
#include "trust/Der.h"
#include "trust/Publishers.h"
#include "trust/TrustFixture.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace hv::test {
namespace {

// Spells the hash in upper-case hexadecimal as little-endian UTF-16 without a terminator. The byte
// 0xA5 becomes 'A', 0, '5', 0, so a 20-byte hash gives an 80-byte tag.
std::vector<uint8_t> utf16Hex(std::span<const uint8_t> hash) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<uint8_t> tag;
    for (const uint8_t byte : hash)
        for (const char c : {digits[byte >> 4], digits[byte & 0xF]})
            tag.insert(tag.end(), {static_cast<uint8_t>(c), 0});
    return tag;
}

// Adds to the trust fixture the two steps these tests share: taking a program's digest and writing
// a signed catalog that lists it. A program must have its final content before its digest goes
// into a catalog.
class CatalogTrust : public TrustFixture {
public:
    // Uses EXPECT because ASSERT cannot return from a function with a result. A failure is
    // recorded and an empty digest handed back.
    std::vector<uint8_t> digestOf(const std::string& windowsPath, const char* oid) {
        const auto digest = authenticodeDigest(readBytes(hostPath(windowsPath)), oid);
        EXPECT_TRUE(digest);
        return digest.value_or(std::vector<uint8_t>());
    }

    // Writes a catalog listing the tags, signed by `publisher`, at a path under the catalog folder.
    void writeCatalog(const std::string& relative, const std::string& memberOid,
                      const std::vector<std::vector<uint8_t>>& tags, const Publisher& publisher) {
        // The unsigned list is written to the work folder first, since signing takes a file as its
        // input. It stays outside the catalog folder, so it is not picked up as a catalog.
        const std::string list = m_work.file("list.der");
        ASSERT_TRUE(writeBytes(list, buildCatalogList(memberOid, tags)));
        const std::string out = catalogFolder() + "/" + relative;
        // Creates everything before the last slash: the catalog folder itself for "new.cat", a
        // subfolder of it for a name such as "{...}/nt5.cat".
        ASSERT_TRUE(ensureDirectory(out.substr(0, out.rfind('/'))));
        std::string log;
        ASSERT_TRUE(kit().signCatalog(list, out, publisher, &log)) << log;
    }
};

// Each case writes a program with the given company name, lets its callback fill the catalog
// folder, and compares the verdict. The refused cases differ from an accepted one in a single
// respect, such as the company, the switch, the listed digest or the signer.
TEST_F(CatalogTrust, MicrosoftFilesListedInAVerifiedCatalog) {
    HV_NEED_SIGNING_KIT();
    struct Case {
        const char* what;
        const char* company;
        std::function<void(CatalogTrust&, const std::string& path)> catalog;
        bool catalogsEnabled;
        uint32_t result;
    };
    // Shared by several cases. The unrelated tag of twenty ones comes first, so the lookup has to
    // go beyond the first member to find the program.
    const auto sha1Hex = [](CatalogTrust& t, const std::string& path) {
        t.writeCatalog("{F750E6C3-38EE-11D1-85E5-00C04FC295EE}/nt5.cat", kCatalogMemberSha1Oid,
                       {std::vector<uint8_t>(20, 1), utf16Hex(t.digestOf(path, kSha1Oid))},
                       t.kit().trusted());
    };
    const Case cases[] = {
        {"SHA-1 member tagged in hexadecimal, catalog in a subfolder", "Microsoft Corporation", sha1Hex, true,
         kPublisherVerified},
        {"SHA-256 member tagged with the raw hash", "Microsoft Windows Component Publisher",
         [](CatalogTrust& t, const std::string& path) {
             t.writeCatalog("new.cat", kCatalogMemberSha256Oid, {t.digestOf(path, kSha256Oid)},
                            t.kit().trusted());
         },
         true, kPublisherVerified},
        {"a damaged catalog before the good one", "Microsoft Corporation",
         [&](CatalogTrust& t, const std::string& path) {
             // A sequence header that announces two length bytes but ends after one, so it cannot
             // be parsed. It must not keep the good catalog written next from being used.
             ASSERT_TRUE(
                 writeBytes(t.catalogFolder() + "/a-damaged.cat", std::vector<uint8_t>{0x30, 0x82, 0xFF}));
             sha1Hex(t, path);
         },
         true, kPublisherVerified},
        {"company not naming Microsoft", "Contoso Ltd", sha1Hex, true, kPublisherNoSignature},
        {"company naming MICROSOFT in another case", "MICROSOFT CORP", sha1Hex, true, kPublisherNoSignature},
        {"catalogs switched off", "Microsoft Corporation", sha1Hex, false, kPublisherNoSignature},
        {"not listed", "Microsoft Corporation",
         [](CatalogTrust& t, const std::string&) {
             // Properly signed by the trusted publisher, so the refusal can only come from the
             // missing digest.
             t.writeCatalog("other.cat", kCatalogMemberSha1Oid, {std::vector<uint8_t>(20, 7)},
                            t.kit().trusted());
         },
         true, kPublisherNoSignature},
        {"catalog signed under a root that is not trusted", "Microsoft Corporation",
         [](CatalogTrust& t, const std::string& path) {
             // Lists the right digest, so the refusal can only come from the signer's root.
             t.writeCatalog("rogue.cat", kCatalogMemberSha1Oid, {utf16Hex(t.digestOf(path, kSha1Oid))},
                            t.kit().rogue());
         },
         true, kPublisherNoSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, and a catalog left by an earlier case could vouch for the
        // next program. The subfolder goes as a whole, then whatever catalogs remain.
        std::filesystem::remove_all(catalogFolder() + "/{F750E6C3-38EE-11D1-85E5-00C04FC295EE}");
        for (const std::string& file : catalogFiles(catalogFolder()))
            std::filesystem::remove(file);
        // Written before the callback runs, because the callback takes the digest of this file.
        const std::string path = writeProgram("system.exe", c.company);
        c.catalog(*this, path);
        // A new verifier for each case takes that case's switch and carries nothing over from the
        // one before.
        PublisherVerifier verifier(TrustConfig{kRootsFolder, kCatalogFolder, c.catalogsEnabled});
        std::string publisher;
        EXPECT_EQ(verifier.IsVerifiedPublisher(path, publisher), c.result);
        // The company name is expected even when the file is refused.
        EXPECT_EQ(publisher, c.company);
    }
}

TEST_F(CatalogTrust, FileChangedAfterListingIsNotVouchedFor) {
    HV_NEED_SIGNING_KIT();
    const std::string path = writeProgram("system.exe", "Microsoft Corporation");
    writeCatalog("nt5.cat", kCatalogMemberSha1Oid, {utf16Hex(digestOf(path, kSha1Oid))}, kit().trusted());
    // The same verifier answers before and after the change, so a verdict remembered from the
    // first call must not be given for the new content.
    PublisherVerifier verifier;
    std::string publisher;
    ASSERT_EQ(verifier.IsVerifiedPublisher(path, publisher), kPublisherVerified);

    std::vector<uint8_t> image = readBytes(hostPath(path));
    // The first byte after the headers is covered by the digest. Inverting its bits is certain to
    // change it, while the headers stay readable.
    image[pe::kHeadersSize] ^= 0xFF;
    ASSERT_TRUE(writeBytes(hostPath(path), image));
    EXPECT_EQ(verifier.IsVerifiedPublisher(path, publisher), kPublisherNoSignature);
    EXPECT_EQ(publisher, "Microsoft Corporation");
}

// Files that are not PE images are listed under the digest of their whole content.
TEST_F(CatalogTrust, NonPeFilesAreListedByTheirWholeContent) {
    HV_NEED_SIGNING_KIT();
    // Four bytes without an MZ header, so no PE digest can apply.
    const std::vector<uint8_t> script{'e', 'c', 'h', 'o'};
    const auto hash = catalogHash(script, kSha256Oid);
    ASSERT_TRUE(hash);
    writeCatalog("scripts.cat", kCatalogMemberSha256Oid, {*hash}, kit().trusted());
    // The same list is built again without a signature, to check the parser on its own before the
    // signed catalog is used.
    const std::vector<uint8_t> der = buildCatalogList(kCatalogMemberSha256Oid, {*hash});
    std::span<const uint8_t> in(der);
    const auto sequence = readDerElement(in);
    ASSERT_TRUE(sequence);
    // The parser takes what is inside the outer sequence, so the element's header is read off
    // first.
    const auto list = parseCatalogList(sequence->contents);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->digestOid, kSha256Oid);
    EXPECT_TRUE(list->contains(*hash));
    // Zeros of the same length, so the list must tell hashes apart by content and not by size.
    EXPECT_FALSE(list->contains(std::vector<uint8_t>(hash->size(), 0)));
    EXPECT_TRUE(verifiedByCatalog(script, catalogFolder(), TrustStore::fromFile(kit().trustedRoot())));
    // Only the root store differs from the line above, so the listing alone is not enough.
    EXPECT_FALSE(verifiedByCatalog(script, catalogFolder(), TrustStore::fromFile(kit().rogueRoot())));
}

} // namespace
} // namespace hv::test
