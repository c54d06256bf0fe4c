#pragma once

// The registry form of the permission lists, shared by the process permissions and the quarantine:
// under a ProcessMonitor key one REG_BINARY value of up to 20 bytes per entry, named by its key (the
// entry "system" is the key's default value); under a Perm2Exec key one REG_DWORD value per entry
// whose flag is 0 or 1, named by its path. Decisions for this run only are never written.

#include "inspection/PermissionBlock.h"
#include "platform/Registry.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr char kProcessMonitorKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\ProcessMonitor";
inline constexpr char kPerm2ExecKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Perm2Exec";
inline constexpr char kProcessMonitorSubKey[] = "ProcessMonitor";
inline constexpr char kPerm2ExecSubKey[] = "Perm2Exec";
// The key of the system pseudo-process's entry, stored as the default value.
inline constexpr std::string_view kSystemEntryKey = "system";

// The value name of a ProcessMonitor entry: its key, or "" for the system entry (case ignored).
std::string monitorValueName(std::string_view key);

// A stored ProcessMonitor value: a REG_BINARY of at most 20 bytes over a buffer preset with kPermAsk.
// Nothing for any other type or a longer value.
std::optional<PermissionValues> decodeMonitorValue(const RegValue& value);
// A stored Perm2Exec value: the low byte of a REG_DWORD; nothing for any other value.
std::optional<uint8_t> decodeExecValue(const RegValue& value);

// Calls `visit` with every value of the key, by index, until enumeration ends. False when the key is
// missing and cannot be created; a store that can only be read is read all the same.
bool forEachStoredValue(Registry& reg, const std::string& key,
                        const std::function<void(const std::string& name, const RegValue& value)>& visit);

bool writeMonitorValue(Registry& reg, const std::string& key, std::string_view entryKey,
                       std::span<const uint8_t, kCategoryCount> values);
// Writes the flag unless it is one for this run only (then true and nothing written).
bool writeExecValue(Registry& reg, const std::string& key, std::string_view path, uint8_t flag);

// Every entry of a list, in list order, into its key (created when missing).
bool writeMonitorList(Registry& reg, const std::string& key, const PermissionBlock& block);
// An entry whose flag is for this run only is written with its remembered flag from `remembered`
// (by entry path) when it has one, and left out otherwise.
bool writeExecList(Registry& reg, const std::string& key, const PermissionBlock& block,
                   const std::map<std::string, uint8_t>& remembered = {});

// Deletes a key with everything below it; a key that does not exist counts as deleted.
bool deleteKeyTree(Registry& reg, const std::string& key);

} // namespace hv
