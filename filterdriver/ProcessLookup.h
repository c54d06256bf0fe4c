#pragma once

// What the decisions ask of the machine about a packet's process: its image path and its parent.
// The simulator answers from its machine model, the real host from /proc.

#include <cstdint>
#include <optional>
#include <string>

namespace hv::filterdriver {

class ProcessLookup {
public:
    virtual ~ProcessLookup() = default;
    // The image path (Windows form), empty when the process is unknown.
    virtual std::string pathOf(uint32_t pid) const = 0;
    // The parent's process ID, nothing when the process is unknown.
    virtual std::optional<uint32_t> parentOf(uint32_t pid) const = 0;
};

} // namespace hv::filterdriver
