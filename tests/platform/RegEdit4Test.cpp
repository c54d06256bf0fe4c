/*
 * Tests the export of registry keys to .reg text and the import of such text, in the REGEDIT4 form
 * and in the 5.00 form that carries strings as UTF-16LE. The tests run against in-memory
 * registries: small helpers store typed raw bytes, export a key, or build a text with a ready
 * header, and the results are compared with exact text or exact stored bytes. Round trips export
 * from one registry, import into an empty second one and export again, so a loss on either side
 * shows. Import is tried in two modes: strict, where one bad line must leave the registry
 * unchanged, and SkipBadLines, where bad lines are listed and the rest is applied. Expected line
 * numbers count from 1 and depend on the three-line head that the text helpers put before their
 * body.
 */
#include "platform/RegEdit4.h"

#include "platform/RegistryValues.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

// The helpers below work under this root, so the .reg texts name HKEY_CURRENT_USER or HKCU
// wherever a result is read back through them.
constexpr RegRoot kUser = RegRoot::CurrentUser;

// Creates the key before each value, so tests call it repeatedly with one path and rely on
// createKey giving Ok for a key that is already there. It returns void because the ASSERT macros
// need that; a failed one leaves this helper but does not stop the calling test.
void put(Registry& reg, std::string_view path, std::string_view name, RegType type, const Bytes& data) {
    ASSERT_EQ(reg.createKey(kUser, path), RegStatus::Ok);
    ASSERT_EQ(reg.setValue(kUser, path, name, type, data), RegStatus::Ok);
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. After a failure the caller still gets a string, and its own comparison then runs on
// that.
std::string exported(Registry& reg, std::string_view path) {
    std::string text;
    EXPECT_EQ(exportRegEdit4(reg, kUser, path, text), RegStatus::Ok);
    return text;
}

// Copies by the length of the view, so zeros inside the data are kept. A plain literal turned into
// a string_view ends at its first zero, which is why callers with inner zeros pass a length or use
// the sv suffix.
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A REG_SZ's bytes: the text and its zero.
Bytes sz(std::string_view s) {
    // The view leaves out the literal's own terminator, so the zero has to be added: sz("default")
    // gives 8 bytes, 7 letters and the zero.
    Bytes b = bytes(s);
    b.push_back(0);
    return b;
}

// Compares the whole text, so the order of values, the blank line after each key and the escaping
// are all fixed by this one expectation.
TEST(RegEdit4Export, WritesEachKindOfValueInItsForm) {
    auto reg = makeMemoryRegistry();
    put(*reg, "Software\\Demo", "", RegType::Sz, sz("default"));
    put(*reg, "Software\\Demo", "Path", RegType::Sz, sz("C:\\x \"y\""));
    // The store holds a dword with its lowest byte first: 2a 00 00 80 reads as 0x8000002a and must
    // print as dword:8000002a. The high bit is set so that a signed conversion would show.
    put(*reg, "Software\\Demo", "Count", RegType::Dword, {0x2a, 0, 0, 0x80});
    put(*reg, "Software\\Demo", "Blob", RegType::Binary, {1, 0xab, 0});
    put(*reg, "Software\\Demo", "Expand", RegType::ExpandSz, {'%', 0});
    put(*reg, "Software\\Demo", "List", RegType::MultiSz, {'a', 0, 0});
    // Type 11 has no name among the constants used here. Types without a form of their own are
    // written as hex(n) with n in hexadecimal, so 11 becomes hex(b).
    put(*reg, "Software\\Demo", "Qword", RegType(11), {1, 2, 3, 4, 5, 6, 7, 8});
    // Covers two edges at once: quotes and backslashes in a value name must be escaped, and empty
    // binary data must still give a line, ending right after "hex:".
    put(*reg, "Software\\Demo", "Say \"hi\"\\", RegType::Binary, {});
    // zeta is made before Alpha, yet Alpha is expected first in the text, so subkeys do not come
    // out in the order of their creation. The values above do appear in the order they were set.
    ASSERT_EQ(reg->createKey(kUser, "Software\\Demo\\zeta"), RegStatus::Ok);
    ASSERT_EQ(reg->createKey(kUser, "Software\\Demo\\Alpha"), RegStatus::Ok);

    // The path is asked for in other letter case than it was created with. The lookup must ignore
    // case, while the text must show the stored spelling, Software\Demo.
    EXPECT_EQ(exported(*reg, "software\\DEMO"), "REGEDIT4\n"
                                                "\n"
                                                "[HKEY_CURRENT_USER\\Software\\Demo]\n"
                                                "@=\"default\"\n"
                                                "\"Path\"=\"C:\\\\x \\\"y\\\"\"\n"
                                                "\"Count\"=dword:8000002a\n"
                                                "\"Blob\"=hex:01,ab,00\n"
                                                "\"Expand\"=hex(2):25,00\n"
                                                "\"List\"=hex(7):61,00,00\n"
                                                "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
                                                "\"Say \\\"hi\\\"\\\\\"=hex:\n"
                                                "\n"
                                                "[HKEY_CURRENT_USER\\Software\\Demo\\Alpha]\n"
                                                "\n"
                                                "[HKEY_CURRENT_USER\\Software\\Demo\\zeta]\n"
                                                "\n");
}

TEST(RegEdit4Export, WrapsLongHexDataOntoContinuationLines) {
    auto reg = makeMemoryRegistry();
    // 200 bytes need about 600 characters, two digits and a comma for each. Left on one line, the
    // whole text would have just five lines: header, blank, key, value, blank.
    put(*reg, "K", "Big", RegType::Binary, Bytes(200, 0x5a));
    const std::string text = exported(*reg, "K");
    size_t lines = 0;
    // Walks from newline to newline: the condition sets end before the body uses it, and the step
    // moves start past the newline and counts the line. The length checked leaves the newline out
    // but includes the trailing backslash.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    EXPECT_GT(lines, 6u);
    // Fixes the exact shape of a wrap: the comma stays before the backslash, and the next line is
    // indented by two blanks. The importer needs that comma, since a byte directly before the
    // backslash does not continue the value.
    EXPECT_NE(text.find(",\\\n  5a"), std::string::npos);
}

TEST(RegEdit4Export, RefusesWhatTheTextCannotCarry) {
    auto reg = makeMemoryRegistry();
    // A marker that a failed export must leave in place, so callers can rely on their string being
    // unchanged unless the status is Ok.
    std::string text = "untouched";
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "Missing", text), RegStatus::NotFound);
    // A line of .reg text ends at the newline and the quoted form of a name has no escape for one,
    // so neither text form can carry this name.
    put(*reg, "K", "two\nlines", RegType::Dword, {1, 0, 0, 0});
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "K", text), RegStatus::BadArgument);
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "K", text, RegTextForm::Unicode), RegStatus::BadArgument);
    EXPECT_EQ(text, "untouched");

    // Bytes that are not UTF-8 text go into REGEDIT4 text as they are, but the 5.00 form cannot carry
    // them in a name or in string data.
    put(*reg, "Names\\caf\xe9", "v", RegType::Dword, {1, 0, 0, 0});
    // The byte e9 opens a three-byte UTF-8 sequence, but nothing follows it here, so the name has
    // no UTF-16 equivalent. This key has the bad bytes in a value name, the one before it in a
    // subkey name.
    put(*reg, "Values", "caf\xe9", RegType::Dword, {1, 0, 0, 0});
    put(*reg, "Expand", "v", RegType::ExpandSz, {0xe9, 0});
    // The same bad byte in binary data must not matter: it is written as hex digits and is not
    // converted to UTF-16.
    put(*reg, "Blob", "v", RegType::Binary, {0xe9, 0});
    // "Names" is itself a good key name; the bad one is its subkey. Exporting the parent must
    // therefore fail as a whole rather than leave the subkey out.
    for (const char* key : {"Names", "Values", "Expand"}) {
        EXPECT_EQ(exportRegEdit4(*reg, kUser, key, text), RegStatus::Ok) << key;
        // The successful REGEDIT4 export has just filled the string, so the marker must be set
        // again before the failing export is checked.
        text = "untouched";
        EXPECT_EQ(exportRegEdit4(*reg, kUser, key, text, RegTextForm::Unicode), RegStatus::BadArgument)
            << key;
        EXPECT_EQ(text, "untouched") << key;
    }
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "Blob", text, RegTextForm::Unicode), RegStatus::Ok);
}

