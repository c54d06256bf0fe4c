#pragma once

// The permission block: the fixed-layout memory the controller shares with the driver so that the
// driver decides restricted process operations and process starts without asking. The controller
// writes it in place (inspection/PermissionBlock.h); the driver only reads it. It holds two lists of
// at most 2048 entries, each with its count, and the two process-inspection settings. All integers are
// 32-bit little-endian; every field is read and written at its explicit offset:
//
//   0          u32  number of ProcessMonitor entries
//   4          2048 ProcessMonitor entries of 280 bytes: 20 permission values, then the
//                   260-byte zero-terminated lower-case application key
//   0x8C004    u32  "PI Mode"
//   0x8C008    u32  "DetectUnknown"
//   0x8C00C    u32  number of Perm2Exec entries
//   0x8C010    2048 Perm2Exec entries of 261 bytes: the flag, then the 260-byte path
//   1,107,984  260  reserved, left zero
//
// A stored count above 2048 reads as 2048.

#include <cstddef>
#include <cstdint>

namespace hv {

inline constexpr size_t kPermissionBlockSize = 1108244;
inline constexpr size_t kMaxPermissionEntries = 2048;
inline constexpr size_t kMonitorCountOffset = 0;
inline constexpr size_t kMonitorEntriesOffset = 4;
inline constexpr size_t kPiModeOffset = 0x8C004;
inline constexpr size_t kDetectUnknownOffset = 0x8C008;
inline constexpr size_t kExecCountOffset = 0x8C00C;
inline constexpr size_t kExecEntriesOffset = 0x8C010;
inline constexpr size_t kReservedOffset = 1107984;

inline constexpr size_t kCategoryCount = 20;
inline constexpr size_t kKeyFieldSize = 260;
// A key keeps at most this many bytes, so that its field always ends with a zero byte.
inline constexpr size_t kMaxKeyLength = kKeyFieldSize - 1;

// Within a ProcessMonitor entry: one permission value per category, then the key.
inline constexpr size_t kMonitorEntrySize = 280;
inline constexpr size_t kMonitorKeyOffset = kCategoryCount;
// Within a Perm2Exec entry: the flag, then the path.
inline constexpr size_t kExecEntrySize = 261;
inline constexpr size_t kExecFlagOffset = 0;
inline constexpr size_t kExecKeyOffset = 1;

// The fields follow one another without gaps.
static_assert(kMonitorEntriesOffset + kMaxPermissionEntries * kMonitorEntrySize == kPiModeOffset);
static_assert(kExecEntriesOffset + kMaxPermissionEntries * kExecEntrySize == kReservedOffset);
static_assert(kReservedOffset + kKeyFieldSize == kPermissionBlockSize);
static_assert(kMonitorKeyOffset + kKeyFieldSize == kMonitorEntrySize);
static_assert(kExecKeyOffset + kKeyFieldSize == kExecEntrySize);

// An operation's notification type is its category, 0 to 19. A value of 1 in the all-operations
// category allows every operation of the application.
inline constexpr uint32_t kCategoryAllOperations = 18;
// Notification type of a process start: no category, answered from the Perm2Exec list.
inline constexpr uint32_t kProcessStartType = 21;

// Permission values.
inline constexpr uint8_t kPermDenied = 0;
inline constexpr uint8_t kPermAllowed = 1;
inline constexpr uint8_t kPermAsk = 0xFF;

// Perm2Exec flags: bit 0 is the verdict (may run), which is all the driver reads; bit 1 marks a
// decision for this run only.
inline constexpr uint8_t kExecBlocked = 0;
inline constexpr uint8_t kExecAllowed = 1;
inline constexpr uint8_t kExecBlockedThisRun = 2;
inline constexpr uint8_t kExecAllowedThisRun = 3;
inline constexpr uint8_t kExecVerdictBit = 0x1;
inline constexpr uint8_t kExecThisRunBit = 0x2;

} // namespace hv
