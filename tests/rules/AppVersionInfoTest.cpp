// Version, description and company texts of an application, read from its executable.

#include "RulesMachine.h"
#include "rules/App.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::VersionResource;
using test::VersionStrings;

class AppVersionInfo : public test::RulesMachine {};

// Each text has its own order of fallback. The version is FileVersion, then ProductVersion, then
// the four numbers of the fixed version; the description is FileDescription, then ProductName,
// then the file name; a missing company stays empty. An empty string counts as missing. Commas,
// with or without a blank after them, become dots: "5, 1, 2600, 2180" gives "5.1.2600.2180".
TEST_F(AppVersionInfo, TextsFromTheVersionResource) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    auto withStrings = [](Values values, std::string table = "040904b0") {
        VersionResource r;
        r.fileVersion = {9, 8, 7, 6};
        r.stringTables = {VersionStrings{std::move(table), std::move(values)}};
        return r;
    };
    VersionResource noStrings;
    noStrings.fileVersion = {1, 2, 3, 65535};
    // Holds two string tables with different companies. The translation entry names the first,
    // 0407 with 04b0, so "DE" must win over "US".
    VersionResource german = withStrings({{"FileVersion", "2.0"}, {"CompanyName", "DE"}}, "040704b0");
    german.translations = {{0x0407, 0x04b0}};
    german.stringTables.push_back(VersionStrings{"040904b0", {{"CompanyName", "US"}}});
    VersionResource untranslated =
        withStrings({{"FileVersion", "3, 1"}, {"CompanyName", "Ansi"}}, "040904e4");
    // With no translation listed, the reader has to try a table name by itself, here 040904e4.
    untranslated.translations = {};

    const struct {
        const char* what;
        VersionResource resource;
        std::string version;
        std::string description;
        std::string company;
    } cases[] = {
        {"commas and blanks", withStrings({{"FileVersion", "5, 1, 2600, 2180"}}), "5.1.2600.2180", "app.exe",
         ""},
        {"bare commas", withStrings({{"FileVersion", "6,0,1,2"}}), "6.0.1.2", "app.exe", ""},
        {"all three",
         withStrings({{"FileDescription", "Tool"}, {"FileVersion", "1.0"}, {"CompanyName", "Co"}}), "1.0",
         "Tool", "Co"},
        {"product name and version stand in",
         withStrings({{"FileDescription", ""},
                      {"ProductName", "Suite"},
                      {"FileVersion", ""},
                      {"ProductVersion", "4, 5"}}),
         "4.5", "Suite", ""},
        {"fixed version when no text", withStrings({{"CompanyName", "Co"}}), "9.8.7.6", "app.exe", "Co"},
        {"fixed version only", noStrings, "1.2.3.65535", "app.exe", ""},
        {"first translation chooses the table", german, "2.0", "app.exe", "DE"},
        {"no translation: US English, Windows ANSI", untranslated, "3.1", "app.exe", "Ansi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row writes the same path again; the constructor on the next line reads the file at
        // once, so each application sees its own row's resource.
        const std::string path = putPe("Tools/app.exe", c.resource);
        const CHVApp app(path);
        EXPECT_EQ(app.m_version, c.version);
        EXPECT_EQ(app.m_description, c.description);
        EXPECT_EQ(app.m_company, c.company);
        EXPECT_EQ(app.m_mode, ModeFilter);
    }
}

// None of these keys yields version information: a file that is no program, a drive path with no
// file behind it, the system services key and a bare name. In each case the description falls back
// to the file name, which for a key without a backslash is the whole key.
TEST_F(AppVersionInfo, KeysWithoutVersionInformationKeepTheFileName) {
    const std::string plain = putFile("Tools/script.exe", "#!/bin/sh\n");
    // A file in the working folder named like a key that is no drive path is never read.
    const struct {
        std::string path;
        std::string description;
    } cases[] = {
        {plain, "script.exe"},
        {"C:\\Tools\\gone.exe", "gone.exe"},
        {std::string(kSystemServicesKey), " System services"},
        {"bare.exe", "bare.exe"},
    };
    for (const auto& c : cases) {
        CHVApp app(c.path);
        EXPECT_EQ(app.m_version, "") << c.path;
        EXPECT_EQ(app.m_company, "") << c.path;
        EXPECT_EQ(app.m_description, c.description) << c.path;
    }
}

// ReadVersionInfo must reset the texts before it reads. Otherwise the 1.0 from the first reading
// would survive once the file at the same path no longer carries a version.
TEST_F(AppVersionInfo, ReadingAgainForgetsTheOldVersion) {
    VersionResource r;
    r.stringTables = {VersionStrings{"040904b0", {{"FileVersion", "1, 0"}}}};
    const std::string path = putPe("Tools/app.exe", r);
    CHVApp app(path);
    EXPECT_EQ(app.m_version, "1.0");
    putFile("Tools/app.exe", "not a program any more");
    app.ReadVersionInfo();
    EXPECT_EQ(app.m_version, "");
    EXPECT_EQ(app.m_description, "app.exe");
}

} // namespace
} // namespace hv
