/*
 * Turns a registry subtree into .reg text and applies such text back, in the REGEDIT4 form or the
 * 5.00 form. Export walks the keys depth first into a local string and hands it over only when the
 * whole walk succeeded. Import has two stages: a line parser turns the text into an ordered list
 * of operations and a list of unreadable lines, then the operations run in text order inside one
 * store transaction. String data is UTF-8 in the store, so the 5.00 form converts it to and from
 * UTF-16LE, while REGEDIT4 carries its bytes unchanged.
 */
#include "platform/RegEdit4.h"

#include "platform/AsciiCase.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

namespace hv {

namespace {

constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xef\xbb\xbf";
constexpr std::string_view kUtf16Bom = "\xff\xfe";
// Hex data is wrapped once a line reaches this width, as the usual editors do.
constexpr size_t kWrapColumn = 76;

// Both characters count, though the parser splits lines at LF alone. A string holding either is
// exported as hex data; a name holding either is refused, on export and on import, since names
// have no hex form.
bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The types whose data the store holds as UTF-8 strings.
bool isStringType(RegType type) {
    return type == RegType::Sz || type == RegType::ExpandSz || type == RegType::MultiSz;
}

std::string_view asText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ----- UTF-8 and UTF-16LE -----

void appendUtf8(std::string& out, uint32_t cp) {
    // The caller must pass a code point no higher than U+10FFFF. Each branch puts the top bits in
    // the lead byte and six bits in each following one: U+20AC takes the third branch and gives e2
    // 82 ac.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | cp >> 6);
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3f));
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF are not well formed).
size_t utf8Sequence(std::string_view s, uint32_t& cp) {
    // The text must not be empty, since the lead byte is read at once. On a result of 0 the code
    // point may be unset or half built, so callers look at the length first.
    const auto byte = [&](size_t i) { return uint8_t(s[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
        // Narrowing the second byte is enough to shut out the bad forms: e0 below a0 would be
        // overlong, ed above 9f would be a surrogate, f0 below 90 overlong again, and f4 above 8f
        // past U+10FFFF.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    // Each step shifts in six more bits. For e2 82 ac the value starts as 2, becomes 0x82 and ends
    // as 0x20ac.
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(i) & 0x3f);
    }
    return length;
}

// UTF-8 text as UTF-16LE bytes, a zero byte giving a zero character; nothing when the text is not
// well-formed UTF-8.
std::optional<std::string> utf8ToUtf16le(std::string_view text) {
    std::string out;
    // Twice the input is always enough: one byte of UTF-8 becomes at most two bytes here, and a
    // four-byte sequence becomes a surrogate pair of four.
    out.reserve(text.size() * 2);
    const auto unit = [&](uint32_t u) {
        out += char(u & 0xff);
        out += char(u >> 8);
    };
    while (!text.empty()) {
        uint32_t cp;
        const size_t length = utf8Sequence(text, cp);
        if (length == 0)
            return std::nullopt;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            // The 20 bits left after subtracting 0x10000 are split in two halves of ten. U+1F600
            // leaves 0xf600, which gives the units d83d and de00.
            unit(0xd800 + ((cp - 0x10000) >> 10));
            unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
        text.remove_prefix(length);
    }
    return out;
}

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        uint32_t cp;
        const size_t length = utf8Sequence(text, cp);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// The conversion itself does not fail; each caller decides what broken input means. The file
// decoder keeps the text and lets the parser reject the marked lines, while storeStrings refuses
// the whole value.
struct Utf8Text {
    std::string text;
    // The lines (from 1, counted by U+000A) that held an unpaired surrogate, or the odd last byte.
    std::vector<size_t> brokenLines;
};

// UTF-16LE bytes as UTF-8. What is not well formed becomes U+FFFD and is noted by its line.
Utf8Text utf16leToUtf8(std::string_view bytes) {
    Utf8Text out;
    out.text.reserve(bytes.size());
    size_t line = 1;
    const auto broken = [&] {
        // A line is noted once however many faults it holds. As the line number only grows, the
        // list is also in ascending order, which the binary search in Lines::broken depends on.
        if (out.brokenLines.empty() || out.brokenLines.back() != line)
            out.brokenLines.push_back(line);
        appendUtf8(out.text, 0xfffd);
    };
    const auto unitAt = [&](size_t i) { return uint32_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8); };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        const uint32_t unit = unitAt(i);
        i += 2;
        // A high surrogate is joined only with a low one directly after it. Otherwise it alone is
        // replaced, and the next unit is read afresh, so an ordinary character after a stray
        // surrogate, even a line feed, is not swallowed.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < bytes.size() && unitAt(i) >= 0xdc00 &&
            unitAt(i) <= 0xdfff) {
            appendUtf8(out.text, 0x10000 + ((unit - 0xd800) << 10) + (unitAt(i) - 0xdc00));
            i += 2;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            broken();
        } else {
            appendUtf8(out.text, unit);
            line += unit == '\n';
        }
    }
    if (i < bytes.size())
        broken();
    return out;
}

