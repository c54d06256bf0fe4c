// halvane-reg: the command-line view of the settings store in $XDG_CONFIG_HOME/halvane.
//
// Exit codes: 0 success, 1 the key or value does not exist, 2 bad usage or input (nothing changed),
// 3 an import was applied but left out lines it could not read, 4 the store (or the output) could not
// be opened, read or written. Every failure prints one line on stderr; an import that skipped lines
// first lists each of them as FILE:LINE: reason.
//
// Opening the store may repair it first, as the controller's start does: a damaged file is moved aside
// and what can be read of it recovered into a new one, and a store that cannot be written is opened
// read-only. Each such note goes to stderr before the command runs, and the exit code is the
// command's own: a query of a recovered store exits with 0, a change to a read-only one with 4.

#include "platform/AsciiCase.h"
#include "platform/ProgramVersion.h"
#include "platform/RegEdit4.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace hv {
namespace {

// The enumerators convert to int without a cast, so a command can return one directly and main
// passes it on as the process exit code. The same numbers are spelt out in kUsageText, so the two
// have to change together.
enum Exit { kOk = 0, kMissing = 1, kUsage = 2, kSkipped = 3, kStore = 4 };

// Printed on stdout by run for --help. The argument counts and options in it restate kCommands,
// and the TYPE names restate parseData, so a change to either belongs here as well.
constexpr const char* kUsageText =
    "usage: halvane-reg COMMAND ...\n"
    "  query KEY [VALUE]           show a key's values and subkeys, or one value\n"
    "  set KEY VALUE TYPE DATA     write a value, creating the key when missing\n"
    "  delete KEY [VALUE]          remove a key with everything below it, or one value\n"
    "  export [--unicode] KEY      write the key and everything below it as REGEDIT4 text; with\n"
    "                              --unicode as \"Windows Registry Editor Version 5.00\" text in\n"
    "                              UTF-16LE with a byte-order mark and CRLF line ends\n"
    "  import [--strict] FILE      apply .reg text from FILE (- for standard input): REGEDIT4 or\n"
    "                              5.00, in UTF-16LE with a byte-order mark or in UTF-8. Lines that\n"
    "                              cannot be read are skipped as Windows skips them, each listed on\n"
    "                              stderr as FILE:LINE: reason, and the rest is applied; with\n"
    "                              --strict one such line refuses the whole file\n"
    "  --help                      show this text\n"
    "  --version                   show the version\n"
    "KEY starts with a root: HKEY_CURRENT_USER (HKCU), HKEY_LOCAL_MACHINE (HKLM) or\n"
    "HKEY_CLASSES_ROOT (HKCR), e.g. \"HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\".\n"
    "VALUE \"\" names the key's default value. TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD (decimal or\n"
    "0x hex), REG_BINARY (hex bytes, e.g. 01ab00) or REG_MULTI_SZ (items separated by \\0).\n"
    "The store is in $XDG_CONFIG_HOME/halvane. A damaged file of it is moved aside and what can be\n"
    "read of it recovered into a new one before the command runs; a store that cannot be written is\n"
    "opened read-only. Either is said on stderr, and the command then runs as usual. Exit status:\n"
    "  0  done\n"
    "  1  no such key or value\n"
    "  2  bad usage or input; nothing was changed\n"
    "  3  imported, but lines that could not be read were skipped\n"
    "  4  the settings store (or the output) could not be opened, read or written, or a change was\n"
    "     asked of a store that is open read-only\n";

// Set when the store could be opened only for reading, so that a failed change can say why.
bool g_readOnly = false;

// Used for failed changes (set, delete, import). Failed reads go straight to fail, because a
// read-only store does not explain them.
std::string writeFailure(const std::string& what) {
    return what + (g_readOnly ? " (the settings store is open read-only)" : "");
}

// Hands the code back so that a caller can report and leave in one statement. Messages go to
// stderr and never mix with query or export output on stdout.
int fail(int code, const std::string& message) {
    std::cerr << "halvane-reg: " << message << '\n';
    return code;
}

// A key argument split at its first backslash. path is relative to root and empty when the root
// itself is meant.
struct KeyName {
    RegRoot root;
    std::string path;
    std::string text; // as given, for messages
};

std::optional<KeyName> parseKey(std::string_view text) {
    // Without a backslash, slash is npos and substr takes the whole text as the root. "HKCU" gives
    // an empty path, "HKCU\SOFTWARE\X" gives the path "SOFTWARE\X". Only the root is checked here;
    // the path goes on to the store as typed.
    const size_t slash = text.find('\\');
    const auto root = parseRegRoot(text.substr(0, slash));
    if (!root)
        return std::nullopt;
    return KeyName{*root, slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1)),
                   std::string(text)};
}

