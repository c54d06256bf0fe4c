/*
 * Turns permission block entries into registry values of the current user and back. Loaders walk a
 * key with forEachStoredValue and pass each value to a decoder, which answers nothing for a value
 * of the wrong form so that the caller can skip it. Writers create the key, then set one value per
 * entry, and the list writers stop at the first failure with earlier values already written, so an
 * all-or-nothing save needs a transaction around them.
 */
#include "inspection/PermissionStore.h"

#include "platform/AsciiCase.h"
#include "platform/RegistryValues.h"

namespace hv {

std::string monitorValueName(std::string_view key) {
    return equalsIgnoreCase(key, kSystemEntryKey) ? std::string() : std::string(key);
}

std::optional<PermissionValues> decodeMonitorValue(const RegValue& value) {
    if (value.type != RegType::Binary || value.data.size() > kCategoryCount)
        return std::nullopt;
    PermissionValues values;
    // Bytes the stored value lacks stay asking: 12 stored bytes set categories 0 to 11 and leave
    // 12 to 19 at kPermAsk.
    values.fill(kPermAsk);
    std::copy(value.data.begin(), value.data.end(), values.begin());
    return values;
}

std::optional<uint8_t> decodeExecValue(const RegValue& value) {
    const std::optional<uint32_t> dword = decodeDword(value);
    if (!dword)
        return std::nullopt;
    return uint8_t(*dword & 0xFF);
}

bool forEachStoredValue(Registry& reg, const std::string& key,
                        const std::function<void(const std::string& name, const RegValue& value)>& visit) {
    if (!openKeyForLoad(reg, RegRoot::CurrentUser, key))
        return false;
    std::string name;
    RegValue value;
    // Any status but Ok ends the walk. The visitor must not add or delete values of this key,
    // since that shifts the indexes still to come.
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, key, i, name, &value) == RegStatus::Ok; ++i)
        visit(name, value);
    return true;
}

bool writeMonitorValue(Registry& reg, const std::string& key, std::string_view entryKey,
                       std::span<const uint8_t, kCategoryCount> values) {
    return reg.createKey(RegRoot::CurrentUser, key) == RegStatus::Ok &&
           reg.setValue(RegRoot::CurrentUser, key, monitorValueName(entryKey), RegType::Binary, values) ==
               RegStatus::Ok;
}

bool writeExecValue(Registry& reg, const std::string& key, std::string_view path, uint8_t flag) {
    if (flag & kExecThisRunBit)
        return true;
    const std::vector<uint8_t> data = encodeDword(flag);
    return reg.createKey(RegRoot::CurrentUser, key) == RegStatus::Ok &&
           reg.setValue(RegRoot::CurrentUser, key, path, RegType::Dword, data) == RegStatus::Ok;
}

bool writeMonitorList(Registry& reg, const std::string& key, const PermissionBlock& block) {
    if (reg.createKey(RegRoot::CurrentUser, key) != RegStatus::Ok)
        return false;
    for (size_t i = 0; i < block.monitorCount(); ++i) {
        if (!writeMonitorValue(reg, key, block.monitorKey(i), block.monitorValues(i)))
            return false;
    }
    return true;
}

bool writeExecList(Registry& reg, const std::string& key, const PermissionBlock& block,
                   const std::map<std::string, uint8_t>& remembered) {
    if (reg.createKey(RegRoot::CurrentUser, key) != RegStatus::Ok)
        return false;
    for (size_t i = 0; i < block.execCount(); ++i) {
        const std::string path = block.execPath(i);
        uint8_t flag = block.execFlag(i);
        // A program remembered as 0 and now allowed for this run is written as 0. Without a
        // remembered flag the bit stays set and writeExecValue skips the entry.
        if (flag & kExecThisRunBit) {
            const auto found = remembered.find(path);
            if (found != remembered.end())
                flag = found->second;
        }
        if (!writeExecValue(reg, key, path, flag))
            return false;
    }
    return true;
}

bool deleteKeyTree(Registry& reg, const std::string& key) {
    const RegStatus status = reg.deleteTree(RegRoot::CurrentUser, key);
    // A full save begins by deleting, so a missing key must pass or the first save would fail.
    return status == RegStatus::Ok || status == RegStatus::NotFound;
}

} // namespace hv
