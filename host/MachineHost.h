#pragma once

// The driver on this machine: the shared driver state and decisions applied to the packets the
// kernel's netfilter queue hands over, each packet's owner found through socket diagnostics and the
// socket index, the host services answered from /proc. What the driver reports is queued as the
// same 48-byte records the simulator sends.
//
// Without a controller the host is in mode 0 and passes everything. A table push holds the driver
// in mode 0 for a moment ("set mode 0", the tables, "set mode back"); packets that arrive in
// between wait in the kernel's queue until the mode returns, or at most kPushHoldSeconds, instead
// of passing unfiltered.
//
// A new connection of a program that has no rule for it yet waits in the queue for the controller's
// answer (AnswerHold.h) and is judged again each time the tables change, once no push is replacing
// them.
//
// A packet whose transport header could not be read names no port and so no socket or program: it
// is judged as an unknown program's packet (blocked while filtering), counted as "unparsed", and
// said once in the system log. A firewall never passes what it could not read.

#include "filterdriver/DeviceHost.h"
#include "filterdriver/DriverState.h"
#include "filterdriver/PushHold.h"
#include "host/AnswerHold.h"
#include "host/PacketHeaders.h"
#include "host/PacketQueue.h"
#include "host/SocketDiag.h"
#include "host/SocketOwners.h"
#include "platform/ProcHostServices.h"

#include <deque>
#include <memory>

namespace hv::host {

using filterdriver::kPushHoldSeconds;
// Notifications kept for a controller that does not read them; newer ones are counted and dropped.
constexpr size_t kMaxQueuedNotifications = 16384;

// Where decided packets go: the netfilter queue, or a recorder in tests.
class VerdictSink {
public:
    virtual ~VerdictSink() = default;
    virtual void verdict(uint32_t id, bool accept) = 0;
};

class MachineHost : public filterdriver::DeviceHost {
public:
    MachineHost(VerdictSink& verdicts, SocketOwners& owners, SocketDiag& diag,
                std::unique_ptr<HostServices> services = std::make_unique<ProcHostServices>(),
                AnswerWaitLimits answerWait = {});

    // The packet queue whose descriptor the server watches; none in tests that hand packets in.
    void attachQueue(PacketQueue* queue) { m_packetQueue = queue; }

    std::optional<ReplyFrame> handleDevice(const RequestFrame& request, int descriptor, double now) override;
    ReplyFrame handleHost(const RequestFrame& request, double now) override;
    std::string inject(const std::string& eventText, double now) override;
    nlohmann::json dump(double now) const override;
    void advance(double now) override;
    std::optional<double> nextWake() const override;
    std::optional<filterdriver::NotificationBytes> takeNotification() override;
    std::vector<int> watchedDescriptors() const override;
    void onReadable(int fd, double now) override;
    void onDeviceConnections(size_t count, double now) override;

    // One packet from the queue: decided now, held while a push runs, or waiting for an answer.
    void onPacket(QueuedPacket&& packet, double now);

    const filterdriver::DriverState& driver() const { return m_driver; }

private:
    // A queued packet as read on arrival. Its bytes are not kept, so a packet held while a push runs
    // costs its headers only.
    struct ReadPacket {
        uint32_t id = 0;
        bool inbound = false;
        PacketHeaders headers;
        double arrived = 0;
    };

    ReplyFrame dispatch(const RequestFrame& request, int descriptor, double now);
    std::optional<ReplyFrame> stateRequest(const RequestFrame& request, int descriptor, double now);
    ReplyFrame setMode(const RequestFrame& request, int descriptor, double now);
    ReplyFrame portOwner(const std::vector<uint8_t>& input);
    void decide(const ReadPacket& packet);
    // Keeps a packet that waits for an answer; false when it is to be dropped now.
    bool holdForAnswer(const ReadPacket& packet, const filterdriver::PacketEvent& event, uint8_t reported);
    std::optional<bool> judgeWaiting(WaitingPacket& packet, bool overdue);
    // Judges the waiting packets again when the tables have changed and no push is replacing them.
    void rejudgeWaiting(double now);
    void apply(uint32_t id, const filterdriver::PacketEvent& event,
               const filterdriver::PacketVerdict& verdict);
    uint32_t ownerOf(const PacketHeaders& headers, bool inbound);
    void noteUnreadable();
    void noteFull();
    void queue(const filterdriver::NotificationBytes& bytes);

    VerdictSink& m_verdicts;
    SocketOwners& m_owners;
    SocketDiag& m_diag;
    std::unique_ptr<HostServices> m_services;
    PacketQueue* m_packetQueue = nullptr;
    filterdriver::DriverState m_driver;
    std::deque<filterdriver::NotificationBytes> m_queue;
    filterdriver::PushHold<ReadPacket> m_pushHold;
    AnswerHold m_answers;
    const AnswerHold::Judge m_judgeWaiting;
    bool m_tablesChanged = false;
    bool m_fullSaid = false;
    uint64_t m_passed = 0, m_blocked = 0, m_dropped = 0;
    uint64_t m_unparsed = 0;
    bool m_unparsedSaid = false;
    size_t m_controllers = 0;
};

} // namespace hv::host
