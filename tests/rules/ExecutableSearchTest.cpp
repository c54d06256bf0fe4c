// Bare executable names turned into full long paths.

#include "rules/ExecutableSearch.h"

#include "RulesMachine.h"
#include "platform/RegistryValues.h"
#include "platform/SpecialFolders.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

class ExecutableSearch : public test::RulesMachine {
protected:
    void registerAppPath(const std::string& subKey, const std::string& value, RegType type = RegType::Sz) {
        const std::string key = std::string(kAppPathsKey) + "\\" + subKey;
        ASSERT_EQ(reg().createKey(RegRoot::LocalMachine, key), RegStatus::Ok);
        ASSERT_EQ(writeString(reg(), RegRoot::LocalMachine, key, "", value, type), RegStatus::Ok);
    }
};

TEST_F(ExecutableSearch, EachSourceInItsTurn) {
    putFile("Windows/system32/Notepad.exe");
    putFile("Program Files/Editor/Editor.exe");
    putFile("Program Files/Quoted App/q.exe");
    putFile("Tools/Direct.exe");
    putFile("Windows/system32/inetsrv/inetinfo.exe");
    putFile("Program Files/Outlook Express/msimn.exe");
    putFile("Windows/system32/shadowed.exe");
    putFile("Tools/shadowed.exe");

    registerAppPath("EDITOR.EXE", "%ProgramFiles%\\editor\\editor.exe", RegType::ExpandSz);
    registerAppPath("q.exe", "\"C:\\Program Files\\Quoted App\\q.exe\"");
    registerAppPath("direct.exe", "C:\\tools\\direct.exe");
    registerAppPath("missing.exe", "C:\\Tools\\missing.exe");
    registerAppPath("shadowed.exe", "C:\\Tools\\shadowed.exe");
    ASSERT_EQ(reg().createKey(RegRoot::LocalMachine, kIisAdminServiceKey), RegStatus::Ok);
    ASSERT_EQ(writeString(reg(), RegRoot::LocalMachine, kIisAdminServiceKey, "ImagePath",
                          "%SystemRoot%\\system32\\inetsrv\\inetinfo.exe", RegType::ExpandSz),
              RegStatus::Ok);

    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"notepad.exe", "C:\\Windows\\system32\\Notepad.exe"}, // search path, spelled as on disk
        {"NOTEPAD.EXE", "C:\\Windows\\system32\\Notepad.exe"},
        {"editor.exe", "C:\\Program Files\\Editor\\Editor.exe"}, // App Paths, case ignored, expanded
        {"q.exe", "C:\\Program Files\\Quoted App\\q.exe"},
        {"direct.exe", "C:\\Tools\\Direct.exe"},
        {"missing.exe", ""},                                     // registered, but no such file
        {"shadowed.exe", "C:\\Windows\\system32\\shadowed.exe"}, // the search path comes first
        {"InetInfo.exe", "C:\\Windows\\system32\\inetsrv\\inetinfo.exe"},
        {"msimn.exe", "C:\\Program Files\\Outlook Express\\msimn.exe"},
        {"unknown.exe", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveExecutableName(reg(), c.name), c.path) << c.name;
}

// Text in front of a variable reference is part of the path, not something to drop.
TEST_F(ExecutableSearch, AppPathsExpandEveryReference) {
    putFile("Apps/v2/tool.exe");
    setMachineVariable("TOOLVER", "v2");
    registerAppPath("tool.exe", "C:\\Apps\\%TOOLVER%\\tool.exe");
    EXPECT_EQ(ResolveExecutableName(reg(), "tool.exe"), "C:\\Apps\\v2\\tool.exe");
}

TEST_F(ExecutableSearch, NothingWhereTheSourcesAreEmpty) {
    // inetinfo.exe without the service key, msimn.exe without its file, a folder by that name.
    putFile("Windows/system32/folder.exe/inside");
    for (const char* name : {"inetinfo.exe", "msimn.exe", "folder.exe"})
        EXPECT_EQ(ResolveExecutableName(reg(), name), "") << name;
}

} // namespace
} // namespace hv