// ----- Export -----

std::string quoted(std::string_view text) {
    // Only the backslash and the quote are escaped, the same two that takeQuoted accepts after a
    // backslash. Escaping anything more would make the exported text unreadable to the importer.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The text of a REG_SZ that reads back as the same bytes, or nothing.
std::optional<std::string_view> plainText(const RegValue& value, RegTextForm form) {
    const auto& d = value.data;
    // The importer adds exactly one zero byte after a quoted text. Data without that last zero, or
    // with another zero inside, would therefore come back changed, and goes out as hex instead.
    if (value.type != RegType::Sz || d.empty() || d.back() != 0)
        return std::nullopt;
    const std::string_view text = asText(d).substr(0, d.size() - 1);
    if (text.find('\0') != std::string_view::npos || hasLineBreak(text))
        return std::nullopt;
    if (form == RegTextForm::Unicode && !isUtf8(text))
        return std::nullopt;
    return text;
}

// Appends the bytes as two-digit hex, wrapping as it goes. `lineStart` is the offset in `out`
// where the current line begins, so the value name and the prefix count towards the width. Empty
// data leaves the prefix alone, which the importer reads back as no bytes.
void appendHex(std::string& out, size_t lineStart, std::string_view prefix, std::string_view data) {
    out += prefix;
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[3];
        // The step through uint8_t matters where char is signed: without it a byte such as 0xff
        // would widen to ffffffff and print as eight digits, cut short by the buffer.
        std::snprintf(byte, sizeof byte, "%02x", unsigned(uint8_t(data[i])));
        out += byte;
        if (i + 1 == data.size())
            break;
        out += ',';
        // The check comes after the comma because hexData accepts a continuing backslash only
        // there. A continuation line has two blanks and three characters a byte, so it breaks
        // after 25 bytes, at column 77, and the backslash makes 78.
        if (out.size() - lineStart >= kWrapColumn) {
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
    }
}

// A key or value name the form can carry.
bool nameFits(std::string_view name, RegTextForm form) {
    return !hasLineBreak(name) && (form == RegTextForm::RegEdit4 || isUtf8(name));
}

// Writes one value line in the narrowest form that loses nothing: quoted text, then dword, then
// hex. On failure `out` may already hold the name and '=', so the caller must drop the text, as
// exportRegEdit4 does.
RegStatus appendValue(std::string& out, const std::string& name, const RegValue& value, RegTextForm form) {
    if (!nameFits(name, form))
        return RegStatus::BadArgument;
    const size_t lineStart = out.size();
    // The unnamed value is a bare @. A value really named @ is written in quotes, so the two stay
    // apart on import.
    out += name.empty() ? "@" : quoted(name);
    out += '=';
    if (auto text = plainText(value, form)) {
        out += quoted(*text);
    } else if (value.type == RegType::Dword && value.data.size() == 4) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", unsigned(readU32(value.data, 0)));
        out += digits;
    } else if (value.type == RegType::Binary) {
        appendHex(out, lineStart, "hex:", asText(value.data));
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(value.type));
        // String data that is not valid UTF-8 cannot be put into UTF-16LE, and fails the whole
        // export here. The REGEDIT4 form writes the same bytes as they are.
        if (form == RegTextForm::Unicode && isStringType(value.type)) {
            const auto wide = utf8ToUtf16le(asText(value.data));
            if (!wide)
                return RegStatus::BadArgument;
            appendHex(out, lineStart, prefix, *wide);
        } else {
            appendHex(out, lineStart, prefix, asText(value.data));
        }
    }
    out += '\n';
    return RegStatus::Ok;
}

