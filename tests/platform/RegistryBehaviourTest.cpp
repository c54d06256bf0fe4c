// One behaviour suite run over every store implementation: they must be interchangeable.

#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one set of gtest cases against each registry store listed in kImplementations, so a
// behaviour that differs between the in-memory and the SQLite store fails under that store's name.
// Each case gets a fresh fixture, whose SetUp opens a store through the factory in the test
// parameter and hands it a temporary directory. The fixture's short helpers work on CurrentUser
// unless told otherwise, and cases that need another root or the raw status call the store through
// reg(). The plain tests at the end cover root names and the default directory, which need no open
// store.
struct Implementation {
    const char* name;
    std::function<std::unique_ptr<Registry>(const std::string& directory)> open;
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it has to stay in
// the same namespace as Implementation. Without it a failure would show the struct's raw bytes.
void PrintTo(const Implementation& impl, std::ostream* os) {
    *os << impl.name;
}

// A new entry here runs the whole suite on another store. The name becomes part of the test name,
// so it must be unique and hold only ASCII letters, digits and underscores. The memory factory
// ignores the directory.
const Implementation kImplementations[] = {
    {"Memory", [](const std::string&) { return makeMemoryRegistry(); }},
    {"Sqlite", [](const std::string& dir) { return openSqliteRegistry(dir); }},
};

class RegistryBehaviour : public ::testing::TestWithParam<Implementation> {
protected:
    // The store is opened here and not in a constructor because ASSERT_NE returns from the
    // function on failure. gtest then skips the test body, so the helpers never dereference a null
    // m_reg.
    void SetUp() override {
        m_reg = GetParam().open(m_dir.path());
        ASSERT_NE(m_reg, nullptr);
    }

    Registry& reg() { return *m_reg; }

