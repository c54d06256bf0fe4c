#pragma once

// A reader of DER encodings, one element (tag, length, contents) at a time, for the few structures of
// code signing that OpenSSL has no type for. Lengths are checked by OpenSSL's ASN1_get_object; the
// indefinite form, which DER does not allow, is refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hv {

struct DerElement {
    int tag = 0;
    int tagClass = 0; // V_ASN1_UNIVERSAL, V_ASN1_CONTEXT_SPECIFIC, ...
    bool constructed = false;
    std::span<const uint8_t> contents; // after the identifier and length octets
    std::span<const uint8_t> whole;    // identifier, length and contents
};

// Reads the element at the start of `in` and moves `in` past it; nothing, with `in` unchanged, when no
// complete element starts there.
std::optional<DerElement> readDerElement(std::span<const uint8_t>& in);

// Reads an element that must be a universal one with this tag (V_ASN1_SEQUENCE, V_ASN1_OCTET_STRING, ...).
std::optional<DerElement> readDerElement(std::span<const uint8_t>& in, int universalTag);

// The dotted form of an OBJECT IDENTIFIER element ("1.3.6.1.4.1.311.2.1.4"); empty when it is not one.
std::string derObjectId(const DerElement& element);

} // namespace hv
