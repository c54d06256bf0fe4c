#pragma once

// The web search of the full windows: the program's file name looked up with a search engine in the
// user's browser. The search address is the "WebSearch" value of the general settings (a text ending
// in "/search?q=" or the like), with a default; the file name is appended percent-encoded as one query
// value. The address is opened through the desktop's URL handler, never through a shell.

#include "platform/Registry.h"

#include <QUrl>
#include <functional>
#include <string>

namespace hv {

inline constexpr char kWebSearchValue[] = "WebSearch";
inline constexpr char kDefaultWebSearch[] = "https://www.google.com/search?q=";

// The address from the settings, or the default when the value is missing, empty or not an http(s)
// address.
std::string webSearchAddress(Registry& reg);
// The address followed by the file name of `filePath` (the text after its last backslash or slash),
// every byte but letters, digits and "-", "_", ".", "~" percent-encoded.
QUrl webSearchUrl(const std::string& address, const std::string& filePath);

// Opens the search for the file; failures are ignored. Tests replace the opener.
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpenerForTesting(UrlOpener opener);
void openWebSearch(Registry& reg, const std::string& filePath);

} // namespace hv
