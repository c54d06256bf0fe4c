#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/SqliteHiveFile.h"
#include "platform/TransactionNesting.h"

#include <array>
#include <filesystem>
#include <sqlite3.h>

// The store on disk: one SQLite file per root, whose tables, checks and recovery SqliteHiveFile.cpp
// describes. Saves are few (settings and rule changes), so the sync each commit costs is not felt.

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

// One root's file and its statements.
class Hive {
public:
    ~Hive() { closeConnection(); }

    // Takes over an open connection (which it closes in every case) and prepares its statements.
    bool adopt(sqlite3* db, bool readOnly);
    std::string lastError() const { return m_db ? sqlite3_errmsg(m_db) : "no connection"; }

    KeyLookup findKey(const std::vector<std::string>& parts, bool create);
    RegStatus childAt(int64_t parent, uint32_t index, std::string& name);
    RegStatus valueInfo(int64_t key, std::string_view name, RegType& type, uint32_t& size);
    RegStatus value(int64_t key, std::string_view name, RegValue& out);
    RegStatus valueAt(int64_t key, uint32_t index, std::string& name, RegValue* out);
    RegStatus putValue(int64_t key, std::string_view name, RegType type, std::span<const uint8_t> data);
    RegStatus removeValue(int64_t key, std::string_view name);
    RegStatus removeTree(int64_t key);

    bool begin();
    bool commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

private:
    bool prepareAll();
    void closeConnection();

    sqlite3* m_db = nullptr;
    bool m_readOnly = false;
    bool m_inTransaction = false;
    Statement m_begin, m_commit, m_rollback;
    Statement m_findKey, m_insertKey, m_childAt;
    Statement m_valueInfo, m_value, m_valueAt, m_upsertValue, m_deleteValue;
    Statement m_deleteTreeValues, m_deleteTreeKeys;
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
        {&m_findKey, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2"},
        {&m_insertKey, "INSERT INTO keys(parent, name) VALUES(?1, ?2)"},
        {&m_childAt, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"},
        {&m_valueInfo, "SELECT type, length(data) FROM vals WHERE key = ?1 AND name = ?2"},
        {&m_value, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"},
        {&m_valueAt, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2"},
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
        result.id = sqlite3_last_insert_rowid(m_db);
    }
    return result;
}

RegStatus Hive::childAt(int64_t parent, uint32_t index, std::string& name) {
    Use use(m_childAt);
    const int rc = use.bind(1, parent).bind(2, index).step();
    if (rc == SQLITE_ROW) {
        name = use.text(0);
        return RegStatus::Ok;
    }
    return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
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

RegStatus Hive::valueAt(int64_t key, uint32_t index, std::string& name, RegValue* out) {
    Use use(m_valueAt);
    const int rc = use.bind(1, key).bind(2, index).step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::Failed;
    name = use.text(0);
    if (out) {
        out->type = RegType(uint32_t(use.integer(1)));
        out->data = use.blob(2);
    }
    return RegStatus::Ok;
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

private:
    Hive& hive(RegRoot root) { return m_hives[size_t(root)]; }
    // Runs one change on a root's file, alone or as part of the running transaction.
    RegStatus change(RegRoot root, const std::function<RegStatus(Hive&)>& body);
    // Runs one read, which dooms a running transaction when the file fails.
    RegStatus read(RegRoot root, std::string_view path, const std::function<RegStatus(Hive&, int64_t)>& body);
    RegStatus noted(RegStatus status);
    bool finishOutermost(bool keep);

    std::array<Hive, 3> m_hives;
    TransactionNesting m_nesting;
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

RegStatus SqliteRegistry::noted(RegStatus status) {
    if (status == RegStatus::Failed && m_nesting.active())
        m_nesting.doom();
    return status;
}

RegStatus SqliteRegistry::change(RegRoot root, const std::function<RegStatus(Hive&)>& body) {
    Hive& h = hive(root);
    if (!h.begin())
        return noted(RegStatus::Failed);
    const RegStatus status = body(h);
    if (m_nesting.active())
        return noted(status);
    // A change that did not succeed wrote nothing worth keeping.
    if (status == RegStatus::Ok && h.commit())
        return RegStatus::Ok;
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
        return noted(key.status);
    return noted(body(h, key.id));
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
        return key.status == RegStatus::Ok ? h.putValue(key.id, name, type, data) : key.status;
    });
}

RegStatus SqliteRegistry::deleteValue(RegRoot root, std::string_view path, std::string_view name) {
    auto parts = splitRegPath(path);
    if (!parts || !regValueNameValid(name))
        return RegStatus::BadArgument;
    return change(root, [&](Hive& h) {
        KeyLookup key = h.findKey(*parts, false);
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
    return read(root, path, [&](Hive& h, int64_t key) { return h.valueAt(key, index, name, value); });
}

RegStatus SqliteRegistry::enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) {
    return read(root, path, [&](Hive& h, int64_t key) { return h.childAt(key, index, name); });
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