    RegStatus set(std::string_view path, std::string_view name, RegType type, const Bytes& data) {
        return m_reg->setValue(RegRoot::CurrentUser, path, name, type, data);
    }
    RegStatus setDword(std::string_view path, std::string_view name, uint32_t v) {
        return writeDword(*m_reg, RegRoot::CurrentUser, path, name, v);
    }
    // An empty optional compares unequal to any number, so a check such as dword(...) == 3u also
    // fails when the value is absent. Tests for absence use the optional as a bool.
    std::optional<uint32_t> dword(std::string_view path, std::string_view name) {
        return readDword(*m_reg, RegRoot::CurrentUser, path, name);
    }
    // Asks for index 0, 1, 2 and so on until the status is no longer Ok. A missing key, a key
    // without values and a failed read therefore all give an empty list; tests that must tell them
    // apart check the status or exists() as well.
    std::vector<std::string> valueNames(std::string_view path) {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; m_reg->enumValue(RegRoot::CurrentUser, path, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }
    std::vector<std::string> subKeys(std::string_view path, RegRoot root = RegRoot::CurrentUser) {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; m_reg->enumSubKey(root, path, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }
    bool exists(std::string_view path) { return m_reg->keyExists(RegRoot::CurrentUser, path); }
    RegStatus create(std::string_view path) { return m_reg->createKey(RegRoot::CurrentUser, path); }

    // Declared before m_reg because members are destroyed in reverse order: the store is closed
    // while its directory object is still alive.
    test::TempDir m_dir;
    std::unique_ptr<Registry> m_reg;
};

using Names = std::vector<std::string>;

TEST_P(RegistryBehaviour, CreateKeyMakesEveryMissingAncestor) {
    EXPECT_FALSE(exists("Software\\Vendor\\Product"));
    ASSERT_EQ(create("Software\\Vendor\\Product"), RegStatus::Ok);
    EXPECT_TRUE(exists("Software"));
    EXPECT_TRUE(exists("Software\\Vendor"));
    EXPECT_TRUE(exists("Software\\Vendor\\Product"));
    EXPECT_EQ(create("Software\\Vendor\\Product"), RegStatus::Ok) << "creating an existing key is Ok";
    EXPECT_TRUE(exists("")) << "the root always exists";
}

TEST_P(RegistryBehaviour, PathsIgnoreCaseAndStrayBackslashes) {
    ASSERT_EQ(create("Software\\NVL, Inc.\\Halvane 6.0"), RegStatus::Ok);
    // The spellings differ from the created path in letter case, in leading and trailing
    // backslashes, and in doubled or tripled separators. All must resolve to the same key.
    for (const char* spelling : {"software\\nvl, inc.\\HALVANE 6.0", "\\Software\\NVL, Inc.\\Halvane 6.0\\",
                                 "Software\\\\NVL, Inc.\\\\\\Halvane 6.0"})
        EXPECT_TRUE(exists(spelling)) << spelling;
    EXPECT_FALSE(exists("Software\\NVL, Inc")) << "a prefix of a name is another name";
}

TEST_P(RegistryBehaviour, KeysKeepTheSpellingFirstWritten) {
    ASSERT_EQ(create("Software\\MixedCase"), RegStatus::Ok);
    // Creating a child walks through ancestors that already exist under another spelling. They
    // must be matched, not renamed or duplicated, so the listings below still show Software and
    // MixedCase.
    ASSERT_EQ(create("SOFTWARE\\MIXEDCASE\\Child"), RegStatus::Ok);
    EXPECT_EQ(subKeys(""), Names{"Software"});
    EXPECT_EQ(subKeys("software"), Names{"MixedCase"});

    // Once removed, the next creation sets the spelling anew.
    ASSERT_EQ(reg().deleteTree(RegRoot::CurrentUser, "software\\mixedcase"), RegStatus::Ok);
    // Only the deleted key takes a new spelling. Its parent was not removed and stays Software.
    ASSERT_EQ(create("Software\\MIXEDcase"), RegStatus::Ok);
    EXPECT_EQ(subKeys("Software"), Names{"MIXEDcase"});
}

TEST_P(RegistryBehaviour, ValuesKeepTypeAndBytesExactly) {
    struct Case {
        const char* name;
        RegType type;
        Bytes data;
    };
    // The rows hold data a store might be tempted to tidy: a string without its terminating zero,
    // a Dword of one byte, zero bytes in the middle, and no data at all. Type 0xfffffff0 does not
    // fit a signed 32-bit integer, and the last name ends in bytes that are not valid UTF-8, so
    // types and names must come back unchanged too.
    const Case cases[] = {
        {"Text", RegType::Sz, {'a', 'b', 0}},
        {"Unterminated", RegType::Sz, {'a', 'b'}},
        {"Expand", RegType::ExpandSz, {'%', 'P', '%', 0}},
        {"Dword", RegType::Dword, {1, 2, 3, 4}},
        {"ShortDword", RegType::Dword, {9}},
        {"Binary", RegType::Binary, {0, 0xff, 0, 0x80, 0}},
        {"List", RegType::MultiSz, {'a', 0, 'b', 0, 0}},
        {"Empty", RegType::Binary, {}},
        {"Qword", RegType(11), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"NoneType", RegType::None, {7}},
        {"HighType", RegType(0xfffffff0), {1}},
        {"\xc3\xa9t\xc3\xa9 \x80\xff", RegType::Sz, {0xe9, 0}},
    };
    ASSERT_EQ(create("Values"), RegStatus::Ok);
    for (const Case& c : cases)
        ASSERT_EQ(set("Values", c.name, c.type, c.data), RegStatus::Ok) << c.name;
    // Reading starts only after every value is written, so a write that disturbs another value is
    // noticed.
    for (const Case& c : cases) {
        RegValue out;
        ASSERT_EQ(reg().queryValue(RegRoot::CurrentUser, "Values", c.name, out), RegStatus::Ok) << c.name;
        EXPECT_EQ(out.type, c.type) << c.name;
        EXPECT_EQ(out.data, c.data) << c.name;
        RegType type{};
        // No case has 99 bytes, so a queryInfo that returns Ok without setting the size fails,
        // even for the Empty row whose right answer is 0.
        uint32_t size = 99;
        ASSERT_EQ(reg().queryInfo(RegRoot::CurrentUser, "Values", c.name, type, size), RegStatus::Ok);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.data.size()) << c.name;
    }
}

TEST_P(RegistryBehaviour, ValueNamesIgnoreCaseAndKeepFirstSpelling) {
    ASSERT_EQ(create("K"), RegStatus::Ok);
    ASSERT_EQ(setDword("K", "Firewall Status", 2), RegStatus::Ok);
    ASSERT_EQ(setDword("k", "FIREWALL STATUS", 3), RegStatus::Ok);
    EXPECT_EQ(dword("K", "firewall status"), 3u);
    EXPECT_EQ(valueNames("K"), Names{"Firewall Status"});
}

TEST_P(RegistryBehaviour, DefaultValueIsTheEmptyName) {
    ASSERT_EQ(create("K"), RegStatus::Ok);
    ASSERT_EQ(writeString(reg(), RegRoot::CurrentUser, "K", "", "delete"), RegStatus::Ok);
    ASSERT_EQ(writeString(reg(), RegRoot::CurrentUser, "K", "Named", "other"), RegStatus::Ok);
    EXPECT_EQ(readString(reg(), RegRoot::CurrentUser, "K", ""), "delete");
    EXPECT_EQ(valueNames("K"), (Names{"", "Named"}));
    // The root key holds values too.
    ASSERT_EQ(setDword("", "AtRoot", 5), RegStatus::Ok);
    // A path of nothing but a backslash normalises to the empty path, so this reads the value just
    // written to the root.
    EXPECT_EQ(dword("\\", "atroot"), 5u);
}

TEST_P(RegistryBehaviour, MissingKeysAndValuesAreNotFound) {
    RegValue out;
    std::string name;
    RegType type{};
    uint32_t size = 0;
    EXPECT_EQ(setDword("Missing", "V", 1), RegStatus::NotFound) << "setValue never creates a key";
    EXPECT_FALSE(exists("Missing"));
    ASSERT_EQ(create("K"), RegStatus::Ok);
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, "K", "V", out), RegStatus::NotFound);
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, "Missing", "V", out), RegStatus::NotFound);
    EXPECT_EQ(reg().queryInfo(RegRoot::CurrentUser, "K", "V", type, size), RegStatus::NotFound);
    EXPECT_EQ(reg().deleteValue(RegRoot::CurrentUser, "K", "V"), RegStatus::NotFound);
    EXPECT_EQ(reg().deleteValue(RegRoot::CurrentUser, "Missing", "V"), RegStatus::NotFound);
    EXPECT_EQ(reg().deleteTree(RegRoot::CurrentUser, "Missing"), RegStatus::NotFound);
    EXPECT_EQ(reg().enumValue(RegRoot::CurrentUser, "Missing", 0, name), RegStatus::NotFound);
    EXPECT_EQ(reg().enumSubKey(RegRoot::CurrentUser, "Missing", 0, name), RegStatus::NotFound);
    // On a key that exists but is empty, index 0 is already past the end. It gives the same
    // NotFound as a missing key, which is what ends an enumeration loop.
    EXPECT_EQ(reg().enumValue(RegRoot::CurrentUser, "K", 0, name), RegStatus::NotFound);
    EXPECT_EQ(reg().enumSubKey(RegRoot::CurrentUser, "K", 0, name), RegStatus::NotFound);
}

