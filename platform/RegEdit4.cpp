#include "platform/RegEdit4.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace hv {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// Hex data is wrapped once a line reaches this width, as the usual editors do.
constexpr size_t kWrapColumn = 76;

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// ----- Export -----

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The text of a REG_SZ that reads back as the same bytes, or nothing.
std::optional<std::string_view> plainText(const RegValue& value) {
    const auto& d = value.data;
    if (value.type != RegType::Sz || d.empty() || d.back() != 0)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
    if (text.find('\0') != std::string_view::npos || hasLineBreak(text))
        return std::nullopt;
    return text;
}

void appendHex(std::string& out, size_t lineStart, std::string prefix, const std::vector<uint8_t>& data) {
    out += prefix;
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
        if (i + 1 == data.size())
            break;
        out += ',';
        if (out.size() - lineStart >= kWrapColumn) {
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
    }
}

void appendValue(std::string& out, const std::string& name, const RegValue& value) {
    const size_t lineStart = out.size();
    out += name.empty() ? "@" : quoted(name);
    out += '=';
    if (auto text = plainText(value)) {
        out += quoted(*text);
    } else if (value.type == RegType::Dword && value.data.size() == 4) {
        char digits[16];
        const auto& d = value.data;
        std::snprintf(digits, sizeof digits, "dword:%08x",
                      unsigned(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24));
        out += digits;
    } else if (value.type == RegType::Binary) {
        appendHex(out, lineStart, "hex:", value.data);
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(value.type));
        appendHex(out, lineStart, prefix, value.data);
    }
    out += '\n';
}

RegStatus exportKey(Registry& reg, RegRoot root, const std::string& path, std::string& out) {
    if (hasLineBreak(path))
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
    while ((status = reg.enumValue(root, path, i++, name, &value)) == RegStatus::Ok) {
        if (hasLineBreak(name))
            return RegStatus::BadArgument;
        appendValue(out, name, value);
    }
    if (status != RegStatus::NotFound)
        return status;
    out += '\n';
    std::vector<std::string> children;
    for (i = 0; (status = reg.enumSubKey(root, path, i, name)) == RegStatus::Ok; ++i)
        children.push_back(name);
    if (status != RegStatus::NotFound)
        return status;
    for (const std::string& child : children) {
        status = exportKey(reg, root, path.empty() ? child : path + "\\" + child, out);
        if (status != RegStatus::Ok)
            return status;
    }
    return RegStatus::Ok;
}

// ----- Import -----

enum class OpKind { CreateKey, DeleteKey, SetValue, DeleteValue };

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

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && regNameEquals(s.substr(0, prefix.size()), prefix);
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

// The lines of the text, without their CR or LF.
class Lines {
public:
    explicit Lines(std::string_view text) : m_text(text) {
        if (m_text.starts_with("\xef\xbb\xbf"))
            m_text.remove_prefix(3);
    }
    bool next(std::string_view& line) {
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

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_number = 0;
};

class Parser {
public:
    explicit Parser(std::string_view text) : m_lines(text) {}

    std::optional<ParseError> parse(std::vector<Op>& ops);

private:
    std::optional<ParseError> header();
    std::optional<ParseError> section(std::string_view line, std::vector<Op>& ops);
    std::optional<ParseError> valueLine(std::string_view line, std::vector<Op>& ops);
    std::optional<ParseError> hexData(std::string_view data, std::vector<uint8_t>& out);
    ParseError error(std::string message) const { return {m_lines.number(), std::move(message)}; }

