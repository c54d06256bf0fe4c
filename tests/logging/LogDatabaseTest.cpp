// Opening the log database: the file it makes and where, what it does with a file that is already
// there, and that a log that cannot be opened leaves every write a harmless no-op.

#include "logging/LogDatabase.h"

#include "driver/ProcessActivity.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "tests/logging/LogDatabaseFixtures.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::ip;
using test::makePacket;
using test::OtherConnection;
using Rows = std::vector<std::vector<std::string>>;

// The port is the destination of an outbound packet, so it is read back as remotePort and can tell
// one row from another.
CHVPacket somePacket(uint16_t port = 80) {
    return makePacket({false, 6, ip(10, 0, 0, 1), 1025, ip(10, 0, 0, 2), port, "C:\\a.exe"});
}

// Leaves two rows in evLog, as an e-mail command is stored beside the packets, and one in evLogPI.
// The tests below count on exactly these numbers.
void writeEverything(LogDatabase& log) {
    log.logPacket(somePacket());
    log.logEmailCommand("DATA");
    log.logProcessEvent(ProcessActivity(0), "C:\\b.exe");
}

TEST(LogDatabaseOpen, NewFileHoldsBothTablesWithTheirColumnsAndIndexes) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    {
        // The inner scope ends the log before the file is examined, so what is read is what
        // remains on disk.
        LogDatabase log;
        ASSERT_TRUE(log.open(path));
        EXPECT_TRUE(log.isConnected());
    }
    OtherConnection db(path);
    // The third column is the position in the primary key: 1 for evID, 0 for a column outside the
    // key.
    EXPECT_EQ(db.rows("SELECT name, type, pk FROM pragma_table_info('evLog')"),
              (Rows{{"evID", "INTEGER", "1"},
                    {"evDate", "REAL", "0"},
                    {"evDirection", "INTEGER", "0"},
                    {"evLocalIP", "INTEGER", "0"},
                    {"evLocalPort", "INTEGER", "0"},
                    {"evRemoteIP", "INTEGER", "0"},
                    {"evRemotePort", "INTEGER", "0"},
                    {"evProtocol", "INTEGER", "0"},
                    {"evApplication", "TEXT", "0"}}));
    EXPECT_EQ(db.rows("SELECT name, type, pk FROM pragma_table_info('evLogPI')"),
              (Rows{{"evID", "INTEGER", "1"},
                    {"evDate", "REAL", "0"},
                    {"evReason", "INTEGER", "0"},
                    {"evApplication", "TEXT", "0"},
                    {"evInfo0", "TEXT", "0"},
                    {"evInfo1", "TEXT", "0"},
                    {"evInfo2", "TEXT", "0"},
                    {"evInfo3", "TEXT", "0"},
                    {"evMode", "INTEGER", "0"}}));
    for (const char* table : {"evLog", "evLogPI"}) {
        SCOPED_TRACE(table);
        // Gives one line per indexed column, so the single expected line proves one non-unique
        // index on one column. evID does not appear because SQLite makes an INTEGER PRIMARY KEY
        // the row number itself, without a separate index. The word unique is quoted as it is an
        // SQL keyword.
        const Rows indexes =
            db.rows(std::string("SELECT il.name, il.\"unique\", ii.name FROM pragma_index_list('") + table +
                    "') il, pragma_index_info(il.name) ii");
        EXPECT_EQ(indexes, (Rows{{std::string(table) + "_appID", "0", "evApplication"}}));
    }
    // Write-ahead mode is recorded in the file, so a connection that never asked for it still
    // reports it.
    EXPECT_EQ(db.single("PRAGMA journal_mode"), "wal");
}

TEST(LogDatabaseOpen, NewFileIsTheOwnersAlone) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    LogDatabase log;
    ASSERT_TRUE(log.open(path));
    const fs::perms perms = fs::status(path).permissions();
    // Only the group and other bits are tested; the owner's own bits are left open.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(LogDatabaseOpen, FileAndJournalsAreTheOwnersAloneWhateverTheUmask) {
    // A mask of 0 takes no permission bits away, so the narrow modes expected below can only come
    // from the log's own code.
    const test::ScopedUmask permissive(0);
    for (bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "a file an earlier version left readable" : "a new file");
        // A new data folder for each round, so the second round does not meet the file of the
        // first.
        test::ScopedXdg xdg;
        const std::string path = logDatabasePath();
        if (earlierRun) {
            {
                OtherConnection db(path);
                ASSERT_TRUE(db.exec("CREATE TABLE evLog (evID INTEGER PRIMARY KEY, evDate REAL, evDirection "
                                    "INTEGER, evLocalIP INTEGER, evLocalPort INTEGER, evRemoteIP INTEGER, "
                                    "evRemotePort INTEGER, evProtocol INTEGER, evApplication TEXT)"));
            }
            // Done once the connection above has closed, and checked, so that this round really
            // begins with a file that group and others can read.
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        }
        LogDatabase log;
        ASSERT_TRUE(log.openInDataFolder());
        // The row makes SQLite create the -wal and -shm files. They are checked while the log is
        // open, because the last connection to close normally deletes them.
        log.logPacket(somePacket());
        EXPECT_EQ(test::permissionsOf(dataFolder().c_str()), 0700);
        // The empty suffix stands for the database file itself.
        for (const char* file : {"", "-wal", "-shm"})
            EXPECT_EQ(test::permissionsOf((path + file).c_str()), 0600) << "hvlog.db" << file;
    }
}

