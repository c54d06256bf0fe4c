/*
 * Fills an OpenSSL certificate store with the PEM certificates of one file or of a whole folder.
 * Both factories turn their path into a host path and hand it to the same reader, which adds to
 * the store and keeps the count. Copies of the resulting object share one store through its shared
 * pointer.
 */
#include "trust/TrustStore.h"

#include "platform/Files.h"

#include <algorithm>
#include <filesystem>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <vector>

namespace hv {

TrustStore::TrustStore() : m_store(X509_STORE_new(), X509_STORE_free) {}

TrustStore TrustStore::fromFolder(const std::string& folder) {
    TrustStore trust;
    const std::string hostFolder = toHostPath(folder);
    std::error_code error;
    std::vector<std::string> files;
    // A folder that cannot be opened sets the error code and gives an empty range instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, error)) {
        if (entry.is_regular_file(error))
            files.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting fixes the load order.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        trust.addPemFile(file);
    return trust;
}

TrustStore TrustStore::fromFile(const std::string& path) {
    TrustStore trust;
    trust.addPemFile(toHostPath(path));
    return trust;
}

size_t TrustStore::addPemFile(const std::string& hostPath) {
    if (!m_store || !fileExists(hostPath))
        return 0;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(hostPath.c_str(), "r"), BIO_free);
    if (!bio)
        return 0;
    size_t added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(m_store.get(), certificate) == 1)
            ++added;
        // The store holds its own reference, so this one is released whether or not the add
        // succeeded.
        X509_free(certificate);
    }
    // The loop ends on the reader's "no more certificates" error, which is not a failure.
    ERR_clear_error();
    m_rootCount += added;
    return added;
}

} // namespace hv
