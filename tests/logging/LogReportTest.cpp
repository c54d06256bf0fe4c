// The report viewer's view of the log database: rows read without changing the file, their text
// lines and the summary.

#include "logging/LogReport.h"

#include "LogDatabaseFixtures.h"
#include "logging/LogDatabase.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

// The tests write a log with LogDatabase and then read the finished file by its path through the
// report functions, as a separate viewer does.
class LogReportTest : public ::testing::Test {
protected:
    // Closes the log before returning, so the report functions open a file that no writer holds.
    // No retention bounds are set, so rows dated 2008 are kept. An open failure is recorded with
    // EXPECT, as the function returns a value.
    std::string logged(const std::vector<test::PacketRowShape>& shapes) {
        const std::string path = m_dir.file("hvlog.db");
        LogDatabase log;
        EXPECT_TRUE(log.open(path));
        for (const auto& shape : shapes)
            log.logPacket(test::makePacket(shape));
        log.close();
        return path;
    }

    test::TempDir m_dir;
};

TEST(LogReportText, DatesEndpointsAndProtocols) {
    EXPECT_EQ(storedDateText(0.0), "1899-12-30 00:00:00");
    // In a negative date the whole part counts days back but the fraction still runs forward from
    // midnight: -1 is 29 December and .25 is 06:00. Plain subtraction would give 28 December
    // 18:00.
    EXPECT_EQ(storedDateText(-1.25), "1899-12-29 06:00:00");
    // 39448 is 1 January 2008; 137 days on is 17 May (a leap year); .6041666 of a day is 14:30.
    EXPECT_EQ(storedDateText(39585.604166666664), "2008-05-17 14:30:00");
    EXPECT_EQ(storedDateText(std::nullopt), "-");
    // A number far beyond any calendar date gives the same dash as a missing one.
    EXPECT_EQ(storedDateText(1e300), "-");
    // The signed column value must turn back into the same four octets, although it is negative
    // here.
    EXPECT_EQ(storedEndpointText(signedAddress(0xC0A80001), 443), "192.168.0.1:443");
    // Port 0 is left off, which suits protocols without ports such as ICMP.
    EXPECT_EQ(storedEndpointText(-1, 0), "255.255.255.255");
    EXPECT_EQ(protocolName(6), "TCP");
    EXPECT_EQ(protocolName(17), "UDP");
    EXPECT_EQ(protocolName(1), "ICMP");
    EXPECT_EQ(protocolName(99), "99");
}

TEST_F(LogReportTest, RowsOldestFirstTheNewestWhenLimitedAndASummary) {
    // The dates are noon and 18:00 on 17 May 2008 and the midnight that begins 18 May. The last
    // row has no application.
    const std::string path = logged({
        {false, 6, 0xC0A80002, 50000, 0x5DB8D822, 80, "C:\\Web\\browser.exe", 39585.5},
        {true, 17, 0x08080808, 53, 0xC0A80002, 50001, "C:\\Web\\browser.exe", 39585.75},
        {false, 6, 0xC0A80002, 50002, 0x0A000001, 25, "", 39586.0},
    });

    std::string error;
    const auto rows = readPacketLog(path, 1000, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(packetLogLine((*rows)[0]),
              "2008-05-17 12:00:00  Out  192.168.0.2:50000      93.184.216.34:80       "
              "TCP    C:\\Web\\browser.exe");
    // Date, two spaces and "In" padded to the width of "Out" make 25 characters, so the columns
    // line up for both directions.
    EXPECT_EQ(packetLogLine((*rows)[1]).substr(0, 25), "2008-05-17 18:00:00  In  ");
    EXPECT_EQ(packetLogLine((*rows)[2]).substr(packetLogLine((*rows)[2]).size() - 1), "-");

    // The limit drops the oldest row, yet the two that remain are still oldest first, so the first
    // of them is the second row of the full list.
    const auto newest = readPacketLog(path, 2, error);
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->size(), 2u);
    EXPECT_EQ((*newest)[0].id, (*rows)[1].id);

    const PacketLogSummary summary = summarizePacketLog(*rows);
    EXPECT_EQ(summary.rows, 3u);
    EXPECT_EQ(summary.inbound, 1u);
    EXPECT_EQ(summary.outbound, 2u);
    EXPECT_EQ(summary.first, "2008-05-17 12:00:00");
    EXPECT_EQ(summary.last, "2008-05-18 00:00:00");
    ASSERT_FALSE(summary.applications.empty());
    // Counts are ordered with the largest first. The row without an application does not add to
    // this one's 2.
    EXPECT_EQ(summary.applications[0], (std::pair<std::string, size_t>{"C:\\Web\\browser.exe", 2}));
    EXPECT_EQ(summary.protocols[0], (std::pair<std::string, size_t>{"TCP", 2}));
    const std::vector<std::string> lines = summaryLines(summary);
    EXPECT_EQ(lines[0], "3 packets (1 in, 2 out)");
    EXPECT_EQ(lines[1], "from 2008-05-17 12:00:00 to 2008-05-18 00:00:00");
}

TEST_F(LogReportTest, AnEmptyLogHasAOneLineSummary) {
    const std::string path = logged({});
    std::string error;
    const auto rows = readPacketLog(path, 10, error);
    // Tests that a result exists, not that it holds rows: an empty log is a success, unlike a file
    // that cannot be read.
    ASSERT_TRUE(rows) << error;
    EXPECT_TRUE(rows->empty());
    // With no rows there are no dates, so the "from ... to" line is left out.
    EXPECT_EQ(summaryLines(summarizePacketLog(*rows)), std::vector<std::string>{"0 packets (0 in, 0 out)"});
}

TEST_F(LogReportTest, AFileThatHoldsNoLogIsReportedAndLeftAsItIs) {
    std::string error;
    EXPECT_FALSE(readPacketLog(m_dir.file("missing.db"), 10, error));
    EXPECT_FALSE(error.empty());
    // SQLite can create a missing file on opening, so this checks that reading a report does not.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing.db")));

    const std::string text = "not a database at all, just some text to read";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before it is read.
    std::ofstream(m_dir.file("text.db")) << text;
    // Cleared so that the message of the first failure cannot satisfy the check after the second.
    error.clear();
    EXPECT_FALSE(readPacketLog(m_dir.file("text.db"), 10, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::filesystem::file_size(m_dir.file("text.db")), text.size());
}

} // namespace
} // namespace hv
