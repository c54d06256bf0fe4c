#pragma once

// What a crash leaves behind, written from the fatal-signal handler without allocating or locking:
// the report file, and the line that tells the user where it is.

#include <string_view>

namespace hv {

// Makes the first backtrace now, which loads the unwinder and allocates, so that the handler's
// backtrace does neither.
void prepareBacktrace();

// Replaces the file at `path` (never following a symbolic link there) with `head` followed by the
// calling thread's backtrace, one frame a line. The file is its user's alone, also one an earlier
// version left readable to others. False when it could not be written whole.
bool writeCrashReport(const char* path, std::string_view head);

// Writes `text` to standard error, as far as it goes.
void writeStandardError(std::string_view text);

} // namespace hv
