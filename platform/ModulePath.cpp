#include "platform/ModulePath.h"

#include <filesystem>

namespace hv {

namespace {

std::string readModulePath() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

} // namespace

const std::string& modulePath() {
    // A function-local static is initialised once even when several threads ask first.
    static const std::string path = readModulePath();
    return path;
}

} // namespace hv
