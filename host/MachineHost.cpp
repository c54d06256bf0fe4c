#include "host/MachineHost.h"

#include "driver/TextField.h"
#include "filterdriver/Decisions.h"
#include "filterdriver/DriverRequests.h"
#include "filterdriver/HostRequests.h"
#include "platform/ByteOrder.h"
#include "platform/EventLog.h"

namespace hv::host {

using namespace filterdriver;

namespace {

ReplyFrame failed() {
    return {FrameStatus::Failed, {}};
}

ReplyFrame u32Reply(uint32_t value) {
    ReplyFrame reply;
    appendU32(reply.output, value);
    return reply;
}

// Bytes that are not even an IP packet are read as a packet with no address and no transport header.
PacketHeaders readHeaders(std::span<const uint8_t> bytes) {
    if (const std::optional<PacketHeaders> headers = parsePacketHeaders(bytes))
        return *headers;
    PacketHeaders nothing;
    nothing.transportRead = false;
    return nothing;
}

bool readsOnly(uint32_t code) {
    return code == ioctl::GetFilterMode || code == ioctl::GetSiteCount || code == ioctl::GetSiteTable;
}

} // namespace

MachineHost::MachineHost(VerdictSink& verdicts, SocketOwners& owners, SocketDiag& diag,
                         std::unique_ptr<HostServices> services, AnswerWaitLimits answerWait)
    : m_verdicts(verdicts), m_owners(owners), m_diag(diag), m_services(std::move(services)),
      m_pushHold([this](const ReadPacket& p) { decide(p); }), m_answers(answerWait),
      m_judgeWaiting([this](WaitingPacket& p, bool overdue) { return judgeWaiting(p, overdue); }) {}

std::optional<ReplyFrame> MachineHost::handleDevice(const RequestFrame& request, int descriptor, double now) {
    const FrameStatus sizes =
        checkRequestSizes(request.code, uint32_t(request.input.size()), request.outputCapacity);
    if (sizes != FrameStatus::Ok)
        return ReplyFrame{sizes, {}};
    if (request.code == ioctl::ReadNotification) {
        if (auto bytes = takeNotification())
            return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(bytes->begin(), bytes->end())};
        return std::nullopt;
    }
    return dispatch(request, descriptor, now);
}

ReplyFrame MachineHost::dispatch(const RequestFrame& request, int descriptor, double now) {
    m_owners.beginQuestion();
    if (std::optional<ReplyFrame> reply = stateRequest(request, descriptor, now))
        return *reply;
    const std::vector<uint8_t>& in = request.input;
    switch (request.code) {
    case ioctl::QueryPortOwner:
        return portOwner(in);
    case ioctl::GetParentPid: {
        const std::optional<uint32_t> parent = m_owners.parentOf(readU32(in, 0));
        return parent ? u32Reply(*parent) : failed();
    }
    case ioctl::GetProcessPath: {
        const std::string path = m_owners.pathOf(readU32(in, 0));
        if (path.empty())
            return failed();
        ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize, 0)};
        writeTextField(reply.output, path);
        return reply;
    }
    case ioctl::GetObjectName:
        // This machine has no object namespace: every object has an empty name.
        return {FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize, 0)};
    case ioctl::ProcessVerdict:
    case ioctl::ProcessStartVerdict:
        // This host holds no process operations: a verdict has nothing to release.
        return {};
    default:
        return {FrameStatus::UnknownCode, {}};
    }
}

// A change of the driver's state may be the answer some waiting packets wait for.
std::optional<ReplyFrame> MachineHost::stateRequest(const RequestFrame& request, int descriptor, double now) {
    std::optional<ReplyFrame> reply = request.code == ioctl::SetFilterMode
                                          ? setMode(request, descriptor, now)
                                          : answerStateRequest(m_driver, request, descriptor);
    if (!reply)
        return std::nullopt;
    if (!readsOnly(request.code))
        m_tablesChanged = true;
    rejudgeWaiting(now);
    return reply;
}

// The packets of a push's moment in mode 0 are held rather than passed (PushHold.h).
ReplyFrame MachineHost::setMode(const RequestFrame& request, int descriptor, double now) {
    return m_pushHold.setMode(m_driver, request, descriptor, m_controllers > 0, now);
}

