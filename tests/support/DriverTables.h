#pragma once

// The rule and application tables as a controller sends them to a driver, built for tests and
// benchmarks that stand in for the controller.

#include "driver/DeviceProtocol.h"
#include "driver/TextField.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hv::test {

struct RuleShape {
    uint8_t group;
    uint8_t directions; // 0x1 inbound, 0x2 outbound
    uint16_t localLow, localHigh, remoteLow, remoteHigh;
};

inline std::vector<uint8_t> ruleBytes(const std::vector<RuleShape>& rules) {
    std::vector<uint8_t> out;
    for (const RuleShape& r : rules) {
        uint8_t b[kRuleEntrySize] = {r.group, r.directions};
        writeU16(b, 2, r.localLow);
        writeU16(b, 4, r.localHigh);
        writeU16(b, 6, r.remoteLow);
        writeU16(b, 8, r.remoteHigh);
        out.insert(out.end(), b, b + kRuleEntrySize);
    }
    return out;
}

// One application entry; `slots` maps slot numbers (zone * 6 + group) to rule indexes, others -2.
inline std::vector<uint8_t> appBytes(const std::string& path,
                                     const std::vector<std::pair<int, int32_t>>& slots) {
    std::vector<uint8_t> b(kAppEntrySize, 0);
    writeTextField(std::span(b).subspan(0, kPathFieldSize), path);
    for (int i = 0; i < 42; ++i)
        writeU32(b, kPathFieldSize + 4 * i, uint32_t(-2));
    for (const auto& [slot, index] : slots)
        writeU32(b, kPathFieldSize + 4 * slot, uint32_t(index));
    return b;
}

// A program's rule for TCP and UDP, in the Internet zone (where every address lies while no site
// table says otherwise): the remote port of what it sends out, the local port of what comes in,
// within [portLow, portHigh].
struct ProgramRule {
    std::string path;
    bool allow = true;
    uint16_t portLow = 0, portHigh = 0xFFFF;
    uint8_t directions = 0x3; // 0x1 inbound, 0x2 outbound
};

struct RuleTables {
    std::vector<uint8_t> rules, apps;
};

// The tables of `programs`, each path one application with its rules in the order given.
inline RuleTables programTables(const std::vector<ProgramRule>& programs) {
    std::vector<std::string> paths;
    for (const ProgramRule& p : programs)
        if (std::find(paths.begin(), paths.end(), p.path) == paths.end())
            paths.push_back(p.path);
    RuleTables tables;
    uint8_t group = 0;
    int32_t index = 0;
    for (const std::string& path : paths) {
        std::vector<std::pair<int, int32_t>> slots;
        // Slots 0 to 3: TCP allow, TCP deny, UDP allow, UDP deny.
        for (int slot = 0; slot < 4; ++slot, ++group) {
            std::vector<RuleShape> shapes;
            for (const ProgramRule& p : programs) {
                if (p.path != path || p.allow != (slot % 2 == 0))
                    continue;
                if (p.directions & 0x2)
                    shapes.push_back({group, 0x2, 0, 0xFFFF, p.portLow, p.portHigh});
                if (p.directions & 0x1)
                    shapes.push_back({group, 0x1, p.portLow, p.portHigh, 0, 0xFFFF});
            }
            if (shapes.empty())
                continue;
            slots.push_back({slot, index});
            const std::vector<uint8_t> bytes = ruleBytes(shapes);
            tables.rules.insert(tables.rules.end(), bytes.begin(), bytes.end());
            index += int32_t(shapes.size());
        }
        const std::vector<uint8_t> app = appBytes(path, slots);
        tables.apps.insert(tables.apps.end(), app.begin(), app.end());
    }
    return tables;
}

} // namespace hv::test