// Values whose bytes only survive when written as hex.
TEST(RegEdit4RoundTrip, ExportThenImportGivesBackTheSameTypesAndBytes) {
    // One value to carry through the text. The data is what the store holds, including a
    // terminating zero where there is one, so the comparison is on bytes and not on strings.
    struct Case {
        std::string key;
        std::string name;
        RegType type;
        Bytes data;
    };
    // A quoted string stands for its text and one zero, and dword: for exactly four bytes, so
    // strings without a zero, with inner zeros or line breaks, and dwords of 3 or 5 bytes need
    // another form. The key names check the bracket line: the closing bracket is the last one, as
    // in "br]ack]et]", and a leading "-" or ";" in a subkey name has no special meaning. The
    // REG_EXPAND_SZ and REG_MULTI_SZ data here end in a zero because import adds one to nonempty
    // data that lacks it.
    const std::vector<Case> cases = {
        {"Software\\Tricky", "", RegType::Sz, bytes(std::string_view("\0", 1))},
        {"Software\\Tricky", "unterminated", RegType::Sz, bytes("abc")},
        {"Software\\Tricky", "inner zero", RegType::Sz, bytes(std::string_view("a\0b\0", 4))},
        {"Software\\Tricky", "line break", RegType::Sz, bytes(std::string_view("a\r\nb\0", 5))},
        {"Software\\Tricky", "empty sz", RegType::Sz, {}},
        {"Software\\Tricky", "short dword", RegType::Dword, {1, 2, 3}},
        {"Software\\Tricky", "long dword", RegType::Dword, {1, 2, 3, 4, 5}},
        {"Software\\Tricky", "\"q\" \\ back;slash", RegType::Binary, Bytes(333, 0xfe)},
        {"Software\\Tricky", "none", RegType::None, {}},
        {"Software\\Tricky", "highest type", RegType(0xffffffff), {0, 1}},
        {"Software\\Tricky", "high bytes \xe9\xff", RegType::Sz,
         bytes(std::string_view("\xc3\xa9\x80\0", 4))},
        {"Software\\Tricky\\ lead and trail ", "v", RegType::Dword, {0, 0, 0, 0}},
        {"Software\\Tricky\\br]ack]et]", "@", RegType::Sz, bytes(std::string_view("=\0", 2))},
        {"Software\\Tricky\\;semi", "v", RegType::MultiSz, bytes(std::string_view("a\0bb\0\0", 6))},
        {"Software\\Tricky\\-dash", "v", RegType::ExpandSz, bytes(std::string_view("%TEMP%\0", 7))},
    };
    auto source = makeMemoryRegistry();
    for (const Case& c : cases)
        put(*source, c.key, c.name, c.type, c.data);
    // Exporting the common parent puts every case into one text, so the importer must also find
    // its way from one key to the next.
    const std::string text = exported(*source, "Software");

    auto target = makeMemoryRegistry();
    const RegImportResult result = importRegEdit4(*target, text);
    ASSERT_EQ(result.status, RegStatus::Ok) << "line " << result.line << ": " << result.message << "\n"
                                            << text;
    for (const Case& c : cases) {
        RegValue value;
        ASSERT_EQ(target->queryValue(kUser, c.key, c.name, value), RegStatus::Ok) << c.key << " " << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.data, c.data) << c.name;
    }
    // The loop above only finds values that are missing or changed. Comparing a second export with
    // the first also catches extra keys or values in the target, and a change in order or
    // spelling.
    EXPECT_EQ(exported(*target, "Software"), text);
}

