#pragma once

// The recorded identity of an application's executable (its size and last-write time), kept under
// an info key (normally AppsInfo\) and compared with the file on disk to find a changed or
// substituted program.
//
// Value: named after the application key, REG_BINARY, 16 bytes: the size, then the last-write
// FILETIME, each as a little-endian 64-bit number. A value of another type or shorter than 16 bytes
// counts as missing. The " System services" entry has no file and never gets a value.

#include "platform/Registry.h"
#include "rules/Apps.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace hv {

inline constexpr size_t kFileIdentitySize = 16;

// Bits of checkForChange's result.
inline constexpr uint32_t kChangedTime = 0x1;
inline constexpr uint32_t kChangedSize = 0x2;

std::array<uint8_t, kFileIdentitySize> encodeFileIdentity(uint64_t fileSize, uint64_t lastWriteTime);
struct FileIdentity {
    uint64_t fileSize = 0;
    uint64_t lastWriteTime = 0;
};
std::optional<FileIdentity> decodeFileIdentity(std::span<const uint8_t> data);

// The value name under which an application is stored: its key, or the default value ("") for the
// " System services" entry.
std::string appValueName(const CHVApp& app);

// Reads the recorded identity into the application; false, leaving it unchanged, when there is none.
bool readFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey);
// Takes size and time from the file when it exists (else keeps the application's) and writes them.
// Does nothing, and returns false, for " System services" or when the value cannot be written.
bool recordFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey);
// Reads the recorded identity, and records it when there is none.
bool ensureFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey);
// Deletes the application's value from a key (the rules key or the info key).
bool deleteAppValue(Registry& reg, const CHVApp& app, const std::string& key);

// 0 when the file matches its recorded identity, else kChangedTime and/or kChangedSize. The recorded
// identity is read into the application first (kept as it is when there is none). An executable that
// can no longer be found reports 0: there is nothing on disk that could have been substituted, and
// nothing new to record, so asking the user about it would come back at every check. Once a file
// appears at the path again it is compared with the identity recorded before.
uint32_t checkForChange(Registry& reg, CHVApp& app, const std::string& infoKey);

// Asked about each changed application; true accepts the file as it is now. It may remove the
// application from its collection (the settings of a program the user deleted), and then returns false.
using ChangeConfirmation = std::function<bool(CHVApp& app, uint32_t change)>;
// Pushes the rule base to the driver after an accepted change.
using RuleBasePush = std::function<void()>;

// Checks every application except " System services". For each changed one, when `confirm` is empty
// or returns true, records its identity under `infoKey` and calls `push` (when given). An application
// whose change is not accepted keeps its old recorded identity and is reported again next time.
// Returns the number of changes accepted.
int checkAllForChanges(Registry& reg, CHVApps& apps, const std::string& infoKey,
                       const ChangeConfirmation& confirm, const RuleBasePush& push);

} // namespace hv
