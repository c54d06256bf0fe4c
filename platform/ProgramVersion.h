#pragma once

// The version every program of the product prints for --version.

#include <string>
#include <string_view>

namespace hv {

// The product's version as the build names it ("6.0").
std::string_view productVersion();

// The line --version prints, without its line end: "PROGRAM (Halvane) VERSION", the form GNU
// programs use, so that scripts and package tools read it as they read theirs.
std::string versionLine(std::string_view program);

} // namespace hv
