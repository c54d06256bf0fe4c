#pragma once

// Typed access to registry values with the program's validity rules: a DWORD counts only when it is
// stored as REG_DWORD and is exactly 4 bytes long; a list counts only when it is a REG_MULTI_SZ that
// ends with its double zero terminator; a string only when it is REG_SZ or REG_EXPAND_SZ. A value that
// breaks these rules reads as missing, so the caller keeps its default.

#include "platform/Registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

std::optional<uint32_t> decodeDword(const RegValue& value);
// An empty list is stored as two zero bytes; a single zero byte is also read as empty.
std::optional<std::vector<std::string>> decodeMultiSz(const RegValue& value);
// The text up to the first zero byte (a missing terminator is tolerated).
std::optional<std::string> decodeString(const RegValue& value);

std::vector<uint8_t> encodeDword(uint32_t v);
// Each string with its zero byte, then one more zero byte; an empty list is two zero bytes. Strings
// must not be empty or contain zero bytes (an empty string would end the list early): such strings
// are left out.
std::vector<uint8_t> encodeMultiSz(const std::vector<std::string>& list);
std::vector<uint8_t> encodeString(std::string_view text); // with its zero byte

std::optional<uint32_t> readDword(Registry& reg, RegRoot root, std::string_view path, std::string_view name);
std::optional<std::vector<std::string>> readMultiSz(Registry& reg, RegRoot root, std::string_view path,
                                                    std::string_view name);
std::optional<std::string> readString(Registry& reg, RegRoot root, std::string_view path, std::string_view name);

RegStatus writeDword(Registry& reg, RegRoot root, std::string_view path, std::string_view name, uint32_t v);
RegStatus writeMultiSz(Registry& reg, RegRoot root, std::string_view path, std::string_view name,
                       const std::vector<std::string>& list);
RegStatus writeString(Registry& reg, RegRoot root, std::string_view path, std::string_view name,
                      std::string_view text, RegType type = RegType::Sz);

} // namespace hv
