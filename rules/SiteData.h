#pragma once

// The stored form of a site list: the addresses as a REG_BINARY value of consecutive 8-byte entries
// (address then mask, each a little-endian 32-bit number in host order), the host names as one text
// in which every name ends with a line feed.

#include "rules/SiteList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr size_t kStoredSiteEntrySize = 8;

std::vector<uint8_t> EncodeSiteData(const std::vector<SiteEntry>& entries);
// Nothing when the length is not a multiple of 8.
std::optional<std::vector<SiteEntry>> DecodeSiteData(std::span<const uint8_t> data);

std::string EncodeHostNames(const std::vector<std::string>& names);
// The pieces between line feeds; the text after the last line feed counts only when it is not empty.
std::vector<std::string> DecodeHostNames(std::string_view text);

} // namespace hv