// Writes the key line, its values, a blank line and then each subkey by calling itself, so a
// parent stands before its children. `path` has no leading backslash and is empty for the root
// itself.
RegStatus exportKey(Registry& reg, RegRoot root, const std::string& path, std::string& out,
                    RegTextForm form) {
    if (!nameFits(path, form))
        return RegStatus::BadArgument;
    out += '[';
    out += regRootName(root);
    if (!path.empty())
        out += "\\" + path;
    out += "]\n";
    std::string name;
    RegValue value;
    uint32_t i = 0;
    RegStatus status;
    // NotFound is the normal end of the enumeration; any other status is a real failure and ends
    // the export, so a partial listing is not taken for a complete one.
    while ((status = reg.enumValue(root, path, i++, name, &value)) == RegStatus::Ok) {
        status = appendValue(out, name, value, form);
        if (status != RegStatus::Ok)
            return status;
    }
    if (status != RegStatus::NotFound)
        return status;
    out += '\n';
    // The child names are collected before descending, so that one enumeration is finished before
    // the nested ones begin.
    std::vector<std::string> children;
    for (i = 0; (status = reg.enumSubKey(root, path, i, name)) == RegStatus::Ok; ++i)
        children.push_back(name);
    if (status != RegStatus::NotFound)
        return status;
    for (const std::string& child : children) {
        status = exportKey(reg, root, path.empty() ? child : path + "\\" + child, out, form);
        if (status != RegStatus::Ok)
            return status;
    }
    return RegStatus::Ok;
}

// The text of the Unicode form: CRLF line ends, UTF-16LE with its byte-order mark.
std::optional<std::string> unicodeFile(std::string_view text) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    // Names and quoted texts with line breaks were kept out earlier, so each LF met here is a line
    // end written by the export, and none gets a second CR.
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const auto wide = utf8ToUtf16le(crlf);
    if (!wide)
        return std::nullopt;
    return std::string(kUtf16Bom) + *wide;
}

// ----- Import -----

enum class OpKind { CreateKey, DeleteKey, SetValue, DeleteValue };

// One step the text asks for, kept until the whole text has been parsed. The line number goes
// along so that a failure in the store can still be reported against the text. Key operations
// leave name, type and data unset.
struct Op {
    OpKind kind;
    size_t line;
    RegRoot root;
    std::string path;
    std::string name;
    RegType type = RegType::None;
    std::vector<uint8_t> data;
};

struct ParseError {
    size_t line;
    std::string message;
};

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    return trimRight(trimLeft(s));
}

