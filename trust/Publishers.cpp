/*
 * Names the publisher of a program file and grades how well that name is backed. The embedded
 * signature is asked first; the version information's company name, with a catalog lookup for some
 * companies, is used only when that gives no signer name. PublisherVerifier holds the trust roots
 * both routes share, loaded at construction and replaced by reloadRoots. IsTrustedApplication
 * builds on the verdict, and the text functions turn a name and its result into display strings.
 */
#include "trust/Publishers.h"

#include "platform/AsciiCase.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/ModulePath.h"
#include "platform/Paths.h"
#include "platform/PeVersion.h"
#include "platform/StringTable.h"
#include "settings/GeneralSettings.h"
#include "trust/Authenticode.h"
#include "trust/Catalog.h"

namespace hv {

namespace {

// Language and code page looked up when a file has no translation table.
constexpr uint16_t kDefaultLanguage = 0x0409;
constexpr uint16_t kDefaultCodePage = 0x04E4;

// Uses the file's first translation, or the default language and code page when it lists none. A
// file without version information or without this string gives an empty name.
std::string companyName(std::string_view path) {
    const auto info = readVersionInfo(path);
    if (!info)
        return {};
    Translation translation{kDefaultLanguage, kDefaultCodePage};
    if (const auto table = info->translations(); !table.empty())
        translation = table.front();
    const std::string key = stringTableKey(translation.language, translation.codePage);
    return info->queryString("\\StringFileInfo\\" + key + "\\CompanyName").value_or(std::string());
}

// An empty `ownExecutable` stands for the running module. The path is compared in both host and
// Windows form, since callers may report either; an empty path never matches.
bool isOwnExecutable(std::string_view path, std::string_view ownExecutable) {
    const std::string own(ownExecutable.empty() ? std::string_view(modulePath()) : ownExecutable);
    if (path.empty() || own.empty())
        return false;
    if (equalsIgnoreCase(path, own))
        return true;
    const auto ownWindows = hostToWindowsPath(own);
    return ownWindows && equalsIgnoreCase(path, *ownWindows);
}

} // namespace

PublisherVerifier::PublisherVerifier(TrustConfig config) : m_config(std::move(config)) {
    reloadRoots();
}

void PublisherVerifier::reloadRoots() {
    m_roots = TrustStore::fromFolder(m_config.rootsFolder);
}

uint32_t PublisherVerifier::IsVerifiedPublisher(std::string_view path, std::string& publisher) const {
    const uint32_t result = verify(path, publisher);
    if (m_trace)
        trace("IsVerifiedPublisher('%.*s','%s') returns %u", static_cast<int>(path.size()), path.data(),
              publisher.c_str(), result);
    return result;
}

// The name is filled in even when the result is not verified, so callers must look at the result
// before relying on it.
uint32_t PublisherVerifier::verify(std::string_view path, std::string& publisher) const {
    publisher.clear();
    // The path names any program the driver reports, so it may be a FIFO or a device put there.
    const auto file = readRegularFile(path);
    if (!file)
        return kPublisherNoSignature;

    const SignatureStatus embedded = verifyAuthenticode(*file, m_roots);
    if (embedded.signerFound) {
        publisher = embedded.signerName;
        if (embedded.verified)
            return kPublisherVerified;
        // A signer whose certificate names nobody leaves the name to the version information.
        if (!publisher.empty())
            return kPublisherNotVerified;
    }

    publisher = companyName(path);
    // The company name is only the file's own claim, so it merely decides whether the catalogs are
    // searched; the verdict comes from a catalog listing the file's hash. The test is a substring
    // match, so a longer company name containing the text qualifies too.
    if (m_config.catalogsEnabled && publisher.find(kCatalogCompany) != std::string::npos &&
        verifiedByCatalog(*file, m_config.catalogFolder, m_roots))
        return kPublisherVerified;
    // Reached with a signer only when its certificate gave no name; the file still counts as
    // signed but not verified.
    return embedded.signerFound ? kPublisherNotVerified : kPublisherNoSignature;
}

// The own executable is accepted before its signature is looked at. For other files a verified
// result is required as well as the name, which must match an entry exactly, including case.
bool IsTrustedApplication(const PublisherVerifier& verifier, std::string_view path,
                          const std::set<std::string>& trusted, std::string_view ownExecutable) {
    if (isOwnExecutable(path, ownExecutable))
        return true;
    std::string publisher;
    return verifier.IsVerifiedPublisher(path, publisher) == kPublisherVerified &&
           trusted.count(publisher) != 0;
}

// The result says that the name was not empty, not that it was new to the settings.
bool AddTrustedPublisher(AppSettings& settings, const std::string& name) {
    if (name.empty())
        return false;
    settings.m_publishers.insert(name);
    return true;
}

// A verified name is shown bare; the other two results append their note, which stands alone when
// the name is empty.
std::string publisherText(const std::string& name, uint32_t result) {
    if (result == kPublisherNoSignature)
        return name + loadString(kStringPublisherNoSignature);
    if (result == kPublisherNotVerified)
        return name + loadString(kStringPublisherNotVerified);
    return name;
}

std::string publisherLine(const std::string& name, uint32_t result) {
    return loadString(kStringPublisherPrefix) + publisherText(name, result);
}

} // namespace hv
