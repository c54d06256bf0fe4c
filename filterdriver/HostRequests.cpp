/*
 * Turns one decoded request frame into one reply frame by calling a HostServices. A per-code table
 * of input sizes is consulted before the service is called, so the fixed-size reads in answer()
 * need no length check of their own; the size of the reply is compared with the caller's capacity
 * last. Nothing is kept between requests.
 */
#include "filterdriver/HostRequests.h"

#include "driver/HostProtocol.h"
#include "platform/ByteOrder.h"

namespace hv::filterdriver {

namespace {

// The input a code takes: any size (a name), or exactly this many bytes.
constexpr size_t kAnySize = size_t(-1);

// No value means the code is not served, which differs from 0, a served code that takes no input.
// A code added here needs its case in answer() too, or it ends in that switch's default.
std::optional<size_t> inputSize(uint32_t code) {
    switch (code) {
    case hostcode::Processes:
    case hostcode::Endpoints:
    case hostcode::Routes:
        return 0;
    case hostcode::ResolveName:
        return kAnySize;
    case hostcode::Terminate:
    case hostcode::Suspend:
    case hostcode::ThreadOwner:
        return 4;
    case hostcode::ModuleFile:
        return kHostModuleQuerySize;
    default:
        return std::nullopt;
    }
}

// Keeps a table that could not be read apart from an empty one: the first is Failed, the second is
// encoded and sent as Ok.
template <typename T, typename Encode> ReplyFrame listReply(const std::optional<T>& list, Encode encode) {
    if (!list)
        return {FrameStatus::Failed, {}};
    return {FrameStatus::Ok, encode(*list)};
}

ReplyFrame answer(HostServices& services, const RequestFrame& request) {
    const std::vector<uint8_t>& in = request.input;
    switch (request.code) {
    case hostcode::Processes:
        return listReply(services.processes(), encodeProcesses);
    case hostcode::Endpoints:
        return listReply(services.endpoints(), encodeEndpoints);
    case hostcode::Routes:
        return listReply(services.routes(), encodeRoutes);
    case hostcode::ResolveName:
        // The name is the whole input, with no terminator expected. A name without addresses is
        // still Ok, carrying an encoded empty list.
        return {FrameStatus::Ok, encodeAddresses(services.resolveName(std::string(in.begin(), in.end())))};
    case hostcode::Terminate:
        return {services.terminateProcess(readU32(in, 0)) ? FrameStatus::Ok : FrameStatus::Failed, {}};
    case hostcode::Suspend:
        return {services.suspendProcess(readU32(in, 0)) ? FrameStatus::Ok : FrameStatus::Failed, {}};
    case hostcode::ThreadOwner: {
        const std::optional<uint32_t> owner = services.threadOwner(readU32(in, 0));
        if (!owner)
            return {FrameStatus::Failed, {}};
        ReplyFrame reply;
        appendU32(reply.output, *owner);
        return reply;
    }
    case hostcode::ModuleFile: {
        const std::optional<HostModuleQuery> query = decodeModuleQuery(in);
        // A query that does not decode and a module without a file name both become the empty
        // string, so one test turns either into Failed.
        const std::string file = query ? services.moduleFileName(query->pid, query->handle) : std::string();
        if (file.empty())
            return {FrameStatus::Failed, {}};
        return {FrameStatus::Ok, std::vector<uint8_t>(file.begin(), file.end())};
    }
    default:
        return {FrameStatus::UnknownCode, {}};
    }
}

} // namespace

ReplyFrame answerHostRequest(HostServices& services, const RequestFrame& request) {
    const std::optional<size_t> size = inputSize(request.code);
    if (!size)
        return {FrameStatus::UnknownCode, {}};
    if (*size != kAnySize && request.input.size() != *size)
        return {FrameStatus::BadSize, {}};
    ReplyFrame reply = answer(services, request);
    // The service has already run here, so BadSize drops its answer without undoing anything. A
    // ThreadOwner answer of 4 bytes against a capacity of 3 ends this way; Terminate and Suspend
    // have no output and cannot.
    if (reply.status == FrameStatus::Ok && reply.output.size() > request.outputCapacity)
        return {FrameStatus::BadSize, {}};
    return reply;
}

} // namespace hv::filterdriver
