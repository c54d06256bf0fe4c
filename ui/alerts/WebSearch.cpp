/*
 * Turns a program's path into a search address and hands it to the desktop's URL handler.
 * openWebSearch reads the stored address afresh on each call, webSearchUrl adds the file name, and
 * the result goes through one process-wide opener that tests can replace.
 */
#include "ui/alerts/WebSearch.h"

#include "platform/RegistryValues.h"
#include "settings/ProductKeys.h"

#include <QDesktopServices>

namespace hv {

namespace {

UrlOpener& opener() {
    static UrlOpener open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}

} // namespace

std::string webSearchAddress(Registry& reg) {
    const auto stored = readString(reg, RegRoot::CurrentUser, kGeneralSettingsKey, kWebSearchValue);
    if (!stored)
        return kDefaultWebSearch;
    // Only a web address: a stored value must not make the search open a local file or program.
    const QUrl url(QString::fromStdString(*stored), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty())
        return kDefaultWebSearch;
    return *stored;
}

QUrl webSearchUrl(const std::string& address, const std::string& filePath) {
    // A path without a separator is taken whole as the name; one that ends in a separator leaves
    // an empty name.
    const size_t slash = filePath.find_last_of("\\/");
    const std::string fileName = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    const QByteArray encoded = QByteArray::fromStdString(fileName).toPercentEncoding();
    // Both parts are encoded by now: "a&b.exe" arrives as "a%26b.exe", so its "&" cannot start a
    // second query parameter.
    return QUrl::fromEncoded(QByteArray::fromStdString(address) + encoded, QUrl::StrictMode);
}

void setUrlOpenerForTesting(UrlOpener open) {
    opener() = std::move(open);
}

void openWebSearch(Registry& reg, const std::string& filePath) {
    const QUrl url = webSearchUrl(webSearchAddress(reg), filePath);
    // Calling an empty std::function would throw, so an empty opener means that nothing is opened.
    if (url.isValid() && opener())
        opener()(url);
}

} // namespace hv
