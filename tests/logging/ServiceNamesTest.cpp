/*
 * Covers the map from port numbers to service names: how lines of the services section are parsed,
 * how long a line may be, and what a reload does to names already held. Names are loaded either
 * from parsed text or from a path, then looked up by port.
 */
#include "logging/ServiceNames.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(ServiceNamesTest, ReadsPortNameLines) {
    ServiceNames names;
    names.load(IniFile::parse("[other]\n99=notthis\n"
                              "[Services]\n"
                              "25=smtp\n"
                              "80 = www\n"
                              "21=ftp\n"
                              "21=ftp-control\n" // a later line replaces an earlier one
                              "noequals\n"
                              "443=\n"                  // no name to show
                              "0110x=pop3\n"            // leading digits make the port
                              "domain=53\n"             // no digits: port 0
                              "70000=toolarge\n"        // beyond the largest port
                              "8080=this-is-too-long\n" // 22 characters: over the limit
                              "65535=seventeen1\n"));   // 16 characters: within it
    // 70000 does not fit a 16-bit port and would wrap to 70000 - 65536 = 4464, so that port must
    // stay unnamed too. "domain=53" gives port 0 the name "53", not port 53 the name "domain".
    const struct {
        uint16_t port;
        const char* name; // null: none
    } cases[] = {{25, "smtp"}, {80, "www"},   {21, "ftp-control"}, {443, nullptr},  {110, "pop3"},
                 {0, "53"},    {99, nullptr}, {4464, nullptr},     {8080, nullptr}, {65535, "seventeen1"},
                 {53, nullptr}};
    for (const auto& c : cases) {
        const auto name = names.name(c.port);
        if (c.name)
            EXPECT_EQ(name, c.name) << c.port;
        else
            EXPECT_FALSE(name) << c.port << " has " << name.value_or("");
    }
}

TEST(ServiceNamesTest, LineLimitIs19Characters) {
    ServiceNames names;
    // Key, equals sign and name count together: 5 + 1 + 13 = 19 is accepted, 5 + 1 + 14 = 20 is
    // not.
    names.load(IniFile::parse("[services]\n12345=abcdefghijklm\n23456=abcdefghijklmn\n"));
    EXPECT_EQ(names.name(12345), "abcdefghijklm");
    EXPECT_FALSE(names.name(23456)) << "a line of 20 characters is skipped, not cut";
}

TEST(ServiceNamesTest, MissingFileLeavesTheMapEmpty) {
    test::TempDir dir;
    ServiceNames names;
    names.load(IniFile::parse("[services]\n80=www\n"));
    ASSERT_FALSE(names.empty());
    // Loading replaces the map and does not add to it, so a missing file also drops the names
    // loaded before.
    names.load(dir.file("hvnames.ini"));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(names.name(80));

    // The temporary stream closes at the end of this statement, so the content is on disk before
    // it is loaded.
    std::ofstream(dir.file("hvnames.ini")) << "[services]\r\n25=smtp\r\n";
    names.load(dir.file("hvnames.ini"));
    EXPECT_EQ(names.name(25), "smtp");
}

} // namespace
} // namespace hv