// The text mixes harmless differences in one file and is read in the strict mode, so a single line
// not accepted would fail the whole import.
TEST(RegEdit4Import, ToleratesTheUsualVariations) {
    auto reg = makeMemoryRegistry();
    // The value lies in a subkey, so the removal of Old has to take a key that still has something
    // below it.
    put(*reg, "Old\\Below", "v", RegType::Dword, {1, 0, 0, 0});
    put(*reg, "Keep", "gone", RegType::Dword, {1, 0, 0, 0});
    // Gives the key a default value, an empty string stored as its single zero, so that the "@=-"
    // line has something to remove.
    put(*reg, "Keep", "", RegType::Sz, {0});
    // Removing a value or key that does not exist must count as success, as for "never there" and
    // Never\There. The last line has no line break and must still be read, and the text starts
    // with a UTF-8 byte-order mark that must not hide the header.
    const std::string text = "\xef\xbb\xbf"
                             "REGEDIT4\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[HKCU\\Keep]\r\n"
                             "\"gone\"=-\r\n"
                             "@=-\r\n"
                             "\"never there\"=-\r\n"
                             "  \"Spaced\" = dword:2A\r\n"
                             "\"Upper\"=HEX(B):01,\\\r\n"
                             "    02 , 03,\\\r\n"
                             "  04\r\n"
                             "\"Empty\"=hex:\r\n"
                             "\t; indented comment\r\n"
                             "[-HKEY_CURRENT_USER\\Old]\r\n"
                             "[-HKEY_CURRENT_USER\\Never\\There]\r\n"
                             "[hkey_local_machine\\Software\\Machine]\r\n"
                             "\"Name\"=\"value\"";
    const RegImportResult result = importRegEdit4(*reg, text);
    ASSERT_EQ(result.status, RegStatus::Ok) << "line " << result.line << ": " << result.message;
    RegValue value;
    EXPECT_EQ(reg->queryValue(kUser, "Keep", "gone", value), RegStatus::NotFound);
    EXPECT_EQ(reg->queryValue(kUser, "Keep", "", value), RegStatus::NotFound);
    // Asks for "spaced" although the text wrote "Spaced", so value names are matched without
    // regard to case.
    EXPECT_EQ(readDword(*reg, kUser, "Keep", "spaced"), 0x2au);
    ASSERT_EQ(reg->queryValue(kUser, "Keep", "Upper", value), RegStatus::Ok);
    // HEX(B) in capitals gives type 11. The four bytes are gathered over three lines with stray
    // blanks, and the data is kept at four bytes: the type does not force a length on it.
    EXPECT_EQ(value.type, RegType(11));
    EXPECT_EQ(value.data, (Bytes{1, 2, 3, 4}));
    // "hex:" with nothing after it must store a value with no data, which is different from
    // storing no value.
    ASSERT_EQ(reg->queryValue(kUser, "Keep", "Empty", value), RegStatus::Ok);
    EXPECT_EQ(value.type, RegType::Binary);
    EXPECT_TRUE(value.data.empty());
    EXPECT_FALSE(reg->keyExists(kUser, "Old"));
    EXPECT_EQ(readString(*reg, RegRoot::LocalMachine, "Software\\Machine", "Name"), "value");
}

TEST(RegEdit4Import, ReportsTheLineOfAnErrorAndChangesNothing) {
    struct Case {
        const char* text;
        // The physical line where reading fails, counted from 1. For a value spread over
        // continuation lines that is the line with the bad byte: "zz" on the third line of data
        // gives 5, not 3 where the value began. The 0 of the empty text is raised to 1 in the
        // check below.
        size_t line;
    };
    // Each text first makes a key, so a partial import would show.
    const Case cases[] = {
        {"", 0},
        {"WINDOWS REGISTRY EDITOR VERSION 5.00\n", 1},
        {"\n\nREGEDIT5\n", 3},
        {"REGEDIT4\n\"v\"=dword:1\n", 2},
        {"REGEDIT4\n[HKCU\\Made]\n[HKEY_USERS\\x]\n", 3},
        {"REGEDIT4\n[HKCU\\Made\n", 2},
        {"REGEDIT4\n[HKCU\\Made]\nv=dword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"dword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v=dword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\\n\"=dword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=\"open\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=\"a\"b\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=dword:123456789\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=dword:\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=dword:xyz\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex:1,2,300\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex:01,,02\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex(g):01\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex(7:01\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex:01,\\\n  02,\\\n  zz\n", 5},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=hex:01,\\", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=qword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made\r\\x]\n", 2},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\rw\"=dword:1\n", 3},
        {"REGEDIT4\n[-HKCU\\Made]\n\"v\"=dword:1\n", 3},
        {"REGEDIT4\n[HKCU\\Made]\n\"v\"=dword:1\n[-HKCU]\n", 4},
    };
    for (const Case& c : cases) {
        // Each text gets a fresh registry, so a change that slipped through in one case cannot
        // alter the result of the next.
        auto reg = makeMemoryRegistry();
        // The key exists beforehand with a known value. One of the texts removes HKCU\Made before
        // its bad line, and only an existing value can show that this removal was held back too.
        ASSERT_EQ(reg->createKey(kUser, "Made"), RegStatus::Ok);
        ASSERT_EQ(writeDword(*reg, kUser, "Made", "before", 7), RegStatus::Ok);
        const RegImportResult result = importRegEdit4(*reg, c.text);
        EXPECT_EQ(result.status, RegStatus::BadArgument) << c.text;
        EXPECT_EQ(result.line, std::max<size_t>(c.line, 1)) << c.text;
        EXPECT_FALSE(result.message.empty()) << c.text;
        EXPECT_EQ(readDword(*reg, kUser, "Made", "before"), 7u) << c.text;
        RegValue value;
        EXPECT_EQ(reg->queryValue(kUser, "Made", "v", value), RegStatus::NotFound) << c.text;
    }
}

