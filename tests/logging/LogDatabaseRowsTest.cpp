// What each write stores: the column values of packet, e-mail and process rows, read back both
// through the log database and through a connection of its own, as the report viewer would.

#include "driver/ProcessActivity.h"
#include "logging/LogDatabase.h"
#include "tests/logging/LogDatabaseFixtures.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ip;
using test::makePacket;
using test::OtherConnection;
using test::PacketRowShape;

// 39585 whole days after 30 December 1899 is 17 May 2008, and 14.5 / 24 gives the .604166 part.
// The SQL text in StoredValuesAsAnotherReaderSeesThem repeats this number as a literal, so the two
// must change together.
constexpr double kMay17At1430 = 39585.604166666664; // 17 May 2008 14:30:00

// Each test gets a fresh folder and a log that is already open in it, with a stopped clock, so
// rows can be compared exactly, date included.
class LogDatabaseRowsTest : public ::testing::Test {
protected:
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed open is
    // only recorded here and the test body still runs.
    LogDatabaseRowsTest() : m_log(options()) { EXPECT_TRUE(m_log.open(path())); }

    static LogDatabaseOptions options() {
        LogDatabaseOptions options;
        // Rows that bring no time of their own, such as e-mail commands, are stamped from this
        // clock.
        options.localNow = [] { return OleDateTime{kMay17At1430, true}; };
        return options;
    }
    std::string path() const { return m_dir.file("hvlog.db"); }

    // ASSERT macros need a void function, so a wrong row count is recorded with EXPECT and an
    // empty result yields a default row instead of reading rows[0] past the end.
    PacketLogRow onlyPacketRow() {
        std::vector<PacketLogRow> rows = m_log.packetRows();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? PacketLogRow{} : rows[0];
    }
    ProcessLogRow onlyProcessRow() {
        std::vector<ProcessLogRow> rows = m_log.processRows();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? ProcessLogRow{} : rows[0];
    }

    // Must stay declared before m_log: the constructor takes the database path from it, and
    // members are destroyed in reverse, so the log goes before its folder does.
    test::TempDir m_dir;
    LogDatabase m_log;
};

struct PacketCase {
    const char* name;
    PacketRowShape packet;
    PacketLogRow expected; // without its id
};

TEST_F(LogDatabaseRowsTest, PacketRowsTakeLocalAndRemoteEndsByDirection) {
    const PacketCase cases[] = {
        {"inbound UDP from 192.168.0.1",
         {true, 17, ip(192, 168, 0, 1), 137, ip(10, 0, 0, 1), 137, "C:\\Windows\\System32\\svchost.exe"},
         {0, kMay17At1430, 1, 167772161, 137, -1062731775, 137, 17, "C:\\Windows\\System32\\svchost.exe"}},
        {"outbound TCP to the broadcast address",
         {false, 6, ip(10, 0, 0, 1), 1500, ip(255, 255, 255, 255), 80, "C:\\Apps\\Browser.exe"},
         {0, kMay17At1430, 0, 167772161, 1500, -1, 80, 6, "C:\\Apps\\Browser.exe"}},
        {"ICMP has no ports",
         {false, 1, ip(10, 0, 0, 2), 0, ip(8, 8, 8, 8), 0, "C:\\Windows\\System32\\ping.exe"},
         {0, kMay17At1430, 0, 167772162, 0, 134744072, 0, 1, "C:\\Windows\\System32\\ping.exe"}},
        {"an apostrophe in the path is kept",
         {false, 6, ip(10, 0, 0, 1), 2000, ip(10, 0, 0, 9), 443, "C:\\Users\\O'Brien\\it's'.exe"},
         {0, kMay17At1430, 0, 167772161, 2000, 167772169, 443, 6, "C:\\Users\\O'Brien\\it's'.exe"}},
        {"SQL in the path is only text",
         {false, 6, ip(10, 0, 0, 1), 2001, ip(10, 0, 0, 9), 443, "x'); DROP TABLE evLog; --"},
         {0, kMay17At1430, 0, 167772161, 2001, 167772169, 443, 6, "x'); DROP TABLE evLog; --"}},
        {"an empty path is NULL",
         {true, 6, ip(203, 0, 113, 5), 4444, ip(10, 0, 0, 1), 23, ""},
         {0, kMay17At1430, 1, 167772161, 23, -889163515, 4444, 6, std::nullopt}},
    };
    // All cases go into one log before anything is read. If the SQL in a path were executed, the
    // rows around it would be lost and the count below would not match.
    for (const PacketCase& c : cases)
        m_log.logPacket(makePacket(c.packet));

    std::vector<PacketLogRow> rows = m_log.packetRows();
    // Stops the test on a mismatch, since the loop uses the row index to pick the case.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Identifiers are not fixed, only required to be positive and strictly rising in the order
        // of writing.
        EXPECT_GT(rows[i].id, i == 0 ? 0 : rows[i - 1].id);
        PacketLogRow stored = rows[i];
        // The expected rows carry id 0, so clearing it lets one comparison cover the remaining
        // columns.
        stored.id = 0;
        EXPECT_EQ(stored, cases[i].expected);
    }
}