TEST_P(RegistryBehaviour, ZeroBytesInNamesAreBadArguments) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length. As a plain C string the path would stop at the zero
    // byte and name the valid key K\a, and the test would prove nothing.
    const auto badPath = "K\\a\0b"sv;
    const auto badName = "v\0w"sv;
    RegValue out;
    const Bytes data{1};
    // With K present, a bad value name is the only thing wrong in the calls on K, so NotFound
    // would not be a fair answer there.
    ASSERT_EQ(create("K"), RegStatus::Ok);
    EXPECT_EQ(create(badPath), RegStatus::BadArgument);
    EXPECT_FALSE(exists(badPath));
    EXPECT_EQ(set(badPath, "v", RegType::Binary, data), RegStatus::BadArgument);
    EXPECT_EQ(set("K", badName, RegType::Binary, data), RegStatus::BadArgument);
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, "K", badName, out), RegStatus::BadArgument);
    EXPECT_EQ(reg().deleteValue(RegRoot::CurrentUser, "K", badName), RegStatus::BadArgument);
    EXPECT_EQ(reg().deleteTree(RegRoot::CurrentUser, badPath), RegStatus::BadArgument);
    // The refused writes must not leave a shortened name such as "v" behind.
    EXPECT_TRUE(valueNames("K").empty());
}

