// halvane-reg run as users run it: the built program, on a store under a temporary XDG_CONFIG_HOME.

#include "platform/RegEdit4.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/TempDir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the test's environment, including the temporary configuration folder.
extern char** environ;

using namespace std::string_view_literals;

namespace hv {
namespace {

// The code stays -1 when the program could not be started or was ended by a signal, so neither can
// pass for an exit code that a test expects.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary, so zero bytes and carriage returns survive for exact comparison.
// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class HalvaneReg : public ::testing::Test {
protected:
    // Runs the program with `args`, feeding it `input` on standard input.
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        // The standard streams go through files instead of pipes, so the child can write any
        // amount while the parent just waits. The three names are reused by the next run in the
        // same test, so a test must not keep its own files under them.
        const std::string in = m_io.file("in"), out = m_io.file("out"), err = m_io.file("err");
        // The temporary stream is closed at the end of this statement, which puts the input on
        // disk before the child opens it.
        std::ofstream(in, std::ios::binary) << input;
        const std::string program = std::string(HV_BIN_DIR) + "/halvane-reg";
        // The pointers refer to the strings in `program` and `args`, so both must stay alive and
        // unchanged until posix_spawn returns. The casts are there because its argv parameter
        // takes non-const pointers.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // The argument list has no separate length; the null pointer marks its end.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        // O_TRUNC matters from the second run on: without it a shorter output would keep the tail
        // of the longer one before it.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Result result;
        // posix_spawn returns the error number itself and sets `pid` only on success, so a failure
        // has to return before waitpid. The result then still holds -1 and empty texts.
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return result;
        int status = 0;
        // The output files are complete only once the child has ended, so the wait comes before
        // they are read. It also reaps the child.
        waitpid(pid, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, hence the check first.
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    // The store the program uses, opened directly.
    std::unique_ptr<Registry> store() { return openSqliteRegistry(m_xdg.configHome() + "/halvane"); }

    // googletest builds a new fixture for each test, so every test starts with its own empty
    // configuration folder, while all runs within one test share a store.
    test::ScopedXdg m_xdg;
    test::TempDir m_io;
};

// A failure says so in one line that names the program.
void expectOneLineError(const Result& r, int code, const std::string& context) {
    EXPECT_EQ(r.code, code) << context << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("halvane-reg: ")) << context << ": " << r.err;
    // Exactly one newline means one complete line: text without a line end fails here as much as a
    // second message does.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << context << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << context << ": " << r.out;
}

// Every case writes the same value of the same key, so each set also has to replace the type and
// data left by the case before it.
TEST_F(HalvaneReg, SetStoresEachTypeAndQueryShowsIt) {
    struct Case {
        const char* type;
        const char* data;
        RegType stored;
        // The exact stored bytes, terminators included: an empty REG_SZ is one zero byte, an empty
        // REG_MULTI_SZ two, an empty REG_BINARY none.
        std::vector<uint8_t> bytes;
        const char* shown;
    };
    // A number is stored with its low byte first and shown in hex, so "42" becomes 42, 0, 0, 0 and
    // prints as 0x2a. In the REG_MULTI_SZ text the separator is a typed backslash and zero, not a
    // zero byte, because a command-line argument cannot contain one.
    const Case cases[] = {
        {"REG_SZ", "C:\\Program Files\\x.exe", RegType::Sz, encodeString("C:\\Program Files\\x.exe"),
         "REG_SZ    C:\\Program Files\\x.exe"},
        {"REG_SZ", "", RegType::Sz, {0}, "REG_SZ    "},
        {"REG_EXPAND_SZ", "%TEMP%\\a", RegType::ExpandSz, encodeString("%TEMP%\\a"),
         "REG_EXPAND_SZ    %TEMP%\\a"},
        {"REG_DWORD", "42", RegType::Dword, {42, 0, 0, 0}, "REG_DWORD    0x2a"},
        {"REG_DWORD", "0xFFFFFFFF", RegType::Dword, {0xff, 0xff, 0xff, 0xff}, "REG_DWORD    0xffffffff"},
        {"REG_BINARY", "00ff10", RegType::Binary, {0, 0xff, 0x10}, "REG_BINARY    00FF10"},
        {"REG_BINARY", "", RegType::Binary, {}, "REG_BINARY    "},
        {"REG_MULTI_SZ", "one\\0two words\\0three", RegType::MultiSz,
         encodeMultiSz({"one", "two words", "three"}), "REG_MULTI_SZ    one\\0two words\\0three"},
        {"REG_MULTI_SZ", "", RegType::MultiSz, {0, 0}, "REG_MULTI_SZ    "},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.type) + " " + c.data;
        ASSERT_EQ(run({"set", "HKCU\\Software\\Tool Test", "Value", c.type, c.data}).code, 0) << context;
        RegValue value;
        // Reads the value through the library instead of the program, so a mistake shared by set
        // and query cannot cancel itself out.
        ASSERT_EQ(store()->queryValue(RegRoot::CurrentUser, "Software\\Tool Test", "Value", value),
                  RegStatus::Ok);
        EXPECT_EQ(value.type, c.stored) << context;
        EXPECT_EQ(value.data, c.bytes) << context;
        // The long root name and the changed case must still find the key and the value. The
        // output below then shows the spelling used by set, not the one asked for.
        const Result shown = run({"query", "hkey_current_user\\SOFTWARE\\tool test", "value"});
        EXPECT_EQ(shown.code, 0) << context;
        EXPECT_EQ(shown.out,
                  std::string("HKEY_CURRENT_USER\\Software\\Tool Test\n    Value    ") + c.shown + "\n")
            << context;
    }
}

