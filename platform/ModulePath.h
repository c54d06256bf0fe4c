#pragma once

// The program's own executable file.

#include <string>

namespace hv {

// The host path of the running executable (from /proc/self/exe), read on first use and kept for the
// life of the process. Empty when it cannot be read.
const std::string& modulePath();

} // namespace hv
