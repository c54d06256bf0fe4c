#pragma once

// The fixed port ranges the rule editor offers, each with the text it shows ("80 (www)") and the
// range text it stands for ("80-80"), and the lookups in both directions.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

struct PortPreset {
    std::string_view display;
    std::string_view range;
};

// The nine presets in the order the editor lists them.
const std::array<PortPreset, 9>& portPresets();

// The range text of a preset's display text, compared exactly; nothing for any other text.
std::optional<std::string> presetRange(std::string_view display);
// The display text of a preset's range text, compared exactly; nothing for any other text.
std::optional<std::string> presetDisplay(std::string_view range);

} // namespace hv
