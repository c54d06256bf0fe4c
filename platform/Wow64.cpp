/*
 * Answers the redirection query from one process-wide atomic flag, while both switching calls
 * change nothing and return 0 whatever the flag says.
 */
#include "platform/Wow64.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<bool> g_forcedWow64{false};
} // namespace

bool isWow64Process() {
    return g_forcedWow64.load();
}

void setWow64ForTesting(bool on) {
    g_forcedWow64.store(on);
}

int wow64DisableRedirection(void** cookie) {
    if (cookie)
        *cookie = nullptr;
    return 0;
}

int wow64RevertRedirection(void* /*cookie*/) {
    return 0;
}

} // namespace hv
