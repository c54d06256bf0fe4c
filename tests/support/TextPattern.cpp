/*
 * Compares text and pattern position by position once their lengths are equal, so one index serves
 * both. For example, "##:HH" fits "07:AF" but not "07:af" or "07:AF1".
 */
#include "support/TextPattern.h"

namespace hv::test {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool fits(char c, char wanted) {
    if (wanted == '#')
        return isDigit(c);
    if (wanted == 'H')
        return isDigit(c) || (c >= 'A' && c <= 'F');
    return c == wanted;
}

} // namespace

bool fitsPattern(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!fits(text[i], pattern[i]))
            return false;
    }
    return true;
}

} // namespace hv::test
