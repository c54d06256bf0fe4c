/*
 * Compares recorded file identities with the files on disk and puts the differences to the
 * caller's question. The permission pass first clears exec entries, then has keepMonitorEntry
 * judge the monitor entries through a temporary CHVApp built from the entry's key. The rule base
 * pass leaves its walk to checkAllForChanges and only supplies the question and the push.
 */
#include "app/ChangedApplications.h"

#include "driver/ExecEntryPath.h"
#include "platform/Files.h"
#include "rules/App.h"
#include "rules/FileIdentity.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace hv {
namespace {

// An entry of a program without an extension names its file with ".exe" appended: the file is gone
// only when it exists under neither form.
bool execEntryFileExists(const std::string& entryPath) {
    const std::vector<std::string> files = execEntryFiles(entryPath);
    return std::any_of(files.begin(), files.end(), [](const std::string& file) { return fileExists(file); });
}

void dropExecEntriesOfGoneFiles(PermissionBlock& block, PermissionPassResult& result) {
    // The test comes before the decrement, so an empty list is never entered and the unsigned
    // index stops at 0. Going backwards, a removal does not disturb the indexes still to be
    // visited.
    for (size_t i = block.execCount(); i-- > 0;) {
        if (!execEntryFileExists(block.execPath(i))) {
            block.removeExec(i);
            ++result.execDropped;
        }
    }
}

// One ProcessMonitor entry: whether it stays in the list.
bool keepMonitorEntry(Registry& reg, CHVApp& app, const std::string& infoKey,
                      ChangedApplicationQuestion& question, const RuleTablesPush& push,
                      PermissionPassResult& result) {
    if (isTransientPermissionPath(app.m_path) && !fileExists(app.m_path)) {
        deleteAppValue(reg, app, infoKey);
        return false;
    }
    // With no identity recorded there is nothing to compare, so the present file becomes the
    // baseline and no question is asked.
    if (!readFileIdentity(reg, app, infoKey)) {
        recordFileIdentity(reg, app, infoKey);
        return true;
    }
    if (checkForChange(reg, app, infoKey) == 0)
        return true;
    if (!question.Ask(app))
        return false;
    recordFileIdentity(reg, app, infoKey);
    ++result.changesKept;
    if (push)
        push();
    return true;
}

} // namespace

bool isTransientPermissionPath(const std::string& lowerPath) {
    // The marks match anywhere in the path, not just at its end: "c:\combat\game.exe" counts
    // because it holds "bat". The comparison is case-sensitive, hence the lower-cased argument.
    static constexpr std::array<std::string_view, 10> kMarks = {"bat", "wsh", "wsf", "vbe",  "vbs",
                                                                "cmd", "js",  "jse", ".tmp", "\\orvik.exe"};
    return std::any_of(kMarks.begin(), kMarks.end(),
                       [&](std::string_view mark) { return lowerPath.find(mark) != std::string::npos; });
}

PermissionPassResult checkPermissionList(Registry& reg, CPermissionTable& table, const std::string& infoKey,
                                         ChangedApplicationQuestion& question, const RuleTablesPush& push) {
    PermissionPassResult result;
    PermissionBlock* block = table.Block();
    if (!block)
        return result;
    dropExecEntriesOfGoneFiles(*block, result);
    for (size_t i = block->monitorCount(); i-- > 0;) {
        // A question asked for an earlier entry may have shortened the list below this index.
        if (i >= block->monitorCount())
            continue;
        const std::string key = block->monitorKey(i);
        if (key.empty())
            continue;
        CHVApp app(key);
        if (keepMonitorEntry(reg, app, infoKey, question, push, result))
            continue;
        // The question may have changed the list; the entry is dropped by its key, not its index.
        if (table.RemovePermissionEntry(key))
            ++result.monitorDropped;
    }
    return result;
}

int checkRuleBase(Registry& reg, CHVApps& apps, const std::string& infoKey,
                  ChangedApplicationQuestion& question, const RuleTablesPush& push) {
    return checkAllForChanges(
        reg, apps, infoKey, [&](CHVApp& app, uint32_t) { return question.Ask(app); }, push);
}

} // namespace hv