ReplyFrame MachineHost::portOwner(const std::vector<uint8_t>& in) {
    const uint16_t port = readNetworkU16(in, 0);
    const uint16_t protocol = readU16(in, 2);
    const uint32_t address = readNetworkU32(in, 4);
    if (protocol > 1)
        return failed();
    const auto endpoints = m_services->endpoints();
    if (!endpoints)
        return failed();
    const HostEndpoint* match = nullptr;
    for (const HostEndpoint& e : *endpoints) {
        if (e.tcp != (protocol == 0) || e.localPort != port || e.pid == 0)
            continue;
        if (e.localAddress == address) {
            match = &e;
            break;
        }
        if (e.localAddress == 0 && !match)
            match = &e;
    }
    if (!match)
        return failed();
    ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPortOwnerSize, 0)};
    std::span<uint8_t> out(reply.output);
    const std::optional<uint32_t> parent = m_owners.parentOf(match->pid);
    writeU32(out, 0, match->pid);
    writeU32(out, 4, parent.value_or(0));
    writeTextField(out.subspan(20, kPathFieldSize), m_owners.pathOf(match->pid));
    if (parent)
        writeTextField(out.subspan(280, kPathFieldSize), m_owners.pathOf(*parent));
    return reply;
}

ReplyFrame MachineHost::handleHost(const RequestFrame& request, double) {
    return answerHostRequest(*m_services, request);
}

std::string MachineHost::inject(const std::string&, double) {
    return "this host takes its events from the machine itself";
}

void MachineHost::onDeviceConnections(size_t count, double now) {
    const size_t before = m_controllers;
    m_controllers = count;
    if (before == 0 && count > 0)
        reportEvent(kEventInformation, "halvane-host: a controller connected; it decides the traffic now");
    if (count > 0)
        return;
    if (before > 0)
        reportEvent(kEventWarning, "halvane-host: no controller is connected; all traffic passes");
    // The controller is gone: as the driver does when its controller ends, pass everything.
    m_driver.setMode(0);
    m_pushHold.end();
    m_tablesChanged = true;
    rejudgeWaiting(now);
}

void MachineHost::advance(double now) {
    m_pushHold.expire(now);
    rejudgeWaiting(now);
    // An answer that is overdue while a push replaces the tables waits for the push to end: in its
    // moment of mode 0 the tables would pass anything.
    if (!m_pushHold.until())
        m_answers.expire(now, m_judgeWaiting);
}

std::optional<double> MachineHost::nextWake() const {
    if (const std::optional<double> push = m_pushHold.until())
        return push;
    return m_answers.nextDeadline();
}

std::vector<int> MachineHost::watchedDescriptors() const {
    std::vector<int> fds;
    if (m_packetQueue)
        fds.push_back(m_packetQueue->fd());
    if (m_owners.connectorFd() >= 0)
        fds.push_back(m_owners.connectorFd());
    return fds;
}

void MachineHost::onReadable(int fd, double now) {
    if (fd == m_owners.connectorFd()) {
        m_owners.onConnectorReadable();
        return;
    }
    if (m_packetQueue && fd == m_packetQueue->fd()) {
        // Process events first: a packet of a process that has just started must not be judged
        // by what the index held about the process that had its number before.
        if (m_owners.connectorFd() >= 0)
            m_owners.onConnectorReadable();
        m_packetQueue->receive([&](QueuedPacket&& p) { onPacket(std::move(p), now); });
    }
}

void MachineHost::onPacket(QueuedPacket&& queued, double now) {
    ReadPacket packet{queued.id, queued.inbound, readHeaders(queued.bytes), now};
    if (m_pushHold.holds(now))
        return m_pushHold.add(std::move(packet));
    decide(packet);
}

void MachineHost::decide(const ReadPacket& packet) {
    const PacketHeaders& headers = packet.headers;
    if (!headers.transportRead)
        noteUnreadable();
    // Mode 0 passes everything without looking further.
    if (m_driver.mode() == 0) {
        ++m_passed;
        m_verdicts.verdict(packet.id, true);
        return;
    }
    // Without its ports a packet has no socket to find: it is judged with no program.
    const uint32_t pid = headers.transportRead ? ownerOf(headers, packet.inbound) : 0;
    const PacketEvent p = driverPacket(headers, packet.inbound, pid);
    const PacketVerdict v = decidePacket(m_driver, m_owners, p);
    // A packet that waits is reported now, as a dropped one is: the controller asks the same question.
    // One blocked for its program's parent alone does not wait: the driver knows the allowed parents
    // only, and cannot tell a parent the user was never asked about from one the user refused.
    if (pendingQuestion(m_owners, p, v) == Question::Program && holdForAnswer(packet, p, *v.report)) {
        queue(packetNotification(p, *v.report));
        return;
    }
    apply(packet.id, p, v);
}

