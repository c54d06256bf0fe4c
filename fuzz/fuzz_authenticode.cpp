// Arbitrary bytes as an executable whose signature is checked: the PE headers, the certificate table
// and its entries, the PKCS#7 message and the signed content, and the same bytes as a catalog list.

#include "trust/Authenticode.h"
#include "trust/Catalog.h"
#include "trust/PeImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const hv::TrustStore roots;
    const std::span<const uint8_t> image(data, size);
    if (const auto layout = hv::readPeLayout(image)) {
        for (const hv::CertificateEntry& entry : hv::readCertificateTable(image, *layout))
            hv::openSignedData(entry.data, roots);
        hv::authenticodeDigest(image, hv::kSha256Oid);
    }
    hv::verifyAuthenticode(image, roots);
    // Only a crash matters here; what the parses find is thrown away.
    (void)hv::parseCatalogList(image);
    (void)hv::parseIndirectData(image);
    return 0;
}
