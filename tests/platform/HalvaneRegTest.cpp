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

extern char** environ;

namespace hv {
namespace {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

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
        const std::string in = m_io.file("in"), out = m_io.file("out"), err = m_io.file("err");
        std::ofstream(in, std::ios::binary) << input;
        const std::string program = std::string(HV_BIN_DIR) + "/halvane-reg";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Result result;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return result;
        int status = 0;
        waitpid(pid, &status, 0);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    // The store the program uses, opened directly.
    std::unique_ptr<Registry> store() { return openSqliteRegistry(m_xdg.configHome() + "/halvane"); }

    test::ScopedXdg m_xdg;
    test::TempDir m_io;
};

// A failure says so in one line that names the program.
void expectOneLineError(const Result& r, int code, const std::string& context) {
    EXPECT_EQ(r.code, code) << context << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("halvane-reg: ")) << context << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << context << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << context << ": " << r.out;
}

TEST_F(HalvaneReg, SetStoresEachTypeAndQueryShowsIt) {
    struct Case {
        const char* type;
        const char* data;
        RegType stored;
        std::vector<uint8_t> bytes;
        const char* shown;
    };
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
        ASSERT_EQ(store()->queryValue(RegRoot::CurrentUser, "Software\\Tool Test", "Value", value),
                  RegStatus::Ok);
        EXPECT_EQ(value.type, c.stored) << context;
        EXPECT_EQ(value.data, c.bytes) << context;
        const Result shown = run({"query", "hkey_current_user\\SOFTWARE\\tool test", "value"});
        EXPECT_EQ(shown.code, 0) << context;
        EXPECT_EQ(shown.out,
                  std::string("HKEY_CURRENT_USER\\Software\\Tool Test\n    Value    ") + c.shown + "\n")
            << context;
    }
}

TEST_F(HalvaneReg, QueryListsValuesThenSubkeys) {
    ASSERT_EQ(run({"set", "HKCU\\App", "", "REG_SZ", "delete"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\App", "Mode", "REG_DWORD", "3"}).code, 0);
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
    EXPECT_TRUE(std::filesystem::exists(m_xdg.configHome() + "/halvane/HKEY_CURRENT_USER.db"));
}

TEST_F(HalvaneReg, DeleteRemovesValuesAndWholeKeys) {
    ASSERT_EQ(run({"set", "HKLM\\A\\B", "v", "REG_DWORD", "1"}).code, 0);
    ASSERT_EQ(run({"set", "HKLM\\A", "w", "REG_DWORD", "2"}).code, 0);
    EXPECT_EQ(run({"delete", "HKLM\\A", "W"}).code, 0);
    RegValue value;
    EXPECT_EQ(store()->queryValue(RegRoot::LocalMachine, "A", "w", value), RegStatus::NotFound);
    EXPECT_EQ(run({"delete", "HKEY_LOCAL_MACHINE\\a"}).code, 0);
    EXPECT_FALSE(store()->keyExists(RegRoot::LocalMachine, "A"));
}

TEST_F(HalvaneReg, MissingKeysAndValuesExitWithOne) {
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
    };
    for (const auto& args : commands) {
        std::string context;
        for (const auto& a : args)
            context += a + " ";
        expectOneLineError(run(args), 2, context);
    }
    EXPECT_FALSE(store()->keyExists(RegRoot::CurrentUser, "A")) << "a refused set writes nothing";
}

TEST_F(HalvaneReg, HelpGoesToStandardOutput) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("usage: halvane-reg"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST_F(HalvaneReg, ExportAndImportMoveAKeyTree) {
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src", "Name", "REG_SZ", "a \"quoted\" \\ text"}).code, 0);
    ASSERT_EQ(run({"set", "HKCU\\Software\\Src\\Sub", "List", "REG_MULTI_SZ", "x\\0y"}).code, 0);
    const Result exported = run({"export", "HKCU\\Software\\Src"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::string expected;
    ASSERT_EQ(exportRegEdit4(*store(), RegRoot::CurrentUser, "Software\\Src", expected), RegStatus::Ok);
    EXPECT_EQ(exported.out, expected);

    // The same text read back from a file and from standard input after the tree was removed.
    std::ofstream(m_io.file("tree.reg")) << exported.out;
    for (const std::string& source : {m_io.file("tree.reg"), std::string("-")}) {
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

} // namespace
} // namespace hv