TEST_P(RegistryBehaviour, ValuesEnumerateInCreationOrder) {
    ASSERT_EQ(create("K"), RegStatus::Ok);
    for (const char* name : {"zeta", "Alpha", "mid", "beta"})
        ASSERT_EQ(setDword("K", name, 1), RegStatus::Ok);
    EXPECT_EQ(valueNames("K"), (Names{"zeta", "Alpha", "mid", "beta"}));

    // Replacing keeps the place; deleting and writing again moves the value to the end.
    ASSERT_EQ(set("K", "ALPHA", RegType::Sz, {'x', 0}), RegStatus::Ok);
    // Deletion matches zeta without regard to case. The write that follows creates a new value,
    // which takes both the last place and the new spelling Zeta.
    ASSERT_EQ(reg().deleteValue(RegRoot::CurrentUser, "K", "Zeta"), RegStatus::Ok);
    ASSERT_EQ(setDword("K", "Zeta", 2), RegStatus::Ok);
    EXPECT_EQ(valueNames("K"), (Names{"Alpha", "mid", "beta", "Zeta"}));

    std::string name;
    RegValue value;
    // The optional last argument fetches type and data along with the name. Index 0 is Alpha,
    // which kept its place although its Dword was replaced by a string.
    ASSERT_EQ(reg().enumValue(RegRoot::CurrentUser, "K", 0, name, &value), RegStatus::Ok);
    EXPECT_EQ(value.type, RegType::Sz);
    EXPECT_EQ(value.data, (Bytes{'x', 0}));
}

TEST_P(RegistryBehaviour, SubKeysEnumerateInCaseInsensitiveNameOrder) {
    // "a b" sorts before "a\x" byte-wise but after "a": only direct children may be listed, in order.
    for (const char* path : {"P\\b", "P\\A", "P\\a b", "P\\a\\x", "P\\C", "P\\_u", "P\\ab", "P\\a\\y\\z"})
        ASSERT_EQ(create(path), RegStatus::Ok) << path;
    // Names compare with letters lowered, so '_' (0x5f) comes before every letter.
    EXPECT_EQ(subKeys("P"), (Names{"_u", "A", "a b", "ab", "b", "C"}));
    // P\A and P\a are one key, so x and y are listed together. Creating P\a\y\z made y on the way,
    // while z lies one level deeper and must not appear.
    EXPECT_EQ(subKeys("p\\a"), (Names{"x", "y"}));
    EXPECT_EQ(subKeys(""), Names{"P"});
}

