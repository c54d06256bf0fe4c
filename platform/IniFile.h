#pragma once

// Reading of initialisation files ("[section]" headers followed by lines), with the semantics the
// program relies on from the platform's profile functions:
//
// - Section names are listed in file order, each once: names compare without regard to ASCII case and
//   keep the spelling of their first header. Lines of a section that appears twice are merged in file
//   order, so that no line of a hand-edited file is silently lost.
// - A header is a line whose first non-blank character is "[": the name is the text up to the last
//   "]", without surrounding blanks. A "[" line without "]" is no header and is ignored; a header
//   with an empty name is ignored together with its lines.
// - The lines of a section come back without surrounding blanks; in a line with "=", the blanks around
//   the first "=" are removed too ("Web = 6 A O" reads "Web=6 A O"). Empty lines and comment lines
//   (first character ";") are left out, and so are lines in front of the first header.
// - Both lists are bounded like the callers' buffers: every entry takes its length plus one byte, the
//   list one more byte. An entry that no longer fits whole is left out with everything after it, never
//   cut, because a cut rule or port line would read as a different, wrong one.
//
// Lines end at "\n" ("\r\n" is accepted); a UTF-8 byte order mark at the start is skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The buffer size the program uses for a list of section names and for one section's lines.
constexpr size_t kIniListBufferSize = 32767;

// The largest initialisation file read (far beyond any real one); a bigger file reads as empty.
constexpr size_t kIniFileSizeLimit = 8u << 20;

class IniFile {
public:
    // An empty document: no sections.
    IniFile() = default;

    static IniFile parse(std::string_view text);
    // A file that cannot be read, or is larger than kIniFileSizeLimit, gives an empty document.
    static IniFile load(std::string_view path);

    std::vector<std::string> sectionNames(size_t bufferSize = kIniListBufferSize) const;
    // The lines of the section whose name equals `section` (ASCII case ignored); none when it is absent.
    std::vector<std::string> sectionLines(std::string_view section,
                                          size_t bufferSize = kIniListBufferSize) const;

private:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
    };

    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;
    void addLine(Section* section, std::string_view line);

    std::vector<Section> m_sections;
};

} // namespace hv
