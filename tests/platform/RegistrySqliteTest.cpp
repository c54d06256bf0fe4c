// What the SQLite store adds to the shared behaviour: files on disk, reopening, several connections.

#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace hv {
namespace {

using Names = std::vector<std::string>;

std::string pragma(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Must come after the text is copied into result, as finalizing ends the life of the
        // column's memory, and before the close, which SQLite refuses while a statement is open. A
        // null stmt from a failed prepare is harmless here.
        sqlite3_finalize(stmt);
    }
    // Stands outside the if because SQLite normally hands out a handle even when opening fails,
    // and that handle has to be closed too.
    sqlite3_close(db);
    return result;
}

// Asks for index 0, 1, 2 and so on until the status is no longer Ok. An error therefore ends the
// list just as its natural end does, and a missing key looks like an empty one.
Names subKeys(Registry& reg, std::string_view path) {
    Names names;
    std::string name;
    for (uint32_t i = 0; reg.enumSubKey(RegRoot::CurrentUser, path, i, name) == RegStatus::Ok; ++i)
        names.push_back(name);
    return names;
}

Names valueNames(Registry& reg, std::string_view path) {
    Names names;
    std::string name;
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, path, i, name) == RegStatus::Ok; ++i)
        names.push_back(name);
    return names;
}

TEST(SqliteRegistry, KeepsOneWriteAheadLoggedFilePerRoot) {
    test::TempDir dir;
    // None of the three folder levels exists yet, so opening the store has to create the whole
    // chain.
    const std::string folder = dir.file("not/yet/there");
    ASSERT_NE(openSqliteRegistry(folder), nullptr);
    for (const char* file : {"HKEY_CURRENT_USER.db", "HKEY_LOCAL_MACHINE.db", "HKEY_CLASSES_ROOT.db"}) {
        const std::string path = folder + "/" + file;
        ASSERT_TRUE(std::filesystem::exists(path)) << file;
        // Write-ahead logging is recorded in the database file itself, so a separate connection
        // that never set it still reports "wal".
        EXPECT_EQ(pragma(path, "PRAGMA journal_mode"), "wal") << file;
    }
}

TEST(SqliteRegistry, EverythingSurvivesReopening) {
    test::TempDir dir;
    {
        // The inner scope ends this registry before the second one opens, so what is read below
        // has to come from the files and not from memory.
        auto reg = openSqliteRegistry(dir.path());
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\Keep\\b"), RegStatus::Ok);
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\Keep\\A"), RegStatus::Ok);
        // The order is neither alphabetical nor reversed, so getting it back unchanged shows that
        // values keep their order of creation. The empty string counts as a value name like the
        // others.
        for (const char* name : {"Zeta", "", "alpha"})
            ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\Keep", name, 7), RegStatus::Ok);
        // The zero bytes would cut the data short if it were stored or read as a C string.
        const std::vector<uint8_t> bytes{0, 1, 0, 0xff};
        // The empty path addresses the root key itself, and the type is given as a bare number
        // that must come back unchanged.
        ASSERT_EQ(reg->setValue(RegRoot::LocalMachine, "", "Raw", RegType(11), bytes), RegStatus::Ok);
    }
    auto reg = openSqliteRegistry(dir.path());
    ASSERT_NE(reg, nullptr);
    // Subkeys come back sorted, A before b, although b was created first. The path is also written
    // in another case than at creation, as are the path and the value name in the checks below.
    EXPECT_EQ(subKeys(*reg, "software\\keep"), (Names{"A", "b"}));
    EXPECT_EQ(valueNames(*reg, "SOFTWARE\\KEEP"), (Names{"Zeta", "", "alpha"}));
    RegValue raw;
    ASSERT_EQ(reg->queryValue(RegRoot::LocalMachine, "", "raw", raw), RegStatus::Ok);
    EXPECT_EQ(raw.type, RegType(11));
    EXPECT_EQ(raw.data, (std::vector<uint8_t>{0, 1, 0, 0xff}));
}

