/*
 * Checks bytes against the UTF-8 pattern of lead and continuation bytes, and widens single-byte
 * text to UTF-8.
 */
#include "platform/TextEncoding.h"

namespace hv {

bool validUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0x80)
            return false;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    // The unsigned loop variable matters: as a negative char, a byte such as 0xE9 would pass the
    // ASCII test below.
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // The top two bits go into the lead byte and the low six into the continuation byte:
            // 0xE9 becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace hv
