/*
 * Fills a port-to-name map from the "services" lines of an ini file and answers lookups from it.
 * Each load clears the map first, so names from an earlier file do not linger.
 */
#include "logging/ServiceNames.h"

#include "platform/InstallLayout.h"

namespace hv {

std::optional<uint16_t> parseServicePort(std::string_view text) {
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Testing after every digit also keeps the sum from overflowing: "70000" is refused at its
        // fifth digit, long before 32 bits run out.
        if (port > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

void ServiceNames::load(std::string_view path) {
    load(IniFile::load(path));
}

void ServiceNames::load(const IniFile& ini) {
    m_names.clear();
    for (const std::string& line : ini.sectionLines("services"))
        addLine(line);
}

void ServiceNames::loadInstalled() {
    const std::string path = resourceFile("hvnames.ini");
    if (path.empty()) {
        m_names.clear();
        return;
    }
    load(path);
}

void ServiceNames::addLine(std::string_view line) {
    if (line.size() > kServiceLineLimit)
        return;
    const size_t eq = line.find('=');
    // "80=www" stores "www" under 80; "80" and "80=" store nothing.
    if (eq == std::string_view::npos || eq + 1 == line.size())
        return; // no name to show
    const auto port = parseServicePort(line.substr(0, eq));
    if (!port)
        return;
    // A later line for the same port replaces an earlier one.
    m_names[*port] = std::string(line.substr(eq + 1));
}

std::optional<std::string> ServiceNames::name(uint16_t port) const {
    const auto it = m_names.find(port);
    if (it == m_names.end())
        return std::nullopt;
    return it->second;
}

} // namespace hv