// ----- Showing values -----

const char* typeName(RegType type) {
    // Indexed by the numeric type, so the order is fixed: REG_NONE is 0, REG_SZ 1, REG_DWORD 4,
    // REG_MULTI_SZ 7 and REG_QWORD 11.
    static const char* const names[] = {"REG_NONE",
                                        "REG_SZ",
                                        "REG_EXPAND_SZ",
                                        "REG_BINARY",
                                        "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",
                                        "REG_MULTI_SZ",
                                        "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR",
                                        "REG_RESOURCE_REQUIREMENTS_LIST",
                                        "REG_QWORD"};
    const auto n = uint32_t(type);
    // A stored type can be a number outside the table. From 12 up the result is null, and
    // printValue then shows the number itself.
    return n < std::size(names) ? names[n] : nullptr;
}

// Two upper-case digits a byte with no separator: the bytes 1, 171, 0 become "01AB00", which
// parseBinary accepts back. The buffer holds the two digits and the terminating NUL.
std::string hexBytes(const std::vector<uint8_t>& data) {
    std::string out;
    char byte[3];
    for (uint8_t b : data) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        out += byte;
    }
    return out;
}

// The data in the form `set` takes it, where the value is well formed for its type; hex otherwise.
std::string showData(const RegValue& value) {
    // The decoders are tried in turn and the first one to return something decides the form. When
    // none does, the raw bytes are still shown, so a malformed value stays visible instead of
    // being reported as an error.
    if (auto text = decodeString(value))
        return *text;
    if (auto dword = decodeDword(value)) {
        char digits[16];
        // 255 is printed as 0xff, which parseDword reads back to the same number.
        std::snprintf(digits, sizeof digits, "0x%x", *dword);
        return digits;
    }
    if (auto list = decodeMultiSz(value)) {
        // Items are joined by the two characters backslash and zero, with none before the first:
        // the items a and b give a\0b, which parseList splits again.
        std::string out;
        for (size_t i = 0; i < list->size(); ++i)
            out += (i ? "\\0" : "") + (*list)[i];
        return out;
    }
    return hexBytes(value.data);
}

// Prints one indented line: name, type and data. The default value is stored under an empty name,
// which would otherwise leave a gap in the line. A type without a name appears as hex, for example
// 0xC for 12.
void printValue(const std::string& name, const RegValue& value) {
    std::string type;
    if (const char* known = typeName(value.type)) {
        type = known;
    } else {
        char number[16];
        std::snprintf(number, sizeof number, "0x%X", unsigned(value.type));
        type = number;
    }
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << type << "    " << showData(value)
              << '\n';
}

// The key's name as stored, or as given when it cannot be read.
std::string fullName(Registry& reg, const KeyName& key) {
    // An empty path adds no backslash, so a query of a root prints just the root's name.
    const auto stored = regStoredPath(reg, key.root, key.path);
    const std::string path = stored.value_or(key.path);
    return std::string(regRootName(key.root)) + (path.empty() ? "" : "\\" + path);
}

// ----- Commands -----

// One value, shown under the name it was first written with.
int queryOne(Registry& reg, const KeyName& key, const std::string& shown, const std::string& wanted) {
    // Walks the key's values instead of fetching one by name, because the enumeration also yields
    // the stored spelling. The key line is printed only once a match is found, so a miss leaves
    // stdout empty.
    std::string name;
    RegValue value;
    RegStatus status;
    for (uint32_t i = 0; (status = reg.enumValue(key.root, key.path, i, name, &value)) == RegStatus::Ok;
         ++i) {
        if (equalsIgnoreCase(name, wanted)) {
            std::cout << shown << '\n';
            printValue(name, value);
            return kOk;
        }
    }
    // NotFound is how the enumeration reports that the index has passed the last value. Any other
    // status that ended the loop is a read failure and must not be reported as a missing value.
    if (status != RegStatus::NotFound)
        return fail(kStore, "cannot read " + key.text);
    return fail(kMissing, "no such value: " + wanted);
}