TEST_P(RegistryBehaviour, DeleteTreeRemovesTheKeyAndEverythingBelowOnly) {
    // "a b" and "ab" both begin with the name of the key to be deleted. In byte order a space
    // (0x20) comes before the backslash (0x5c) and b (0x62) after it, so these siblings lie on
    // either side of the paths below P\a. Deleting by bare prefix would take them along.
    for (const char* path : {"P\\a\\x\\deep", "P\\a b", "P\\ab", "P\\a\\y"})
        ASSERT_EQ(create(path), RegStatus::Ok);
    ASSERT_EQ(setDword("P\\a", "v", 1), RegStatus::Ok);
    ASSERT_EQ(setDword("P\\a\\x\\deep", "v", 2), RegStatus::Ok);
    ASSERT_EQ(setDword("P\\ab", "v", 3), RegStatus::Ok);

    ASSERT_EQ(reg().deleteTree(RegRoot::CurrentUser, "p\\A"), RegStatus::Ok);
    for (const char* gone : {"P\\a", "P\\a\\x", "P\\a\\x\\deep", "P\\a\\y"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_EQ(subKeys("P"), (Names{"a b", "ab"}));
    EXPECT_EQ(dword("P\\ab", "v"), 3u);

    // A key made again at the same place starts empty.
    ASSERT_EQ(create("P\\a\\x\\deep"), RegStatus::Ok);
    // Values of the deleted keys that were left in the store would show up again here, as would
    // the old subkey y in the listing below.
    EXPECT_TRUE(valueNames("P\\a").empty());
    EXPECT_TRUE(valueNames("P\\a\\x\\deep").empty());
    EXPECT_EQ(subKeys("P\\a"), Names{"x"});

    EXPECT_EQ(reg().deleteTree(RegRoot::CurrentUser, ""), RegStatus::BadArgument) << "a root stays";
    EXPECT_TRUE(exists("P"));
}

TEST_P(RegistryBehaviour, RootsAreSeparate) {
    ASSERT_EQ(create("Software\\Shared"), RegStatus::Ok);
    ASSERT_EQ(setDword("Software\\Shared", "v", 1), RegStatus::Ok);
    EXPECT_FALSE(reg().keyExists(RegRoot::LocalMachine, "Software\\Shared"));
    ASSERT_EQ(reg().createKey(RegRoot::LocalMachine, "Software\\Shared"), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::LocalMachine, "Software\\Shared", "v", 2), RegStatus::Ok);
    EXPECT_EQ(dword("Software\\Shared", "v"), 1u);
    EXPECT_EQ(readDword(reg(), RegRoot::LocalMachine, "Software\\Shared", "v"), 2u);
    // The same path exists under both roots at this point, so a delete that ignored the root would
    // also remove the CurrentUser key checked next.
    ASSERT_EQ(reg().deleteTree(RegRoot::LocalMachine, "Software"), RegStatus::Ok);
    EXPECT_TRUE(exists("Software\\Shared"));
    EXPECT_TRUE(subKeys("", RegRoot::ClassesRoot).empty());
}

// A save that removes a key and writes it again, as the rule store does.
bool rewrite(Registry& reg, uint32_t generation, bool succeed) {
    // NotFound is accepted because the first save finds no Rules key to remove.
    if (RegStatus s = reg.deleteTree(RegRoot::CurrentUser, "Rules");
        s != RegStatus::Ok && s != RegStatus::NotFound)
        return false;
    if (reg.createKey(RegRoot::CurrentUser, "Rules\\Apps") != RegStatus::Ok)
        return false;
    if (writeDword(reg, RegRoot::CurrentUser, "Rules\\Apps", "gen", generation) != RegStatus::Ok)
        return false;
    // When succeed is false, this reports failure only after the old tree is gone and the new one
    // written, so the rollback has both a deletion and writes to undo.
    return succeed;
}

TEST_P(RegistryBehaviour, TransactionKeepsOrUndoesEverything) {
    ASSERT_TRUE(reg().transaction([&] { return rewrite(reg(), 1, true); }));
    ASSERT_EQ(dword("Rules\\Apps", "gen"), 1u);

    EXPECT_FALSE(reg().transaction([&] { return rewrite(reg(), 2, false); }));
    // The failed body had deleted the tree and written 2. Reading 1 shows that the deleted key
    // came back, not merely that the new value is gone.
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 1u);

    // The store is usable after a rollback, inside and outside transactions.
    EXPECT_TRUE(reg().transaction([&] { return rewrite(reg(), 3, true); }));
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 3u);
    ASSERT_EQ(setDword("Rules\\Apps", "gen", 4), RegStatus::Ok);
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 4u);
}

TEST_P(RegistryBehaviour, ChangesInsideATransactionAreVisibleToIt) {
    // The result is carried out in a flag because the ASSERT macros return void and cannot be used
    // in a body that returns bool. The return value of rewrite can be ignored, since a failed
    // write leaves seen false.
    bool seen = false;
    ASSERT_TRUE(reg().transaction([&] {
        rewrite(reg(), 7, true);
        seen = dword("Rules\\Apps", "gen") == 7u && subKeys("Rules") == Names{"Apps"};
        return true;
    }));
    EXPECT_TRUE(seen);
}

TEST_P(RegistryBehaviour, NestedTransactionsJoinTheOuterOne) {
    ASSERT_TRUE(reg().transaction([&] { return rewrite(reg(), 1, true); }));

    // The inner commit is kept only when the outer one commits.
    EXPECT_FALSE(reg().transaction([&] {
        // The inner call returns true although its work is undone a moment later, so inside an
        // outer transaction true does not yet mean that the changes are kept.
        EXPECT_TRUE(reg().transaction([&] { return rewrite(reg(), 2, true); }));
        return false;
    }));
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 1u);

    // An inner failure undoes the whole, also what the outer body did before and after it.
    bool outer = reg().transaction([&] {
        EXPECT_EQ(setDword("Rules\\Apps", "before", 1), RegStatus::Ok);
        EXPECT_FALSE(reg().transaction([&] { return rewrite(reg(), 3, false); }));
        // After one inner failure, a later inner transaction returns false even though its own
        // body returns true.
        EXPECT_FALSE(reg().transaction([] { return true; })) << "the outer transaction is already lost";
        // A single change still reports Ok inside a lost transaction, so its status does not tell
        // the body that the work will be dropped.
        EXPECT_EQ(reg().createKey(RegRoot::CurrentUser, "After"), RegStatus::Ok);
        return true;
    });
    // The outer body returned true, yet the call reports false because of the inner failure. The
    // caller has to go by the result of transaction and not by what the body returned.
    EXPECT_FALSE(outer);
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 1u);
    EXPECT_FALSE(dword("Rules\\Apps", "before"));
    EXPECT_FALSE(exists("After"));

    // Two successful inner transactions are kept together when the outer one commits. The order
    // matters: rewrite deletes the whole Rules tree, so x has to be written after it.
    EXPECT_TRUE(reg().transaction([&] {
        return reg().transaction([&] { return rewrite(reg(), 4, true); }) &&
               reg().transaction([&] { return setDword("Rules\\Apps", "x", 5) == RegStatus::Ok; });
    }));
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 4u);
    EXPECT_EQ(dword("Rules\\Apps", "x"), 5u);
}

