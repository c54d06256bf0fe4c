/*
 * Reads the registry to decide whether start-up may go on and, when the driver's device cannot be
 * opened, which message id explains it. The reporting function then turns such an id into text for
 * the system log and the desktop. No state is kept between calls.
 */
#include "app/StartupChecks.h"

#include "app/Desktop.h"
#include "platform/EventLog.h"
#include "platform/RegistryValues.h"
#include "platform/StringTable.h"
#include "settings/GeneralSettings.h"

#include <charconv>

namespace hv {
namespace {

constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kDriverServiceKey[] = "System\\CurrentControlSet\\Services\\nvlhv6";
constexpr char kDriverFile[] = "C:\\Windows\\system32\\drivers\\nvlhv6.sys";
constexpr uint32_t kDefaultBuild = 2600;
constexpr uint32_t kVistaBuild = 6000;

} // namespace

uint32_t runningSystemBuild(Registry& reg) {
    auto text = readString(reg, RegRoot::LocalMachine, kCurrentVersionKey, "CurrentBuildNumber");
    if (!text)
        return kDefaultBuild;
    uint32_t build = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), build);
    // The whole text must be a number: "6000" gives 6000, while "6000a", an empty text or a value
    // too large for 32 bits gives 2600.
    return ec == std::errc() && end == text->data() + text->size() ? build : kDefaultBuild;
}

bool installationPendingRestart(Registry& reg) {
    RegType type;
    uint32_t size;
    // Only the value's existence counts; its type and size are ignored.
    return reg.queryInfo(RegRoot::LocalMachine, kRunOnceKey, "Halvane 6.0", type, size) == RegStatus::Ok;
}

uint32_t diagnoseMissingDevice(Registry& reg, const std::function<bool(const std::string&)>& fileExists) {
    if (!reg.keyExists(RegRoot::LocalMachine, kGeneralSettingsKey))
        return kMsgRestartFirst;
    const uint32_t driverBuild =
        readDword(reg, RegRoot::LocalMachine, kDriverServiceKey, "Build").value_or(0);
    const uint32_t running = runningSystemBuild(reg);
    // Zero stands for a missing build value and is not a mismatch. A driver of build 2600 on
    // system 6000 gets the update message; one of build 6000 on system 2600 falls through to the
    // file test.
    if (driverBuild != 0 && driverBuild != running && running == kVistaBuild)
        return kMsgVistaDriverUpdate;
    return fileExists(kDriverFile) ? kMsgDriverNotCommunicating : kMsgDriverNotFound;
}

void reportFatalMessage(uint32_t messageId, Desktop* desktop) {
    const std::string text = loadString(messageId);
    // The system log entry comes first so the reason survives even when nobody sees the message.
    reportEvent(kEventInformation, "\n\n" + text);
    if (desktop)
        desktop->showFatalMessage(text);
}

} // namespace hv
