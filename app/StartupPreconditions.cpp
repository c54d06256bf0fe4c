/*
 * Gates start-up in two steps: first the driver's device and the installation state, where a
 * failure reports a message, then a polling wait for another component's event. A descriptor can
 * cut the wait short, and running out of tries is not a failure.
 */
#include "app/StartupPreconditions.h"

#include "app/AppParts.h"
#include "app/StartupChecks.h"
#include "platform/Files.h"
#include "platform/Readable.h"
#include "settings/ProductEvents.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace hv {

bool StartupPreconditions::reachDriver() {
    // When the device cannot be opened the restart check is skipped, so the user gets one message,
    // not two.
    return openDriver() && installationComplete();
}

bool StartupPreconditions::waitForComponent() {
    for (int i = 0; i < m_componentWaitTries; ++i) {
        if (NamedEvent::open(kExitEventName))
            return true;
        // No pause follows the last look: 32 tries at 1000 ms make 31 waits, hence "31 seconds" in
        // the message.
        if (i + 1 == m_componentWaitTries)
            break;
        if (i == 0)
            m_parts.output.print(
                "waiting up to " +
                std::to_string((m_componentWaitTries - 1) * int64_t(m_componentWaitPeriodMs) / 1000) +
                " seconds for the product's other component");
        if (waitReadable(m_exitSignals, std::chrono::milliseconds(m_componentWaitPeriodMs)))
            return false;
    }
    return true;
}

// Here the device is one socket, not a handle per call.
bool StartupPreconditions::openDriver() {
    if (m_parts.device.open())
        return true;
    m_parts.output.print("cannot reach the filter driver: " + m_parts.device.openError());
    const uint32_t message = diagnoseMissingDevice(
        m_parts.registry, [](const std::string& windowsPath) { return fileExists(windowsPath); });
    reportFatalMessage(message, m_parts.desktop);
    return false;
}

// An installation that still waits for a restart to complete must not run yet.
bool StartupPreconditions::installationComplete() {
    if (!installationPendingRestart(m_parts.registry))
        return true;
    reportFatalMessage(kMsgRestartFirst, m_parts.desktop);
    return false;
}

} // namespace hv
