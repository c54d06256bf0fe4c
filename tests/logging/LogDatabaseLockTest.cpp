// Writers that meet: threads of this process sharing the one connection, and another connection to
// the same file holding its write lock.

#include "logging/LogDatabase.h"
#include "tests/logging/LogDatabaseFixtures.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace hv {
namespace {

using test::ip;
using test::makePacket;
using test::OtherConnection;

// The packet is outbound, so its source port is stored as the local port. That number identifies
// the row in the tests.
CHVPacket packetWithPort(uint16_t port) {
    return makePacket({false, 6, ip(10, 0, 0, 1), port, ip(10, 0, 0, 2), 80, "C:\\a.exe"});
}

TEST(LogDatabaseLock, RowWaitingTooLongForTheFileIsDroppedAndLaterRowsAreWritten) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    LogDatabaseOptions options;
    // Kept short because the test sits through the whole wait: the lock is released only after
    // logPacket has given up.
    options.lockWait = std::chrono::milliseconds(50);
    LogDatabase log(options);
    ASSERT_TRUE(log.open(path));

    OtherConnection other(path);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. The row
    // with port 1 therefore cannot get in before the COMMIT.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    log.logPacket(packetWithPort(1));
    ASSERT_TRUE(other.exec("COMMIT"));

    log.logPacket(packetWithPort(2));
    const std::vector<PacketLogRow> rows = log.packetRows();
    // One row, with port 2, shows that the first was dropped rather than queued for later, and
    // that the failure did not stop the log.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].localPort, 2);
}

TEST(LogDatabaseLock, RowsFromManyThreadsAreAllWritten) {
    test::TempDir dir;
    LogDatabase log;
    ASSERT_TRUE(log.open(dir.file("hvlog.db")));
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 250;
    std::vector<std::thread> threads;
    // t is captured by value, as the loop goes on changing it while the threads run. Each thread
    // has its own block of ports: thread 0 writes 0 to 249 and thread 3 writes 750 to 999.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kRowsEach; ++i)
                log.logPacket(packetWithPort(uint16_t(t * kRowsEach + i)));
        });
    for (std::thread& thread : threads)
        thread.join();

    // No two rows share a port, so 1,000 distinct ports mean that no row was lost.
    std::set<int32_t> ports;
    for (const PacketLogRow& row : log.packetRows())
        ports.insert(row.localPort);
    EXPECT_EQ(ports.size(), size_t(kThreads * kRowsEach));
}

TEST(LogDatabaseLock, TwoConnectionsToOneFileBothGetTheirRowsIn) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    // Each object has its own connection, so here the writers meet at the file's lock. With the
    // default options a writer must wait its turn instead of dropping the row.
    LogDatabase first;
    LogDatabase second;
    ASSERT_TRUE(first.open(path));
    ASSERT_TRUE(second.open(path));
    constexpr int kRowsEach = 200;
    std::thread other([&second] {
        for (int i = 0; i < kRowsEach; ++i)
            second.logEmailCommand("RCPT TO:<b@example.com>");
    });
    for (int i = 0; i < kRowsEach; ++i)
        first.logEmailCommand("RCPT TO:<a@example.com>");
    // Both writers must be done before the rows are counted.
    other.join();

    // A third connection sees just committed rows. Each writer used its own text, so the grouped
    // counts show which side lost rows, if one did.
    OtherConnection viewer(path);
    EXPECT_EQ(viewer.rows("SELECT evApplication, count(*) FROM evLog GROUP BY evApplication ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"RCPT TO:<a@example.com>", "200"},
                                                     {"RCPT TO:<b@example.com>", "200"}}));
}

} // namespace
} // namespace hv
