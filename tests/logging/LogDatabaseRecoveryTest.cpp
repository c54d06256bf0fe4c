// What the log database does when its file is damaged or its folder cannot take it: a damaged file is
// kept aside under a name with its time and a new log started; a folder that is missing or full drops
// rows, tries again at most once per retry interval, and picks up when it can. Each is said once.

#include "logging/LogDatabase.h"
#include "platform/Files.h"
#include "tests/logging/LogDatabaseFixtures.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::ip;
using test::makePacket;
using test::OtherConnection;

CHVPacket packetWithPort(uint16_t port) {
    return makePacket({false, 6, ip(10, 0, 0, 1), port, ip(10, 0, 0, 2), 80, "C:\\a.exe"});
}

std::string contentOf(const std::string& path) {
    const auto bytes = readWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

bool saidWith(const std::vector<std::string>& said, const std::string& part) {
    return std::ranges::any_of(
        said, [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

// 15 May 2026 10:30:00 local time.
std::time_t fixedWallTime() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 15;
    local.tm_hour = 10;
    local.tm_min = 30;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A log whose clock the test moves and whose messages it collects.
class LogRecovery : public ::testing::Test {
protected:
    LogDatabaseOptions options() {
        LogDatabaseOptions o;
        o.report = [this](const std::string& line) { said.push_back(line); };
        o.steadyNow = [this] { return now; };
        o.wallNow = [] { return fixedWallTime(); };
        return o;
    }

    void minutePasses() { now += std::chrono::minutes(1); }

    std::vector<int32_t> storedPorts(const std::string& file) {
        OtherConnection db(file);
        std::vector<int32_t> ports;
        for (const auto& row : db.rows("SELECT evLocalPort FROM evLog ORDER BY evID"))
            ports.push_back(std::stoi(row[0]));
        return ports;
    }

    test::TempDir dir;
    std::string path = dir.file("hvlog.db");
    std::string aside = dir.file("hvlog.damaged-20260515-103000.db");
    std::vector<std::string> said;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

TEST_F(LogRecovery, ADamagedFileIsKeptAsideAndANewLogStarted) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"a text file", "this is not a database\n"},
        {"a damaged database header", std::string("SQLite format 3\0", 16) + std::string(200, '\xff')},
        {"random pages", std::string(8192, '\x5a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        fs::remove(aside);
        ASSERT_TRUE(writeFileAtomic(path, c.content));

        LogDatabase log(options());
        ASSERT_TRUE(log.open(path));
        log.logPacket(packetWithPort(7));
        EXPECT_EQ(log.packetRows().size(), 1u);
        log.close();

        EXPECT_EQ(contentOf(aside), c.content) << "the damaged file is kept as it was";
        EXPECT_EQ(storedPorts(path), std::vector<int32_t>{7});
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(saidWith(said, path + " is damaged")) << said[0];
        EXPECT_TRUE(saidWith(said, "kept as " + aside)) << said[0];
        fs::remove(path);
    }
}

TEST_F(LogRecovery, TwoDamagedFilesInOneSecondAreBothKept) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(writeFileAtomic(path, "damaged " + std::to_string(run)));
        LogDatabase log(options());
        ASSERT_TRUE(log.open(path));
    }
    EXPECT_EQ(contentOf(aside), "damaged 0");
    EXPECT_EQ(contentOf(dir.file("hvlog.damaged-20260515-103000-1.db")), "damaged 1");
}

// Overwrites the root page of the packet table, as a disk fault would.
void damagePacketTable(const std::string& path) {
    int root = 0;
    {
        OtherConnection db(path);
        root = std::stoi(db.single("SELECT rootpage FROM sqlite_master WHERE name = 'evLog'"));
        ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const int pageSize = 4096;
    auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), size_t(root * pageSize));
    std::fill_n(bytes->begin() + (root - 1) * pageSize, pageSize, 0xA5);
    ASSERT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(*bytes)));
}