TEST_F(HalvaneReg, QueryListsValuesThenSubkeys) {
    // An empty value name addresses the key's default value, which query lists as (Default). The
    // data is also the name of a command and must still be taken as plain data.
    ASSERT_EQ(run({"set", "HKCU\\App", "", "REG_SZ", "delete"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\App", "Mode", "REG_DWORD", "3"}).code, 0);
    // Zones is created before alpha but expected after it. Creation order and plain byte order
    // would both put Zones first, so the listing has to sort without regard to case.
    ASSERT_EQ(run({"set", "HKCU\\App\\Zones", "x", "REG_DWORD", "1"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\App\\alpha", "x", "REG_DWORD", "1"}).code, 0);
    const Result r = run({"query", "HKCU\\App"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "HKEY_CURRENT_USER\\App\n"
                     "    (Default)    REG_SZ    delete\n"
                     "    Mode    REG_DWORD    0x3\n"
                     "\n"
                     "HKEY_CURRENT_USER\\App\\alpha\n"
                     "HKEY_CURRENT_USER\\App\\Zones\n");
    // The root's own file under the program's folder shows that the spawned program really used
    // the temporary configuration folder.
    EXPECT_TRUE(std::filesystem::exists(m_xdg.configHome() + "/halvane/HKEY_CURRENT_USER.db"));
}

TEST_F(HalvaneReg, DeleteRemovesValuesAndWholeKeys) {
    ASSERT_EQ(run({"set", "HKLM\\A\\B", "v", "REG_DWORD", "1"}).code, 0);
    ASSERT_EQ(run({"set", "HKLM\\A", "w", "REG_DWORD", "2"}).code, 0);
    // The value was set as "w" and is deleted as "W", so the name has to match without regard to
    // case.
    EXPECT_EQ(run({"delete", "HKLM\\A", "W"}).code, 0);
    RegValue value;
    EXPECT_EQ(store()->queryValue(RegRoot::LocalMachine, "A", "w", value), RegStatus::NotFound);
    // The key still has its subkey B here, so this removes a key that is not empty. It also mixes
    // the long root name with a lower-case key.
    EXPECT_EQ(run({"delete", "HKEY_LOCAL_MACHINE\\a"}).code, 0);
    EXPECT_FALSE(store()->keyExists(RegRoot::LocalMachine, "A"));
}

TEST_F(HalvaneReg, MissingKeysAndValuesExitWithOne) {
    // This key has to exist, so that the commands naming a missing value below fail on the value
    // and not on the key.
    ASSERT_EQ(run({"set", "HKCU\\Here", "v", "REG_DWORD", "1"}).code, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"query", "HKCU\\Nowhere"},          {"query", "HKCU\\Here", "missing"}, {"delete", "HKCU\\Nowhere"},
        {"delete", "HKCU\\Here", "missing"}, {"export", "HKCR\\Nowhere"},
    };
    for (const auto& args : commands) {
        const Result r = run(args);
        expectOneLineError(r, 1, args[0] + " " + args[1]);
        EXPECT_NE(r.err.find("no such"), std::string::npos) << r.err;
    }
}

TEST_F(HalvaneReg, BadUsageExitsWithTwo) {
    // Each entry breaks one rule. 4294967296 is 2 to the power of 32, one more than a REG_DWORD
    // holds; "0x" has no digits after its prefix; "abc" has an odd number of hex digits and so no
    // whole bytes. A root alone cannot be deleted, and --strict and --unicode are each given to
    // the command that does not take them.
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"frobnicate"},
        {"query"},
        {"query", "HKCU\\A", "v", "extra"},
        {"query", "HKEY_USERS\\A"},
        {"query", "Software\\A"},
        {"set", "HKCU\\A", "v", "REG_DWORD"},
        {"set", "HKCU\\A", "v", "REG_QWORD", "1"},
        {"set", "HKCU\\A", "v", "REG_DWORD", "4294967296"},
        {"set", "HKCU\\A", "v", "REG_DWORD", "-1"},
        {"set", "HKCU\\A", "v", "REG_DWORD", "12x"},
        {"set", "HKCU\\A", "v", "REG_DWORD", "0x"},
        {"set", "HKCU\\A", "v", "REG_BINARY", "abc"},
        {"set", "HKCU\\A", "v", "REG_BINARY", "zz"},
        {"delete", "HKCU"},
        {"import", "/nonexistent/file.reg"},
        {"export", "--strict", "HKCU\\A"},
        {"export", "--unicode"},
        {"import", "--unicode", "-"},
    };
    for (const auto& args : commands) {
        std::string context;
        for (const auto& a : args)
            context += a + " ";
        expectOneLineError(run(args), 2, context);
    }
    // All the refused sets above name the key HKCU\A, so this one check covers them together.
    EXPECT_FALSE(store()->keyExists(RegRoot::CurrentUser, "A")) << "a refused set writes nothing";
}

TEST_F(HalvaneReg, HelpGoesToStandardOutput) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    // Help that was asked for is a success: it goes to standard output with exit code 0, unlike
    // the usage errors, which leave standard output empty.
    EXPECT_NE(r.out.find("usage: halvane-reg"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST_F(HalvaneReg, ExportAndImportMoveAKeyTree) {
    // Quotes and backslashes are the characters that .reg text has to escape, so this value tests
    // the escaping in both directions.
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src", "Name", "REG_SZ", "a \"quoted\" \\ text"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src\\Sub", "List", "REG_MULTI_SZ", "x\\0y"}).code, 0);
    const Result exported = run({"export", "HKCU\\Software\\Src"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::string expected;
    // The expected text is made in this process from the same store, which pins the program's
    // output to the library's text byte for byte.
    ASSERT_EQ(exportRegEdit4(*store(), RegRoot::CurrentUser, "Software\\Src", expected), RegStatus::Ok);
    EXPECT_EQ(exported.out, expected);

    // The same text read back from a file and from standard input after the tree was removed.
    std::ofstream(m_io.file("tree.reg")) << exported.out;
    // Standard input carries the text in both rounds, but it is read only when the source is "-".
    for (const std::string& source : {m_io.file("tree.reg"), std::string("-")}) {
        // Without this delete, an import that did nothing would still pass, since the old tree
        // would be exported again. In the second round it removes what the first one imported.
        ASSERT_EQ(run({"delete", "HKCU\\Software\\Src"}).code, 0);
        const Result imported = run({"import", source}, exported.out);
        ASSERT_EQ(imported.code, 0) << source << ": " << imported.err;
        EXPECT_EQ(run({"export", "HKCU\\Software\\Src"}).out, exported.out) << source;
    }
}

TEST_F(HalvaneReg, StrictImportErrorNamesTheLineAndChangesNothing) {
    const std::string text = "REGEDIT4\n\n[HKCU\\Software\\New]\n\"ok\"=dword:00000001\n\"bad\"=dword:zz\n";
    const Result r = run({"import", "--strict", "-"}, text);
    expectOneLineError(r, 2, "import");
    EXPECT_NE(r.err.find("<stdin>:5:"), std::string::npos) << r.err;
    EXPECT_FALSE(store()->keyExists(RegRoot::CurrentUser, "Software\\New"));
}

TEST_F(HalvaneReg, ImportSkipsBadLinesListsEachAndExitsWithThreeWhileStrictRefusesTheFile) {
    // Gives the [-key] line of the file a key to remove, so that its effect can be seen.
    ASSERT_EQ(run({"set", "HKCU\\Software\\Gone", "v", "REG_DWORD", "1"}).code, 0);
    const std::string file = m_io.file("edited.reg");
    std::ofstream(file, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n"
                                             "\r\n"
                                             "[HKEY_CURRENT_USER\\Software\\New]\r\n"
                                             "\"ok\"=dword:00000001 ; a note\r\n"       // 4
                                             "\"bad\"=dword:zz\r\n"                     // 5
                                             "\"half\"=hex:01,02\\\r\n"                 // 6
                                             "\"next\"=\"kept\"\r\n"                    // 7
                                             "stray\r\n"                                // 8
                                             "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n" // 9
                                             "\"orphan\"=dword:1\r\n";                  // 10

    // The strict run comes first, while the store is untouched, so the checks after it can show
    // that neither the new key nor the deletion was applied. It reports just the first bad line,
    // number 5.
    const Result strict = run({"import", "--strict", file});
    expectOneLineError(strict, 2, "import --strict");
    EXPECT_NE(strict.err.find(file + ":5: "), std::string::npos) << strict.err;
    EXPECT_FALSE(store()->keyExists(RegRoot::CurrentUser, "Software\\New"));
    EXPECT_TRUE(store()->keyExists(RegRoot::CurrentUser, "Software\\Gone"));

    const Result r = run({"import", file});
    EXPECT_EQ(r.code, 3);
    // One message for each skipped line, in file order, then a summary whose count must match.
    // Only the summary starts with the program's name, so this is not the one-line error form.
    EXPECT_EQ(r.err, file + ":5: a dword value takes one to eight hex digits\n" + file +
                         ":6: a '\\' that continues hex data must follow a comma\n" + file +
                         ":8: expected a [key] line or a value line\n" + file +
                         ":10: a value line cannot follow a [-key] line\n" + "halvane-reg: " + file +
                         ": 4 lines were skipped; the rest was applied\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
    auto reg = store();
    EXPECT_EQ(readDword(*reg, RegRoot::CurrentUser, "Software\\New", "ok"), 1u);
    EXPECT_EQ(readString(*reg, RegRoot::CurrentUser, "Software\\New", "next"), "kept");
    RegValue value;
    // "orphan" is looked up under New because that was the last key opened before the [-key] line;
    // a value wrongly kept for that key would turn up there.
    for (const char* name : {"bad", "half", "orphan"})
        EXPECT_EQ(reg->queryValue(RegRoot::CurrentUser, "Software\\New", name, value), RegStatus::NotFound)
            << name;
    EXPECT_FALSE(reg->keyExists(RegRoot::CurrentUser, "Software\\Gone"));

    // A file that is not .reg text at all changes nothing in either mode.
    std::ofstream(m_io.file("notes.txt")) << "[HKEY_CURRENT_USER\\Software\\Notes]\n";
    const std::string notes = m_io.file("notes.txt");
    for (const auto& args : {std::vector<std::string>{"import", "--strict", notes}, {"import", notes}}) {
        const Result refused = run(args);
        expectOneLineError(refused, 2, args[1]);
        EXPECT_NE(refused.err.find(notes + ":1: "), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(store()->keyExists(RegRoot::CurrentUser, "Software\\Notes"));
}

TEST_F(HalvaneReg, ExportUnicodeWritesTheFormWindowsExportsAndItImportsBack) {
    // The escapes are UTF-8 for an accented e, and for the euro sign in the next value, so the
    // export has to convert text beyond ASCII.
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src", "Name", "REG_SZ", "caf\xc3\xa9 \"quoted\" \\ text"}).code,
              0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src", "Path", "REG_EXPAND_SZ", "%TEMP%\\\xe2\x82\xac"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src\\Sub", "List", "REG_MULTI_SZ", "x\\0y"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src\\Sub", "Blob", "REG_BINARY", "00ff"}).code, 0);
    const Result unicode = run({"export", "--unicode", "HKCU\\Software\\Src"});
    ASSERT_EQ(unicode.code, 0) << unicode.err;
    std::string expected;
    ASSERT_EQ(exportRegEdit4(*store(), RegRoot::CurrentUser, "Software\\Src", expected, RegTextForm::Unicode),
              RegStatus::Ok);
    EXPECT_EQ(unicode.out, expected);
    // The bytes FF FE are the byte order mark of little-endian UTF-16, and each ASCII letter after
    // it is followed by a zero byte. The sv suffix keeps those zeros; a plain C string would end
    // at the first one.
    EXPECT_TRUE(unicode.out.starts_with("\xff\xfeW\0i\0n\0d\0o\0w\0s\0"sv));
    // Taken before the tree is deleted, as the reference for the re-imported tree. Comparing in
    // this form shows that the tree itself came back, whichever form it travelled in.
    const Result regedit4 = run({"export", "HKCU\\Software\\Src"});
    ASSERT_EQ(regedit4.code, 0) << regedit4.err;
    EXPECT_TRUE(regedit4.out.starts_with("REGEDIT4\n")) << regedit4.out;

    // Binary mode, because the text is UTF-16 and its bytes must reach the file unchanged.
    std::ofstream(m_io.file("unicode.reg"), std::ios::binary) << unicode.out;
    for (const std::string& source : {m_io.file("unicode.reg"), std::string("-")}) {
        ASSERT_EQ(run({"delete", "HKCU\\Software\\Src"}).code, 0);
        const Result imported = run({"import", source}, unicode.out);
        ASSERT_EQ(imported.code, 0) << source << ": " << imported.err;
        EXPECT_EQ(run({"export", "HKCU\\Software\\Src"}).out, regedit4.out) << source;
    }
}

TEST_F(HalvaneReg, StoreThatCannotBeOpenedExitsWithFour) {
    std::ofstream(m_io.file("ok.reg")) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\n";
    // No command has run yet in this test, so the configuration folder may not exist, and the
    // stream below would not create it.
    std::filesystem::create_directories(m_xdg.configHome());
    // A plain file takes the name of the store's folder, so that folder can be neither made nor
    // entered. This works whatever the user's rights are, unlike removing permissions, which would
    // not stop root.
    std::ofstream(m_xdg.configHome() + "/halvane") << "a file where the store's folder belongs";
    // Each command is well formed and the imported file is valid, so what is left to fail is
    // opening the store.
    const std::vector<std::vector<std::string>> commands = {
        {"query", "HKCU\\Software"},
        {"set", "HKCU\\Software\\X", "v", "REG_DWORD", "1"},
        {"export", "--unicode", "HKCU\\Software"},
        {"import", m_io.file("ok.reg")},
    };
    for (const auto& args : commands)
        expectOneLineError(run(args), 4, args[0]);
}

// A damaged file of the store is repaired before the command runs, which then exits as usual.
TEST_F(HalvaneReg, ADamagedStoreIsRecoveredBeforeTheCommandRuns) {
    ASSERT_EQ(run({"set", "HKCU\\Software\\Kept", "v", "REG_DWORD", "5"}).code, 0);
    const std::string file = m_xdg.configHome() + "/halvane/HKEY_CURRENT_USER.db";
    {
        // Opening with both in and out keeps the existing contents; out alone would empty the
        // file. The block closes the stream, so the damage is on disk before the program starts.
        std::fstream damaged(file, std::ios::binary | std::ios::in | std::ios::out);
        // The first 100 bytes of an SQLite database are its header, so the file no longer looks
        // like a database while the pages' contents after it remain.
        damaged.write(std::string(100, '\xA5').data(), 100);
    }
    const Result exported = run({"export", "HKCU\\Software"});
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_NE(exported.out.find("\"v\"=dword:00000005"), std::string::npos) << exported.out;
    // The notice is a single line on standard error, so the exported text on standard output stays
    // usable.
    EXPECT_EQ(std::count(exported.err.begin(), exported.err.end(), '\n'), 1) << exported.err;
    EXPECT_TRUE(exported.err.starts_with("halvane-reg: the settings file " + file + " was damaged ("))
        << exported.err;
    // The two keys are Software and Software\Kept, and the one value is "v", so the counts show
    // that nothing was lost.
    EXPECT_NE(exported.err.find("2 keys and 1 value"), std::string::npos) << exported.err;

    // The second run must be silent, which shows that the repair was written back and is not
    // repeated for each command.
    const Result again = run({"query", "HKCU\\Software\\Kept", "v"});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.err.empty()) << again.err;
}

} // namespace
} // namespace hv
