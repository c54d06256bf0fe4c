#pragma once

// The certificates a signature must chain to, and where the simulated machine keeps them.
//
// The simulated system drive holds the machine's code-signing trust: its signature catalogs lie in
// C:\Windows\System32\CatRoot (and its immediate subfolders, as Windows keeps them in a folder named
// after the catalog database), and its trusted root certificates in the "Roots" folder beside them:
// every PEM certificate in every file of C:\Windows\System32\CatRoot\Roots is a root. The host's own
// certificate bundle is not used: it holds the roots of TLS servers, not of code publishers, and the
// simulated machine must decide the same way on any host.

#include <memory>
#include <openssl/types.h>
#include <string>

namespace hv {

inline constexpr char kCatalogFolder[] = "C:\\Windows\\System32\\CatRoot";
inline constexpr char kRootsFolder[] = "C:\\Windows\\System32\\CatRoot\\Roots";

class TrustStore {
public:
    // A store without roots: nothing chains to it.
    TrustStore();

    // Every PEM certificate of every regular file in a folder (a Windows or host path); files that hold
    // none add nothing, and a missing folder gives a store without roots.
    static TrustStore fromFolder(const std::string& folder);
    // Every PEM certificate of one file.
    static TrustStore fromFile(const std::string& path);

    X509_STORE* store() const { return m_store.get(); }
    size_t rootCount() const { return m_rootCount; }

private:
    size_t addPemFile(const std::string& hostPath);

    std::shared_ptr<X509_STORE> m_store;
    size_t m_rootCount = 0;
};

} // namespace hv