TEST(SqliteRegistry, OtherConnectionsSeeOnlyCommittedTransactions) {
    test::TempDir dir;
    auto writer = openSqliteRegistry(dir.path());
    auto reader = openSqliteRegistry(dir.path());
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(writer->createKey(RegRoot::CurrentUser, "K"), RegStatus::Ok);
    EXPECT_TRUE(reader->keyExists(RegRoot::CurrentUser, "K")) << "a single change commits at once";

    // Filled inside the callback and checked after it, so the reader's view is taken while the
    // write is still uncommitted.
    std::optional<uint32_t> seenDuring;
    ASSERT_TRUE(writer->transaction([&] {
        EXPECT_EQ(writeDword(*writer, RegRoot::CurrentUser, "K", "v", 1), RegStatus::Ok);
        seenDuring = readDword(*reader, RegRoot::CurrentUser, "K", "v");
        return true;
    }));
    EXPECT_FALSE(seenDuring);
    EXPECT_EQ(readDword(*reader, RegRoot::CurrentUser, "K", "v"), 1u);

    // The write on the left of && runs first and then the callback returns false, which calls the
    // transaction off. The value "w" must therefore never reach the reader.
    EXPECT_FALSE(writer->transaction(
        [&] { return writeDword(*writer, RegRoot::CurrentUser, "K", "w", 2) == RegStatus::Ok && false; }));
    EXPECT_FALSE(readDword(*reader, RegRoot::CurrentUser, "K", "w"));
}

// A caller tells a failed save from one it called off by the count of failed writes, and says why
// with the reason, which names the file.
TEST(SqliteRegistry, CountsTheChangesItCouldNotWriteWithTheFileAndTheReason) {
    test::TempDir dir;
    auto reg = openSqliteRegistry(dir.path());
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "K"), RegStatus::Ok);
    // Calling a transaction off returns false just as a failed one would, but it must leave the
    // failure count at 0.
    EXPECT_FALSE(reg->transaction([&] {
        EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "K", "v", 1), RegStatus::Ok);
        return false;
    }));
    EXPECT_EQ(reg->writeFailures(), 0u);

    // Another program holds the file's write lock for longer than the store waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(dir.file("HKEY_CURRENT_USER.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write before
    // locking, and the store's own write would then go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "K", "v", 1), RegStatus::Failed);
    EXPECT_EQ(reg->writeFailures(), 1u);
    // Looks for the file name joined to SQLite's own message for a busy database, and leaves open
    // what stands before them, such as the folder.
    EXPECT_NE(reg->lastWriteFailure().find("HKEY_CURRENT_USER.db: database is locked"), std::string::npos)
        << reg->lastWriteFailure();
    // Releases the lock, without which the write below would fail as well.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "K", "v", 1), RegStatus::Ok);
    // The count is a running total: a later success does not set it back to 0.
    EXPECT_EQ(reg->writeFailures(), 1u);
}

// A file that is no database is damage, recovered as RegistryRecoveryTest shows.
TEST(SqliteRegistry, RefusesWhatItCannotUse) {
    test::TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is on disk before
    // the store tries to use its path as a folder.
    std::ofstream(dir.file("a-file")) << "x";
    RegistryOpenReport report;
    EXPECT_EQ(openSqliteRegistry(dir.file("a-file"), &report), nullptr)
        << "a file where the folder should be";
    EXPECT_NE(report.error.find(dir.file("a-file")), std::string::npos) << report.error;

    // A store written by a later version is not touched.
    ASSERT_NE(openSqliteRegistry(dir.file("newer")), nullptr);
    const std::string file = dir.file("newer/HKEY_LOCAL_MACHINE.db");
    // Stamps the file through a raw connection while no store is open on it. The returned text is
    // empty and of no use here.
    pragma(file, "PRAGMA user_version = 9");
    EXPECT_EQ(openSqliteRegistry(dir.file("newer"), &report), nullptr);
    // The refused open must leave the stamp as it was, neither lowered nor reset.
    EXPECT_EQ(pragma(file, "PRAGMA user_version"), "9");
    EXPECT_NE(report.error.find(file), std::string::npos) << report.error;
    EXPECT_NE(report.error.find("later version"), std::string::npos) << report.error;
}

