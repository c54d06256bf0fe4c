/*
 * Wraps OpenSSL's header parsing in a cursor: a successful read narrows the caller's span to what
 * follows the element. The elements hold views into the input, not copies, so the input buffer
 * must outlive them. Callers descend into a structure by reading again from an element's contents.
 */
#include "trust/Der.h"

#include <climits>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace hv {

std::optional<DerElement> readDerElement(std::span<const uint8_t>& in) {
    if (in.empty())
        return std::nullopt;
    // OpenSSL takes a signed long, so a larger span is capped rather than converted to a negative
    // length.
    const long available =
        in.size() > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(in.size());
    const unsigned char* p = in.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const int flags = ASN1_get_object(&p, &length, &tag, &tagClass, available);
    // Bit 0x80 reports a bad header or a length beyond the input; 0x21 is a constructed element of
    // indefinite length.
    if ((flags & 0x80) != 0 || flags == 0x21)
        return std::nullopt;
    const size_t header = static_cast<size_t>(p - in.data());
    // Guards the subspan calls below. For 04 02 AA BB the header is 2 and the length 2, so `whole`
    // covers 4 bytes.
    if (length < 0 || static_cast<size_t>(length) > in.size() - header)
        return std::nullopt;
    DerElement element;
    element.tag = tag;
    element.tagClass = tagClass;
    element.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    element.contents = in.subspan(header, static_cast<size_t>(length));
    element.whole = in.first(header + static_cast<size_t>(length));
    in = in.subspan(element.whole.size());
    return element;
}

std::optional<DerElement> readDerElement(std::span<const uint8_t>& in, int universalTag) {
    std::span<const uint8_t> rest = in;
    auto element = readDerElement(rest);
    if (!element || element->tagClass != V_ASN1_UNIVERSAL || element->tag != universalTag)
        return std::nullopt;
    in = rest;
    return element;
}

std::string derObjectId(const DerElement& element) {
    if (element.tagClass != V_ASN1_UNIVERSAL || element.tag != V_ASN1_OBJECT)
        return {};
    const unsigned char* p = element.whole.data();
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(
        d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(element.whole.size())), ASN1_OBJECT_free);
    if (!object)
        return {};
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object.get(), 1);
    // OBJ_obj2txt returns the full length needed even when it truncates, so a result of 128 or
    // more means the text is incomplete.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text)
        return {};
    return std::string(text, static_cast<size_t>(length));
}

} // namespace hv
