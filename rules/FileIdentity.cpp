/*
 * Keeps a size and last-write time for each application in the registry and compares them with the
 * file on disk. The application object carries the recorded pair: reading fills it from the
 * registry, recording refreshes it from the file and writes it out. checkAllForChanges runs the
 * comparison over a collection, asks about each difference, and records and pushes those that are
 * accepted.
 */
#include "rules/FileIdentity.h"

#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Wow64.h"

#include <vector>

namespace hv {
namespace {

// What a directory search reports about the executable now. Only drive paths are looked up, so a key
// that is no path is never taken for a file of the working folder.
std::optional<FileFacts> currentFacts(const CHVApp& app) {
    // An empty result covers both a key without a drive letter and a file that cannot be found;
    // callers treat the two alike.
    if (!hasDriveLetter(app.m_path))
        return std::nullopt;
    Wow64RedirectionGuard redirectionOff;
    return fileFacts(app.m_path);
}

} // namespace

// The size comes first, low byte first: a size of 4096 (0x1000) starts with the bytes 00 10.
std::array<uint8_t, kFileIdentitySize> encodeFileIdentity(uint64_t fileSize, uint64_t lastWriteTime) {
    std::array<uint8_t, kFileIdentitySize> bytes{};
    writeU64(bytes, 0, fileSize);
    writeU64(bytes, 8, lastWriteTime);
    return bytes;
}

std::optional<FileIdentity> decodeFileIdentity(std::span<const uint8_t> data) {
    // Longer data is accepted, and only its first 16 bytes are read.
    if (data.size() < kFileIdentitySize)
        return std::nullopt;
    return FileIdentity{readU64(data, 0), readU64(data, 8)};
}

std::string appValueName(const CHVApp& app) {
    return app.IsSystemServices() ? std::string() : app.m_path;
}

bool readFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey) {
    RegValue value;
    if (reg.queryValue(RegRoot::CurrentUser, infoKey, appValueName(app), value) != RegStatus::Ok ||
        value.type != RegType::Binary)
        return false;
    // Decoded before anything is assigned, so a value that is too short leaves the application's
    // fields untouched.
    const auto identity = decodeFileIdentity(value.data);
    if (!identity)
        return false;
    app.m_fileSize = identity->fileSize;
    app.m_lastWriteTime = identity->lastWriteTime;
    return true;
}

bool recordFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey) {
    if (app.IsSystemServices())
        return false;
    // Without a file on disk, the pair already in the application is what gets written.
    if (const auto facts = currentFacts(app)) {
        app.m_fileSize = facts->size;
        app.m_lastWriteTime = facts->lastWriteTime;
    }
    if (reg.createKey(RegRoot::CurrentUser, infoKey) != RegStatus::Ok)
        return false;
    const auto bytes = encodeFileIdentity(app.m_fileSize, app.m_lastWriteTime);
    // The path can serve as value name directly, because the entry stored under the default value
    // has already returned above.
    return reg.setValue(RegRoot::CurrentUser, infoKey, app.m_path, RegType::Binary, bytes) == RegStatus::Ok;
}

bool ensureFileIdentity(Registry& reg, CHVApp& app, const std::string& infoKey) {
    // Recording runs only when reading fails, so an existing identity is never overwritten here,
    // even if the file has changed since.
    return readFileIdentity(reg, app, infoKey) || recordFileIdentity(reg, app, infoKey);
}

bool deleteAppValue(Registry& reg, const CHVApp& app, const std::string& key) {
    return reg.deleteValue(RegRoot::CurrentUser, key, appValueName(app)) == RegStatus::Ok;
}

uint32_t checkForChange(Registry& reg, CHVApp& app, const std::string& infoKey) {
    const auto facts = currentFacts(app);
    // The result is ignored on purpose: with no recorded value, the file is compared with the pair
    // the application already holds.
    readFileIdentity(reg, app, infoKey);
    if (!facts)
        return 0;
    // The bits add up: a file that differs in both time and size gives 0x1 | 0x2 = 3.
    uint32_t change = 0;
    if (facts->lastWriteTime != app.m_lastWriteTime)
        change |= kChangedTime;
    if (facts->size != app.m_fileSize)
        change |= kChangedSize;
    return change;
}

int checkAllForChanges(Registry& reg, CHVApps& apps, const std::string& infoKey,
                       const ChangeConfirmation& confirm, const RuleBasePush& push) {
    // The confirmation may delete an application from the collection, so the pass walks the keys and
    // looks each application up again after the question.
    std::vector<std::string> keys;
    keys.reserve(apps.Count());
    for (const auto& app : apps)
        keys.push_back(app->m_path);
    int accepted = 0;
    for (const std::string& key : keys) {
        CHVApp* app = apps.FindApp(key);
        if (!app || app->IsSystemServices())
            continue;
        const uint32_t change = checkForChange(reg, *app, infoKey);
        // The test for a change comes first, so the question is asked only about applications that
        // differ. An empty confirmation accepts every change.
        if (change == 0 || (confirm && !confirm(*app, change)))
            continue;
        // The pointer from before the question may no longer be valid, so it must not be used
        // again without this lookup.
        app = apps.FindApp(key);
        if (!app)
            continue;
        recordFileIdentity(reg, *app, infoKey);
        ++accepted;
        // Runs once per accepted change, inside the loop, so a later question does not hold back a
        // change already accepted.
        if (push)
            push();
    }
    return accepted;
}

} // namespace hv
