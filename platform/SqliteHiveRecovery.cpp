#include "platform/SqliteHiveRecovery.h"

#include "platform/Files.h"
#include "platform/SqliteHiveFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The rows of each table are read in row id order. Where a page cannot be read, the walk goes on
// with the row ids after the last row it read, one at a time, until one can be looked up again, and
// scans on from there; so one damaged page costs the rows it held and nothing else.
//
// When SQLite does not take the file for a database at all (its first 100 bytes, the header, are
// damaged), the file is read from a copy in memory whose header is written anew from what the pages
// themselves show; the header holds nothing of the content. The write-ahead log of such a file
// cannot be used: its pages belong to a database SQLite could not open.

namespace hv {

namespace {

// Row ids start at 1 in the files this program writes. Without a readable largest row id, the walk
// gives up on a damaged stretch after this many row ids that cannot be read.
constexpr int64_t kProbeWindow = 100000;

// The sizes SQLite allows for a page, the default one first.
constexpr uint32_t kPageSizes[] = {4096, 512, 1024, 2048, 8192, 16384, 32768, 65536};
constexpr size_t kHeaderSize = 100;

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

using RowHandler = std::function<void(sqlite3_stmt*)>;

// Steps through the rows after `cursor`, moving it to each one read. True at the end of the table,
// false at a page that cannot be read.
bool scanFrom(sqlite3_stmt* after, int64_t& cursor, const RowHandler& onRow) {
    sqlite3_bind_int64(after, 1, cursor);
    int rc;
    while ((rc = sqlite3_step(after)) == SQLITE_ROW) {
        cursor = sqlite3_column_int64(after, 0);
        onRow(after);
    }
    sqlite3_reset(after);
    return rc == SQLITE_DONE;
}

// Looks up the row ids after `cursor` one by one until one is read (and handed on) or found absent on
// a readable page. False when none is, up to `last`.
bool probePast(sqlite3_stmt* at, int64_t& cursor, int64_t last, const RowHandler& onRow) {
    while (cursor < last) {
        ++cursor;
        sqlite3_bind_int64(at, 1, cursor);
        const int rc = sqlite3_step(at);
        if (rc == SQLITE_ROW)
            onRow(at);
        sqlite3_reset(at);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return true;
    }
    return false;
}

std::optional<int64_t> largestRowId(sqlite3* db, const std::string& table) {
    Statement stmt(db, "SELECT max(id) FROM " + table);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

// Hands every readable row of `table` to `onRow`, with the row id as column 0 and `columns` after
// it. False when the table cannot be read at all.
bool walkRows(sqlite3* db, const std::string& table, const std::string& columns, const RowHandler& onRow) {
    Statement after(db, "SELECT id, " + columns + " FROM " + table + " WHERE id > ?1 ORDER BY id");
    Statement at(db, "SELECT id, " + columns + " FROM " + table + " WHERE id = ?1");
    if (!after || !at)
        return false;
    int64_t cursor = 0;
    const std::optional<int64_t> largest = largestRowId(db, table);
    while (!scanFrom(after.get(), cursor, onRow)) {
        const int64_t last = largest ? *largest : cursor + std::min(kProbeWindow, INT64_MAX - cursor);
        if (!probePast(at.get(), cursor, last, onRow))
            break;
    }
    return true;
}

// A text column as bytes, when it is text without a zero byte (which no name may hold).
std::optional<std::string> nameColumn(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    std::string name(p ? p : "", size_t(sqlite3_column_bytes(stmt, col)));
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

struct KeyRow {
    int64_t parent;
    std::string name;
};

// ----- A header written anew -----

uint32_t readBig16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 8 | b[at + 1];
}

void writeBig16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void writeBig32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Whether the first page, read with this page size, holds a well-formed table b-tree page after the
// header: a page of sqlite_schema, whose cells SQLite places from the end of the page downward.
bool firstPageFits(const std::vector<uint8_t>& image, uint32_t pageSize) {
    if (image.size() < pageSize || image.size() % pageSize != 0)
        return false;
    const uint8_t type = image[kHeaderSize];
    if (type != 0x0d && type != 0x05)
        return false;
    const size_t pointers = kHeaderSize + (type == 0x0d ? 8 : 12);
    const uint32_t cells = readBig16(image, kHeaderSize + 3);
    const uint32_t contentStart = readBig16(image, kHeaderSize + 5);
    if (cells == 0 || pointers + 2 * cells > pageSize || contentStart > pageSize ||
        contentStart < pointers + 2 * cells)
        return false;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t cell = readBig16(image, pointers + 2 * i);
        if (cell < contentStart || cell >= pageSize)
            return false;
        highest = std::max(highest, cell);
    }
    // The first cell written sits near the end of the page; a page size far past it is too large.
    return highest >= pageSize / 2;
}

std::optional<uint32_t> guessPageSize(const std::vector<uint8_t>& image) {
    for (uint32_t size : kPageSizes) {
        if (firstPageFits(image, size))
            return size;
    }
    return std::nullopt;
}

// Writes the 100-byte header as SQLite writes it for a file of this store: page size, a file of the
// legacy journal format (so that no log is looked for), UTF-8 text, the schema format and the
// store's version of its tables. Free pages are forgotten, which reading does not miss.
bool rewriteHeader(std::vector<uint8_t>& image) {
    const auto pageSize = guessPageSize(image);
    if (!pageSize)
        return false;
    std::fill(image.begin(), image.begin() + kHeaderSize, 0);
    std::memcpy(image.data(), "SQLite format 3", 16);
    writeBig16(image, 16, *pageSize == 65536 ? 1 : *pageSize);
    image[18] = 1;            // write version: legacy
    image[19] = 1;            // read version: legacy
    image[21] = 64;           // maximum embedded payload fraction
    image[22] = 32;           // minimum embedded payload fraction
    image[23] = 32;           // leaf payload fraction
    writeBig32(image, 24, 1); // change counter
    writeBig32(image, 28, uint32_t(image.size() / *pageSize));
    writeBig32(image, 40, 1); // schema cookie
    writeBig32(image, 44, 4); // schema format
    writeBig32(image, 56, 1); // text encoding: UTF-8
    writeBig32(image, 60, uint32_t(kHiveSchemaVersion));
    writeBig32(image, 92, 1); // the change counter the page count is valid for
    writeBig32(image, 96, uint32_t(SQLITE_VERSION_NUMBER));
    return true;
}

// The damaged file read from memory with a header written anew; null when no page size fits.
sqlite3* openWithNewHeader(const std::string& source) {
    auto image = readWholeFile(source);
    if (!image || image->size() < kHeaderSize || !rewriteHeader(*image))
        return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(image->size()));
    if (!buffer) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    std::memcpy(buffer, image->data(), image->size());
    const int flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY;
    if (sqlite3_deserialize(db, "main", buffer, sqlite3_int64(image->size()), sqlite3_int64(image->size()),
                            flags) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

bool tablesReadable(sqlite3* db) {
    return Statement(db, "SELECT id, parent, name FROM keys WHERE id > ?1 ORDER BY id") &&
           Statement(db, "SELECT id, key, name, type, data FROM vals WHERE id > ?1 ORDER BY id");
}

// The damaged file for reading: as SQLite opens it, or with a new header when that cannot find its
// tables.
sqlite3* openSource(const std::string& source) {
    std::string error;
    sqlite3* db = openHiveForReading(source, error);
    if (db && tablesReadable(db))
        return db;
    sqlite3_close_v2(db);
    db = openWithNewHeader(source);
    if (db && tablesReadable(db))
        return db;
    sqlite3_close_v2(db);
    return nullptr;
}

// ----- Copying -----

class Copier {
public:
    Copier(sqlite3* source, sqlite3* target, RecoveredRows& counts)
        : m_source(source), m_target(target), m_counts(counts),
          m_insertKey(target, "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(?1, ?2, ?3)"),
          m_insertValue(target,
                        "INSERT OR IGNORE INTO vals(id, key, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)") {}

    bool run() {
        if (!m_insertKey || !m_insertValue)
            return fail();
        std::map<int64_t, KeyRow> keys;
        walkRows(m_source, "keys", "parent, name", [&](sqlite3_stmt* row) { readKey(row, keys); });
        if (!copyTree(keys))
            return false;
        walkRows(m_source, "vals", "key, name, type, data", [&](sqlite3_stmt* row) { copyValue(row); });
        return !m_failed || fail();
    }

private:
    bool fail() {
        m_counts.error = sqlite3_errmsg(m_target);
        return false;
    }

    void readKey(sqlite3_stmt* row, std::map<int64_t, KeyRow>& keys) {
        auto name = nameColumn(row, 2);
        if (sqlite3_column_type(row, 1) != SQLITE_INTEGER || !name || name->empty()) {
            ++m_counts.droppedKeys;
            return;
        }
        keys[sqlite3_column_int64(row, 0)] = KeyRow{sqlite3_column_int64(row, 1), std::move(*name)};
    }

    // Keys are kept from the root down, so that every kept key hangs below kept keys.
    bool copyTree(const std::map<int64_t, KeyRow>& keys) {
        std::multimap<int64_t, int64_t> children;
        for (const auto& [id, key] : keys)
            children.emplace(key.parent, id);
        std::vector<int64_t> pending{0};
        while (!pending.empty()) {
            const int64_t parent = pending.back();
            pending.pop_back();
            auto [first, last] = children.equal_range(parent);
            for (auto it = first; it != last; ++it) {
                const int64_t id = it->second;
                if (id == 0 || m_keptKeys.count(id))
                    continue;
                sqlite3_stmt* insert = m_insertKey.get();
                sqlite3_bind_int64(insert, 1, id);
                sqlite3_bind_int64(insert, 2, parent);
                const std::string& name = keys.at(id).name;
                sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
                const int rc = sqlite3_step(insert);
                sqlite3_reset(insert);
                if (rc != SQLITE_DONE)
                    return fail();
                if (sqlite3_changes(m_target) == 1) {
                    m_keptKeys.insert(id);
                    pending.push_back(id);
                }
            }
        }
        m_counts.keys = m_keptKeys.size();
        m_counts.droppedKeys += keys.size() - m_keptKeys.size();
        return true;
    }

    void copyValue(sqlite3_stmt* row) {
        if (m_failed)
            return;
        const int64_t key = sqlite3_column_int64(row, 1);
        auto name = nameColumn(row, 2);
        const int64_t type = sqlite3_column_int64(row, 3);
        const int dataType = sqlite3_column_type(row, 4);
        const bool wellFormed = sqlite3_column_type(row, 1) == SQLITE_INTEGER && name &&
                                sqlite3_column_type(row, 3) == SQLITE_INTEGER && type >= 0 &&
                                type <= int64_t(UINT32_MAX) &&
                                (dataType == SQLITE_BLOB || dataType == SQLITE_TEXT);
        if (!wellFormed || (key != 0 && !m_keptKeys.count(key))) {
            ++m_counts.droppedValues;
            return;
        }
        static const uint8_t kNothing = 0;
        const void* data = sqlite3_column_blob(row, 4);
        const int size = sqlite3_column_bytes(row, 4);
        sqlite3_stmt* insert = m_insertValue.get();
        sqlite3_bind_int64(insert, 1, sqlite3_column_int64(row, 0));
        sqlite3_bind_int64(insert, 2, key);
        sqlite3_bind_text(insert, 3, name->data(), int(name->size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, type);
        sqlite3_bind_blob(insert, 5, data ? data : &kNothing, size, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) {
            m_failed = true;
            return;
        }
        if (sqlite3_changes(m_target) == 1)
            ++m_counts.values;
        else
            ++m_counts.droppedValues;
    }

    sqlite3* m_source;
    sqlite3* m_target;
    RecoveredRows& m_counts;
    Statement m_insertKey;
    Statement m_insertValue;
    std::set<int64_t> m_keptKeys;
    bool m_failed = false;
};

} // namespace

RecoveredRows recoverHiveRows(const std::string& source, sqlite3* target) {
    RecoveredRows counts;
    if (sqlite3_exec(target, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        counts.error = sqlite3_errmsg(target);
        return counts;
    }
    // A file nothing can be read from recovers as an empty root.
    bool copied = true;
    if (sqlite3* db = openSource(source)) {
        copied = Copier(db, target, counts).run();
        sqlite3_close_v2(db);
    }
    if (copied && sqlite3_exec(target, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        counts.written = true;
        return counts;
    }
    if (counts.error.empty())
        counts.error = sqlite3_errmsg(target);
    sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
    counts.keys = counts.values = 0;
    return counts;
}

} // namespace hv