// What may follow a value's data: blanks, then nothing or a ';' comment.
bool onlyComment(std::string_view rest) {
    rest = trimLeft(rest);
    return rest.empty() || rest.front() == ';';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number of one to eight hex digits.
std::optional<uint32_t> parseHex32(std::string_view s) {
    // The limit of eight digits, leading zeros included, is what keeps the shifts below from
    // losing bits.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

// Comma-separated bytes of one or two hex digits, with blanks around them; a comma may end the list.
bool appendHexBytes(std::string_view code, std::vector<uint8_t>& out) {
    if (code.empty())
        return true;
    for (size_t pos = 0;;) {
        const size_t comma = code.find(',', pos);
        const bool last = comma == std::string_view::npos;
        const std::string_view token = trim(code.substr(pos, last ? std::string_view::npos : comma - pos));
        // An empty item is accepted only at the end and after a comma. So "01,2," gives the bytes
        // 01 and 02, while "01,,02" and "," followed by a byte are refused. Bytes read before a
        // bad item stay in `out`.
        if (token.empty() && last && pos > 0)
            return true;
        const auto v = token.size() <= 2 ? parseHex32(token) : std::nullopt;
        if (!v)
            return false;
        out.push_back(uint8_t(*v));
        if (last)
            return true;
        pos = comma + 1;
    }
}

// The text as UTF-8 (or the bytes as given), whichever encoding the file came in.
struct DecodedText {
    std::string text;
    std::vector<size_t> brokenLines; // lines whose UTF-16LE was not well formed
};

DecodedText decode(std::string_view bytes) {
    // Only the byte-order mark selects UTF-16LE; without it the bytes are taken as they come. This
    // choice is separate from the header line, which decides how hex string data is read.
    if (bytes.starts_with(kUtf16Bom)) {
        Utf8Text utf8 = utf16leToUtf8(bytes.substr(kUtf16Bom.size()));
        return {std::move(utf8.text), std::move(utf8.brokenLines)};
    }
    if (bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(kUtf8Bom.size());
    return {std::string(bytes), {}};
}

// The lines of the text, without their CR or LF.
class Lines {
public:
    // Holds a view and a reference into the decoded text, so that object must outlive this one and
    // stay unchanged.
    explicit Lines(const DecodedText& text) : m_text(text.text), m_broken(text.brokenLines) {}
    bool next(std::string_view& line) {
        // The test is '>' and not '>=', so a text ending in LF yields one more, empty line, and an
        // empty text yields one line. After the end the number stays at the last line, which is
        // where end-of-text errors are reported.
        if (m_pos > m_text.size())
            return false;
        size_t end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos)
            end = m_text.size();
        line = m_text.substr(m_pos, end - m_pos);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        m_pos = end + 1;
        ++m_number;
        return true;
    }
    size_t number() const { return m_number; }
    // Whether the current line held UTF-16LE that is not well formed.
    bool broken() const { return std::binary_search(m_broken.begin(), m_broken.end(), m_number); }

private:
    std::string_view m_text;
    const std::vector<size_t>& m_broken;
    size_t m_pos = 0;
    size_t m_number = 0;
};

constexpr const char* kBrokenLine = "the line is not well-formed UTF-16LE text";

// Reads the text line by line, remembering the key that value lines belong to. An unreadable line
// is recorded and parsing goes on; only a wrong header stops it. One parser serves one parse, as
// the line reader does not go back.
class Parser {
public:
    explicit Parser(std::string_view bytes) : m_input(decode(bytes)), m_lines(m_input) {}

    // Fills `ops` with what the text asks for and `bad` with the lines that cannot be read. Returns an
    // error when the text is not .reg text at all.
    std::optional<ParseError> parse(std::vector<Op>& ops, std::vector<ParseError>& bad);

private:
    // Where value lines go: the key of the last [key] line, when that line was read.
    enum class KeyState { None, Open, Removed, Skipped };

    std::optional<ParseError> header();
    std::optional<ParseError> section(std::string_view line, std::vector<Op>& ops);
    std::optional<ParseError> valueLine(std::string_view line, std::vector<Op>& ops);
    std::optional<ParseError> hexData(std::string_view data, size_t start, std::vector<uint8_t>& out);
    std::optional<ParseError> storeStrings(Op& op);
    ParseError error(std::string message) const { return {m_lines.number(), std::move(message)}; }
    ParseError hexError(size_t start, std::string message) const;

    // Must be declared before m_lines: members are initialised in this order, and m_lines takes
    // its views from the decoded text.
    DecodedText m_input;
    Lines m_lines;
    // The 5.00 form, whose hex string data is UTF-16LE.
    bool m_unicode = false;
    KeyState m_key = KeyState::None;
    RegRoot m_root = RegRoot::CurrentUser;
    std::string m_path;
};

std::optional<ParseError> Parser::parse(std::vector<Op>& ops, std::vector<ParseError>& bad) {
    if (auto e = header())
        return e;
    std::string_view line;
    while (m_lines.next(line)) {
        // Trailing blanks are only tested here, not removed, because the value parser deals with
        // what follows the data. Blank and comment lines are passed over before the encoding
        // check, so broken text in a comment does no harm.
        line = trimLeft(line);
        if (trimRight(line).empty() || line.front() == ';' || line.front() == '#')
            continue;
        std::optional<ParseError> e;
        if (m_lines.broken()) {
            // A damaged key line still closes the key before it. Otherwise the values below it
            // would be written under the wrong key.
            if (line.front() == '[')
                m_key = KeyState::Skipped;
            e = error(kBrokenLine);
        } else if (line.front() == '[') {
            e = section(trimRight(line), ops);
        } else if (line.front() == '"' || line.front() == '@') {
            e = valueLine(line, ops);
        } else {
            e = error("expected a [key] line or a value line");
        }
        if (e)
            bad.push_back(std::move(*e));
    }
    return std::nullopt;
}

std::optional<ParseError> Parser::header() {
    std::string_view line;
    while (m_lines.next(line)) {
        line = trim(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line == kHeader4 && !m_lines.broken())
            return std::nullopt;
        // The exact header text decides the form. Blank lines and ';' comments may stand before
        // it, but the first other line settles the matter.
        if (line == kHeader5 && !m_lines.broken()) {
            m_unicode = true;
            return std::nullopt;
        }
        break;
    }
    return error("the text does not begin with REGEDIT4 or \"Windows Registry Editor Version 5.00\"");
}

std::optional<ParseError> Parser::section(std::string_view line, std::vector<Op>& ops) {
    // Until the line proves good, the value lines below it have no key.
    m_key = KeyState::Skipped;
    if (line.size() < 2 || line.back() != ']')
        return error("a key line must end with ']'");
    std::string_view inside = line.substr(1, line.size() - 2);
    // A '-' directly after the bracket asks for removal. "[-HKEY_CURRENT_USER\A\B]" gives the root
    // HKEY_CURRENT_USER and the path A\B; without a backslash the whole of it is the root name and
    // the path is empty.
    const bool remove = inside.starts_with('-');
    if (remove)
        inside.remove_prefix(1);
    const size_t slash = inside.find('\\');
    const auto root = parseRegRoot(inside.substr(0, slash));
    if (!root)
        return error("unknown root key \"" + std::string(inside.substr(0, slash)) + "\"");
    const std::string path(slash == std::string_view::npos ? std::string_view() : inside.substr(slash + 1));
    // A CR can still be inside the line, since lines end at LF and only one CR before it is
    // dropped.
    if (hasLineBreak(path))
        return error("a key name cannot hold a line break");
    const auto parts = splitRegPath(path);
    if (!parts)
        return error("a key name cannot hold a zero character");
    if (remove && parts->empty())
        return error("a root key cannot be removed");
    ops.push_back(
        {remove ? OpKind::DeleteKey : OpKind::CreateKey, m_lines.number(), *root, path, {}, {}, {}});
    // The state, root and path change only after each check has passed, so Open always goes with a
    // root and path that were read in full.
    m_key = remove ? KeyState::Removed : KeyState::Open;
    m_root = *root;
    m_path = path;
    return std::nullopt;
}

// A quoted text at the start of `s`, unescaped; `s` is left after the closing quote.
std::optional<std::string> takeQuoted(std::string_view& s) {
    // Starts at index 1 without looking at the first character, so callers must have seen the
    // opening quote. From "a\"b"=1 it returns a"b and leaves =1 in `s`; on failure `s` is not
    // touched.
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (++i == s.size() || (s[i] != '\\' && s[i] != '"'))
                return std::nullopt;
        }
        out += s[i];
    }
    return std::nullopt;
}