// Enumeration reads a key's list once per walk: a walk that another connection writes into halfway
// goes on over the list it started with, neither skipping nor repeating an entry, and the next walk
// sees the change.
TEST(SqliteRegistry, AWalkIsNotThrownOffByAnotherConnectionsWrites) {
    test::TempDir dir;
    auto walker = openSqliteRegistry(dir.path());
    auto writer = openSqliteRegistry(dir.path());
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(writer, nullptr);
    for (const char* key : {"K\\b", "K\\d", "K\\f"})
        ASSERT_EQ(writer->createKey(RegRoot::CurrentUser, key), RegStatus::Ok);
    for (const char* name : {"v1", "v2", "v3", "v4"})
        ASSERT_EQ(writeDword(*writer, RegRoot::CurrentUser, "K", name, 1), RegStatus::Ok);

    Names values, keys;
    std::string name;
    // After v1 and v2 are delivered, v1 is deleted. Looked up in the live list v2, v3, v4, index 2
    // would give v4 and v3 would be skipped.
    for (uint32_t i = 0; walker->enumValue(RegRoot::CurrentUser, "K", i, name) == RegStatus::Ok; ++i) {
        values.push_back(name);
        if (i == 1) {
            ASSERT_EQ(writer->deleteValue(RegRoot::CurrentUser, "K", "v1"), RegStatus::Ok);
        }
    }
    // Here the change is an insertion ahead of the position. In the live list a, b, d, f, index 2
    // would give d a second time.
    for (uint32_t i = 0; walker->enumSubKey(RegRoot::CurrentUser, "K", i, name) == RegStatus::Ok; ++i) {
        keys.push_back(name);
        if (i == 1) {
            ASSERT_EQ(writer->createKey(RegRoot::CurrentUser, "K\\a"), RegStatus::Ok);
        }
    }
    EXPECT_EQ(values, (Names{"v1", "v2", "v3", "v4"}));
    EXPECT_EQ(keys, (Names{"b", "d", "f"}));

    // Starting again at index 0 begins a new walk, which has to pick up both changes.
    EXPECT_EQ(valueNames(*walker, "K"), (Names{"v2", "v3", "v4"}));
    EXPECT_EQ(subKeys(*walker, "K"), (Names{"a", "b", "d", "f"}));
}

// The same connection's own writes show at once, also in a list already read, and so does a
// transaction undone.
TEST(SqliteRegistry, AKeptListFollowsTheConnectionsOwnWrites) {
    test::TempDir dir;
    auto reg = openSqliteRegistry(dir.path());
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "K\\b"), RegStatus::Ok);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "K\\c"), RegStatus::Ok);
    for (const char* name : {"v1", "v2"})
        ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, "K", name, 1), RegStatus::Ok);
    // These two walks matter beyond their result: they make the connection read both lists before
    // the writes that follow, so a stale list would show.
    ASSERT_EQ(valueNames(*reg, "K"), (Names{"v1", "v2"}));
    ASSERT_EQ(subKeys(*reg, "K"), (Names{"b", "c"}));

    // The key is named in another case than in the walk above, so the write has to reach the list
    // kept for "K". The new value goes to the end, not to a sorted place.
    ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, "k", "V0", 1), RegStatus::Ok);
    // Creates the missing parent A on the way. The list of K gains A but not "deeper", which lies
    // one level below.
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "K\\A\\deeper"), RegStatus::Ok);
    EXPECT_EQ(valueNames(*reg, "K"), (Names{"v1", "v2", "V0"}));
    // Leading and trailing backslashes do not change which key a path names.
    EXPECT_EQ(subKeys(*reg, "\\K\\"), (Names{"A", "b", "c"}));

    // The callback sees its own deletions at once. After it returns false, v1 has to be back in
    // first place and not appended at the end, and b has to be back among the subkeys.
    EXPECT_FALSE(reg->transaction([&] {
        EXPECT_EQ(reg->deleteValue(RegRoot::CurrentUser, "K", "v1"), RegStatus::Ok);
        EXPECT_EQ(reg->deleteTree(RegRoot::CurrentUser, "K\\b"), RegStatus::Ok);
        EXPECT_EQ(valueNames(*reg, "K"), (Names{"v2", "V0"}));
        EXPECT_EQ(subKeys(*reg, "K"), (Names{"A", "c"}));
        return false;
    }));
    EXPECT_EQ(valueNames(*reg, "K"), (Names{"v1", "v2", "V0"}));
    EXPECT_EQ(subKeys(*reg, "K"), (Names{"A", "b", "c"}));

    // A key removed and made again under the same path is a new key with nothing in it.
    ASSERT_EQ(reg->deleteTree(RegRoot::CurrentUser, "K"), RegStatus::Ok);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "K"), RegStatus::Ok);
    EXPECT_EQ(valueNames(*reg, "K"), Names{});
    EXPECT_EQ(subKeys(*reg, "K"), Names{});
}

} // namespace
} // namespace hv
