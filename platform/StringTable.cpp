/*
 * Parses a line-based table of ids and texts, and answers lookups by id from one sorted copy of
 * it. parseStringTable cuts the text into lines and parseEntry splits and decodes each entry;
 * problems are collected with their line numbers instead of ending the parse. table runs that
 * parser over the embedded text, ignores the errors, sorts the entries and drops repeats.
 * loadString, hasString and formatString all reach the result through find.
 */
#include "platform/StringTable.h"

#include <algorithm>
#include <optional>
#include <set>

namespace hv {
namespace {

std::optional<char> unescape(char c) {
    switch (c) {
    case 'r':
        return '\r';
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case '\\':
        return '\\';
    case '"':
        return '"';
    default:
        return std::nullopt;
    }
}

// The decoded text, or an error message.
std::optional<std::string> decodeText(std::string_view escaped, std::string& error) {
    std::string text;
    text.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from comparing as
        // negative where char is signed. A second tab on a line is refused here, since only the
        // first one separates id and text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = "raw control character in text";
            return std::nullopt;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        // Moving i onto the escaped character consumes the pair as a whole: two backslashes
        // followed by n give one backslash and the letter n, not a line feed.
        if (++i == escaped.size()) {
            error = "backslash at end of text";
            return std::nullopt;
        }
        std::optional<char> decoded = unescape(escaped[i]);
        if (!decoded) {
            error = std::string("unknown escape \\") + escaped[i];
            return std::nullopt;
        }
        text += *decoded;
    }
    return text;
}

std::optional<uint32_t> parseId(std::string_view digits) {
    // Five digits keep the sum below 100000, so it cannot overflow, and the final check narrows it
    // to the id range: 65535 passes, 65536 does not. Leading zeros count as digits, so 00007 is 7
    // but 000007 is refused.
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    uint32_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    return id <= kMaxStringId ? std::optional<uint32_t>(id) : std::nullopt;
}

std::optional<StringTableEntry> parseEntry(std::string_view line, std::string& error) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        error = "no tab after the id";
        return std::nullopt;
    }
    std::optional<uint32_t> id = parseId(line.substr(0, tab));
    if (!id) {
        error = "id is not a number from 0 to 65535";
        return std::nullopt;
    }
    std::optional<std::string> text = decodeText(line.substr(tab + 1), error);
    if (!text) {
        return std::nullopt;
    }
    return StringTableEntry{*id, std::move(*text)};
}

// A repeated id, or one below the id of the entry before it, is an error of its line.
std::optional<std::string> orderError(const StringTableParse& parse, const std::set<uint32_t>& seen,
                                      uint32_t id) {
    if (seen.count(id) != 0) {
        return "duplicate id " + std::to_string(id);
    }
    // Compares with the entry just before, not with the highest id so far: after 5 and 3, where 3
    // is reported, a 4 passes.
    if (!parse.entries.empty() && id < parse.entries.back().id) {
        return "id " + std::to_string(id) + " out of order";
    }
    return std::nullopt;
}

// The table the program uses: sorted by id, the first entry of a repeated id kept. Built once, on
// first use, from whatever lines of the compiled-in text are valid.
const std::vector<StringTableEntry>& table() {
    static const std::vector<StringTableEntry> entries = [] {
        std::vector<StringTableEntry> sorted = parseStringTable(embeddedStringTableText()).entries;
        // std::unique only removes neighbours and keeps the first of each run, so equal ids must
        // be brought together first, and the sort must be stable for the earliest text in the file
        // to win.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const StringTableEntry& a, const StringTableEntry& b) { return a.id < b.id; });
        auto last =
            std::unique(sorted.begin(), sorted.end(),
                        [](const StringTableEntry& a, const StringTableEntry& b) { return a.id == b.id; });
        sorted.erase(last, sorted.end());
        return sorted;
    }();
    return entries;
}

// The pointer refers into the static table and stays valid because that vector is not changed once
// built.
const StringTableEntry* find(uint32_t id) {
    const std::vector<StringTableEntry>& entries = table();
    // This finds the first id not below the wanted one, so equality still has to be checked: with
    // ids 10 and 30, a search for 20 stops at 30 and gives null.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const StringTableEntry& e, uint32_t wanted) { return e.id < wanted; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
}

} // namespace

StringTableParse parseStringTable(std::string_view text) {
    StringTableParse parse;
    std::set<uint32_t> seen;
    std::size_t lineNo = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Comments and empty lines are counted too, so that an error's number matches the line in
        // the source text.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string error;
        std::optional<StringTableEntry> entry = parseEntry(line, error);
        if (!entry) {
            parse.errors.push_back({lineNo, error});
            continue;
        }
        if (std::optional<std::string> orderProblem = orderError(parse, seen, entry->id)) {
            // There is no continue here: the line is well formed, so its entry is reported and
            // still kept.
            parse.errors.push_back({lineNo, *orderProblem});
        }
        seen.insert(entry->id);
        parse.entries.push_back(std::move(*entry));
    }
    return parse;
}

std::string loadString(uint32_t id) {
    const StringTableEntry* entry = find(id);
    return entry ? entry->text : std::string();
}

// Tells an id whose text is empty from an id that is absent; loadString returns an empty string
// for both.
bool hasString(uint32_t id) {
    return find(id) != nullptr;
}

std::string formatString(uint32_t id, std::span<const FormatArg> args, std::size_t maxLength) {
    const StringTableEntry* entry = find(id);
    return entry ? formatText(entry->text, args, maxLength) : std::string();
}

} // namespace hv