// Reads the whole value before asking whether it has a usable key. Hex data may run over several
// lines, and those must be consumed even under a skipped key, or each would be reported as an
// unreadable line of its own.
std::optional<ParseError> Parser::valueLine(std::string_view line, std::vector<Op>& ops) {
    const size_t start = m_lines.number();
    Op op{OpKind::SetValue, start, m_root, m_path, {}, {}, {}};
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = takeQuoted(line);
        if (!name)
            return error("a value name must be a quoted text with only \\\\ and \\\" escaped");
        if (hasLineBreak(*name))
            return error("a value name cannot hold a line break");
        if (!regValueNameValid(*name))
            return error("a value name cannot hold a zero character");
        op.name = std::move(*name);
    }
    line = trimLeft(line);
    if (!line.starts_with('='))
        return error("expected '=' after the value name");
    std::string_view data = trimLeft(line.substr(1));
    if (data.starts_with('-')) {
        if (!onlyComment(data.substr(1)))
            return error("only a ';' comment may follow \"=-\"");
        op.kind = OpKind::DeleteValue;
    } else if (data.starts_with('"')) {
        auto text = takeQuoted(data);
        if (!text || !onlyComment(data))
            return error(
                "a string value must be one quoted text with only \\\\ and \\\" escaped, followed by "
                "nothing but a ';' comment");
        op.type = RegType::Sz;
        op.data.assign(text->begin(), text->end());
        op.data.push_back(0);
    } else if (startsWithIgnoreCase(data, "dword:")) {
        data = trimLeft(data.substr(6));
        // The digits are counted first so that what follows can be checked apart. "1f ; note" has
        // two digits and then a comment; "0x1f" stops after the 0 and is refused because of the x.
        size_t digits = 0;
        while (digits < data.size() && hexDigit(data[digits]) >= 0)
            ++digits;
        const auto v = parseHex32(data.substr(0, digits));
        if (!v || !onlyComment(data.substr(digits)))
            return error("a dword value takes one to eight hex digits");
        op.type = RegType::Dword;
        appendU32(op.data, *v);
    } else if (startsWithIgnoreCase(data, "hex:") || startsWithIgnoreCase(data, "hex(")) {
        op.type = RegType::Binary;
        if (data[3] == '(') {
            // In "hex(2):61" the close is found at 5, so the type is the one character from 4, and
            // seven characters are removed to reach the data. A missing "):" or an empty type is
            // an error.
            const size_t close = data.find("):");
            auto type =
                close == std::string_view::npos ? std::nullopt : parseHex32(data.substr(4, close - 4));
            if (!type)
                return error("a hex(N): type takes one to eight hex digits");
            op.type = RegType(*type);
            data.remove_prefix(close + 2);
        } else {
            data.remove_prefix(4);
        }
        if (auto e = hexData(data, start, op.data))
            return e;
        if (auto e = storeStrings(op))
            return e;
    } else {
        return error("unrecognised value data");
    }
    // A well-formed value is kept only under an open key; the other states each get their own
    // message, reported on the line where the value began.
    switch (m_key) {
    case KeyState::Open:
        ops.push_back(std::move(op));
        return std::nullopt;
    case KeyState::None:
        return ParseError{start, "a value line must follow a [key] line"};
    case KeyState::Removed:
        return ParseError{start, "a value line cannot follow a [-key] line"};
    case KeyState::Skipped:
        break;
    }
    return ParseError{start, "the [key] line above was skipped, so its values are left out"};
}