// ----- The forms Windows writes and people hand-edit -----

using namespace std::string_view_literals;

// UTF-16LE bytes of `text` with the byte-order mark, as Windows writes the 5.00 form.
std::string utf16(std::u16string_view text) {
    // The byte-order mark FEFF in little-endian order. Tests that need the text without it cut off
    // these first two bytes.
    std::string out = "\xff\xfe";
    // Writes each unit with its low byte first, so U+00E9 becomes e9 00. Units are not checked or
    // paired, which lets the tests write lone surrogates on purpose.
    for (char16_t unit : text) {
        out += char(unit & 0xff);
        out += char(unit >> 8);
    }
    return out;
}

// A file whose first key is HKCU\T, with `body` below it.
std::string regedit4(std::string_view body) {
    return "REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n" + std::string(body);
}
std::string version5(std::string_view body) {
    // Has the same three-line head as the REGEDIT4 helper, so line numbers in the body are the
    // same for both.
    return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\T]\n" + std::string(body);
}
std::string version5Utf16(std::u16string_view body) {
    // Ends its own lines in CR LF; the body has to bring its own line breaks.
    return utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n" +
                 std::u16string(body));
}

// What the store holds after an import: a value with its type and bytes, no such value, or a key.
struct Outcome {
    // Selects which of the other fields count: type and data are used for Value alone, and name
    // for Value and NoValue. An empty name means the key's default value.
    enum Kind { Value, NoValue, Key, NoKey } kind;
    std::string key;
    std::string name;
    RegType type = RegType::None;
    Bytes data;
};

// The data is compared in full, so expected strings must spell out their zero, as in "Value\0"sv.
// Without the sv suffix the literal would lose it and the comparison would fail.
Outcome has(std::string_view name, RegType type, std::string_view data, std::string_view key = "T") {
    return {Outcome::Value, std::string(key), std::string(name), type, bytes(data)};
}
Outcome lacks(std::string_view name, std::string_view key = "T") {
    return {Outcome::NoValue, std::string(key), std::string(name), RegType::None, {}};
}
Outcome keyExists(std::string_view key) {
    return {Outcome::Key, std::string(key), {}, RegType::None, {}};
}
Outcome noKey(std::string_view key) {
    return {Outcome::NoKey, std::string(key), {}, RegType::None, {}};
}

// Checks one outcome. The ASSERT for a missing value returns from this function alone, which keeps
// the type and data checks off an unfilled value while the caller goes on to the next outcome.
void expectOutcome(Registry& reg, const Outcome& o, const std::string& context) {
    RegValue value;
    switch (o.kind) {
    case Outcome::Value:
        ASSERT_EQ(reg.queryValue(kUser, o.key, o.name, value), RegStatus::Ok) << context << ": " << o.name;
        EXPECT_EQ(value.type, o.type) << context << ": " << o.name;
        EXPECT_EQ(value.data, o.data) << context << ": " << o.name;
        break;
    case Outcome::NoValue:
        // Accepts a status other than Ok instead of asking for NotFound, so the check holds
        // whether the value or its whole key is absent.
        EXPECT_NE(reg.queryValue(kUser, o.key, o.name, value), RegStatus::Ok) << context << ": " << o.name;
        break;
    case Outcome::Key:
        EXPECT_TRUE(reg.keyExists(kUser, o.key)) << context << ": " << o.key;
        break;
    case Outcome::NoKey:
        EXPECT_FALSE(reg.keyExists(kUser, o.key)) << context << ": " << o.key;
        break;
    }
}

constexpr RegType kNone = RegType::None, kSz = RegType::Sz, kExpand = RegType::ExpandSz,
                  kBinary = RegType::Binary, kDword = RegType::Dword, kMulti = RegType::MultiSz;

