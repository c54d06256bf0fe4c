/*
 * Plays a scripted machine to a controller: it answers the controller's device and host requests
 * from a machine model and feeds it notifications. Events come from the scenario's timeline or
 * from injected text, and both go through the same path, which may update the model, settle an
 * operation by the driver state, hold it for an answer or queue a record. A device read first
 * brings the timeline up to the given time and then takes the oldest queued record. Verdict
 * requests travel the other way and release held operations. Time is passed in by the caller, so a
 * held operation expires when the host is next advanced, and the host can say when that is due.
 */
#include "sim/SimHost.h"

#include "driver/PermissionBlockLayout.h"
#include "driver/TextField.h"
#include "filterdriver/DriverRequests.h"
#include "filterdriver/HostRequests.h"
#include "platform/ByteOrder.h"
#include "platform/Environment.h"
#include "platform/HostServices.h"
#include "sim/DriveFiles.h"

#include <algorithm>
#include <chrono>

namespace hv::sim {

namespace {

constexpr uint8_t kOutboundClass = 0;
constexpr uint16_t kSmtpPort = 25;

ReplyFrame status(FrameStatus s) {
    return {s, {}};
}

ReplyFrame u32Reply(uint32_t value) {
    ReplyFrame reply;
    appendU32(reply.output, value);
    return reply;
}

// Takes IP protocol numbers. The port owner request codes TCP as 0 and UDP as 1, so portOwner does
// its own mapping and must not use this one.
EndpointProtocol endpointProtocol(uint8_t protocol) {
    return protocol == ipproto::Tcp   ? EndpointProtocol::Tcp
           : protocol == ipproto::Udp ? EndpointProtocol::Udp
                                      : EndpointProtocol::Other;
}

// Two lower-case digits per byte, high half first: the byte 0x2F becomes "2f". No bytes give an
// empty string.
std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// The host services as the machine model answers them at one moment of the host's clock. The model
// can always be asked, so its tables are never missing.
class ModelServices : public HostServices {
public:
    // Keeps a reference to the model and one fixed time, so an instance must not outlive the model
    // and is made anew for each request.
    ModelServices(MachineModel& model, double now) : m_model(model), m_now(now) {}

    std::optional<std::vector<HostProcess>> processes() override { return m_model.processTable(m_now); }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return m_model.endpoints(); }
    std::optional<std::vector<HostRoute>> routes() override { return m_model.routes(); }
    std::vector<uint32_t> resolveName(const std::string& name) override { return m_model.resolve(name); }
    bool terminateProcess(uint32_t pid) override { return m_model.terminate(pid, m_now); }
    bool suspendProcess(uint32_t pid) override { return m_model.suspend(pid, m_now); }
    std::optional<uint32_t> threadOwner(uint32_t threadId) override { return m_model.threadOwner(threadId); }
    std::string moduleFileName(uint32_t pid, uint64_t moduleHandle) override {
        // The interface has no way to report a missing module here, so an unknown handle turns
        // into an empty name.
        return m_model.moduleFile(pid, moduleHandle).value_or(std::string());
    }

private:
    MachineModel& m_model;
    double m_now;
};

} // namespace

// The packet callback captures this object's address, so the host must stay where it was built for
// as long as the push hold may call back. The model is loaded from the member, because the
// parameter has been moved from by then.
SimHost::SimHost(Scenario scenario, double holdTimeout, double pushHold)
    : m_scenario(std::move(scenario)), m_holdTimeout(holdTimeout),
      m_pushHold([this](const PacketEvent& p) { decide(p); }, pushHold) {
    m_model.load(m_scenario);
}

// An empty result means that a read found nothing queued and has no answer yet. Requests of other
// kinds get a reply at once, a failed one included.
std::optional<ReplyFrame> SimHost::handleDevice(const RequestFrame& request, int descriptor, double now) {
    // The handlers read the input at fixed offsets without looking at its length, so the sizes
    // have to be checked before anything is dispatched.
    const FrameStatus sizes =
        checkRequestSizes(request.code, uint32_t(request.input.size()), request.outputCapacity);
    if (sizes != FrameStatus::Ok)
        return status(sizes);
    if (request.code != ioctl::ReadNotification)
        return dispatchDevice(request, descriptor, now);
    // The scenario's clock starts with the controller's first read, so that the timeline plays the
    // same however long the controller takes to start.
    if (!m_timelineStart)
        m_timelineStart = now;
    // Advancing comes before taking, so an event that falls due at this very moment can be
    // delivered by this same read.
    advance(now);
    if (auto bytes = takeNotification())
        return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(bytes->begin(), bytes->end())};
    return std::nullopt;
}

