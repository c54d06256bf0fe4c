/*
 * Copies text byte by byte into a new string, spelling out the control bytes on the way.
 */
#include "platform/PrintableText.h"

namespace hv {

std::string printableText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would be negative and pass for control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20) {
            out += c;
            continue;
        }
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

} // namespace hv
