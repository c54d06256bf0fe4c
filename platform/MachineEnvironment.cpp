/*
 * Answers variable lookups from two layers: overrides set for the process come first, then
 * built-in defaults. Names are folded to upper case on the way in, so both layers are searched by
 * the same key. The expansion of "%NAME%" texts asks the same lookup for each reference, so it
 * sees overrides and removals too.
 */
#include "platform/MachineEnvironment.h"

#include "platform/AsciiCase.h"
#include "platform/SpecialFolders.h"

#include <map>
#include <mutex>

namespace hv {

namespace {

std::mutex g_mutex;
// Upper-cased name -> value set for the process; an empty optional hides the variable.
std::map<std::string, std::optional<std::string>> g_overrides;

// Keys in both tables must be upper case, or the folded name misses them. The static table holds
// only folder identifiers; the path itself is asked for at each call.
std::optional<std::string> defaultValue(const std::string& upper) {
    static const std::map<std::string, SpecialFolder> folders = {
        {"SYSTEMROOT", SpecialFolder::Windows},
        {"WINDIR", SpecialFolder::Windows},
        {"PROGRAMFILES", SpecialFolder::ProgramFiles},
        {"COMMONPROGRAMFILES", SpecialFolder::CommonProgramFiles},
        {"TEMP", SpecialFolder::Temp},
        {"TMP", SpecialFolder::Temp},
        {"USERPROFILE", SpecialFolder::Profile},
        {"APPDATA", SpecialFolder::AppData},
        {"LOCALAPPDATA", SpecialFolder::LocalAppData},
        {"ALLUSERSPROFILE", SpecialFolder::CommonAppData},
        {"PROGRAMDATA", SpecialFolder::CommonAppData},
    };
    static const std::map<std::string, std::string> fixed = {
        {"SYSTEMDRIVE", "C:"},
        {"COMSPEC", "C:\\Windows\\system32\\cmd.exe"},
        {"OS", "Windows_NT"},
        {"PATH", "C:\\Windows\\system32;C:\\Windows"},
        {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
    };
    if (auto it = folders.find(upper); it != folders.end())
        return specialFolderPath(it->second);
    if (auto it = fixed.find(upper); it != fixed.end())
        return it->second;
    return std::nullopt;
}

} // namespace

std::optional<std::string> machineVariable(std::string_view name) {
    const std::string upper = toUpperAscii(name);
    {
        // The lock covers the override map only and is released before the default is worked out.
        std::lock_guard lock(g_mutex);
        if (auto it = g_overrides.find(upper); it != g_overrides.end())
            return it->second;
    }
    return defaultValue(upper);
}

void setMachineVariable(std::string_view name, std::string value) {
    std::lock_guard lock(g_mutex);
    g_overrides[toUpperAscii(name)] = std::move(value);
}

void removeMachineVariable(std::string_view name) {
    std::lock_guard lock(g_mutex);
    // An empty entry is stored rather than the name erased, because erasing would let the default
    // show through again.
    g_overrides[toUpperAscii(name)] = std::nullopt;
}

void resetMachineEnvironment() {
    std::lock_guard lock(g_mutex);
    g_overrides.clear();
}

std::string expandEnvironmentStrings(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        // Without an opening "%" this is npos as well, so the one test below covers both a text
        // with no reference and an unclosed one.
        const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // An empty name counts as missing: "%%TEMP%" first puts out one "%", then the second "%"
        // opens "%TEMP%".
        std::optional<std::string> value = name.empty() ? std::nullopt : machineVariable(name);
        if (value) {
            out += *value;
            pos = close + 1;
        } else {
            // Keep "%NAME" and let the closing "%" start the next reference.
            out += text.substr(open, close - open);
            pos = close;
        }
    }
    return out;
}

} // namespace hv