TEST(LogDatabaseOpen, RowsOfEarlierRunsAreKeptAndNumberingGoesOn) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    int64_t firstId = 0;
    {
        LogDatabase log;
        ASSERT_TRUE(log.open(path));
        log.logPacket(somePacket(1));
        // at() throws on an empty result, so a lost row fails the test here.
        firstId = log.packetRows().at(0).id;
    }
    LogDatabase log;
    ASSERT_TRUE(log.open(path));
    log.logPacket(somePacket(2));
    const std::vector<PacketLogRow> rows = log.packetRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, firstId);
    EXPECT_EQ(rows[0].remotePort, 1);
    // A second run must continue the numbering, since packetRows takes an identifier as its
    // starting point and a reused or lower one would hide the new row.
    EXPECT_GT(rows[1].id, firstId);
    EXPECT_EQ(rows[1].remotePort, 2);
}

TEST(LogDatabaseOpen, ExistingDatabaseIsUsedAsItIs) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    {
        // A database made elsewhere with a packet table only, and a table of its own.
        OtherConnection db(path);
        // evLogPI is left out on purpose, to show that opening does not add tables to a database
        // that already has some.
        ASSERT_TRUE(
            db.exec("CREATE TABLE evLog (evID INTEGER PRIMARY KEY, evDate REAL, evDirection INTEGER, "
                    "evLocalIP INTEGER, evLocalPort INTEGER, evRemoteIP INTEGER, evRemotePort INTEGER, "
                    "evProtocol INTEGER, evApplication TEXT);"
                    "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept');"));
    }
    LogDatabase log;
    ASSERT_TRUE(log.open(path));
    writeEverything(log);
    // The packet and the e-mail command are stored as usual, while the process event is dropped
    // because its table does not exist. That failure must not disturb the other writes.
    EXPECT_EQ(log.packetRows().size(), 2u);
    EXPECT_TRUE(log.processRows().empty());

    OtherConnection db(path);
    // Counting in sqlite_master tells a missing table from an empty one, which processRows() alone
    // would not.
    EXPECT_EQ(db.single("SELECT count(*) FROM sqlite_master WHERE name = 'evLogPI'"), "0");
    EXPECT_EQ(db.single("SELECT text FROM notes"), "kept");
}

TEST(LogDatabaseOpen, EmptyFileGetsTheTables) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    // SQLite takes a file of zero bytes as a valid database without tables, so unlike the database
    // in the test above this one is filled in like a new file.
    ASSERT_TRUE(writeFileAtomic(path, std::string_view()));
    LogDatabase log;
    ASSERT_TRUE(log.open(path));
    writeEverything(log);
    EXPECT_EQ(log.packetRows().size(), 2u);
    EXPECT_EQ(log.processRows().size(), 1u);
}

// A log that cannot be opened says so and drops its rows; the file and folder are left as they were
// (a damaged file is another matter: see LogDatabaseRecoveryTest.cpp).
TEST(LogDatabaseOpen, UnusablePlacesLeaveTheLogAbsent) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"a folder in the file's place", "hvlog.db"},
        {"a missing folder", "no/such/folder/hvlog.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file(c.file);
        // Only the first case prepares anything; in the second the missing folder is itself the
        // obstacle.
        if (std::string(c.file) == "hvlog.db")
            fs::create_directory(path);
        // Declared before the log because the report callback holds a reference to it and may be
        // called for as long as the log lives.
        std::vector<std::string> said;
        LogDatabaseOptions options;
        options.report = [&said](const std::string& line) { said.push_back(line); };

        LogDatabase log(options);
        EXPECT_FALSE(log.open(path));
        EXPECT_FALSE(log.isConnected());
        // Writing, reading and closing must all be harmless after a failed open.
        writeEverything(log);
        EXPECT_TRUE(log.packetRows().empty());
        EXPECT_TRUE(log.processRows().empty());
        log.close();
        // One line in total: the failed open reports, and the three dropped writes and the close
        // do not repeat it.
        EXPECT_EQ(said.size(), 1u);

        // The folder in the file's place is still a folder, and in the other case nothing has
        // appeared at the path.
        EXPECT_EQ(fs::is_directory(path), std::string(c.file) == "hvlog.db");
        // Opening must not create the missing parent folders.
        EXPECT_FALSE(fs::exists(dir.file("no")));
        EXPECT_FALSE(fs::exists(path + "-wal"));
        EXPECT_FALSE(fs::exists(path + "-journal"));
    }
}

TEST(LogDatabaseOpen, ClosedLogWritesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("hvlog.db");
    LogDatabase log;
    ASSERT_TRUE(log.open(path));
    log.close();
    EXPECT_FALSE(log.isConnected());
    writeEverything(log);
    OtherConnection db(path);
    // Opening had already created the table, so the query succeeds and 0 means that the writes
    // after close() were dropped.
    EXPECT_EQ(db.single("SELECT count(*) FROM evLog"), "0");
}

TEST(LogDatabaseOpen, LivesInTheDataFolder) {
    test::ScopedXdg xdg;
    const std::string expected = xdg.dataHome() + "/Norvelle/Halvane/hvlog.db";
    // Compared as normalized paths, so a doubled slash or a dot segment makes no difference.
    EXPECT_EQ(fs::path(logDatabasePath()).lexically_normal(), fs::path(expected).lexically_normal());
    LogDatabase log;
    ASSERT_TRUE(log.openInDataFolder());
    log.logEmailCommand("RCPT TO:<a@b>");
    EXPECT_TRUE(fs::exists(expected));
    // Reads the expected place directly, which proves that openInDataFolder() wrote there and not
    // merely that logDatabasePath() names it.
    OtherConnection db(expected);
    EXPECT_EQ(db.single("SELECT evApplication FROM evLog"), "RCPT TO:<a@b>");
}

} // namespace
} // namespace hv
