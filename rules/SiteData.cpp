/*
 * Turns the address entries and host names of a site list into their stored forms and back. It
 * works on memory alone; reading and writing the registry is left to the callers. Both address
 * functions step in units of kStoredSiteEntrySize, so decoding encoded entries gives the same
 * entries in the same order.
 */
#include "rules/SiteData.h"

#include "platform/ByteOrder.h"

namespace hv {

std::vector<uint8_t> EncodeSiteData(const std::vector<SiteEntry>& entries) {
    std::vector<uint8_t> out;
    out.reserve(entries.size() * kStoredSiteEntrySize);
    for (const SiteEntry& entry : entries) {
        appendU32(out, entry.address);
        appendU32(out, entry.mask);
    }
    return out;
}

std::optional<std::vector<SiteEntry>> DecodeSiteData(std::span<const uint8_t> data) {
    // Empty data passes this test and decodes to an empty list, which differs from nothing. 12
    // bytes are refused; 16 bytes give two entries.
    if (data.size() % kStoredSiteEntrySize != 0)
        return std::nullopt;
    std::vector<SiteEntry> entries;
    entries.reserve(data.size() / kStoredSiteEntrySize);
    for (size_t offset = 0; offset < data.size(); offset += kStoredSiteEntrySize)
        entries.push_back({readU32(data, offset), readU32(data, offset + 4)});
    return entries;
}

std::string EncodeHostNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

std::vector<std::string> DecodeHostNames(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
        names.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    if (start < text.size())
        names.emplace_back(text.substr(start));
    return names;
}

} // namespace hv
