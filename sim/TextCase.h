#pragma once

// Windows paths and names compare without regard to ASCII case.

#include <string>
#include <string_view>

namespace hv::sim {

std::string lowerAscii(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace hv::sim
