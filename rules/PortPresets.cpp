/*
 * Keeps one fixed table of port ranges and searches it linearly, by shown text or by range text.
 */
#include "rules/PortPresets.h"

namespace hv {

const std::array<PortPreset, 9>& portPresets() {
    // Static, so the returned reference stays valid for callers.
    static const std::array<PortPreset, 9> presets{{
        {"* (any)", "0-65535"},
        {"1024-65535 (user)", "1024-65535"},
        {"80 (www)", "80-80"},
        {"143 (imap2)", "143-143"},
        {"110 (pop3)", "110-110"},
        {"25 (smtp)", "25-25"},
        {"993 (simap)", "993-993"},
        {"995 (spop3)", "995-995"},
        {"21 (ftp)", "21-21"},
    }};
    return presets;
}

std::optional<std::string> presetRange(std::string_view display) {
    for (const PortPreset& preset : portPresets()) {
        if (preset.display == display)
            return std::string(preset.range);
    }
    return std::nullopt;
}

std::optional<std::string> presetDisplay(std::string_view range) {
    for (const PortPreset& preset : portPresets()) {
        // The text is compared, not the numbers: "80-80" finds "80 (www)", while "80" finds
        // nothing.
        if (preset.range == range)
            return std::string(preset.display);
    }
    return std::nullopt;
}

} // namespace hv
