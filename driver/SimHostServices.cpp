/*
 * Answers questions about processes, network state and names by sending each one to the simulated
 * host as a request and decoding the reply. Every method goes through ask(), which owns the
 * connection and reduces a failed connect, send, receive or host status to "nothing". The public
 * methods then pass that on as an empty optional, an empty result or false, according to their
 * return type.
 */
#include "driver/SimHostServices.h"

#include "driver/HostProtocol.h"
#include "platform/Environment.h"

namespace hv {

namespace {

// The largest answer the host is asked to give: its tables are small, this only bounds a broken one.
constexpr uint32_t kHostReplyCapacity = kMaxFrameInput;

} // namespace

std::string hostSocketPath() {
    return runtimeDirectory() + "/host.sock";
}

std::optional<std::vector<uint8_t>> SimHostServices::ask(uint32_t code, std::vector<uint8_t> input) {
    // Held from connecting until the reply has arrived, so that another thread's request cannot
    // come in between and take the wrong reply. A slow answer therefore delays every other caller.
    std::lock_guard lock(m_mutex);
    // An empty configured path means the default socket, worked out at connection time and not at
    // construction.
    if (!m_socket.isOpen() && !m_socket.connect(m_socketPath.empty() ? hostSocketPath() : m_socketPath))
        return std::nullopt;
    if (!m_socket.sendRequest({code, kHostReplyCapacity, std::move(input)}))
        return std::nullopt;
    std::optional<ReplyFrame> reply = m_socket.receiveReply();
    if (!reply || reply->status != FrameStatus::Ok)
        return std::nullopt;
    return std::move(reply->output);
}

std::optional<std::vector<HostProcess>> SimHostServices::processes() {
    std::optional<std::vector<uint8_t>> out = ask(hostcode::Processes, {});
    // An empty optional means the question failed or the reply could not be decoded, which callers
    // can tell apart from a list with no entries.
    return out ? decodeProcesses(*out) : std::nullopt;
}

std::optional<std::vector<HostEndpoint>> SimHostServices::endpoints() {
    std::optional<std::vector<uint8_t>> out = ask(hostcode::Endpoints, {});
    return out ? decodeEndpoints(*out) : std::nullopt;
}

std::optional<std::vector<HostRoute>> SimHostServices::routes() {
    std::optional<std::vector<uint8_t>> out = ask(hostcode::Routes, {});
    return out ? decodeRoutes(*out) : std::nullopt;
}

std::vector<uint32_t> SimHostServices::resolveName(const std::string& name) {
    // The name travels as its plain bytes, without a terminating zero.
    std::optional<std::vector<uint8_t>> out = ask(hostcode::ResolveName, {name.begin(), name.end()});
    if (!out)
        return {};
    // A failed request, an undecodable reply and a name without addresses all look the same to the
    // caller: an empty list.
    return decodeAddresses(*out).value_or(std::vector<uint32_t>{});
}

bool SimHostServices::terminateProcess(uint32_t pid) {
    std::vector<uint8_t> input;
    appendU32(input, pid);
    // Success is the host's Ok status alone; the output is not looked at.
    return ask(hostcode::Terminate, std::move(input)).has_value();
}

bool SimHostServices::suspendProcess(uint32_t pid) {
    std::vector<uint8_t> input;
    appendU32(input, pid);
    return ask(hostcode::Suspend, std::move(input)).has_value();
}

std::optional<uint32_t> SimHostServices::threadOwner(uint32_t threadId) {
    std::vector<uint8_t> input;
    appendU32(input, threadId);
    std::optional<std::vector<uint8_t>> out = ask(hostcode::ThreadOwner, std::move(input));
    // The size is checked before the read, so a reply of any other length counts as no answer.
    if (!out || out->size() != 4)
        return std::nullopt;
    return readU32(*out, 0);
}

std::string SimHostServices::moduleFileName(uint32_t pid, uint64_t moduleHandle) {
    std::optional<std::vector<uint8_t>> out =
        ask(hostcode::ModuleFile, encodeModuleQuery({pid, moduleHandle}));
    if (!out)
        return {};
    // Failure again becomes an empty string, so the caller cannot learn which step failed.
    return decodeModulePath(*out).value_or(std::string());
}

} // namespace hv