ReplyFrame SimHost::dispatchDevice(const RequestFrame& request, int descriptor, double now) {
    // Taken out ahead of the general state requests because a mode change also concerns the push
    // hold, which needs the time and whether a controller is connected.
    if (request.code == ioctl::SetFilterMode)
        return m_pushHold.setMode(m_driver, request, descriptor, m_controllers > 0, now);
    if (std::optional<ReplyFrame> reply = answerStateRequest(m_driver, request, descriptor))
        return *reply;
    const std::vector<uint8_t>& in = request.input;
    switch (request.code) {
    case ioctl::QueryPortOwner:
        return portOwner(in);
    case ioctl::GetParentPid: {
        const SimProcess* p = m_model.find(readU32(in, 0));
        return p ? u32Reply(p->parent) : status(FrameStatus::Failed);
    }
    case ioctl::GetProcessPath:
        return pathOf(readU32(in, 0));
    case ioctl::GetObjectName:
        // The simulated machine has no object namespace: every object has an empty name.
        return {FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize, 0)};
    case ioctl::ProcessVerdict:
    case ioctl::ProcessStartVerdict:
        // The reply is the same whether or not the verdict matched a held operation; an unmatched
        // one shows up only in the dump.
        verdict(request.code, readU32(in, 0), readU32(in, 4), now);
        return {};
    default:
        return status(FrameStatus::UnknownCode);
    }
}

// The port and the address arrive in network byte order, the protocol between them does not: port
// bytes 00 19 mean port 25. The reply holds the owner at 0, its parent at 4, the owner's path at
// 20 and the parent's path at 280; bytes 8 to 19 stay zero.
ReplyFrame SimHost::portOwner(const std::vector<uint8_t>& in) const {
    const uint16_t port = readNetworkU16(in, 0);
    const uint16_t protocol = readU16(in, 2);
    const EndpointProtocol kind = protocol == 0   ? EndpointProtocol::Tcp
                                  : protocol == 1 ? EndpointProtocol::Udp
                                                  : EndpointProtocol::Other;
    const auto owner = m_model.ownerOf(kind, readNetworkU32(in, 4), port);
    if (!owner)
        return status(FrameStatus::Failed);
    ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPortOwnerSize, 0)};
    std::span<uint8_t> out(reply.output);
    // An endpoint's owner may be missing from the process table. The request still succeeds then,
    // with parent 0 and the parent's path left empty.
    const SimProcess* process = m_model.find(*owner);
    writeU32(out, 0, *owner);
    writeU32(out, 4, process ? process->parent : 0);
    writeTextField(out.subspan(20, kPathFieldSize), m_model.pathOf(*owner));
    if (process)
        writeTextField(out.subspan(280, kPathFieldSize), m_model.pathOf(process->parent));
    return reply;
}

ReplyFrame SimHost::pathOf(uint32_t pid) const {
    const SimProcess* p = m_model.find(pid);
    if (!p)
        return status(FrameStatus::Failed);
    ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize, 0)};
    writeTextField(reply.output, p->path);
    return reply;
}

// Records the verdict first, so that stray answers are kept too, and then releases the oldest held
// operation it fits. A start is found by the new process's ID whatever the answer. Other
// operations need the process ID and one of their two tokens: with tokens 7 and 8, answer 8
// denies, while answer 9 matches nothing.
void SimHost::verdict(uint32_t code, uint32_t pid, uint32_t answer, double now) {
    m_verdicts.push_back({code, pid, answer});
    auto it = std::find_if(m_held.begin(), m_held.end(), [&](const HeldOperation& h) {
        if (code == ioctl::ProcessStartVerdict)
            return h.type == kProcessStartType && h.subjectPid == pid;
        // The type test matters because a held start carries its parent's ID and the tokens 1 and
        // 0, which an answer for another operation of that parent could otherwise hit.
        return h.type != kProcessStartType && h.pid == pid &&
               (answer == h.allowToken || answer == h.denyToken);
    });
    if (it == m_held.end())
        return;
    // Any nonzero answer allows a start. For the rest the search has already limited the answer to
    // the two tokens, so one that is not the allow token is a denial.
    const bool allowed = code == ioctl::ProcessStartVerdict ? answer != 0 : answer == it->allowToken;
    release(it, allowed, now);
}