ParseError Parser::hexError(size_t start, std::string message) const {
    // The error carries the line where reading stopped, which may be well below the value's first
    // line, so that one is named in the message as well.
    if (m_lines.number() != start)
        message += " (in the value begun on line " + std::to_string(start) + ")";
    return error(std::move(message));
}

// Comma-separated bytes; a line ending in ",\" continues on the next one. Windows passes over blank
// lines and ';' comment lines between continuation lines, and gives up the value at a '#' line.
std::optional<ParseError> Parser::hexData(std::string_view data, size_t start, std::vector<uint8_t>& out) {
    for (bool first = true;; first = false) {
        // Hex data holds no quotes, so a ';' always starts a comment.
        std::string_view code = trimRight(data.substr(0, data.find(';')));
        const bool continued = code.ends_with('\\');
        if (continued) {
            code = trimRight(code.substr(0, code.size() - 1));
            // A byte directly before the '\' leaves the value out without taking the next line along;
            // only right after "hex:" may the '\' stand alone.
            if (!code.ends_with(',') && !(first && code.empty()))
                return hexError(start, "a '\\' that continues hex data must follow a comma");
        }
        if (!appendHexBytes(code, out))
            return hexError(start, "hex data must be bytes of two hex digits separated by commas");
        if (!continued)
            return std::nullopt;
        // `data` is replaced by the next line that holds bytes, and the outer loop reads it like
        // the first. Running out of lines here is an error, because a backslash has promised more
        // data.
        for (;;) {
            if (!m_lines.next(data))
                return hexError(start, "hex data continues past the end of the text");
            data = trimLeft(data);
            if (trimRight(data).empty() || data.front() == ';')
                continue;
            if (m_lines.broken())
                return hexError(start, kBrokenLine);
            if (data.front() == '#')
                return hexError(start, "a '#' comment line cannot stand inside continued hex data");
            break;
        }
    }
}

// The data of hex(2) and hex(7) gets the terminating zero character Windows adds when it is missing,
// and the 5.00 form's string data goes from UTF-16LE to the store's UTF-8.
std::optional<ParseError> Parser::storeStrings(Op& op) {
    auto& d = op.data;
    const bool terminated = op.type == RegType::ExpandSz || op.type == RegType::MultiSz;
    if (!m_unicode) {
        if (terminated && !d.empty() && d.back() != 0)
            d.push_back(0);
        return std::nullopt;
    }
    if (!isStringType(op.type))
        return std::nullopt;
    const ParseError bad{op.line, "hex(" + std::to_string(unsigned(op.type)) +
                                      ") data in a 5.00 text must be well-formed UTF-16LE text"};
    // The odd length is refused before the terminator test, which reads the last two bytes and so
    // needs at least two whenever there are any.
    if (d.size() % 2)
        return bad;
    // A zero character is two bytes here. The data 61 00 becomes 61 00 00 00, and then the UTF-8
    // bytes 61 00. Plain REG_SZ data in hex gets no terminator, so an unterminated string keeps
    // its form through export and import.
    if (terminated && !d.empty() && (d[d.size() - 2] != 0 || d.back() != 0))
        d.insert(d.end(), {0, 0});
    // The converted text is a separate string, so `d` can be overwritten below although the input
    // was a view of it.
    const Utf8Text text = utf16leToUtf8(asText(d));
    if (!text.brokenLines.empty())
        return bad;
    d.assign(text.text.begin(), text.text.end());
    return std::nullopt;
}

