// Scenario files and injected events come from outside the program: any text must parse to a
// scenario or to errors, never crash.

#include "sim/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const hv::sim::ScenarioParseResult scenario = hv::sim::parseScenario(text, "fuzz.scn");
    for (const hv::sim::FileDecl& file : scenario.scenario.files)
        if (file.components.empty())
            __builtin_trap();
    const size_t newline = text.find('\n');
    hv::sim::parseEvent(text.substr(0, newline));
    return 0;
}