// Only a start changes the model, since the new process waits there until it is decided. The erase
// invalidates the caller's iterators into the queue, so they must be computed again afterwards.
void SimHost::release(std::deque<HeldOperation>::iterator it, bool allowed, double now) {
    if (it->type == kProcessStartType)
        m_model.setRunning(it->subjectPid, allowed, now);
    m_held.erase(it);
}

ReplyFrame SimHost::handleHost(const RequestFrame& request, double now) {
    ModelServices services(m_model, now);
    return answerHostRequest(services, request);
}

// Returns an empty string on success and the parser's error otherwise, in which case nothing is
// applied. The event takes effect at once, even before the timeline has started.
std::string SimHost::inject(const std::string& eventText, double now) {
    EventParseResult parsed = parseEvent(eventText);
    if (!parsed.event)
        return parsed.error;
    apply(*parsed.event, now);
    return {};
}

// SMTP lines and attachments share one handler; the missing line is what marks an attachment.
void SimHost::apply(const Event& event, double now) {
    if (const auto* p = std::get_if<PacketEvent>(&event))
        onPacket(*p, now);
    else if (const auto* s = std::get_if<SmtpEvent>(&event))
        onMail(s->pid, s->line);
    else if (const auto* a = std::get_if<AttachmentEvent>(&event))
        onMail(a->pid, std::nullopt);
    else if (const auto* op = std::get_if<OpEvent>(&event))
        onOperation(*op, now);
    else if (const auto* start = std::get_if<StartEvent>(&event))
        onStart(*start, now);
    else if (const auto* exit = std::get_if<ExitEvent>(&event))
        m_model.setRunning(exit->pid, false, now);
    else if (const auto* load = std::get_if<LoadEvent>(&event))
        m_model.setLoad(load->pid, load->cpuPercent, load->threads, now);
    else if (const auto* changed = std::get_if<ChangedEvent>(&event))
        onChanged(changed->path);
}

void SimHost::advance(double now) {
    m_pushHold.expire(now);
    if (m_timelineStart) {
        const auto& timeline = m_scenario.timeline;
        // Event times count from the first read: with a start at 100, an event at 5 is applied
        // once the clock reaches 105. A late call catches up on all events that are due, in
        // timeline order. The index moves on before the event is applied.
        while (m_nextEvent < timeline.size() && *m_timelineStart + timeline[m_nextEvent].at <= now)
            apply(timeline[m_nextEvent++].event, now);
    }
    // A held operation nobody answers is let through: a controller that went away must not leave
    // the machine's processes stuck.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        // Copied before the release, which erases the entry.
        m_timedOut.push_back(*it);
        // The position is kept as an index because erasing invalidates the iterator. The next
        // entry moves into the freed place: after erasing index 1 of three, the former index 2 is
        // at 1, so the loop must not step forward.
        const size_t index = size_t(it - m_held.begin());
        release(it, true, now);
        it = m_held.begin() + ptrdiff_t(index);
    }
}

// The earliest moment at which advancing has work to do, or nothing when no event, deadline or
// push hold is pending. With the next event at 105 and a deadline at 103 it is 103. It can lie in
// the past when the host has not been advanced for a while, and the timeline does not count until
// it has started.
std::optional<double> SimHost::nextWake() const {
    std::optional<double> wake;
    if (m_timelineStart && !timelineDone())
        wake = *m_timelineStart + m_scenario.timeline[m_nextEvent].at;
    for (const HeldOperation& h : m_held)
        if (!wake || h.deadline < *wake)
            wake = h.deadline;
    if (const std::optional<double> push = m_pushHold.until(); push && (!wake || *push < *wake))
        wake = push;
    return wake;
}

std::optional<NotificationBytes> SimHost::takeNotification() {
    if (m_queue.empty())
        return std::nullopt;
    NotificationBytes bytes = m_queue.front();
    m_queue.pop_front();
    return bytes;
}

void SimHost::queue(const NotificationRecord& record) {
    m_queue.push_back(record.bytes());
}

void SimHost::queue(const NotificationBytes& bytes) {
    m_queue.push_back(bytes);
}

// The controller is gone when its last device connection closes: nobody will set the mode back.
void SimHost::onDeviceConnections(size_t count, double) {
    // Remembered because a later mode change has to tell the push hold whether a controller is
    // there.
    m_controllers = count;
    if (count == 0)
        m_pushHold.end();
}