// Each text gives what Windows' regedit makes of it, read back through the narrow-character view that
// holds strings as the store does. Lines that cannot be read are skipped and the rest applied.
TEST(RegEdit4Import, GivesWhatWindowsGivesForEachForm) {
    // One text and what must be in the store afterwards. The first field is just the label for
    // failure messages.
    struct Case {
        const char* shows;
        std::string text;
        std::vector<Outcome> outcomes;
        bool refused = false; // the text as a whole is not .reg text
    };
    // In the 5.00 form string data in hex is UTF-16LE and must reach the store as UTF-8:
    // 3d,d8,00,de is the pair D83D DE00, U+1F600, stored as f0 9f 98 80. Other types keep their
    // bytes. A zero is added to nonempty hex(2) and hex(7) data only if the last character is not
    // zero, so 4c,69,6e,65 and 4c,69,6e,65,00 both give "Line" with one zero. In hex data a
    // backslash continues after a comma or directly after the colon; after a byte it spoils that
    // value, and the next line is read on its own.
    const std::vector<Case> cases = {
        // The formats.
        {"the 5.00 header in UTF-8", version5("\"v\"=\"Value\"\n"), {has("v", kSz, "Value\0"sv)}},
        {"the 5.00 header in UTF-8 with a byte-order mark",
         "\xef\xbb\xbf" + version5("\"v\"=\"Value\"\n"),
         {has("v", kSz, "Value\0"sv)}},
        {"the 5.00 form in UTF-16LE: text past ASCII and a surrogate pair become UTF-8",
         version5Utf16(u"\"v\u00e9\"=\"\u3041Value\U0001F600\"\r\n"),
         {has("v\xc3\xa9", kSz, "\xe3\x81\x81Value\xf0\x9f\x98\x80\0"sv)}},
        {"REGEDIT4 in UTF-16LE",
         utf16(u"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=dword:00000017\r\n"),
         {has("v", kDword, "\x17\0\0\0"sv)}},
        {"5.00 hex(2) data is UTF-16LE",
         version5Utf16(u"\"v\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00\r\n"),
         {has("v", kExpand, "%PATH%\0"sv)}},
        {"5.00 hex(7) data is UTF-16LE, over continuation lines",
         version5("\"v\"=hex(7):4c,00,69,00,6e,00,65,00,20,00,\\\n"
                  "  63,00,6f,00,6e,00,63,00,61,00,74,00,\\\n"
                  "  65,00,6e,00,61,00,74,00,69,00,6f,00,6e,00,00,00,00,00\n"),
         {has("v", kMulti, "Line concatenation\0\0"sv)}},
        {"5.00 hex(1) data is UTF-16LE",
         version5("\"v\"=hex(1):56,00,61,00,6c,00,75,00,65,00,00,00\n"),
         {has("v", kSz, "Value\0"sv)}},
        {"5.00 hex(7) data with a surrogate pair",
         version5("\"v\"=hex(7):3d,d8,00,de,00,00,00,00\n"),
         {has("v", kMulti, "\xf0\x9f\x98\x80\0\0"sv)}},
        {"5.00 hex data of other types is taken as it stands",
         version5("\"v\"=hex(0):56,00,61,00,00,00\n\"w\"=hex:56,00\n"),
         {has("v", kNone, "V\0a\0\0\0"sv), has("w", kBinary, "V\0"sv)}},
        {"REGEDIT4 hex(2) data is the bytes the store holds",
         regedit4("\"v\"=hex(2):4c,69,6e,65,00\n"),
         {has("v", kExpand, "Line\0"sv)}},
        {"a header in other letters refuses the file",
         "WINDOWS REGISTRY EDITOR VERSION 5.00\n\n[HKEY_CURRENT_USER\\T]\n\"v\"=\"Value\"\n",
         {noKey("T")},
         true},
        {"another version refuses the file",
         "Windows Registry Editor Version 4.00\n\n[HKEY_CURRENT_USER\\T]\n",
         {noKey("T")},
         true},
        {"UTF-16LE without its byte-order mark refuses the file",
         utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n").substr(2),
         {noKey("T")},
         true},

        // Comments.
        {"a ';' comment after a string",
         regedit4("\"v\"=\"Value 2\";comment\n\"w\"=\"Value1\" \t ;comment\n"),
         {has("v", kSz, "Value 2\0"sv), has("w", kSz, "Value1\0"sv)}},
        {"a ';' inside quotes is data",
         regedit4("\"v;1\"=\"Value;comment\"\n\"w\"=\"a;b\"  ;\"c\"=\"d\"\n"),
         {has("v;1", kSz, "Value;comment\0"sv), has("w", kSz, "a;b\0"sv), lacks("c")}},
        {"a '#' after a string leaves the value out", regedit4("\"v\"=\"Value 1\"#comment\n"), {lacks("v")}},
        {"a ';' comment after a dword, a '#' leaves it out",
         regedit4("\"v\"=dword:02040608 ;comment\n\"w\"=dword:1234;5678\n\"x\"=dword:00000003#comment\n"),
         {has("v", kDword, "\x08\x06\x04\x02"sv), has("w", kDword, "\x34\x12\0\0"sv), lacks("x")}},
        {"a ';' comment after hex data, a '#' leaves it out",
         regedit4("\"v\"=hex(2):25,50,41,54,48,25,00  ;comment\n\"w\"=hex:01,02\t#comment\n"),
         {has("v", kExpand, "%PATH%\0"sv), lacks("w")}},
        {"a ';' comment after =-, a '#' leaves the removal out",
         regedit4("\"v\"=dword:1\n\"w\"=dword:2\n\"v\"=- ;comment\n\"w\"=- #comment\n"),
         {lacks("v"), has("w", kDword, "\x02\0\0\0"sv)}},
        {"a ';' comment after the '\\' of a continuation",
         regedit4("\"v\"=hex(7):4c,69,6e,65,20,\\\n"
                  "  63,6f,6e,\\;comment\n"
                  "  63,61,74,\\ ;comment\n"
                  "  65,6e,61,74,69,6f,6e,00,00\n"),
         {has("v", kMulti, "Line concatenation\0\0"sv)}},
        {"a '#' after the '\\' of a continuation leaves the value out",
         regedit4("\"v\"=hex(7):4c,69,6e,\\;comment\n  63,61,74,\\#comment\n  65,00,00\n"),
         {lacks("v")}},
        {"';' comment lines and blank lines between continuation lines",
         regedit4("\"v\"=hex(7):4c,69,6e,65,20,\\\n"
                  ";comment\n"
                  "  63,6f,6e,63,61,74,\\\n"
                  "  ;comment\n"
                  "\n"
                  "  65,6e,61,74,69,6f,6e,00,00\n"),
         {has("v", kMulti, "Line concatenation\0\0"sv)}},
        {"a '#' line between continuation lines leaves the value out, and the data after it",
         regedit4("\"v\"=hex(7):4c,69,6e,65,20,\\\n"
                  "  #comment\n"
                  "  63,6f,6e,63,61,74,65,6e,61,74,69,6f,6e,00,00\n"
                  "\"w\"=\"A valid line\"\n"),
         {lacks("v"), has("w", kSz, "A valid line\0"sv)}},
        {"'#' and ';' comment lines, even when they look like values or end in '\\'",
         regedit4("#\"c1\"=\"Value 1\"\n;\"c2\"=\"Value 2\"\n    #\"c3\"=\"Value 3\"\n#comment\\\n"
                  "\"v\"=\"Line 1\"\n;comment\\\n\"w\"=\"Line 2\"\n"),
         {lacks("c1"), lacks("c2"), lacks("c3"), has("v", kSz, "Line 1\0"sv), has("w", kSz, "Line 2\0"sv)}},
        {"a comment after a trailing comma ends the hex data",
         regedit4("\"v\"=hex:11,22,33,44,\\;comment\n  55,66,;comment\n  77,88\n"),
         {has("v", kBinary, "\x11\x22\x33\x44\x55\x66"sv)}},

        // Small differences in data.
        {"blanks between dword: and its digits",
         regedit4("\"v\"=dword:  00000008\n\"w\"=dword:\t\t8\n\t@\t=\tdword:\t00000008\t\n"),
         {has("v", kDword, "\x08\0\0\0"sv), has("w", kDword, "\x08\0\0\0"sv),
          has("", kDword, "\x08\0\0\0"sv)}},
        {"REGEDIT4 hex(2) without its zero gets one",
         regedit4("\"v\"=hex(2):25,50,41,54,48,25\n\"w\"=hex(2):25,50,41,54,48,25,\n"),
         {has("v", kExpand, "%PATH%\0"sv), has("w", kExpand, "%PATH%\0"sv)}},
        {"REGEDIT4 hex(7) without its zero gets one, and only one",
         regedit4("\"v\"=hex(7):4c,69,6e,65\n\"w\"=hex(7):4c,69,6e,65,00\n\"x\"=hex(7):4c,69,6e,65,00,00\n"),
         {has("v", kMulti, "Line\0"sv), has("w", kMulti, "Line\0"sv), has("x", kMulti, "Line\0\0"sv)}},
        {"5.00 hex(2) and hex(7) without their zero character get one",
         version5("\"v\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00\n\"w\"=hex(7):4c,00,69,00,6e,00,65,00\n"),
         {has("v", kExpand, "%PATH%\0"sv), has("w", kMulti, "Line\0"sv)}},
        {"empty hex(2) and hex(7) data stay empty",
         regedit4("\"v\"=hex(2):\n\"w\"=hex(7):\n"),
         {has("v", kExpand, ""), has("w", kMulti, "")}},
        {"a byte directly before '\\' leaves the value out; the next line stands on its own",
         regedit4("\"v\"=hex(2):4c,69,6e,65\\\n\"w\"=\"Value 2\"\n\"x\"=hex:01,02\\\n@=\"Default value\"\n"),
         {lacks("v"), has("w", kSz, "Value 2\0"sv), lacks("x"), has("", kSz, "Default value\0"sv)}},
        {"a comma before '\\' takes the next line along, even a value line",
         regedit4("\"v\"=hex(2):4c,69,6e,65,\\\n\"w\"=\"Value 3\"\n\"x\"=\"Value 4\"\n"),
         {lacks("v"), lacks("w"), has("x", kSz, "Value 4\0"sv)}},
        {"blanks between the byte and '\\' do not stand for the comma",
         regedit4("\"v\"=hex(2):25,48,4f,4d,45,25,5c,  \\  ;comment\n  25,50,41,54,48,25,00\n"
                  "\"w\"=hex(2):25,48,4f,4d,45,25,5c  \\  ;comment\n  25,50,41,54,48,25,00\n"),
         {has("v", kExpand, "%HOME%\\%PATH%\0"sv), lacks("w")}},
        {"a byte before '\\' in a UTF-16LE file leaves the value out",
         version5Utf16(u"\"v\"=hex(2):4c,00,69,00,6e,00,65,00\\\r\n@=\"Default value 5\"\r\n"),
         {lacks("v"), has("", kSz, "Default value 5\0"sv)}},
        {"a key line after a byte and '\\' is read",
         regedit4("\"v\"=hex:01,02\\\n[HKEY_CURRENT_USER\\T\\Sub]\n\"w\"=dword:1\n"),
         {lacks("v"), has("w", kDword, "\x01\0\0\0"sv, "T\\Sub")}},
        {"'\\' right after hex: continues",
         regedit4("\"v\"=hex(2):\\\n  25,48,4f,4d,45,25,00\n"),
         {has("v", kExpand, "%HOME%\0"sv)}},

        // Bad lines are skipped, the rest applied.
        {"a [-KEY] removal followed by a stray value line still removes the key",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\T\\Old]\n\"x\"=dword:1\n\n[-HKEY_CURRENT_USER\\T\\Old]\n"
         "\"stray\"=dword:1\n\n[HKEY_CURRENT_USER\\T]\n\"after\"=dword:2\n",
         {noKey("T\\Old"), lacks("stray", "T"), has("after", kDword, "\x02\0\0\0"sv)}},
        {"bad lines between good ones",
         regedit4("\"a\"=dword:1\n\"b\"=dword:zz\nstray text\n\"c\"=\"no end quote\n\"d\"=dword:4\n"),
         {has("a", kDword, "\x01\0\0\0"sv), lacks("b"), lacks("c"), has("d", kDword, "\x04\0\0\0"sv)}},
        {"the values under an unknown root are left out",
         "REGEDIT4\n\n[HKEY_CURRENT_USERS\\T]\n\"w\"=dword:1\n[HKEY_CURRENT_USER\\T]\n\"v\"=dword:2\n",
         {lacks("w"), has("v", kDword, "\x02\0\0\0"sv)}},
        {"a root cannot be removed, the rest is applied",
         regedit4("[-HKEY_CURRENT_USER]\n\"v\"=dword:1\n"),
         {keyExists("T"), lacks("v")}},
    };
    for (const Case& c : cases) {
        auto reg = makeMemoryRegistry();
        // SkipBadLines forgives bad lines but not a bad start: a text with an unknown header must
        // still be refused.
        const RegImportResult result = importRegEdit4(*reg, c.text, RegImportMode::SkipBadLines);
        // Ok is expected even where lines were left out; what was dropped shows in the outcomes.
        EXPECT_EQ(result.status, c.refused ? RegStatus::BadArgument : RegStatus::Ok)
            << c.shows << ": line " << result.line << ": " << result.message;
        for (const Outcome& o : c.outcomes)
            expectOutcome(*reg, o, c.shows);
    }
}

