// The log database keeps a bounded history: rows past the age bound, and the oldest rows while the
// database holds more than the size bound, are removed by the log's own thread. Small bounds show it
// on a small log; the tests wait for the removal to finish, never for a time.

#include "logging/LogRetention.h"

#include "driver/ProcessActivity.h"
#include "logging/LogDatabase.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "tests/logging/LogDatabaseFixtures.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace hv {
namespace {

using test::ip;
using test::makePacket;
using test::OtherConnection;

constexpr std::chrono::seconds kGenerousWait{60};
// 15 May 2026 12:00 as an automation date.
constexpr double kToday = 46157.5;

CHVPacket packetOn(double date, uint16_t port, const std::string& app = "C:\\a.exe") {
    return makePacket({false, 6, ip(10, 0, 0, 1), port, ip(10, 0, 0, 2), 80, app, date});
}

LogDatabaseOptions smallLogOptions() {
    LogDatabaseOptions options;
    options.localNow = [] { return OleDateTime{kToday, true}; };
    options.rowsBetweenTrims = 20;
    options.trimBatchRows = 16;
    options.report = [](const std::string&) {};
    return options;
}

std::vector<int32_t> ports(const std::vector<PacketLogRow>& rows) {
    std::vector<int32_t> out;
    for (const PacketLogRow& row : rows)
        out.push_back(row.localPort);
    return out;
}

TEST(LogRetention, RowsPastTheAgeBoundAreRemoved) {
    test::TempDir dir;
    LogDatabaseOptions options = smallLogOptions();
    options.rowsBetweenTrims = 1;
    LogDatabase log(options);
    log.setRetention({uint64_t(1) << 30, 7});
    ASSERT_TRUE(log.open(dir.file("hvlog.db")));
    // A month of rows, one a day, the oldest first; port = days before today.
    for (int daysAgo = 30; daysAgo >= 0; --daysAgo)
        log.logPacket(packetOn(kToday - daysAgo, uint16_t(daysAgo)));
    ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));
    EXPECT_EQ(ports(log.packetRows()), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(LogRetention, OpeningRemovesWhatAnEarlierRunLeftPastTheBound) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    {
        LogDatabase log(smallLogOptions());
        ASSERT_TRUE(log.open(path));
        for (int daysAgo = 400; daysAgo >= 0; daysAgo -= 100)
            log.logPacket(packetOn(kToday - daysAgo, uint16_t(daysAgo)));
    }
    LogDatabase log(smallLogOptions());
    log.setRetention(LogRetention{}); // the defaults: a year, 1 GB
    ASSERT_TRUE(log.open(path));
    ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));
    EXPECT_EQ(ports(log.packetRows()), (std::vector<int32_t>{300, 200, 100, 0}));
}

TEST(LogRetention, TheSizeBoundRemovesTheOldestRowsAndTheFileStopsGrowing) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    constexpr uint64_t kBound = 128 * 1024;
    LogDatabase log(smallLogOptions());
    log.setRetention({kBound, kMaxLogMaxAgeDays});
    ASSERT_TRUE(log.open(path));
    // A long scan: rows all of today, each with a long application path, many times the bound.
    const std::string app = "C:\\Program Files\\Scanner\\" + std::string(200, 's') + ".exe";
    // Written in rounds that each let the removal catch up, so that what is measured is the reuse
    // of the freed pages and not how the scheduler shares a busy machine between the two threads.
    constexpr uint16_t kRows = 3000;
    constexpr uint16_t kRound = 100;
    for (uint16_t i = 1; i <= kRows; ++i) {
        log.logPacket(packetOn(kToday, i, app));
        if (i % kRound == 0) {
            ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));
        }
    }
    ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));

    const std::vector<int32_t> kept = ports(log.packetRows());
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), size_t(kRows) / 4);
    EXPECT_EQ(kept.back(), kRows) << "the newest rows stay";
    for (size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], kept[i - 1] + 1) << "only the oldest rows go";
    log.close();

    OtherConnection db(path);
    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    const uint64_t used =
        std::stoull(db.single("SELECT (page_count - freelist_count) * page_size "
                              "FROM pragma_page_count, pragma_freelist_count, pragma_page_size"));
    EXPECT_LE(used, kBound);
    // The rows written between two passes are all the file may outgrow the bound by: freed pages
    // are used again.
    EXPECT_LT(*fileSize(path), 3 * kBound);
}

