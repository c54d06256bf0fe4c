#pragma once

// Trusted publishers: who signed an executable, whether that signature holds, and whether the user
// trusts its publisher enough to let the application through without alerts.

#include "trust/TrustStore.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace hv {

class AppSettings;

// IsVerifiedPublisher's results.
inline constexpr uint32_t kPublisherNoSignature = 0;
inline constexpr uint32_t kPublisherNotVerified = 1;
inline constexpr uint32_t kPublisherVerified = 2;

inline constexpr uint32_t kStringPublisherNotVerified = 3208; // " (not verified)"
inline constexpr uint32_t kStringPublisherPrefix = 3209;      // "Publisher: "
inline constexpr uint32_t kStringPublisherNoSignature = 3210; // " (no signature)"

// Files whose company name holds this text (exact case) may be vouched for by a catalog.
inline constexpr char kCatalogCompany[] = "Microsoft";

struct TrustConfig {
    std::string rootsFolder = kRootsFolder;     // Windows or host path
    std::string catalogFolder = kCatalogFolder; // Windows or host path
    bool catalogsEnabled = true;                // off: files are judged by their own signature only
};

class PublisherVerifier {
public:
    // Reads the roots folder once; call reloadRoots() after changing it.
    explicit PublisherVerifier(TrustConfig config = {});

    void reloadRoots();

    // 0 unsigned, 1 signed but not verified (a broken signature, a changed file, an untrusted or
    // expired chain), 2 verified. `publisher` becomes the signer's name when there is a signer;
    // otherwise the company name of the file's version information, and a file whose company name
    // holds "Microsoft" is verified (2) when a catalog that lists it verifies. A file that cannot be read
    // is unsigned with an empty name. Safe to call from several threads at once.
    uint32_t IsVerifiedPublisher(std::string_view path, std::string& publisher) const;

    // With the trace on, every call writes its path, publisher and result to the trace log.
    void setTrace(bool on) { m_trace = on; }

private:
    uint32_t verify(std::string_view path, std::string& publisher) const;

    TrustConfig m_config;
    TrustStore m_roots;
    std::atomic<bool> m_trace{false};
};

// True for the program's own executable (compared without case, in its Windows or host form), and for a
// file whose publisher is verified and in the trusted set (compared by exact text). `ownExecutable` is
// a host path; empty means this process's executable.
bool IsTrustedApplication(const PublisherVerifier& verifier, std::string_view path,
                          const std::set<std::string>& trusted, std::string_view ownExecutable = {});

// Adds a name to the trusted set, which the settings save at shutdown. An empty name is refused: the
// stored list ends at its first empty string, so it would hide every name after it.
bool AddTrustedPublisher(AppSettings& settings, const std::string& name);

// The publisher as alerts show it: the name followed by " (not verified)" or " (no signature)".
std::string publisherText(const std::string& name, uint32_t result);
// The alert line: "Publisher: " and publisherText.
std::string publisherLine(const std::string& name, uint32_t result);

} // namespace hv
