#include "platform/Environment.h"
#include "platform/HiveListings.h"
#include "platform/Registry.h"
#include "platform/SqliteHiveFile.h"
#include "platform/TransactionNesting.h"

#include <array>
#include <filesystem>
#include <optional>
#include <sqlite3.h>

// The store on disk: one SQLite file per root, whose tables, checks and recovery SqliteHiveFile.cpp
// describes. Saves are few (settings and rule changes), so the sync each commit costs is not felt.
//
// Enumeration reads a key's whole list of values or subkeys once, when a caller first asks past the
// first entry, and answers the following indexes from it (HiveListings.h), so that walking a key with
// n entries costs one pass instead of n queries that each skip i rows. The first entry alone is read
// directly: a caller that only looks at it (to see whether a key has values, or to take them off one
// at a time) never pays for the whole list.

namespace hv {

namespace {

// A statement prepared once for the life of its connection.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    bool prepare(sqlite3* db, const char* sql) {
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// One use of a cached statement: binds, steps, reads columns, and resets it when it goes out of scope
// so that no read stays open.
class Use {
public:
    explicit Use(const Statement& s) : m_stmt(s.get()) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    Use& bind(int i, int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    // An empty text or blob must still be bound through a non-null pointer, or SQLite stores NULL.
    Use& bindText(int i, std::string_view text) {
        sqlite3_bind_text(m_stmt, i, text.empty() ? "" : text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Use& bindBlob(int i, std::span<const uint8_t> data) {
        static const uint8_t kNothing = 0;
        sqlite3_bind_blob(m_stmt, i, data.empty() ? &kNothing : data.data(), int(data.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(m_stmt); }
    bool done() { return step() == SQLITE_DONE; }

    int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    // Views into the row, valid until the next step.
    std::string_view textView(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string_view();
    }
    std::span<const uint8_t> blobView(int col) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::span<const uint8_t>(p, size_t(sqlite3_column_bytes(m_stmt, col)))
                 : std::span<const uint8_t>();
    }
    std::vector<uint8_t> blob(int col) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(m_stmt, col)) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* m_stmt;
};

// The key a path leads to: its id when found.
struct KeyLookup {
    RegStatus status = RegStatus::NotFound;
    int64_t id = 0;
};

// The names of `parts` before `end`, joined by backslashes.
std::string joinedPath(const std::vector<std::string>& parts, const std::string* end) {
    std::string path;
    for (const std::string* part = parts.data(); part != end; ++part)
        path += (path.empty() ? "" : "\\") + *part;
    return path;
}

// One root's file and its statements.
class Hive {
public:
    ~Hive() { closeConnection(); }

    // Takes over an open connection (which it closes in every case) and prepares its statements.
    bool adopt(sqlite3* db, bool readOnly);
    std::string lastError() const { return m_db ? sqlite3_errmsg(m_db) : "no connection"; }

    KeyLookup findKey(const std::vector<std::string>& parts, bool create);
    RegStatus valueInfo(int64_t key, std::string_view name, RegType& type, uint32_t& size);
    RegStatus value(int64_t key, std::string_view name, RegValue& out);
    RegStatus putValue(int64_t key, std::string_view name, RegType type, std::span<const uint8_t> data);
    RegStatus removeValue(int64_t key, std::string_view name);
    RegStatus removeTree(int64_t key);

    // The normal form of a key path (HiveListings.h), or null when a name holds a zero byte. A walk
    // passes the same path again and again, so the last one is kept.
    const std::string* normalPath(std::string_view path);
    // Enumeration by the normal form of a key path.
    RegStatus valueAt(const std::string& path, uint32_t index, std::string& name, RegValue* out);
    RegStatus subKeyAt(const std::string& path, uint32_t index, std::string& name);
    // What enumeration keeps that a change to the key's values makes wrong.
    void valuesChanged(const std::vector<std::string>& parts);

    bool begin();
    bool commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }
    // Why the last change of this file failed, naming the file.
    std::string writeFailure() const {
        const char* file = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
        return std::string(file && *file ? file : "the settings file") + ": " +
               (m_readOnly ? std::string("it is open read-only") : lastError());
    }

private:
    bool prepareAll();
    void closeConnection();
    void forgetIfWrittenElsewhere();
    KeyLookup resolve(const std::string& path);
    RegStatus firstValue(int64_t key, std::string& name, RegValue* out);
    RegStatus firstSubKey(int64_t key, std::string& name);
    RegStatus readValues(int64_t key, HiveListings::Values& values);
    RegStatus readSubKeys(int64_t key, HiveListings::Names& names);

    sqlite3* m_db = nullptr;
    bool m_readOnly = false;
    bool m_inTransaction = false;
    Statement m_begin, m_commit, m_rollback, m_readDataVersion;
    Statement m_findKey, m_insertKey, m_firstChild, m_children;
    Statement m_valueInfo, m_value, m_firstValue, m_values, m_upsertValue, m_deleteValue;
    Statement m_deleteTreeValues, m_deleteTreeKeys;
    HiveListings m_listings;
    std::string m_lastPath;
    std::optional<std::string> m_lastNormalPath = std::string();
    int64_t m_dataVersion = -1;
};

bool Hive::adopt(sqlite3* db, bool readOnly) {
    m_db = db;
    m_readOnly = readOnly;
    return prepareAll();
}

bool Hive::prepareAll() {
    const std::pair<Statement*, const char*> statements[] = {
        {&m_begin, "BEGIN IMMEDIATE"},
        {&m_commit, "COMMIT"},
        {&m_rollback, "ROLLBACK"},
        {&m_readDataVersion, "PRAGMA data_version"},
        {&m_findKey, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2"},
        {&m_insertKey, "INSERT INTO keys(parent, name) VALUES(?1, ?2)"},
        {&m_firstChild, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1"},
        {&m_children, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name"},
        {&m_valueInfo, "SELECT type, length(data) FROM vals WHERE key = ?1 AND name = ?2"},
        {&m_value, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"},
        {&m_firstValue, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1"},
        {&m_values, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id"},
        {&m_upsertValue, "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                         "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"},
        {&m_deleteValue, "DELETE FROM vals WHERE key = ?1 AND name = ?2"},
        {&m_deleteTreeValues, "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                              "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                              "DELETE FROM vals WHERE key IN tree"},
        {&m_deleteTreeKeys, "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                            "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                            "DELETE FROM keys WHERE id IN tree"},
    };
    for (const auto& [statement, sql] : statements) {
        if (!statement->prepare(m_db, sql))
            return false;
    }
    return true;
}

void Hive::closeConnection() {
    // Statements are finalized by their own destructors, which run after this one; sqlite3_close_v2
    // defers the close until they are gone.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

KeyLookup Hive::findKey(const std::vector<std::string>& parts, bool create) {
    KeyLookup result{RegStatus::Ok, 0};
    for (const std::string& part : parts) {
        Use find(m_findKey);
        const int rc = find.bind(1, result.id).bindText(2, part).step();
        if (rc == SQLITE_ROW) {
            result.id = find.integer(0);
            continue;
        }
        if (rc != SQLITE_DONE)
            return {RegStatus::Failed, 0};
        if (!create)
            return {RegStatus::NotFound, 0};
        Use insert(m_insertKey);
        if (!insert.bind(1, result.id).bindText(2, part).done())
            return {RegStatus::Failed, 0};
        m_listings.subKeysChanged(HiveListings::normalPath(joinedPath(parts, &part)).value_or(""));
        result.id = sqlite3_last_insert_rowid(m_db);
    }
    return result;
}

void Hive::valuesChanged(const std::vector<std::string>& parts) {
    if (auto path = HiveListings::normalPath(joinedPath(parts, parts.data() + parts.size())))
        m_listings.valuesChanged(*path);
}

const std::string* Hive::normalPath(std::string_view path) {
    if (path != m_lastPath) {
        m_lastPath = path;
        m_lastNormalPath = HiveListings::normalPath(path);
    }
    return m_lastNormalPath ? &*m_lastNormalPath : nullptr;
}

// Another connection's commit may have changed any key; what was kept is then thrown away. The check
// is one read of the log's header, which SQLite does for every read anyway.
void Hive::forgetIfWrittenElsewhere() {
    Use use(m_readDataVersion);
    const int64_t version = use.step() == SQLITE_ROW ? use.integer(0) : -1;
    if (version == -1 || version != m_dataVersion)
        m_listings.clear();
    m_dataVersion = version;
}

// The key a normal path leads to, from the nearest key above it whose id is kept.
KeyLookup Hive::resolve(const std::string& path) {
    std::string_view known = path;
    std::optional<int64_t> id;
    while (!(id = known.empty() ? std::optional<int64_t>(0) : m_listings.keyId(std::string(known))))
        known = *HiveListings::parentPath(known);
    KeyLookup result{RegStatus::Ok, *id};
    size_t at = known.size();
    while (at < path.size()) {
        at += at == 0 ? 0 : 1;
        const size_t end = std::min(path.find('\\', at), path.size());
        Use find(m_findKey);
        const int rc =
            find.bind(1, result.id).bindText(2, std::string_view(path).substr(at, end - at)).step();
        if (rc != SQLITE_ROW)
            return {rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed, 0};
        result.id = find.integer(0);
        m_listings.rememberKeyId(path.substr(0, end), result.id);
        at = end;
    }
    return result;
}

RegStatus Hive::subKeyAt(const std::string& path, uint32_t index, std::string& name) {
    if (index == 0 || !m_listings.subKeys(path))
        forgetIfWrittenElsewhere();
    const HiveListings::Names* names = m_listings.subKeys(path);
    if (!names) {
        const KeyLookup key = resolve(path);
        if (key.status != RegStatus::Ok)
            return key.status;
        if (index == 0)
            return firstSubKey(key.id, name);
        HiveListings::Names read;
        if (const RegStatus status = readSubKeys(key.id, read); status != RegStatus::Ok)
            return status;
        names = &m_listings.keepSubKeys(path, std::move(read));
    }
    if (index >= names->size())
        return RegStatus::NotFound;
    name = (*names)[index];
    return RegStatus::Ok;
}

RegStatus Hive::firstSubKey(int64_t key, std::string& name) {
    Use use(m_firstChild);
    const int rc = use.bind(1, key).step();
    if (rc == SQLITE_ROW) {
        name = use.text(0);
        return RegStatus::Ok;
    }
    return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
}

RegStatus Hive::readSubKeys(int64_t key, HiveListings::Names& names) {
    Use use(m_children);
    use.bind(1, key);
    int rc;
    while ((rc = use.step()) == SQLITE_ROW)
        names.push_back(use.text(0));
    return rc == SQLITE_DONE ? RegStatus::Ok : RegStatus::Failed;
}

RegStatus Hive::valueInfo(int64_t key, std::string_view name, RegType& type, uint32_t& size) {
    Use use(m_valueInfo);
    const int rc = use.bind(1, key).bindText(2, name).step();
    if (rc == SQLITE_ROW) {
        type = RegType(uint32_t(use.integer(0)));
        size = uint32_t(use.integer(1));
        return RegStatus::Ok;
    }
    return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
}

RegStatus Hive::value(int64_t key, std::string_view name, RegValue& out) {
    Use use(m_value);
    const int rc = use.bind(1, key).bindText(2, name).step();
    if (rc == SQLITE_ROW) {
        out.type = RegType(uint32_t(use.integer(0)));
        out.data = use.blob(1);
        return RegStatus::Ok;
    }
    return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
}

RegStatus Hive::valueAt(const std::string& path, uint32_t index, std::string& name, RegValue* out) {
    if (index == 0 || !m_listings.values(path))
        forgetIfWrittenElsewhere();
    const HiveListings::Values* values = m_listings.values(path);
    if (!values) {
        const KeyLookup key = resolve(path);
        if (key.status != RegStatus::Ok)
            return key.status;
        if (index == 0)
            return firstValue(key.id, name, out);
        HiveListings::Values read = m_listings.emptyValues();
        if (const RegStatus status = readValues(key.id, read); status != RegStatus::Ok)
            return status;
        values = &m_listings.keepValues(path, std::move(read));
    }
    if (index >= values->size())
        return RegStatus::NotFound;
    values->get(index, name, out);
    return RegStatus::Ok;
}

RegStatus Hive::firstValue(int64_t key, std::string& name, RegValue* out) {
    Use use(m_firstValue);
    const int rc = use.bind(1, key).step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
    name = use.text(0);
    if (out) {
        out->type = RegType(uint32_t(use.integer(1)));
        out->data = use.blob(2);
    }
    return RegStatus::Ok;
}

RegStatus Hive::readValues(int64_t key, HiveListings::Values& values) {
    Use use(m_values);
    use.bind(1, key);
    int rc;
    while ((rc = use.step()) == SQLITE_ROW)
        values.add(use.textView(0), RegType(uint32_t(use.integer(1))), use.blobView(2));
    return rc == SQLITE_DONE ? RegStatus::Ok : RegStatus::Failed;
}

RegStatus Hive::putValue(int64_t key, std::string_view name, RegType type, std::span<const uint8_t> data) {
    Use use(m_upsertValue);
    use.bind(1, key).bindText(2, name).bind(3, int64_t(uint32_t(type))).bindBlob(4, data);
    return use.done() ? RegStatus::Ok : RegStatus::Failed;
}

RegStatus Hive::removeValue(int64_t key, std::string_view name) {
    Use use(m_deleteValue);
    if (!use.bind(1, key).bindText(2, name).done())
        return RegStatus::Failed;
    return sqlite3_changes(m_db) > 0 ? RegStatus::Ok : RegStatus::NotFound;
}

RegStatus Hive::removeTree(int64_t key) {
    m_listings.clear();
    // Values first: their statement finds the keys through the tree that the second one removes.
    if (!Use(m_deleteTreeValues).bind(1, key).done())
        return RegStatus::Failed;
    return Use(m_deleteTreeKeys).bind(1, key).done() ? RegStatus::Ok : RegStatus::Failed;
}

bool Hive::begin() {
    if (m_readOnly)
        return false;
    if (m_inTransaction)
        return true;
    m_inTransaction = Use(m_begin).done();
    return m_inTransaction;
}

bool Hive::commit() {
    if (!Use(m_commit).done())
        return false;
    m_inTransaction = false;
    return true;
}

void Hive::rollback() {
    // Keys created in the transaction are gone again, and lists read inside it may show its changes.
    m_listings.clear();
    if (sqlite3_get_autocommit(m_db) == 0)
        Use(m_rollback).done();
    m_inTransaction = false;
}

// Changes outside transaction() are each their own transaction. Inside it, each root's file starts
// its transaction when first changed and all of them commit when the outermost call ends. Each file
// commits atomically; a failure between two files' commits could keep one root's part of a group
// that spans roots, which the program never writes.
class SqliteRegistry final : public Registry {
public:
    bool open(const std::string& directory, RegistryOpenReport& report);

    RegStatus createKey(RegRoot root, std::string_view path) override;
    bool keyExists(RegRoot root, std::string_view path) override;
    RegStatus queryInfo(RegRoot root, std::string_view path, std::string_view name, RegType& type,
                        uint32_t& size) override;
    RegStatus queryValue(RegRoot root, std::string_view path, std::string_view name, RegValue& out) override;
    RegStatus setValue(RegRoot root, std::string_view path, std::string_view name, RegType type,
                       std::span<const uint8_t> data) override;
    RegStatus deleteValue(RegRoot root, std::string_view path, std::string_view name) override;
    RegStatus deleteTree(RegRoot root, std::string_view path) override;
    RegStatus enumValue(RegRoot root, std::string_view path, uint32_t index, std::string& name,
                        RegValue* value) override;
    RegStatus enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) override;
    bool transaction(const std::function<bool()>& body) override;
    uint64_t writeFailures() const override { return m_writeFailures; }
    std::string lastWriteFailure() const override { return m_lastWriteFailure; }

private:
    Hive& hive(RegRoot root) { return m_hives[size_t(root)]; }
    // Runs one change on a root's file, alone or as part of the running transaction.
    RegStatus change(RegRoot root, const std::function<RegStatus(Hive&)>& body);
    // Runs one read, which dooms a running transaction when the file fails.
    RegStatus read(RegRoot root, std::string_view path, const std::function<RegStatus(Hive&, int64_t)>& body);
    RegStatus noted(RegStatus status, const Hive& h);
    bool finishOutermost(bool keep);
    void noteWriteFailure(const Hive& h);

    std::array<Hive, 3> m_hives;
    TransactionNesting m_nesting;
    uint64_t m_writeFailures = 0;
    std::string m_lastWriteFailure;
};

bool SqliteRegistry::open(const std::string& directory, RegistryOpenReport& report) {
    if (!ensureOwnerOnlyDirectory(directory)) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        report.error = "cannot create the settings folder " + directory + ": " +
                       (error ? error.message() : "a file of that name is in the way");
        return false;
    }
    const std::string unwritable = folderUnwritableReason(directory);
    if (!unwritable.empty()) {
        report.readOnly = true;
        report.notes.push_back("the settings folder " + directory + " cannot be written (" + unwritable +
                               "): the settings store is open read-only, and changes will not be saved");
    }
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine, RegRoot::ClassesRoot}) {
        const std::string file = directory + "/" + regRootName(root) + ".db";
        HiveFile opened = openHiveFile(file, unwritable.empty());
        report.notes.insert(report.notes.end(), opened.notes.begin(), opened.notes.end());
        report.readOnly = report.readOnly || opened.readOnly;
        if (!opened.db) {
            report.error = opened.error;
            return false;
        }
        if (!hive(root).adopt(opened.db, opened.readOnly)) {
            report.error = "cannot use the settings file " + file + ": " + hive(root).lastError();
            return false;
        }
    }
    return true;
}

// A failure inside a transaction dooms it, and the transaction's changes are not written: that
// counts as a failed write too, whether a change or a read inside it failed.
RegStatus SqliteRegistry::noted(RegStatus status, const Hive& h) {
    if (status == RegStatus::Failed && m_nesting.active()) {
        m_nesting.doom();
        noteWriteFailure(h);
    }
    return status;
}

void SqliteRegistry::noteWriteFailure(const Hive& h) {
    ++m_writeFailures;
    m_lastWriteFailure = h.writeFailure();
}

RegStatus SqliteRegistry::change(RegRoot root, const std::function<RegStatus(Hive&)>& body) {
    Hive& h = hive(root);
    if (!h.begin()) {
        if (!m_nesting.active())
            noteWriteFailure(h);
        return noted(RegStatus::Failed, h);
    }
    const RegStatus status = body(h);
    if (m_nesting.active())
        return noted(status, h);
    // A change that did not succeed wrote nothing worth keeping.
    if (status == RegStatus::Ok && h.commit())
        return RegStatus::Ok;
    if (status == RegStatus::Ok || status == RegStatus::Failed)
        noteWriteFailure(h);
    h.rollback();
    return status == RegStatus::Ok ? RegStatus::Failed : status;
}

RegStatus SqliteRegistry::read(RegRoot root, std::string_view path,
                               const std::function<RegStatus(Hive&, int64_t)>& body) {
    auto parts = splitRegPath(path);
    if (!parts)
        return RegStatus::BadArgument;
    Hive& h = hive(root);
    KeyLookup key = h.findKey(*parts, false);
    if (key.status != RegStatus::Ok)
        return noted(key.status, h);
    return noted(body(h, key.id), h);
}

RegStatus SqliteRegistry::createKey(RegRoot root, std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts)
        return RegStatus::BadArgument;
    return change(root, [&](Hive& h) { return h.findKey(*parts, true).status; });
}

bool SqliteRegistry::keyExists(RegRoot root, std::string_view path) {
    return read(root, path, [](Hive&, int64_t) { return RegStatus::Ok; }) == RegStatus::Ok;
}

RegStatus SqliteRegistry::queryInfo(RegRoot root, std::string_view path, std::string_view name, RegType& type,
                                    uint32_t& size) {
    if (!regValueNameValid(name))
        return RegStatus::BadArgument;
    return read(root, path, [&](Hive& h, int64_t key) { return h.valueInfo(key, name, type, size); });
}

RegStatus SqliteRegistry::queryValue(RegRoot root, std::string_view path, std::string_view name,
                                     RegValue& out) {
    if (!regValueNameValid(name))
        return RegStatus::BadArgument;
    return read(root, path, [&](Hive& h, int64_t key) { return h.value(key, name, out); });
}

RegStatus SqliteRegistry::setValue(RegRoot root, std::string_view path, std::string_view name, RegType type,
                                   std::span<const uint8_t> data) {
    auto parts = splitRegPath(path);
    if (!parts || !regValueNameValid(name))
        return RegStatus::BadArgument;
    return change(root, [&](Hive& h) {
        KeyLookup key = h.findKey(*parts, false);
        h.valuesChanged(*parts);
        return key.status == RegStatus::Ok ? h.putValue(key.id, name, type, data) : key.status;
    });
}

RegStatus SqliteRegistry::deleteValue(RegRoot root, std::string_view path, std::string_view name) {
    auto parts = splitRegPath(path);
    if (!parts || !regValueNameValid(name))
        return RegStatus::BadArgument;
    return change(root, [&](Hive& h) {
        KeyLookup key = h.findKey(*parts, false);
        h.valuesChanged(*parts);
        return key.status == RegStatus::Ok ? h.removeValue(key.id, name) : key.status;
    });
}

RegStatus SqliteRegistry::deleteTree(RegRoot root, std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts || parts->empty()) // a root cannot be removed
        return RegStatus::BadArgument;
    return change(root, [&](Hive& h) {
        KeyLookup key = h.findKey(*parts, false);
        return key.status == RegStatus::Ok ? h.removeTree(key.id) : key.status;
    });
}

RegStatus SqliteRegistry::enumValue(RegRoot root, std::string_view path, uint32_t index, std::string& name,
                                    RegValue* value) {
    const std::string* normal = hive(root).normalPath(path);
    if (!normal)
        return RegStatus::BadArgument;
    return noted(hive(root).valueAt(*normal, index, name, value), hive(root));
}

RegStatus SqliteRegistry::enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) {
    const std::string* normal = hive(root).normalPath(path);
    if (!normal)
        return RegStatus::BadArgument;
    return noted(hive(root).subKeyAt(*normal, index, name), hive(root));
}

bool SqliteRegistry::transaction(const std::function<bool()>& body) {
    return m_nesting.run(
        body, [] {}, [this](bool keep) { return finishOutermost(keep); });
}

bool SqliteRegistry::finishOutermost(bool keep) {
    bool kept = keep;
    for (Hive& h : m_hives) {
        if (!h.inTransaction())
            continue;
        if (!kept || !h.commit()) {
            if (kept)
                noteWriteFailure(h);
            h.rollback();
            kept = false;
        }
    }
    return kept;
}

} // namespace

std::unique_ptr<Registry> openSqliteRegistry(const std::string& directory, RegistryOpenReport* report) {
    RegistryOpenReport local;
    RegistryOpenReport& out = report ? *report : local;
    out = RegistryOpenReport{};
    auto reg = std::make_unique<SqliteRegistry>();
    if (!reg->open(directory, out))
        return nullptr;
    return reg;
}

} // namespace hv
