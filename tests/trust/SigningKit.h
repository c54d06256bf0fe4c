#pragma once

// Test certificates and signing for the trust tests. A test root with two code-signing publishers
// under it, and a second root that no test trusts with a publisher of its own, are made once per test
// binary with the openssl command in a temporary folder; executables are signed with osslsigncode and
// catalogs with "openssl cms". When a tool is missing, ok() is false and the tests that need it skip.

#include "support/TempDir.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hv::test {

// The full path of a program found on PATH; empty when there is none.
std::string findTool(const std::string& name);

struct Publisher {
    std::string cert; // PEM file
    std::string key;  // PEM file
};

class SigningKit {
public:
    static const SigningKit& instance();

    bool ok() const { return m_error.empty(); }
    bool toolsMissing() const { return m_toolsMissing; }
    const std::string& error() const { return m_error; }

    const std::string& trustedRoot() const { return m_trustedRoot; } // PEM file of the trusted root
    const std::string& rogueRoot() const { return m_rogueRoot; }
    // Subject "/O=Halvane Test Software/CN=Halvane Test Publisher", under the trusted root.
    const Publisher& trusted() const { return m_trusted; }
    // Subject "/O=Contoso Organisation" without a common name, under the trusted root.
    const Publisher& organisationOnly() const { return m_organisationOnly; }
    // Subject "/CN=Rogue Publisher", under the root no test trusts.
    const Publisher& rogue() const { return m_rogue; }

    // Signs a PE file with osslsigncode; `hash` is "sha256" or "sha1". False, with the tool's output in
    // `log`, on failure.
    bool signFile(const std::string& in, const std::string& out, const Publisher& publisher,
                  const std::string& hash, std::string* log = nullptr) const;
    // Signs a DER-encoded catalog trust list into a catalog file.
    bool signCatalog(const std::string& listDer, const std::string& out, const Publisher& publisher,
                     std::string* log = nullptr) const;

private:
    SigningKit();
    bool makeRoot(const std::string& name, const std::string& subject, std::string& certOut);
    bool makePublisher(const std::string& name, const std::string& subject, const std::string& root,
                       Publisher& out);
    bool run(const std::string& tool, const std::vector<std::string>& args, std::string* log = nullptr) const;

    TempDir m_dir;
    std::string m_openssl;
    std::string m_osslsigncode;
    std::string m_error;
    bool m_toolsMissing = false;
    std::string m_trustedRoot;
    std::string m_rogueRoot;
    Publisher m_trusted;
    Publisher m_organisationOnly;
    Publisher m_rogue;
    int m_serial = 1;
};

// DER encoding helpers for building catalog trust lists in tests.
namespace der {
std::vector<uint8_t> element(uint8_t tag, std::span<const uint8_t> contents);
std::vector<uint8_t> sequence(std::initializer_list<std::vector<uint8_t>> fields);
std::vector<uint8_t> objectId(const std::string& dotted);
std::vector<uint8_t> octets(std::span<const uint8_t> bytes);
} // namespace der

// A catalog trust list with one member per tag, its members tagged with a digest algorithm's member
// object id (see Catalog.h).
std::vector<uint8_t> buildCatalogList(const std::string& memberAlgorithmOid,
                                      const std::vector<std::vector<uint8_t>>& memberTags);

bool writeBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> readBytes(const std::string& path);

} // namespace hv::test
