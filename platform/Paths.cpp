/*
 * Turns a Windows path text into a drive and a component list and back, resolving dots while it
 * splits, so that a parsed path formats with single backslashes and no "." or ".." parts.
 */
#include "platform/Paths.h"

#include "platform/AsciiCase.h"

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
    // Once the prefix is cut, "\\?\UNC\server" starts with "UN" and fails here, as a relative path
    // does.
    if (!hasDriveLetter(text))
        return std::nullopt;
    WindowsPath path;
    path.drive = toUpperAscii(text[0]);
    text.remove_prefix(2);
    // "c:/a//b/../d" passes "a", "", "b", ".." and "d" to appendComponent, which leaves {"a",
    // "d"}.
    while (!text.empty()) {
        size_t end = 0;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        appendComponent(path.parts, text.substr(0, end));
        // The last component may have no separator after it, and remove_prefix must not go past
        // the end of the view.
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

} // namespace hv