void SimHost::onPacket(const PacketEvent& p, double now) {
    // The local end is the destination of an inbound packet and the source of an outbound one. It
    // is noted before the hold is checked, so the port's owner can be looked up while the packet
    // is still waiting.
    if (p.protocol == ipproto::Tcp || p.protocol == ipproto::Udp)
        m_model.noteTraffic(endpointProtocol(p.protocol), p.inbound ? p.dstAddr : p.srcAddr,
                            p.inbound ? p.dstPort : p.srcPort, p.pid);
    if (m_pushHold.holds(now))
        return m_pushHold.add(PacketEvent(p));
    decide(p);
}

// Reached directly for a packet that is not held, and as the push hold's callback for one that
// was. The driver state at the time of this call decides, not the state when the packet arrived.
void SimHost::decide(const PacketEvent& p) {
    const PacketVerdict v = decidePacket(m_driver, m_model, p);
    ++(v.pass ? m_packetsPassed : m_packetsBlocked);
    if (!v.report)
        return;
    // The full mask makes this entry cover the one source address and no neighbours. Scans that
    // are not reported have already returned above and add nothing.
    if (scanType(p))
        m_driver.addOwnSite({p.srcAddr, 0xFFFFFFFFu, zone::Scanner});
    queue(packetNotification(p, *v.report));
}

// With filter mode 0 mail leaves no record. When mail is blocked, a line and an attachment both
// become the same packet record for the SMTP port, without the text.
void SimHost::onMail(uint32_t pid, const std::optional<std::string>& line) {
    if (m_driver.mode() == 0)
        return;
    if (m_driver.blockMail()) {
        PacketEvent p;
        p.pid = pid;
        p.dstPort = kSmtpPort;
        queue(packetRecord(p, nettype::MailBlocked));
        return;
    }
    NotificationRecord r;
    r.setTime(fileTimeNow());
    r.setClass(kOutboundClass);
    // The two records identify the mail differently: an SMTP record carries the line but no
    // process ID, an attachment record carries the process ID.
    if (line) {
        r.setType(nettype::Smtp);
        r.setSmtpText(*line);
    } else {
        r.setType(nettype::Attachment);
        r.setPacketPid(pid);
    }
    queue(r);
}

// An operation the driver state can decide is logged as settled and the controller is not told;
// only an Ask is held and reported.
void SimHost::onOperation(const OpEvent& op, double now) {
    const Verdict v = decideOperation(m_driver, m_model.pathOf(op.pid), op.type);
    if (v != Verdict::Ask) {
        m_settled.push_back({op.pid, op.type, v == Verdict::Allow});
        return;
    }
    HeldOperation h;
    h.pid = op.pid;
    h.type = op.type;
    h.params = op.params;
    // Each operation draws a fresh pair from one counter, such as 7 and 8 and then 9 and 10, so
    // that the answer picks the right one when a process has several operations held.
    h.allowToken = m_nextToken++;
    h.denyToken = m_nextToken++;
    hold(std::move(h), now);
}

void SimHost::onStart(const StartEvent& start, double now) {
    const Verdict v = decideStart(m_driver, start.path);
    // The process enters the model whatever the verdict, but runs only on Allow. For an Ask it
    // must already be there, because the release later switches it to running or not by its ID.
    m_model.startProcess(start.pid, start.parent, start.path, v == Verdict::Allow, now);
    if (v != Verdict::Ask) {
        m_settled.push_back({start.pid, kProcessStartType, v == Verdict::Allow});
        return;
    }
    // A start is answered by process ID through 0x2220A4; its tokens are those values.
    HeldOperation h;
    // The record names the parent as the acting process; the new process goes into the subject and
    // the first parameter, and verdicts for starts are matched by the subject.
    h.pid = start.parent;
    h.subjectPid = start.pid;
    h.type = kProcessStartType;
    h.params = {start.pid, start.parent, 0};
    h.allowToken = 1;
    h.denyToken = 0;
    hold(std::move(h), now);
}

// The file is changed first when it is one of drive C:, as an update or a substitution of the program
// would change it, so that the controller finds the change it is told about. Files of other drives
// (Z: is the host's own disk) are never touched.
void SimHost::onChanged(const std::string& path) {
    if (const std::optional<std::vector<std::string>> components = driveCComponents(path))
        appendToDriveFile(driveCDirectory(), *components, "\n(changed)\n");
    // The record is queued for files of other drives too, and it does not carry the path.
    NotificationRecord r;
    r.setTime(fileTimeNow());
    r.setClass(kOutboundClass);
    r.setType(nettype::Changed);
    queue(r);
}