void MachineHost::apply(uint32_t id, const PacketEvent& p, const PacketVerdict& v) {
    ++(v.pass ? m_passed : m_blocked);
    m_verdicts.verdict(id, v.pass);
    if (!v.report)
        return;
    if (scanType(p))
        m_driver.addOwnSite({p.srcAddr, 0xFFFFFFFFu, zone::Scanner});
    queue(packetNotification(p, *v.report));
}

bool MachineHost::holdForAnswer(const ReadPacket& packet, const PacketEvent& event, uint8_t reported) {
    const AnswerHold::Added added =
        m_answers.add({packet.id, packet.inbound, packet.headers, event, ProcessSnapshot(m_owners, event.pid),
                       reported, packet.arrived});
    if (added == AnswerHold::Added::Full)
        noteFull();
    return added == AnswerHold::Added::Waiting;
}

// A waiting packet is judged as a new one would be, by what its process was when it began to wait. An
// answer about its program may lead to the question about the program's parent, which the user is
// asked next: the packet waits on for that answer. Each report that differs from the last is sent.
std::optional<bool> MachineHost::judgeWaiting(WaitingPacket& packet, bool overdue) {
    PacketVerdict v = decidePacket(m_driver, packet.process, packet.event);
    const bool unchanged = v.report == packet.reported;
    if (!overdue && pendingQuestion(packet.process, packet.event, v) != Question::None) {
        if (!unchanged)
            queue(packetNotification(packet.event, *v.report));
        packet.reported = v.report;
        return std::nullopt;
    }
    if (unchanged)
        v.report.reset();
    apply(packet.id, packet.event, v);
    return v.pass;
}

void MachineHost::rejudgeWaiting(double now) {
    if (!m_tablesChanged || m_pushHold.holds(now))
        return;
    m_tablesChanged = false;
    m_answers.rejudge(m_judgeWaiting);
}

uint32_t MachineHost::ownerOf(const PacketHeaders& headers, bool inbound) {
    m_owners.beginQuestion();
    const std::optional<SocketIdentity> socket = m_diag.find(headers, inbound);
    return socket ? m_owners.ownerOfPacket(*socket, !inbound).value_or(0) : 0;
}

void MachineHost::noteUnreadable() {
    ++m_unparsed;
    if (m_unparsedSaid)
        return;
    m_unparsedSaid = true;
    reportEvent(kEventWarning, "halvane-host: a packet's transport header lay beyond what could be read "
                               "(or it was no IP packet); such packets are judged as an unknown program's, "
                               "blocked while filtering, and counted as \"unparsed\" in the dump");
}

void MachineHost::noteFull() {
    if (m_fullSaid)
        return;
    m_fullSaid = true;
    reportEvent(kEventWarning, "halvane-host: more new connections wait for an answer than it keeps waiting; "
                               "the others are dropped until answers come, and counted as \"over_cap\" in "
                               "the dump");
}

void MachineHost::queue(const NotificationBytes& bytes) {
    if (m_queue.size() >= kMaxQueuedNotifications) {
        ++m_dropped;
        return;
    }
    m_queue.push_back(bytes);
}

std::optional<NotificationBytes> MachineHost::takeNotification() {
    if (m_queue.empty())
        return std::nullopt;
    NotificationBytes bytes = m_queue.front();
    m_queue.pop_front();
    return bytes;
}

nlohmann::json MachineHost::dump(double now) const {
    const OwnerStats& owners = m_owners.stats();
    return {{"mode", m_driver.mode()},
            {"block_mail", m_driver.blockMail()},
            {"block_all_except", m_driver.blockAllExcept()},
            {"controllers", m_controllers},
            {"packets",
             {{"passed", m_passed},
              {"blocked", m_blocked},
              {"held", m_pushHold.heldTotal()},
              {"holding", m_pushHold.holding()},
              {"hold_timeouts", m_pushHold.timeouts()},
              {"unparsed", m_unparsed}}},
            {"owners",
             {{"socket_cookies", m_owners.recordsSocketCookies()},
              {"index_hits", owners.indexHits},
              {"recorded_senders", owners.recordedSenders},
              {"cookie_scans", owners.cookieScans},
              {"fresh_scans", owners.freshScans},
              {"recent_scans", owners.recentScans},
              {"user_scans", owners.userScans},
              {"full_scans", owners.fullScans},
              {"misses", owners.misses}}},
            {"answers", m_answers.dump(now)},
            {"queued_notifications", m_queue.size()},
            {"dropped_notifications", m_dropped}};
}

} // namespace hv::host