TEST(RegEdit4Import, SkipsEachBadLineAndListsItWhileStrictRefusesTheWholeText) {
    // The numbers on the right are the line numbers in the finished text, after the three lines of
    // the head.
    const std::string text = regedit4("\"ok\"=dword:1\n"             // 4
                                      "\"bad\"=dword:zz\n"           // 5
                                      "\"half\"=hex:01,02\\\n"       // 6
                                      "\"next\"=\"kept\"\n"          // 7
                                      "\"long\"=hex:01,\\\n"         // 8
                                      "  zz\n"                       // 9
                                      "[-HKEY_CURRENT_USER\\Gone]\n" // 10
                                      "\"orphan\"=dword:1\n");       // 11
    auto reg = makeMemoryRegistry();
    const RegImportResult strict = importRegEdit4(*reg, text);
    EXPECT_EQ(strict.status, RegStatus::BadArgument);
    EXPECT_EQ(strict.line, 5u);
    EXPECT_FALSE(reg->keyExists(kUser, "T"));

    ASSERT_EQ(reg->createKey(kUser, "Gone"), RegStatus::Ok);
    const RegImportResult result = importRegEdit4(*reg, text, RegImportMode::SkipBadLines);
    ASSERT_EQ(result.status, RegStatus::Ok) << result.message;
    std::vector<size_t> lines;
    for (const RegSkippedLine& skipped : result.skipped) {
        lines.push_back(skipped.line);
        EXPECT_FALSE(skipped.reason.empty()) << skipped.line;
    }
    EXPECT_EQ(lines, (std::vector<size_t>{5, 6, 9, 11}));
    EXPECT_NE(result.skipped[2].reason.find("begun on line 8"), std::string::npos)
        << result.skipped[2].reason;
    for (const Outcome& o : {has("ok", kDword, "\x01\0\0\0"sv), lacks("bad"), lacks("half"),
                             has("next", kSz, "kept\0"sv), lacks("long"), noKey("Gone")})
        expectOutcome(*reg, o, "skipped lines");

    // Importing a good text afterwards must give an empty list: the skipped lines belong to one
    // result and do not carry over from an earlier call.
    const RegImportResult clean =
        importRegEdit4(*reg, regedit4("\"v\"=dword:1\n"), RegImportMode::SkipBadLines);
    EXPECT_EQ(clean.status, RegStatus::Ok);
    EXPECT_TRUE(clean.skipped.empty());
}

