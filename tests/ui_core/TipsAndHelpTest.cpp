// Which tip of the day comes first and next, and which help file each page of the main window opens.

#include "platform/StringTable.h"
#include "ui/core/HelpPages.h"
#include "ui/core/Tips.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(Tips, FirstTipFromTheRandomNumber) {
    const std::pair<int, uint32_t> cases[] = {
        {0, 23000},     {2730, 23000}, // 2730 x 12 / 32767 = 0.99...
        {2731, 23001},  {16383, 23005}, {16384, 23006}, {32766, 23011},
        {32767, 23012}, {-5, 23000},    {40000, 23012},
    };
    for (const auto& [random, tip] : cases)
        EXPECT_EQ(firstTipId(random), tip) << random;
}

TEST(Tips, NextTipWrapsAroundAndEveryTipHasItsText) {
    EXPECT_EQ(nextTipId(23000), 23001u);
    EXPECT_EQ(nextTipId(23011), 23012u);
    EXPECT_EQ(nextTipId(23012), 23000u);
    EXPECT_EQ(nextTipId(57350), 23000u);
    uint32_t tip = kFirstTip;
    for (int i = 0; i < 13; ++i, tip = nextTipId(tip))
        EXPECT_FALSE(loadString(tip).empty()) << tip;
    EXPECT_EQ(tip, kFirstTip);
}

TEST(HelpPages, EachPageOpensItsOwnFile) {
    const std::pair<int, const char*> cases[] = {
        {kPageMainMenu, "/opt/halvane/help/Main_Menu.html"},
        {kPageApplications, "/opt/halvane/help/Applications.html"},
        {kPageFirewallLog, "/opt/halvane/help/Firewall_Log.html"},
        {kPagePortTracking, "/opt/halvane/help/Port_Tracking.html"},
        {kPageProcessMonitor, "/opt/halvane/help/Process_Monitor.html"},
        {4, "/opt/halvane/help/Main_Menu.html"},
    };
    for (const auto& [page, path] : cases)
        EXPECT_EQ(helpFilePath(page, "/opt/halvane"), path) << page;
    EXPECT_EQ(helpFilePath(kPageApplications, "/opt/halvane/"), "/opt/halvane/help/Applications.html");
}

TEST(HelpPages, TheInstalledPagesAreBesideTheProgram) {
    // The test binary sits in the programs' folder, where the build installs the help pages.
    for (int page :
         {kPageMainMenu, kPageApplications, kPageFirewallLog, kPagePortTracking, kPageProcessMonitor})
        EXPECT_TRUE(std::filesystem::exists(helpFilePath(page))) << helpFilePath(page);
}

} // namespace
} // namespace hv
