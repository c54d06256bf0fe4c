// The permission lists are loaded from registry values that users and other programs can edit: any
// names, types and bytes must load without harm into bounded lists, and what loaded must save and load
// back to the same lists.
//
// Input: records of [list byte][type byte][name length][name][data length][data]; list 0 is
// ProcessMonitor, 1 Perm2Exec, 2 the settings key.

#include "driver/DeviceControl.h"
#include "inspection/PermissionStore.h"
#include "inspection/Permissions.h"
#include "settings/GeneralSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

class NoDevice : public hv::DeviceControl {
public:
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t, int) override {
        return std::nullopt;
    }
};

struct Lists {
    std::vector<std::pair<std::string, hv::PermissionValues>> monitor;
    std::vector<std::pair<std::string, uint8_t>> exec;
};

Lists listsOf(const hv::PermissionBlock& block, bool savedFlagsOnly) {
    Lists lists;
    for (size_t i = 0; i < block.monitorCount(); ++i) {
        hv::PermissionValues values;
        std::copy(block.monitorValues(i).begin(), block.monitorValues(i).end(), values.begin());
        lists.monitor.emplace_back(block.monitorKey(i), values);
    }
    for (size_t i = 0; i < block.execCount(); ++i) {
        if (!savedFlagsOnly || !(block.execFlag(i) & hv::kExecThisRunBit))
            lists.exec.emplace_back(block.execPath(i), block.execFlag(i));
    }
    return lists;
}

void storeRecords(hv::Registry& reg, const uint8_t* data, size_t size) {
    const char* keys[] = {hv::kProcessMonitorKey, hv::kPerm2ExecKey, hv::kGeneralSettingsKey};
    size_t at = 0;
    while (at + 3 <= size) {
        const char* key = keys[data[at] % 3];
        const auto type = hv::RegType(data[at + 1] % 8);
        const size_t nameLength = std::min<size_t>(data[at + 2], size - at - 3);
        const std::string name(reinterpret_cast<const char*>(data + at + 3), nameLength);
        at += 3 + nameLength;
        const size_t dataLength = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
        const std::vector<uint8_t> bytes(data + std::min(at + 1, size),
                                         data + std::min(at + 1 + dataLength, size));
        at += 1 + dataLength;
        // A value the store refuses is one the loader never meets; what it takes is the input.
        (void)reg.createKey(hv::RegRoot::CurrentUser, key);
        (void)reg.setValue(hv::RegRoot::CurrentUser, key, name, type, bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reg = hv::makeMemoryRegistry();
    storeRecords(*reg, data, size);
    NoDevice device;
    hv::PermissionSources sources;
    sources.iniPath = "/nonexistent/dhv.ini";
    sources.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
    hv::CPermissionTable table(*reg, device, sources);
    if (!table.CreatePermissionBlock())
        return 0;
    const hv::PermissionBlock& block = *table.Block();
    for (size_t i = 0; i < block.monitorCount(); ++i) {
        const std::string key = block.monitorKey(i);
        check(key.size() <= hv::kMaxKeyLength && key.find('/') == std::string::npos);
        check(hv::permissionKey(key) == key);
    }
    for (size_t i = 0; i < block.execCount(); ++i)
        check(block.execPath(i).find('\\') != std::string::npos);

    const Lists before = listsOf(block, true);
    check(table.SavePermissions(true));
    check(table.LoadPermissions());
    const Lists after = listsOf(*table.Block(), false);
    check(before.monitor == after.monitor && before.exec == after.exec);
    return 0;
}
