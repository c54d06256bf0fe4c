#include "platform/RegEdit4.h"

#include "platform/RegistryValues.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr RegRoot kUser = RegRoot::CurrentUser;

void put(Registry& reg, std::string_view path, std::string_view name, RegType type, const Bytes& data) {
    ASSERT_EQ(reg.createKey(kUser, path), RegStatus::Ok);
    ASSERT_EQ(reg.setValue(kUser, path, name, type, data), RegStatus::Ok);
}

std::string exported(Registry& reg, std::string_view path) {
    std::string text;
    EXPECT_EQ(exportRegEdit4(reg, kUser, path, text), RegStatus::Ok);
    return text;
}

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A REG_SZ's bytes: the text and its zero.
Bytes sz(std::string_view s) {
    Bytes b = bytes(s);
    b.push_back(0);
    return b;
}

TEST(RegEdit4Export, WritesEachKindOfValueInItsForm) {
    auto reg = makeMemoryRegistry();
    put(*reg, "Software\\Demo", "", RegType::Sz, sz("default"));
    put(*reg, "Software\\Demo", "Path", RegType::Sz, sz("C:\\x \"y\""));
    put(*reg, "Software\\Demo", "Count", RegType::Dword, {0x2a, 0, 0, 0x80});
    put(*reg, "Software\\Demo", "Blob", RegType::Binary, {1, 0xab, 0});
    put(*reg, "Software\\Demo", "Expand", RegType::ExpandSz, {'%', 0});
    put(*reg, "Software\\Demo", "List", RegType::MultiSz, {'a', 0, 0});
    put(*reg, "Software\\Demo", "Qword", RegType(11), {1, 2, 3, 4, 5, 6, 7, 8});
    put(*reg, "Software\\Demo", "Say \"hi\"\\", RegType::Binary, {});
    ASSERT_EQ(reg->createKey(kUser, "Software\\Demo\\zeta"), RegStatus::Ok);
    ASSERT_EQ(reg->createKey(kUser, "Software\\Demo\\Alpha"), RegStatus::Ok);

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
    put(*reg, "K", "Big", RegType::Binary, Bytes(200, 0x5a));
    const std::string text = exported(*reg, "K");
    size_t lines = 0;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    EXPECT_GT(lines, 6u);
    EXPECT_NE(text.find(",\\\n  5a"), std::string::npos);
}

TEST(RegEdit4Export, RefusesWhatTheTextCannotCarry) {
    auto reg = makeMemoryRegistry();
    std::string text = "untouched";
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "Missing", text), RegStatus::NotFound);
    put(*reg, "K", "two\nlines", RegType::Dword, {1, 0, 0, 0});
    EXPECT_EQ(exportRegEdit4(*reg, kUser, "K", text), RegStatus::BadArgument);
    EXPECT_EQ(text, "untouched");
}

// Values whose bytes only survive when written as hex.
TEST(RegEdit4RoundTrip, ExportThenImportGivesBackTheSameTypesAndBytes) {
    struct Case {
        std::string key;
        std::string name;
        RegType type;
        Bytes data;
    };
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
    EXPECT_EQ(exported(*target, "Software"), text);
}

TEST(RegEdit4Import, ToleratesTheUsualVariations) {
    auto reg = makeMemoryRegistry();
    put(*reg, "Old\\Below", "v", RegType::Dword, {1, 0, 0, 0});
    put(*reg, "Keep", "gone", RegType::Dword, {1, 0, 0, 0});
    put(*reg, "Keep", "", RegType::Sz, {0});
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
    EXPECT_EQ(readDword(*reg, kUser, "Keep", "spaced"), 0x2au);
    ASSERT_EQ(reg->queryValue(kUser, "Keep", "Upper", value), RegStatus::Ok);
    EXPECT_EQ(value.type, RegType(11));
    EXPECT_EQ(value.data, (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(reg->queryValue(kUser, "Keep", "Empty", value), RegStatus::Ok);
    EXPECT_EQ(value.type, RegType::Binary);
    EXPECT_TRUE(value.data.empty());
    EXPECT_FALSE(reg->keyExists(kUser, "Old"));
    EXPECT_EQ(readString(*reg, RegRoot::LocalMachine, "Software\\Machine", "Name"), "value");
}

TEST(RegEdit4Import, ReportsTheLineOfAnErrorAndChangesNothing) {
    struct Case {
        const char* text;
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
        auto reg = makeMemoryRegistry();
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

} // namespace
} // namespace hv