TEST_F(LogDatabaseRowsTest, StoredValuesAsAnotherReaderSeesThem) {
    m_log.logPacket(makePacket({true, 17, ip(192, 168, 0, 1), 137, ip(10, 0, 0, 1), 137, ""}));
    m_log.logProcessEvent(ProcessActivity(7), "", "", "", "");

    // Opened while m_log still holds the database, so this also shows that a second connection
    // sees rows already written.
    OtherConnection viewer(path());
    // The date is compared inside SQL and comes back as 1, which avoids any rounding from turning
    // a double into text. The typeof columns tell a real NULL from an empty string, which would
    // look alike as text.
    EXPECT_EQ(viewer.rows(
                  "SELECT evDate = 39585.604166666664, typeof(evDate), evDirection, evLocalIP, evLocalPort, "
                  "evRemoteIP, evRemotePort, evProtocol, typeof(evApplication) FROM evLog"),
              (std::vector<std::vector<std::string>>{
                  {"1", "real", "1", "167772161", "137", "-1062731775", "137", "17", "null"}}));
    // Empty detail texts are empty strings, not NULL.
    EXPECT_EQ(viewer.rows("SELECT typeof(evInfo0), typeof(evInfo1), typeof(evInfo2), typeof(evInfo3), "
                          "length(evInfo0) + length(evInfo3) FROM evLogPI"),
              (std::vector<std::vector<std::string>>{{"text", "text", "text", "text", "0"}}));
}

TEST_F(LogDatabaseRowsTest, PacketWithoutAValidTimeIsStoredWithoutADate) {
    CHVPacket packet = makePacket({false, 6, ip(10, 0, 0, 1), 1, ip(10, 0, 0, 2), 2, "C:\\a.exe"});
    // The time is overwritten after makePacket, which fills in a valid one. The column must then
    // be NULL and not 0, because 0 is itself a date, 30 December 1899.
    packet.m_time = OleDateTime::invalid();
    m_log.logPacket(packet);
    EXPECT_EQ(onlyPacketRow().date, std::nullopt);
}

TEST_F(LogDatabaseRowsTest, EmailCommandRowIsStampedNowWithTheSmtpPort) {
    m_log.logEmailCommand("MAIL FROM:<o'brien@example.com>");
    // The command goes into the application column with protocol 6 and remote port 25. Both
    // addresses and the local port are 0, the direction is 0 as for outbound packets, and the date
    // is the fixture's clock.
    const PacketLogRow expected{0, kMay17At1430, 0, 0, 0, 0, 25, 6, "MAIL FROM:<o'brien@example.com>"};
    PacketLogRow row = onlyPacketRow();
    row.id = 0;
    EXPECT_EQ(row, expected);
}

TEST_F(LogDatabaseRowsTest, ProcessRowTakesTheActivityAndFourTexts) {
    // One hour ahead of UTC, two from the last Sunday of March to the last Sunday of October.
    // Without this the expected 14:30 would depend on the machine's own zone.
    test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ProcessActivity activity(21);
    // Half a second past 12:30:00 UTC, 14:30 summer time: the fraction is dropped.
    activity.setTime(test::fileTimeUtc(2008, 5, 17, 12, 30, 0) + 5'000'000);
    activity.setPath("C:\\Program Files\\O'Brien\\setup.exe");
    activity.setActionOnBlock(kNothingOnBlock);
    m_log.logProcessEvent(activity, "C:\\new.exe", "C:\\new.exe", "it's", "");

    ProcessLogRow row = onlyProcessRow();
    row.id = 0;
    // The last value, -3, is the stored form of kNothingOnBlock; an activity with no such setting
    // stores 0, as the next test shows.
    const ProcessLogRow expected{0,
                                 kMay17At1430,
                                 21,
                                 {"C:\\new.exe", "C:\\new.exe", "it's", ""},
                                 "C:\\Program Files\\O'Brien\\setup.exe",
                                 -3};
    EXPECT_EQ(row, expected);
}

TEST_F(LogDatabaseRowsTest, ProcessRowWithOnlyATargetText) {
    ProcessActivity activity(1);
    activity.setPath("C:\\Tools\\spy.exe");
    // The three texts left out are stored as empty strings.
    m_log.logProcessEvent(activity, "C:\\Windows\\explorer.exe");
    const ProcessLogRow row = onlyProcessRow();
    EXPECT_EQ(row.reason, 1);
    EXPECT_EQ(row.mode, 0);
    EXPECT_EQ(row.info, (std::array<std::string, 4>{"C:\\Windows\\explorer.exe", "", "", ""}));
    // The activity is given no time here, so only the presence of a date can be checked.
    EXPECT_TRUE(row.date.has_value());
}

TEST_F(LogDatabaseRowsTest, ReadingFollowsTheLogFromAnIdentifier) {
    // The packets are outbound, so the source port becomes localPort and numbers the rows 1 to 5.
    for (uint16_t port = 1; port <= 5; ++port)
        m_log.logPacket(makePacket({false, 6, ip(10, 0, 0, 1), port, ip(10, 0, 0, 2), 80, "C:\\a.exe"}));
    const std::vector<PacketLogRow> all = m_log.packetRows();
    ASSERT_EQ(all.size(), 5u);
    // The identifier is exclusive and the second argument limits the count: starting after the row
    // of port 2, two rows are ports 3 and 4. A reader can therefore pass the last id it saw to go
    // on, and gets nothing when it is up to date.
    const std::vector<PacketLogRow> next = m_log.packetRows(all[1].id, 2);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].localPort, 3);
    EXPECT_EQ(next[1].localPort, 4);
    EXPECT_TRUE(m_log.packetRows(all[4].id).empty());
}

TEST(LogRowEncoding, AddressesAreSignedWithTheFirstOctetMostSignificant) {
    const struct {
        uint32_t address;
        int32_t stored;
    } cases[] = {
        {ip(0, 0, 0, 0), 0},
        {ip(10, 0, 0, 1), 167772161},
        {ip(127, 255, 255, 255), 2147483647},
        {ip(128, 0, 0, 0), -2147483647 - 1},
        {ip(192, 168, 0, 1), -1062731775},
        {ip(255, 255, 255, 255), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signedAddress(c.address), c.stored) << c.address;
}

} // namespace
} // namespace hv
