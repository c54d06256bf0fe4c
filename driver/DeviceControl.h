#pragma once

// The control calls of the filter driver. DeviceControl is the one channel every caller sends
// through: DriverDevice carries it over the device socket, tests put a fake in its place. The typed
// helpers below build each code's input and read its output. Failed calls are ignored by most
// callers, so the helpers report them only as false or nothing; a helper whose caller needs an
// answer of a given size fails unless exactly that answer comes back.

#include "driver/DeviceProtocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

// Protocol of a local endpoint as the port-owner query names it.
enum class PortProtocol : uint16_t { Tcp = 0, Udp = 1, Other = 2 };

struct PortOwner {
    uint32_t pid = 0;
    uint32_t secondPid = 0;
    std::string path;
    std::string parentPath; // the answer's second path field, at +280
};

class DeviceControl {
public:
    virtual ~DeviceControl() = default;

    // One control call: the reply, or nothing when the device could not be reached. `descriptor`,
    // when not -1, is passed along with the request.
    virtual std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input,
                                           uint32_t outputCapacity, int descriptor) = 0;
    // Which connection to the driver calls go out on now; it changes each time the device connects
    // again. A driver reached on a later connection may have restarted and holds none of the
    // operations an earlier one held. A channel that never reconnects stays at 0.
    virtual uint64_t connection() const { return 0; }

    [[nodiscard]] std::optional<ReplyFrame> control(uint32_t code, std::span<const uint8_t> input,
                                                    uint32_t outputCapacity) {
        return call(code, input, outputCapacity, -1);
    }

    // `port` in host order; `localAddress` in host order (first octet most significant).
    [[nodiscard]] std::optional<PortOwner> queryPortOwner(uint16_t port, PortProtocol protocol,
                                                          uint32_t localAddress);

    bool setSiteTable(std::span<const uint8_t> entries);
    [[nodiscard]] std::optional<uint32_t> getSiteCount();
    // The site table as the driver holds it, in whole 9-byte entries (the count sizes the buffer).
    [[nodiscard]] std::optional<std::vector<uint8_t>> getSiteTable();
    bool setAppTable(std::span<const uint8_t> records);
    bool setRuleTable(std::span<const uint8_t> records);

    bool setFilterMode(uint32_t mode);
    [[nodiscard]] std::optional<uint32_t> getFilterMode();
    bool setBlockMail(bool on);
    bool setBlockAllExcept(bool on);

    // Each path goes in a 260-byte zero-padded field; a longer path is cut to 259 bytes.
    bool setParents(const std::vector<std::string>& paths);
    bool setOwnPaths(const std::vector<std::string>& paths);

    [[nodiscard]] std::optional<uint32_t> parentPid(uint32_t pid);
    // The image path the driver knows for a process; empty when it knows none.
    [[nodiscard]] std::optional<std::string> processPath(uint32_t pid);
    // The name of a notification's object (a key, file or port).
    [[nodiscard]] std::optional<std::string> objectName(uint32_t objectId);

    bool processVerdict(uint32_t pid, uint32_t answerToken);
    bool processStartVerdict(uint32_t pid, bool allow);
    // Shares the permission block (a memory descriptor); -1 withdraws it.
    bool sharePermissions(int descriptor);

private:
    bool send(uint32_t code, std::span<const uint8_t> input);
    bool sendU32(uint32_t code, uint32_t value);
    [[nodiscard]] std::optional<std::vector<uint8_t>> ask(uint32_t code, std::span<const uint8_t> input,
                                                          uint32_t size);
    [[nodiscard]] std::optional<uint32_t> askU32(uint32_t code, std::span<const uint8_t> input);
    [[nodiscard]] std::optional<std::string> askText(uint32_t code, uint32_t value);
};

} // namespace hv
