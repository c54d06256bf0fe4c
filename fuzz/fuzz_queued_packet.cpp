// A packet as the netfilter queue hands it over: any bytes from the IP header on. Reading its headers
// must stay within the bytes there are, and the driver's form of any packet that parses must be
// judged in every mode without a fault.

#include "filterdriver/Decisions.h"
#include "filterdriver/DriverState.h"
#include "host/PacketHeaders.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

class NoProcesses : public hv::filterdriver::ProcessLookup {
public:
    std::string pathOf(uint32_t) const override { return {}; }
    std::optional<uint32_t> parentOf(uint32_t) const override { return std::nullopt; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto headers = hv::host::parsePacketHeaders(std::span<const uint8_t>(data, size));
    if (!headers)
        return 0;
    hv::filterdriver::DriverState state;
    NoProcesses processes;
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        state.setMode(mode);
        for (bool inbound : {false, true}) {
            const auto packet = hv::host::driverPacket(*headers, inbound, 0);
            const auto verdict = hv::filterdriver::decidePacket(state, processes, packet);
            if (verdict.report)
                (void)hv::filterdriver::packetNotification(packet, *verdict.report);
        }
    }
    return 0;
}
