/*
 * Folds only A to Z, byte by byte and without the locale, so bytes of non-ASCII text pass
 * unchanged.
 */
#include "sim/TextCase.h"

namespace hv::sim {

namespace {
char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
} // namespace

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerChar(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Folding keeps lengths, and the loop indexes both texts by the first one's size.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i]))
            return false;
    return true;
}

} // namespace hv::sim