    Lines m_lines;
    // The key the value lines apply to; none before the first section or after a removal.
    std::optional<RegRoot> m_root;
    std::string m_path;
};

std::optional<ParseError> Parser::parse(std::vector<Op>& ops) {
    if (auto e = header())
        return e;
    std::string_view line;
    while (m_lines.next(line)) {
        line = trimLeft(line);
        if (trimRight(line).empty() || line.front() == ';')
            continue;
        std::optional<ParseError> e;
        if (line.front() == '[')
            e = section(trimRight(line), ops);
        else if (line.front() == '"' || line.front() == '@')
            e = valueLine(line, ops);
        else
            e = error("expected a [key] line or a value line");
        if (e)
            return e;
    }
    return std::nullopt;
}

std::optional<ParseError> Parser::header() {
    std::string_view line;
    while (m_lines.next(line)) {
        line = trimRight(trimLeft(line));
        if (line.empty() || line.front() == ';')
            continue;
        if (line == kHeader)
            return std::nullopt;
        return error("the text does not begin with REGEDIT4");
    }
    return error("the text does not begin with REGEDIT4");
}

std::optional<ParseError> Parser::section(std::string_view line, std::vector<Op>& ops) {
    if (line.size() < 2 || line.back() != ']')
        return error("a key line must end with ']'");
    std::string_view inside = line.substr(1, line.size() - 2);
    const bool remove = inside.starts_with('-');
    if (remove)
        inside.remove_prefix(1);
    const size_t slash = inside.find('\\');
    const auto root = parseRegRoot(inside.substr(0, slash));
    if (!root)
        return error("unknown root key \"" + std::string(inside.substr(0, slash)) + "\"");
    const std::string path(slash == std::string_view::npos ? std::string_view() : inside.substr(slash + 1));
    if (hasLineBreak(path))
        return error("a key name cannot hold a line break");
    ops.push_back(
        {remove ? OpKind::DeleteKey : OpKind::CreateKey, m_lines.number(), *root, path, {}, {}, {}});
    m_root = remove ? std::nullopt : root;
    m_path = path;
    return std::nullopt;
}

// A quoted text at the start of `s`, unescaped; `s` is left after the closing quote.
std::optional<std::string> takeQuoted(std::string_view& s) {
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

std::optional<ParseError> Parser::valueLine(std::string_view line, std::vector<Op>& ops) {
    if (!m_root)
        return error("a value line must follow a [key] line");
    Op op{OpKind::SetValue, m_lines.number(), *m_root, m_path, {}, {}, {}};
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = takeQuoted(line);
        if (!name)
            return error("a value name must be a quoted text with only \\\\ and \\\" escaped");
        if (hasLineBreak(*name))
            return error("a value name cannot hold a line break");
        op.name = std::move(*name);
    }
    line = trimLeft(line);
    if (!line.starts_with('='))
        return error("expected '=' after the value name");
    std::string_view data = trimLeft(line.substr(1));
    if (trimRight(data) == "-") {
        op.kind = OpKind::DeleteValue;
    } else if (data.starts_with('"')) {
        auto text = takeQuoted(data);
        if (!text || !trimRight(data).empty())
            return error("a string value must be one quoted text with only \\\\ and \\\" escaped");
        op.type = RegType::Sz;
        op.data.assign(text->begin(), text->end());
        op.data.push_back(0);
    } else if (startsWithNoCase(data, "dword:")) {
        auto v = parseHex32(trimRight(data.substr(6)));
        if (!v)
            return error("a dword value takes one to eight hex digits");
        op.type = RegType::Dword;
        op.data = {uint8_t(*v), uint8_t(*v >> 8), uint8_t(*v >> 16), uint8_t(*v >> 24)};
    } else if (startsWithNoCase(data, "hex:") || startsWithNoCase(data, "hex(")) {
        op.type = RegType::Binary;
        if (data[3] == '(') {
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
        if (auto e = hexData(data, op.data))
            return e;
    } else {
        return error("unrecognised value data");
    }
    ops.push_back(std::move(op));
    return std::nullopt;
}

// Comma-separated bytes of one or two hex digits; a line ending in '\' continues on the next one.
std::optional<ParseError> Parser::hexData(std::string_view data, std::vector<uint8_t>& out) {
    for (;;) {
        data = trimRight(data);
        const bool continued = data.ends_with('\\');
        if (continued)
            data.remove_suffix(1);
        size_t pos = 0;
        while (pos < data.size()) {
            size_t comma = data.find(',', pos);
            if (comma == std::string_view::npos)
                comma = data.size();
            const std::string_view token = trimRight(trimLeft(data.substr(pos, comma - pos)));
            const auto v = token.size() <= 2 ? parseHex32(token) : std::nullopt;
            // An empty token is allowed only as the trailing comma before a continuation.
            if (!v && !(token.empty() && continued && comma + 1 >= data.size()))
                return error("hex data must be bytes of two hex digits separated by commas");
            if (v)
                out.push_back(uint8_t(*v));
            pos = comma + 1;
        }
        if (!continued)
            return std::nullopt;
        std::string_view next;
        if (!m_lines.next(next))
            return error("hex data continues past the end of the text");
        data = trimLeft(next);
    }
}

RegStatus applyOp(Registry& reg, const Op& op) {
    switch (op.kind) {
    case OpKind::CreateKey:
        return reg.createKey(op.root, op.path);
    case OpKind::DeleteKey: {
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

RegStatus exportRegEdit4(Registry& reg, RegRoot root, std::string_view path, std::string& out) {
    if (!splitRegPath(path))
        return RegStatus::BadArgument;
    if (!reg.keyExists(root, path))
        return RegStatus::NotFound;
    const auto spelled = regStoredPath(reg, root, path);
    if (!spelled)
        return RegStatus::Failed;
    std::string text = std::string(kHeader) + "\n\n";
    const RegStatus status = exportKey(reg, root, *spelled, text);
    if (status == RegStatus::Ok)
        out = std::move(text);
    return status;
}

RegImportResult importRegEdit4(Registry& reg, std::string_view text) {
    std::vector<Op> ops;
    if (auto e = Parser(text).parse(ops))
        return {RegStatus::BadArgument, e->line, e->message};
    RegImportResult result;
    const bool kept = reg.transaction([&] {
        for (const Op& op : ops) {
            const RegStatus status = applyOp(reg, op);
            if (status != RegStatus::Ok) {
                result = {status == RegStatus::BadArgument ? RegStatus::BadArgument : RegStatus::Failed,
                          op.line, describe(op, status)};
                return false;
            }
        }
        return true;
    });
    if (!kept && result.status == RegStatus::Ok)
        result = {RegStatus::Failed, 0, "the settings store could not be written"};
    return result;
}

} // namespace hv