TEST(RegEdit4Import, SkipsUtf16LinesThatAreNotWellFormedAndStringsTheStoreCannotHold) {
    // Hex data of a string type must be whole, well-formed UTF-16LE: 25,00,50 is one character and
    // a half, and 00,d8 is the lone surrogate D800. The same two bytes under hex(3) are binary and
    // must be kept.
    const std::string text = version5Utf16(u"\"a\"=\"x\xD800y\"\r\n"          // 4: an unpaired surrogate
                                           u";\xDC00 comment\r\n"             // 5: passed over as a comment
                                           u"\"b\"=dword:2\r\n"               // 6
                                           u"\"c\"=hex(2):25,00,50\r\n"       // 7: an odd number of bytes
                                           u"\"d\"=hex(7):00,d8,00,00\r\n"    // 8: an unpaired surrogate
                                           u"\"e\"=hex(3):00,d8\r\n"          // 9: not a string
                                           u"[HKEY_CURRENT_USER\\\xDFFF]\r\n" // 10
                                           u"\"f\"=dword:1\r\n"               // 11: no key to go to
                                           u"\"g\"=dword:1");                 // 12: the odd last byte
    auto reg = makeMemoryRegistry();
    const RegImportResult result = importRegEdit4(*reg, text + "\x01", RegImportMode::SkipBadLines);
    ASSERT_EQ(result.status, RegStatus::Ok) << result.message;
    std::vector<size_t> lines;
    for (const RegSkippedLine& skipped : result.skipped)
        lines.push_back(skipped.line);
    EXPECT_EQ(lines, (std::vector<size_t>{4, 7, 8, 10, 11, 12}));
    for (const Outcome& o : {lacks("a"), has("b", kDword, "\x02\0\0\0"sv), lacks("c"), lacks("d"),
                             has("e", kBinary, "\x00\xd8"sv), lacks("g")})
        expectOutcome(*reg, o, "broken UTF-16LE");
}

