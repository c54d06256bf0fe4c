#pragma once

// HostServices asked of the simulated host over its socket (runtime folder + "/host.sock"), one
// framed request per question. The connection is made on first use and again after it broke.

#include "driver/FramedSocket.h"
#include "platform/HostServices.h"

#include <mutex>
#include <string>

namespace hv {

// runtimeDirectory() + "/host.sock"
std::string hostSocketPath();

class SimHostServices : public HostServices {
public:
    SimHostServices() = default;
    explicit SimHostServices(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

    std::optional<std::vector<HostProcess>> processes() override;
    std::optional<std::vector<HostEndpoint>> endpoints() override;
    std::optional<std::vector<HostRoute>> routes() override;
    std::vector<uint32_t> resolveName(const std::string& name) override;
    bool terminateProcess(uint32_t pid) override;
    bool suspendProcess(uint32_t pid) override;
    std::optional<uint32_t> threadOwner(uint32_t threadId) override;
    std::string moduleFileName(uint32_t pid, uint64_t moduleHandle) override;

private:
    // The output of a successful call, or nothing.
    std::optional<std::vector<uint8_t>> ask(uint32_t code, std::vector<uint8_t> input);

    std::string m_socketPath;
    FramedSocket m_socket;
    // The sampling and name-resolution threads ask too; one question at a time on the connection.
    std::mutex m_mutex;
};

} // namespace hv