TEST_F(LogRecovery, DamageMetWhileWritingMovesTheLogAsideAndKeepsTheRow) {
    {
        LogDatabase log(options());
        ASSERT_TRUE(log.open(path));
        for (uint16_t port = 1; port <= 3; ++port)
            log.logPacket(packetWithPort(port));
    }
    damagePacketTable(path);
    const std::string damaged = contentOf(path);

    LogDatabase log(options());
    ASSERT_TRUE(log.open(path)) << "the schema still reads";
    EXPECT_TRUE(said.empty());
    log.logPacket(packetWithPort(4));
    log.logPacket(packetWithPort(5));
    EXPECT_EQ(log.packetRows().size(), 2u);
    log.close();

    EXPECT_EQ(contentOf(aside), damaged);
    EXPECT_EQ(storedPorts(path), (std::vector<int32_t>{4, 5}));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(saidWith(said, path + " is damaged")) << said[0];
}

TEST_F(LogRecovery, AMissingFolderIsTriedAgainAtMostOnceARetryInterval) {
    const std::string folder = dir.file("data");
    path = folder + "/hvlog.db";
    LogDatabase log(options());
    EXPECT_FALSE(log.open(path));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(saidWith(said, path + " cannot be written")) << said[0];
    EXPECT_TRUE(saidWith(said, "tried again")) << said[0];

    log.logPacket(packetWithPort(1));
    minutePasses();
    log.logPacket(packetWithPort(2)); // tried, and still failing
    fs::create_directory(folder);
    log.logPacket(packetWithPort(3)); // the folder is back, but the next try is a minute away
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(said.size(), 1u) << "said once";

    minutePasses();
    log.logPacket(packetWithPort(4));
    EXPECT_TRUE(log.isConnected());
    log.logPacket(packetWithPort(5));
    EXPECT_EQ(storedPorts(path), (std::vector<int32_t>{4, 5}));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(saidWith(said, path + " is written again; 3 rows were dropped")) << said[1];
    // Those rows are lost for good, though the log is written again: the exit status tells it.
    EXPECT_EQ(log.rowsDropped(), 3u);
}

TEST_F(LogRecovery, AReadOnlyFileIsTriedAgainOnceWritable) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold the superuser back";
    {
        LogDatabase log(options());
        ASSERT_TRUE(log.open(path));
        log.logPacket(packetWithPort(1));
    }
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    LogDatabase log(options());
    EXPECT_FALSE(log.open(path));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(saidWith(said, path + " cannot be written (read-only)")) << said[0];
    log.logPacket(packetWithPort(2));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    minutePasses();
    log.logPacket(packetWithPort(3));
    EXPECT_EQ(storedPorts(path), (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(saidWith(said, "written again; 1 rows were dropped"));
}

TEST_F(LogRecovery, AFolderInThePlaceOfTheFileIsLeftAsItIs) {
    fs::create_directory(path);
    LogDatabase log(options());
    EXPECT_FALSE(log.open(path));
    minutePasses();
    log.logPacket(packetWithPort(1));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(said.size(), 1u);
}

// Holds the size a file of this process may grow to, as a full disk would: writes beyond it fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift() {
        if (m_lifted)
            return;
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
        m_lifted = true;
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_lifted = false;
};

TEST_F(LogRecovery, AFullFolderDropsRowsAndWritesAgainWhenItHasRoom) {
    LogDatabase log(options());
    ASSERT_TRUE(log.open(path));
    uint16_t port = 0;
    {
        FileSizeLimit full(256 * 1024);
        // Each row grows the write-ahead log by a few pages; well before this bound one cannot.
        while (said.empty() && port < 2000)
            log.logPacket(packetWithPort(++port));
        ASSERT_EQ(said.size(), 1u) << "the failure is said once";
        EXPECT_TRUE(saidWith(said, path + " cannot be written")) << said[0];
        log.logPacket(packetWithPort(++port));
        full.lift();
        // Room again, but the next try waits for the retry interval: rows are not tried one by one.
        log.logPacket(packetWithPort(++port));
    }
    const size_t writtenBefore = storedPorts(path).size();
    EXPECT_EQ(writtenBefore, size_t(port) - 3);

    minutePasses();
    log.logPacket(packetWithPort(++port));
    const std::vector<int32_t> stored = storedPorts(path);
    ASSERT_EQ(stored.size(), writtenBefore + 1);
    EXPECT_EQ(stored.back(), port);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(saidWith(said, "written again; 3 rows were dropped")) << said[1];
}

} // namespace
} // namespace hv