// Values whose every type and byte must survive the 5.00 form, which carries strings as UTF-16LE.
TEST(RegEdit4RoundTrip, UnicodeExportThenImportGivesBackEveryTypeByteForByte) {
    // The data is in the store's own form, where strings are UTF-8, so it must pass through
    // UTF-16LE in the text and come back to the same bytes.
    struct Case {
        std::string key;
        std::string name;
        RegType type;
        Bytes data;
    };
    // REG_SZ data without its zero must come back without it, as "abc" in three bytes, so import
    // may not complete every string. The REG_EXPAND_SZ and REG_MULTI_SZ cases are empty or end in
    // a zero, since import would add one to others. Type 6 is not converted to UTF-16, and type
    // 0xffffffff checks that the full 32-bit type number survives.
    const std::vector<Case> cases = {
        {"Software\\Uni", "", RegType::Sz,
         bytes("d\xc3\xa9"
               "faut\0"sv)},
        {"Software\\Uni", "plain", RegType::Sz, bytes("a \"quoted\" \\ text;#\0"sv)},
        {"Software\\Uni", "beyond the BMP \xf0\x9f\x98\x80", RegType::Sz, bytes("\xf0\x9f\x98\x80\0"sv)},
        {"Software\\Uni", "unterminated", RegType::Sz, bytes("abc")},
        {"Software\\Uni", "inner zero", RegType::Sz, bytes("a\0b\0"sv)},
        {"Software\\Uni", "line break", RegType::Sz, bytes("a\r\nb\0"sv)},
        {"Software\\Uni", "empty sz", RegType::Sz, {}},
        {"Software\\Uni", "only zero", RegType::Sz, {0}},
        {"Software\\Uni", "expand", RegType::ExpandSz, bytes("%TEMP%\\\xc3\xa9\0"sv)},
        {"Software\\Uni", "empty expand", RegType::ExpandSz, {}},
        {"Software\\Uni", "binary", RegType::Binary, Bytes(333, 0xfe)},
        {"Software\\Uni", "empty binary", RegType::Binary, {}},
        {"Software\\Uni", "dword", RegType::Dword, {0x2a, 0, 0, 0x80}},
        {"Software\\Uni", "short dword", RegType::Dword, {1, 2, 3}},
        {"Software\\Uni", "long dword", RegType::Dword, {1, 2, 3, 4, 5}},
        {"Software\\Uni", "big endian", RegType(5), {0, 0, 0, 1}},
        {"Software\\Uni", "link", RegType(6), bytes("\\\0R\0"sv)},
        {"Software\\Uni", "multi", RegType::MultiSz, bytes("a\0\xe2\x82\xac\0\0"sv)},
        {"Software\\Uni", "empty list", RegType::MultiSz, {0, 0}},
        {"Software\\Uni", "empty multi", RegType::MultiSz, {}},
        {"Software\\Uni", "resources", RegType(8), {1, 2}},
        {"Software\\Uni", "qword", RegType(11), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Software\\Uni", "none", RegType::None, {}},
        {"Software\\Uni", "none with data", RegType::None, bytes("V\0\0\0"sv)},
        {"Software\\Uni", "highest type", RegType(0xffffffff), {0, 1}},
        {"Software\\Uni\\cl\xc3\xa9 \xe2\x82\xac", "v", RegType::Dword, {0, 0, 0, 0}},
        {"Software\\Uni\\br]ack]et];", "@", RegType::Sz, bytes("=\0"sv)},
    };
    auto source = makeMemoryRegistry();
    for (const Case& c : cases)
        put(*source, c.key, c.name, c.type, c.data);
    std::string text;
    ASSERT_EQ(exportRegEdit4(*source, kUser, "Software", text, RegTextForm::Unicode), RegStatus::Ok);

    auto target = makeMemoryRegistry();
    // Runs in the strict mode, so a line written by the exporter that the importer cannot read
    // fails here with its number instead of being skipped.
    const RegImportResult result = importRegEdit4(*target, text);
    ASSERT_EQ(result.status, RegStatus::Ok) << "line " << result.line << ": " << result.message;
    for (const Case& c : cases) {
        RegValue value;
        ASSERT_EQ(target->queryValue(kUser, c.key, c.name, value), RegStatus::Ok) << c.key << " " << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.data, c.data) << c.name;
    }
    std::string again;
    ASSERT_EQ(exportRegEdit4(*target, kUser, "Software", again, RegTextForm::Unicode), RegStatus::Ok);
    // Equal texts show that the target holds nothing beyond the cases, and that a second pass
    // through the form changes nothing.
    EXPECT_EQ(again, text);
}

TEST(RegEdit4Export, UnicodeFormIsUtf16WithItsMarkCrlfAndStringDataAsUtf16) {
    auto reg = makeMemoryRegistry();
    // The literal for the data is split because "f" and "a" are hex digits and would be read as
    // part of the escape before them. The "m" in the key name is not one, so that name can stay in
    // one piece.
    put(*reg, "Software\\D\xc3\xa9mo", "", RegType::Sz,
        sz("d\xc3\xa9"
           "faut"));
    put(*reg, "Software\\D\xc3\xa9mo", "Count", RegType::Dword, {0x2a, 0, 0, 0});
    put(*reg, "Software\\D\xc3\xa9mo", "Expand", RegType::ExpandSz, sz("%A%"));
    // Three stored bytes, "a" and two zeros, become three UTF-16 units and so six bytes of hex:
    // 61,00,00,00,00,00.
    put(*reg, "Software\\D\xc3\xa9mo", "List", RegType::MultiSz, bytes("a\0\0"sv));
    // Type 11 is not a string, so its two bytes must be written as 01,02 without being widened to
    // UTF-16.
    put(*reg, "Software\\D\xc3\xa9mo", "Raw", RegType(11), {1, 2});
    std::string text;
    ASSERT_EQ(exportRegEdit4(*reg, kUser, "software\\d\xc3\xa9mo", text, RegTextForm::Unicode),
              RegStatus::Ok);
    // The comparison is on raw bytes, so it also fixes the byte-order mark at the front, CR LF at
    // each line end and the stored spelling of the key, which the export was asked for in small
    // letters.
    EXPECT_EQ(text, utf16(u"Windows Registry Editor Version 5.00\r\n"
                          u"\r\n"
                          u"[HKEY_CURRENT_USER\\Software\\D\u00e9mo]\r\n"
                          u"@=\"d\u00e9faut\"\r\n"
                          u"\"Count\"=dword:0000002a\r\n"
                          u"\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                          u"\"List\"=hex(7):61,00,00,00,00,00\r\n"
                          u"\"Raw\"=hex(b):01,02\r\n"
                          u"\r\n"));
}

} // namespace
} // namespace hv
