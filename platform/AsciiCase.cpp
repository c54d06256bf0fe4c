/*
 * Folds ASCII letter case byte by byte; the comparisons all rest on the lower-case fold, and the
 * prefix and suffix tests cut a slice for equalsIgnoreCase.
 */
#include "platform/AsciiCase.h"

#include <algorithm>

namespace hv {

namespace {

bool sameLetter(char a, char b) {
    return toLowerAscii(a) == toLowerAscii(b);
}

} // namespace

char toUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = toUpperAscii(c);
    return out;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = toLowerAscii(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes go first: std::equal reads b for the length of a and would run past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

bool startsWithIgnoreCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && equalsIgnoreCase(text.substr(0, head.size()), head);
}

bool endsWithIgnoreCase(std::string_view text, std::string_view tail) {
    // Without the size test, a 3-byte text and 5-byte tail would wrap the unsigned subtraction and
    // make substr throw.
    return text.size() >= tail.size() && equalsIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

bool containsIgnoreCase(std::string_view text, std::string_view part) {
    // An empty text returns end() even for an empty part, hence the second test.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), sameLetter) != text.end() ||
           part.empty();
}

} // namespace hv