RegStatus applyOp(Registry& reg, const Op& op) {
    switch (op.kind) {
    case OpKind::CreateKey:
        return reg.createKey(op.root, op.path);
    case OpKind::DeleteKey: {
        // Removing what is not there already gives the state the text asks for, so NotFound counts
        // as success, here and for values.
        const RegStatus status = reg.deleteTree(op.root, op.path);
        return status == RegStatus::NotFound ? RegStatus::Ok : status;
    }
    case OpKind::SetValue:
        return reg.setValue(op.root, op.path, op.name, op.type, op.data);
    case OpKind::DeleteValue: {
        const RegStatus status = reg.deleteValue(op.root, op.path, op.name);
        return status == RegStatus::NotFound ? RegStatus::Ok : status;
    }
    }
    return RegStatus::BadArgument;
}

std::string describe(const Op& op, RegStatus status) {
    if (status != RegStatus::BadArgument)
        return "the settings store could not be written";
    const auto parts = splitRegPath(op.path);
    if (op.kind == OpKind::DeleteKey && parts && parts->empty())
        return "a root key cannot be removed";
    return "the key or value name is not valid";
}

} // namespace

RegStatus exportRegEdit4(Registry& reg, RegRoot root, std::string_view path, std::string& out,
                         RegTextForm form) {
    // A malformed path is told apart from a missing key by checking it first: the one gives
    // BadArgument, the other NotFound.
    if (!splitRegPath(path))
        return RegStatus::BadArgument;
    if (!reg.keyExists(root, path))
        return RegStatus::NotFound;
    const auto spelled = regStoredPath(reg, root, path);
    if (!spelled)
        return RegStatus::Failed;
    // Everything is built in a local string and moved to `out` at the very end, so a failed export
    // leaves the caller's string as it was.
    std::string text(form == RegTextForm::Unicode ? kHeader5 : kHeader4);
    text += "\n\n";
    const RegStatus status = exportKey(reg, root, *spelled, text, form);
    if (status != RegStatus::Ok)
        return status;
    if (form == RegTextForm::Unicode) {
        auto file = unicodeFile(text);
        if (!file)
            return RegStatus::BadArgument;
        text = std::move(*file);
    }
    out = std::move(text);
    return RegStatus::Ok;
}

// In strict mode one unreadable line refuses the text before the store is touched. Otherwise such
// lines are left out and listed in the result, while a failure of the store itself still ends the
// import in either mode.
RegImportResult importRegEdit4(Registry& reg, std::string_view text, RegImportMode mode) {
    std::vector<Op> ops;
    std::vector<ParseError> bad;
    if (auto e = Parser(text).parse(ops, bad))
        return {RegStatus::BadArgument, e->line, e->message, {}};
    if (mode == RegImportMode::Strict && !bad.empty())
        return {RegStatus::BadArgument, bad.front().line, bad.front().message, {}};
    RegImportResult result;
    const bool kept = reg.transaction([&] {
        for (const Op& op : ops) {
            const RegStatus status = applyOp(reg, op);
            if (status == RegStatus::Ok)
                continue;
            // Only a name or path the store rejects may be skipped. Any other failure falls
            // through, fills the result and returns false from the transaction.
            if (status == RegStatus::BadArgument && mode == RegImportMode::SkipBadLines) {
                bad.push_back({op.line, describe(op, status)});
                continue;
            }
            result = {status == RegStatus::BadArgument ? RegStatus::BadArgument : RegStatus::Failed,
                      op.line,
                      describe(op, status),
                      {}};
            return false;
        }
        return true;
    });
    if (!kept) {
        if (result.status == RegStatus::Ok)
            result = {RegStatus::Failed, 0, "the settings store could not be written", {}};
        return result;
    }
    // Parse errors come first in the list and rejected operations are appended later, so sorting
    // brings them back into text order.
    std::stable_sort(bad.begin(), bad.end(),
                     [](const ParseError& a, const ParseError& b) { return a.line < b.line; });
    for (ParseError& e : bad)
        result.skipped.push_back({e.line, std::move(e.message)});
    return result;
}

} // namespace hv
