/*
 * Parses INI text into sections, in the order their names first appear, and hands out section
 * names and lines as copies cut to a caller's buffer size. load reads a file and passes its bytes
 * to parse, which makes a section current at each header and gives the lines after it to addLine.
 * A header that repeats a name, in whatever case, continues the earlier section.
 */
#include "platform/IniFile.h"

#include "platform/AsciiCase.h"
#include "platform/Files.h"

namespace hv {

namespace {

bool isBlank(char c) {
    // The carriage return counts as blank, so trimming also removes what a CRLF line end leaves
    // after the split at the newline.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line as the profile functions hand it out: blanks around the line and around the first "="
// removed.
std::string normaliseLine(std::string_view line) {
    // Only the first "=" divides the line: "a = b = c" becomes "a=b = c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::string(line);
    std::string out(trim(line.substr(0, eq)));
    out += '=';
    out += trim(line.substr(eq + 1));
    return out;
}

// Copies entries while each still fits whole into a list buffer of `bufferSize` bytes.
std::vector<std::string> boundedList(const std::vector<std::string>& entries, size_t bufferSize) {
    std::vector<std::string> out;
    size_t used = 1; // the list's closing zero byte
    for (const std::string& entry : entries) {
        // Each entry costs its length plus a zero byte. With 8 bytes, "ab", "cd" and "e" bring the
        // count from 1 to 4, 7 and 9, so the first two are returned. The first misfit ends the
        // list, even if a later entry would fit.
        used += entry.size() + 1;
        if (used > bufferSize)
            break;
        out.push_back(entry);
    }
    return out;
}

} // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    // Left in place, the byte order mark would stand before a "[" on the first line and hide that
    // header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // While this is null, addLine drops the lines it is given, such as those before the first
    // header.
    Section* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b] x" names "a]b". A header without one is
            // skipped and the current section goes on.
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos)
                continue;
            const std::string_view name = trim(line.substr(1, close - 1));
            if (name.empty()) {
                // A list of names ends at an empty entry, so a nameless section cannot be listed.
                current = nullptr;
                continue;
            }
            current = ini.findSection(name);
            if (!current) {
                ini.m_sections.push_back({std::string(name), {}});
                current = &ini.m_sections.back();
            }
            continue;
        }
        ini.addLine(current, line);
    }
    return ini;
}

IniFile IniFile::load(std::string_view path) {
    const auto data = readWholeFile(path, kIniFileSizeLimit);
    // A missing, unreadable or oversized file gives the same result as an empty one.
    if (!data)
        return {};
    return parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void IniFile::addLine(Section* section, std::string_view line) {
    if (section)
        section->lines.push_back(normaliseLine(line));
}

IniFile::Section* IniFile::findSection(std::string_view name) {
    for (Section& section : m_sections) {
        if (equalsIgnoreCase(section.name, name))
            return &section;
    }
    return nullptr;
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    return const_cast<IniFile*>(this)->findSection(name);
}

std::vector<std::string> IniFile::sectionNames(size_t bufferSize) const {
    std::vector<std::string> names;
    names.reserve(m_sections.size());
    for (const Section& section : m_sections)
        names.push_back(section.name);
    return boundedList(names, bufferSize);
}

std::vector<std::string> IniFile::sectionLines(std::string_view section, size_t bufferSize) const {
    const Section* found = findSection(section);
    if (!found)
        return {};
    return boundedList(found->lines, bufferSize);
}

} // namespace hv
