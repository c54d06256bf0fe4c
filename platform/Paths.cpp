#include "platform/Paths.h"

namespace hv {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void appendComponent(std::vector<std::string>& parts, std::string_view component) {
    if (component.empty() || component == ".")
        return;
    if (component == "..") {
        if (!parts.empty())
            parts.pop_back();
        return;
    }
    parts.emplace_back(component);
}

} // namespace

bool hasDriveLetter(std::string_view text) {
    return text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':';
}

std::optional<WindowsPath> parseWindowsPath(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (text.starts_with("\\\\?\\"))
        text.remove_prefix(4);
    if (!hasDriveLetter(text))
        return std::nullopt;
    WindowsPath path;
    path.drive = toUpperAscii(text[0]);
    text.remove_prefix(2);
    while (!text.empty()) {
        size_t end = 0;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        appendComponent(path.parts, text.substr(0, end));
        text.remove_prefix(end < text.size() ? end + 1 : end);
    }
    return path;
}

std::string formatWindowsPath(const WindowsPath& path) {
    std::string out{path.drive, ':'};
    if (path.parts.empty())
        return out + '\\';
    for (const std::string& part : path.parts) {
        out += '\\';
        out += part;
    }
    return out;
}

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
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i]))
            return false;
    }
    return true;
}

} // namespace hv