TEST_P(RegistryBehaviour, ABodyThatThrowsUndoesTheWholeGroup) {
    ASSERT_TRUE(reg().transaction([&] { return rewrite(reg(), 1, true); }));
    EXPECT_THROW(reg().transaction([&]() -> bool {
        rewrite(reg(), 2, true);
        // The lambda has no return statement, so its type would be deduced as void without "->
        // bool". The exception passes through both transaction levels with its type intact, and
        // generation 2, written by the outer body, is undone as well.
        return reg().transaction([]() -> bool { throw std::runtime_error("store user failed"); });
    }),
                 std::runtime_error);
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 1u);
    // The store is usable again afterwards, outside and inside a transaction.
    EXPECT_TRUE(reg().transaction([&] { return rewrite(reg(), 3, true); }));
    EXPECT_EQ(dword("Rules\\Apps", "gen"), 3u);
}

TEST_P(RegistryBehaviour, TransactionsSpanRoots) {
    // Changes to all three roots belong to one transaction. The SQLite store keeps CurrentUser in
    // a file of its own, so a rollback there has to reach beyond a single database.
    EXPECT_FALSE(reg().transaction([&] {
        EXPECT_EQ(reg().createKey(RegRoot::LocalMachine, "Machine"), RegStatus::Ok);
        EXPECT_EQ(reg().createKey(RegRoot::ClassesRoot, "Classes"), RegStatus::Ok);
        EXPECT_EQ(create("User"), RegStatus::Ok);
        return false;
    }));
    EXPECT_FALSE(reg().keyExists(RegRoot::LocalMachine, "Machine"));
    EXPECT_FALSE(reg().keyExists(RegRoot::ClassesRoot, "Classes"));
    EXPECT_FALSE(exists("User"));
}

// The lambda replaces gtest's numeric suffix by the store's name, giving names that end in /Memory
// or /Sqlite and can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryBehaviour, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryNames, RootNamesParseInFullOrAbbreviatedWithoutCase) {
    struct Case {
        const char* text;
        std::optional<RegRoot> root;
    };
    // The whole text must be a root name: a path after it, an empty string or a root without a
    // RegRoot value gives nullopt.
    const Case cases[] = {
        {"HKEY_CURRENT_USER", RegRoot::CurrentUser},
        {"hkcu", RegRoot::CurrentUser},
        {"HKLM", RegRoot::LocalMachine},
        {"hkey_local_machine", RegRoot::LocalMachine},
        {"HKCR", RegRoot::ClassesRoot},
        {"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},
        {"HKEY_USERS", std::nullopt},
        {"", std::nullopt},
        {"HKCU\\Software", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRegRoot(c.text), c.root) << c.text;
    // Whatever spelling regRootName produces must be accepted by parseRegRoot, so that written
    // names can be read back.
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine, RegRoot::ClassesRoot})
        EXPECT_EQ(parseRegRoot(regRootName(root)), root);
}

TEST(RegistryNames, DefaultDirectoryFollowsXdgConfigHome) {
    // Created before the call, since the expected directory is built from this object's
    // configHome().
    test::ScopedXdg xdg;
    EXPECT_EQ(defaultRegistryDirectory(), xdg.configHome() + "/halvane");
}

} // namespace
} // namespace hv