TEST(LogRetention, TheSizeBoundTakesTheOlderTableFirst) {
    test::TempDir dir;
    LogDatabase log(smallLogOptions());
    log.setRetention({64 * 1024, kMaxLogMaxAgeDays});
    ASSERT_TRUE(log.open(dir.file("hvlog.db")));
    // Process rows of 2008, then as many packet rows of today: the old process rows go first.
    ProcessActivity old(0);
    old.setTime(fileTimeFromUnix(1'210'000'000, 0));
    const std::string text(200, 'p');
    for (int i = 0; i < 300; ++i)
        log.logProcessEvent(old, text);
    for (uint16_t i = 1; i <= 60; ++i)
        log.logPacket(packetOn(kToday, i));
    ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));
    EXPECT_EQ(log.packetRows().size(), 60u);
    EXPECT_LT(log.processRows().size(), 300u);
}

// A pass that empties the log says how many rows it removed and why; one that keeps the log at its
// bounds says nothing.
TEST(LogRetention, APassThatEmptiesTheLogSaysHowManyRowsWentAndWhy) {
    struct Case {
        const char* what;
        LogRetention bounds;
        double clockDays; // days the clock is set ahead of kToday for the pass
        const char* said; // "" for nothing; PATH stands for the log's path
    };
    const Case cases[] = {
        {"the clock jumps two years ahead",
         {uint64_t(1) << 30, 365},
         730,
         "removed 30 rows of the log database PATH: 30 older than 365 days (dated before 2027-05-15, as "
         "this computer's clock says today is 2028-05-14); the log is empty now"},
        {"a size bound smaller than the tables themselves",
         {uint64_t(16) << 10, kMaxLogMaxAgeDays},
         0,
         "removed 30 rows of the log database PATH: 30 of its oldest rows while it held more than 16 KB; "
         "the log is empty now"},
        {"a month goes by", {uint64_t(1) << 30, 365}, 30, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("hvlog.db");
        std::atomic<double> clock{kToday};
        std::mutex saidLock;
        std::vector<std::string> said;
        LogDatabaseOptions options = smallLogOptions();
        options.localNow = [&] { return OleDateTime{clock.load(), true}; };
        options.rowsBetweenTrims = 1000;
        options.report = [&](const std::string& line) {
            std::lock_guard hold(saidLock);
            said.push_back(line);
        };
        LogDatabase log(options);
        ASSERT_TRUE(log.open(path));
        // A year's rows, one every twelve days up to today.
        for (int daysAgo = 348; daysAgo >= 0; daysAgo -= 12)
            log.logPacket(packetOn(kToday - daysAgo, uint16_t(daysAgo)));
        ASSERT_EQ(log.packetRows().size(), 30u);

        clock = kToday + c.clockDays;
        log.setRetention(c.bounds);
        ASSERT_TRUE(log.waitUntilTrimmed(kGenerousWait));
        std::string expected = c.said;
        if (const size_t at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, path);
        std::lock_guard hold(saidLock);
        EXPECT_EQ(said, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    }
}

TEST(LogRetention, BoundsAreReadFromTheLogsKey) {
    struct Case {
        const char* what;
        std::optional<uint32_t> sizeMB; // nothing: no value stored
        std::optional<uint32_t> days;
        LogRetention expected;
    };
    const LogRetention defaults;
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, defaults},
        {"both stored", 10, 30, {10ULL << 20, 30}},
        {"the largest",
         kMaxLogMaxSizeMB,
         kMaxLogMaxAgeDays,
         {uint64_t(kMaxLogMaxSizeMB) << 20, kMaxLogMaxAgeDays}},
        {"zero", 0, 0, defaults},
        {"beyond the ranges", kMaxLogMaxSizeMB + 1, kMaxLogMaxAgeDays + 1, defaults},
        {"size only", 2048, std::nullopt, {2048ULL << 20, kDefaultLogMaxAgeDays}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reg = makeMemoryRegistry();
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, kLogDatabaseKey), RegStatus::Ok);
        if (c.sizeMB) {
            ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, kLogDatabaseKey, kLogMaxSizeValue, *c.sizeMB),
                      RegStatus::Ok);
        }
        if (c.days) {
            ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, kLogDatabaseKey, kLogMaxAgeValue, *c.days),
                      RegStatus::Ok);
        }
        EXPECT_EQ(readLogRetention(*reg), c.expected);
    }

    auto reg = makeMemoryRegistry();
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, kLogDatabaseKey), RegStatus::Ok);
    ASSERT_EQ(writeString(*reg, RegRoot::CurrentUser, kLogDatabaseKey, kLogMaxSizeValue, "10"),
              RegStatus::Ok);
    EXPECT_EQ(readLogRetention(*reg), defaults) << "a value of another type";
    EXPECT_EQ(defaults.maxBytes, 1ULL << 30);
    EXPECT_EQ(defaults.maxAgeDays, 365);
}

} // namespace
} // namespace hv
