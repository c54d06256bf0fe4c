#include "platform/ProgramVersion.h"

namespace hv {

std::string_view productVersion() {
    // Set from the project's version by the build, for this file only.
    return HV_VERSION;
}

std::string versionLine(std::string_view program) {
    return std::string(program) + " (Halvane) " + std::string(productVersion());
}

} // namespace hv