int query(Registry& reg, const KeyName& key, const std::optional<std::string>& valueName) {
    // Checked first so that a missing key is reported as such, with exit code 1, before anything
    // is enumerated.
    if (!reg.keyExists(key.root, key.path))
        return fail(kMissing, "no such key: " + key.text);
    const std::string shown = fullName(reg, key);
    if (valueName)
        return queryOne(reg, key, shown, *valueName);
    std::cout << shown << '\n';
    RegValue value;
    std::string name;
    RegStatus status;
    // Values are printed as they are read. If a later one fails, the earlier lines are already on
    // stdout and the exit code 4 is what marks the listing as incomplete.
    for (uint32_t i = 0; (status = reg.enumValue(key.root, key.path, i, name, &value)) == RegStatus::Ok; ++i)
        printValue(name, value);
    if (status != RegStatus::NotFound)
        return fail(kStore, "cannot read " + key.text);
    // Subkey names are collected before any is printed, so the separating blank line appears only
    // when there are subkeys, and a failed enumeration prints none of them.
    std::vector<std::string> children;
    for (uint32_t i = 0; (status = reg.enumSubKey(key.root, key.path, i, name)) == RegStatus::Ok; ++i)
        children.push_back(name);
    if (status != RegStatus::NotFound)
        return fail(kStore, "cannot read " + key.text);
    if (!children.empty())
        std::cout << '\n';
    for (const std::string& child : children)
        std::cout << shown << '\\' << child << '\n';
    return kOk;
}

// The whole text must be digits: signs and blanks are refused. "31" and "0x1F" both give 31.
std::optional<uint32_t> parseDword(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // The length is counted after the prefix is removed. Ten digits are enough for 4294967295 and
    // keep v far below the 64-bit limit, since ten hex digits reach at most 2^40 - 1. Leading
    // zeros count too, so eleven digits are refused whatever their value.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        // 99 marks a character that is no digit at all. It exceeds both bases, so the one
        // comparison below rejects it as well as a hex letter in a decimal number, where 'a' gives
        // 10.
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
        if (d >= base)
            return std::nullopt;
        v = v * uint64_t(base) + uint64_t(d);
    }
    // Ten digits can still be too large: 4294967296 passes the length check and is refused here
    // instead of wrapping to 0.
    if (v > 0xffffffffu)
        return std::nullopt;
    return uint32_t(v);
}

