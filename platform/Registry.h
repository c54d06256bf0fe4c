#pragma once

// The settings store. It keeps the semantics the program relies on from a hierarchical registry:
// three roots, keys and value names compared without regard to ASCII case but stored as first
// written, typed values kept byte-exact, enumeration by index, and changes that can be grouped into
// one transaction so that a save which deletes a key and writes it again is atomic.
//
// Key paths are backslash-separated and relative to a root, e.g.
// "SOFTWARE\NVL, Inc.\Halvane 6.0\General Settings". Leading, trailing and doubled backslashes are
// ignored. The empty path names the root itself. The empty value name is the key's default value.
//
// A store object holds no locks: it may be used from any thread, but from one thread at a time. The
// program uses its stores from the user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };

// Numeric values are those of the Windows registry types, so that exported files keep their meaning.
enum class RegType : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
};

enum class [[nodiscard]] RegStatus {
    Ok,
    NotFound,    // the key or value does not exist
    BadArgument, // an invalid path, name or type
    Failed,      // the store could not be read or written
};

struct RegValue {
    RegType type = RegType::None;
    std::vector<uint8_t> data;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Creates the key and every missing key above it. Ok when it already exists.
    virtual RegStatus createKey(RegRoot root, std::string_view path) = 0;
    virtual bool keyExists(RegRoot root, std::string_view path) = 0;

    // The type and size of a value without its data (the first step of a two-step query).
    virtual RegStatus queryInfo(RegRoot root, std::string_view path, std::string_view name, RegType& type,
                                uint32_t& size) = 0;
    virtual RegStatus queryValue(RegRoot root, std::string_view path, std::string_view name,
                                 RegValue& out) = 0;
    // The key must exist; a value of that name is replaced, keeping its place in the enumeration order.
    virtual RegStatus setValue(RegRoot root, std::string_view path, std::string_view name, RegType type,
                               std::span<const uint8_t> data) = 0;
    virtual RegStatus deleteValue(RegRoot root, std::string_view path, std::string_view name) = 0;
    // Removes the key itself with every key and value below it.
    virtual RegStatus deleteTree(RegRoot root, std::string_view path) = 0;

    // Enumeration by index: values in the order they were created, subkeys in name order.
    // NotFound past the last entry (or when the key does not exist).
    virtual RegStatus enumValue(RegRoot root, std::string_view path, uint32_t index, std::string& name,
                                RegValue* value = nullptr) = 0;
    virtual RegStatus enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) = 0;

    // Runs `body` as one transaction: everything it changed is kept when it returns true and undone
    // when it returns false or the store fails. Calls nest: an inner call joins the outer transaction.
    virtual bool transaction(const std::function<bool()>& body) = 0;

    // How many changes the store could not write since it was opened (a full disk, a file open
    // read-only, an I/O error; a transaction counts when any part of it failed), and why the last one
    // failed, naming the file. A caller compares the count before and after a save to tell a store
    // that failed from a change it called off itself. A store that cannot fail so keeps 0.
    virtual uint64_t writeFailures() const { return 0; }
    virtual std::string lastWriteFailure() const { return {}; }
};

// What opening the store found that its user should be told, one sentence per note: a file that was
// damaged (which file, what was wrong, where it was kept and how many keys and values were recovered),
// or a file or folder that can only be read (which one and why). No notes when the store opened as it
// was left.
struct RegistryOpenReport {
    std::vector<std::string> notes;
    bool readOnly = false; // some root can only be read: every change to it fails
    std::string error;     // why the store could not be opened at all, naming the file or folder
};

// Opens the store kept in SQLite files (one per root) in `directory`, creating the folder and the
// files when needed. A damaged file is moved aside and what can be read of it recovered into a new
// one; a file that cannot be written is opened read-only. Returns null only when the folder cannot be
// made or a file cannot be read at all (or was written by a later version of the program).
std::unique_ptr<Registry> openSqliteRegistry(const std::string& directory,
                                             RegistryOpenReport* report = nullptr);

// A store held in memory only, for tests.
std::unique_ptr<Registry> makeMemoryRegistry();

// The folder of the user's store: $XDG_CONFIG_HOME/halvane (or ~/.config/halvane).
std::string defaultRegistryDirectory();

const char* regRootName(RegRoot root); // "HKEY_CURRENT_USER" and so on
[[nodiscard]] std::optional<RegRoot>
parseRegRoot(std::string_view name); // also accepts "HKCU", "HKLM", "HKCR"

// Helpers shared by the store implementations and the tools.

// The components of a key path, empty ones dropped. Null when a component holds a zero byte, which no
// key name may contain.
std::optional<std::vector<std::string>> splitRegPath(std::string_view path);
// A value name is valid unless it holds a zero byte.
bool regValueNameValid(std::string_view name);
// The path of an existing key as its names were first written ("a\\b"), or null when it does not exist.
std::optional<std::string> regStoredPath(Registry& reg, RegRoot root, std::string_view path);

// Opens a key that a load is about to read: true when the key exists. A missing key is created, as
// the program's loads always have, but one that exists is not written to: reading needs no write
// access, so a load on a store that can only be read still gets every value the store holds. False
// only when the key is missing and cannot be made, and then there is nothing to read.
bool openKeyForLoad(Registry& reg, RegRoot root, std::string_view path);

} // namespace hv