void SimHost::hold(HeldOperation op, double now) {
    // The time to answer runs from here, not from when the controller reads the record, so an
    // operation can time out while its record is still queued.
    op.deadline = now + m_holdTimeout;
    NotificationRecord r;
    r.setTime(fileTimeNow());
    r.setClass(kProcessOperationClass);
    r.setType(op.type);
    r.setPid(op.pid);
    r.setAllowAnswer(op.allowToken);
    r.setDenyAnswer(op.denyToken);
    for (size_t i = 0; i < op.params.size(); ++i)
        r.setParameter(i, op.params[i]);
    queue(r);
    // Moved last, since the record above is still filled from the operation.
    m_held.push_back(std::move(op));
}

// Reads the state without advancing it, so an operation past its deadline stays under "held" until
// the next advance. The time is used only for the processes' CPU seconds.
nlohmann::json SimHost::dump(double now) const {
    using nlohmann::json;
    json d;
    d["mode"] = m_driver.mode();
    d["block_mail"] = m_driver.blockMail();
    d["block_all_except"] = m_driver.blockAllExcept();
    d["own_paths"] = m_driver.ownPaths();
    d["parents"] = m_driver.parents();
    d["rule_table"] = hex(m_driver.ruleTable());
    d["app_table"] = hex(m_driver.appTable());
    d["site_table"] = hex(m_driver.receivedSiteTable());
    d["held_site_table"] = hex(m_driver.heldSiteTable());
    d["permission_block"] = dumpPermissions();
    // Set to an array up front, because a JSON value that nothing is pushed to would be dumped as
    // null instead of an empty list. The lists below do the same.
    d["held"] = json::array();
    for (const HeldOperation& h : m_held)
        d["held"].push_back({{"pid", h.pid},
                             {"type", h.type},
                             {"allow", h.allowToken},
                             {"deny", h.denyToken},
                             {"params", h.params}});
    d["timed_out"] = json::array();
    // A timed-out start is listed under the new process's ID, while the "held" list shows the
    // parent's.
    for (const HeldOperation& h : m_timedOut)
        d["timed_out"].push_back(
            {{"pid", h.type == kProcessStartType ? h.subjectPid : h.pid}, {"type", h.type}});
    d["settled"] = json::array();
    for (const SettledOperation& s : m_settled)
        d["settled"].push_back({{"pid", s.pid}, {"type", s.type}, {"allowed", s.allowed}});
    d["verdicts"] = json::array();
    for (const ReceivedVerdict& v : m_verdicts)
        d["verdicts"].push_back({{"code", v.code}, {"pid", v.pid}, {"answer", v.answer}});
    d["processes"] = json::array();
    for (const auto& [pid, p] : m_model.processes())
        d["processes"].push_back({{"pid", pid},
                                  {"parent", p.parent},
                                  {"path", p.path},
                                  {"running", p.running},
                                  {"cpu_seconds", m_model.cpuSeconds(p, now)},
                                  {"threads", p.threads}});
    d["packets"] = {{"passed", m_packetsPassed},
                    {"blocked", m_packetsBlocked},
                    {"held", m_pushHold.heldTotal()},
                    {"holding", m_pushHold.holding()},
                    {"hold_timeouts", m_pushHold.timeouts()}};
    d["timeline_done"] = timelineDone();
    d["timeline_started"] = timelineStarted();
    d["queued_notifications"] = m_queue.size();
    return d;
}

// Null means that there is no permission block at all, which a reader can tell from a block whose
// lists are empty.
nlohmann::json SimHost::dumpPermissions() const {
    const PermissionBlock* block = m_driver.permissions();
    if (!block)
        return nullptr;
    nlohmann::json p;
    p["pi_mode"] = block->piMode();
    p["detect_unknown"] = block->detectUnknown();
    p["process_monitor"] = nlohmann::json::array();
    for (const MonitorEntry& e : block->monitorEntries())
        p["process_monitor"].push_back({{"path", e.path}, {"values", hex(e.values)}});
    p["perm2exec"] = nlohmann::json::array();
    for (const ExecEntry& e : block->execEntries())
        p["perm2exec"].push_back({{"path", e.path}, {"flag", e.flag}});
    return p;
}

} // namespace hv::sim