// Hex digit pairs; commas and blanks between bytes are allowed.
std::optional<std::vector<uint8_t>> parseBinary(std::string_view text) {
    // Separators are dropped before the digits are paired, so "01,ab 00" and "01ab00" give the
    // same three bytes. Empty input gives an empty vector, which is a valid value of no bytes and
    // not a failure.
    std::string digits;
    for (char c : text) {
        if (c == ',' || c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    // std::stoul cannot throw here, because each pair has been checked to be two hex digits.
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Items separated by the two characters backslash and zero; empty items are left out.
std::vector<std::string> parseList(std::string_view text) {
    std::vector<std::string> items;
    for (;;) {
        // Searches for the two typed characters, not for a NUL byte. When there is no further
        // separator, sep is npos and substr takes all the remaining text as the last item.
        const size_t sep = text.find("\\0");
        items.emplace_back(text.substr(0, sep));
        if (sep == std::string_view::npos)
            return items;
        text.remove_prefix(sep + 2);
    }
}

// An empty result means either an unknown type or data that does not fit it; set checks the type
// first to tell the two apart. Type names are matched exactly, so "reg_sz" is unknown.
std::optional<RegValue> parseData(std::string_view type, std::string_view data) {
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ")
        return RegValue{type == "REG_SZ" ? RegType::Sz : RegType::ExpandSz, encodeString(data)};
    if (type == "REG_DWORD") {
        auto v = parseDword(data);
        return v ? std::optional(RegValue{RegType::Dword, encodeDword(*v)}) : std::nullopt;
    }
    if (type == "REG_BINARY") {
        auto bytes = parseBinary(data);
        return bytes ? std::optional(RegValue{RegType::Binary, *bytes}) : std::nullopt;
    }
    if (type == "REG_MULTI_SZ")
        return RegValue{RegType::MultiSz, encodeMultiSz(parseList(data))};
    return std::nullopt;
}

int set(Registry& reg, const KeyName& key, const std::string& name, const std::string& type,
        const std::string& data) {
    if (type != "REG_SZ" && type != "REG_EXPAND_SZ" && type != "REG_DWORD" && type != "REG_BINARY" &&
        type != "REG_MULTI_SZ")
        return fail(kUsage, "unknown type: " + type);
    auto value = parseData(type, data);
    if (!value)
        return fail(kUsage, "not valid " + type + " data: " + data);
    RegStatus status = RegStatus::Ok;
    // Creating the key and writing the value share one transaction, whose body answers false when
    // either step fails. status carries the reason out of the lambda.
    const bool kept = reg.transaction([&] {
        status = reg.createKey(key.root, key.path);
        if (status == RegStatus::Ok)
            status = reg.setValue(key.root, key.path, name, value->type, value->data);
        return status == RegStatus::Ok;
    });
    // Must be tested before kept: a bad name also makes the transaction body answer false, and
    // would then be reported as a store failure with exit code 4 instead of 2.
    if (status == RegStatus::BadArgument)
        return fail(kUsage, "not a valid key or value name");
    if (!kept)
        return fail(kStore, writeFailure("cannot write " + key.text));
    return kOk;
}

int remove(Registry& reg, const KeyName& key, const std::optional<std::string>& valueName) {
    if (!reg.keyExists(key.root, key.path))
        return fail(kMissing, "no such key: " + key.text);
    // Without VALUE, a path that has no components, or that cannot be split into any, is refused,
    // so deleteTree is not called on a root. Deleting one value directly under a root remains
    // possible.
    if (!valueName && splitRegPath(key.path).value_or(std::vector<std::string>{}).empty())
        return fail(kUsage, "a root key cannot be deleted");
    const RegStatus status =
        valueName ? reg.deleteValue(key.root, key.path, *valueName) : reg.deleteTree(key.root, key.path);
    if (status == RegStatus::NotFound)
        return fail(kMissing, valueName ? "no such value: " + *valueName : "no such key: " + key.text);
    if (status != RegStatus::Ok)
        return fail(kStore, writeFailure("cannot delete from " + key.text));
    return kOk;
}

int exportKey(Registry& reg, const KeyName& key, bool unicode) {
    std::string text;
    // The text is built completely before any of it is printed, so a failed export leaves stdout
    // empty.
    const RegStatus status =
        exportRegEdit4(reg, key.root, key.path, text, unicode ? RegTextForm::Unicode : RegTextForm::RegEdit4);
    if (status == RegStatus::NotFound)
        return fail(kMissing, "no such key: " + key.text);
    // The two forms cannot carry the same things, hence separate messages. Only here does leaving
    // out --unicode offer a way round.
    if (status == RegStatus::BadArgument && unicode)
        return fail(kUsage, "a name or string below " + key.text +
                                " holds a line break or bytes that are not UTF-8 text, which the 5.00 form "
                                "cannot carry (export it without --unicode)");
    if (status == RegStatus::BadArgument)
        return fail(kUsage,
                    "a name below " + key.text + " holds a line break, which REGEDIT4 text cannot carry");
    if (status != RegStatus::Ok)
        return fail(kStore, "cannot read " + key.text);
    // The string is written by its length, so the NUL bytes in UTF-16LE text go through. A failed
    // write is not noticed here; main checks the stream at the end.
    std::cout << text;
    return kOk;
}

int importFile(Registry& reg, const std::string& file, bool strict) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        // An unreadable input file counts as bad input, code 2, and not as a store failure,
        // because the import has not begun.
        if (!in)
            return fail(kUsage, "cannot read " + file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const RegImportResult result =
        importRegEdit4(reg, text, strict ? RegImportMode::Strict : RegImportMode::SkipBadLines);
    // Standard input gets a name of its own, so that its messages keep the FILE:LINE: form.
    const std::string shown = file == "-" ? "<stdin>" : file;
    if (result.status == RegStatus::BadArgument)
        return fail(kUsage, shown + ":" + std::to_string(result.line) + ": " + result.message);
    if (result.status != RegStatus::Ok)
        return fail(kStore, writeFailure(shown + ":" + std::to_string(result.line) + ": " + result.message));
    if (result.skipped.empty())
        return kOk;
    for (const RegSkippedLine& skipped : result.skipped)
        std::cerr << shown << ':' << skipped.line << ": " << skipped.reason << '\n';
    const size_t count = result.skipped.size();
    return fail(kSkipped, shown + ": " + std::to_string(count) + (count == 1 ? " line was" : " lines were") +
                              " skipped; the rest was applied");
}

// ----- Command line -----

struct Command {
    // One row of the command table. The counts cover operands only, without the command's name and
    // its option.
    const char* name;
    size_t minArgs;
    size_t maxArgs;
    const char* option; // the one option the command takes, or null
};

// The names must match the comparisons at the end of run. There import is what remains after the
// others, so a new row without a branch of its own would be run as an import.
constexpr Command kCommands[] = {
    {"query", 1, 2, nullptr},      {"set", 4, 4, nullptr},       {"delete", 1, 2, nullptr},
    {"export", 1, 1, "--unicode"}, {"import", 1, 1, "--strict"},
};

// Checks the command, the number of operands and the key before the store is opened, so a mistake
// in these cannot set off a repair. The type and data of set are checked only afterwards, in set.
int run(const std::vector<std::string>& args) {
    if (args.empty())
        return fail(kUsage, "no command given (try --help)");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsageText;
        return kOk;
    }
    if (args[0] == "--version") {
        std::cout << versionLine("halvane-reg") << '\n';
        return kOk;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (args[0] == c.name)
            command = &c;
    }
    if (!command)
        return fail(kUsage, "unknown command: " + args[0] + " (try --help)");
    // Only export and import take options; every other argument may well begin with "--".
    std::vector<std::string> operands;
    bool option = false;
    // The option may stand before or after the operand: "export HKCU --unicode" works too. A
    // single "-" does not start with "--", so import receives it as an operand.
    for (size_t i = 1; i < args.size(); ++i) {
        if (command->option && args[i] == command->option)
            option = true;
        else if (command->option && args[i].starts_with("--"))
            return fail(kUsage, "unknown option for " + args[0] + ": " + args[i] + " (try --help)");
        else
            operands.push_back(args[i]);
    }
    const size_t count = operands.size();
    if (count < command->minArgs || count > command->maxArgs)
        return fail(kUsage, "wrong number of arguments for " + args[0] + " (try --help)");

    // Stays empty for import alone, whose operand is a file. The other commands dereference it
    // below without a further check.
    std::optional<KeyName> key;
    if (args[0] != "import") {
        key = parseKey(operands[0]);
        if (!key)
            return fail(kUsage, "not a key (it must start with a root such as HKCU): " + operands[0]);
    }
    const std::string directory = defaultRegistryDirectory();
    RegistryOpenReport report;
    auto reg = openSqliteRegistry(directory, &report);
    // Notes are printed before the result is checked, so they also appear when the store could not
    // be opened.
    for (const std::string& note : report.notes)
        std::cerr << "halvane-reg: " << note << '\n';
    if (!reg)
        return fail(kStore, "cannot open the settings store in " + directory + ": " + report.error);
    g_readOnly = report.readOnly;

    // An empty VALUE argument is still an operand: "query KEY" lists everything, while "query KEY"
    // followed by "" asks for the default value.
    const std::optional<std::string> valueName = count == 2 ? std::optional(operands[1]) : std::nullopt;
    if (args[0] == "query")
        return query(*reg, *key, valueName);
    if (args[0] == "set")
        return set(*reg, *key, operands[1], operands[2], operands[3]);
    if (args[0] == "delete")
        return remove(*reg, *key, valueName);
    if (args[0] == "export")
        return exportKey(*reg, *key, option);
    return importFile(*reg, operands[0], option);
}

} // namespace
} // namespace hv

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const int code = hv::run(std::vector<std::string>(argv + 1, argv + argc));
    // Output may sit in the stream's buffer until now, so a full disk can show up only at this
    // flush. Without it a truncated export could still exit with 0. An output failure replaces the
    // command's own code.
    std::cout.flush();
    if (!std::cout)
        return hv::fail(hv::kStore, "cannot write the output");
    return code;
}
