#include "filterdriver/Decisions.h"

#include "driver/ExecEntryPath.h"
#include "driver/PermissionBlockLayout.h"
#include "platform/AsciiCase.h"

#include <chrono>

namespace hv::filterdriver {

namespace {

constexpr uint16_t kSmtpPort = 25;

enum class RuleResult { Allow, Deny, None };

// 0 TCP, 1 UDP, 2 any other protocol: the order of the groups within a zone slot.
size_t protocolClass(uint8_t protocol) {
    return protocol == ipproto::Tcp ? 0 : protocol == ipproto::Udp ? 1 : 2;
}

bool inRange(uint16_t value, uint16_t low, uint16_t high) {
    return value >= low && value <= high;
}

bool ruleMatches(const RuleEntry& rule, const PacketEvent& p) {
    if (!(rule.directions & (p.inbound ? 0x1 : 0x2)))
        return false;
    if (protocolClass(p.protocol) < 2) {
        const uint16_t local = p.inbound ? p.dstPort : p.srcPort;
        const uint16_t remote = p.inbound ? p.srcPort : p.dstPort;
        return inRange(local, rule.localLow, rule.localHigh) &&
               inRange(remote, rule.remoteLow, rule.remoteHigh);
    }
    if (rule.protocol != p.protocol)
        return false;
    return p.protocol != ipproto::Icmp || (p.icmpType < 32 && (rule.icmpTypes >> p.icmpType & 1));
}

bool groupMatches(const DriverState& state, int32_t index, const PacketEvent& p) {
    for (const RuleEntry& rule : state.group(index))
        if (ruleMatches(rule, p))
            return true;
    return false;
}

// The application the rule table knows the packet's process by: the system services entry for the
// system's own processes, otherwise the process's image path.
std::string applicationOf(const ProcessLookup& processes, uint32_t pid) {
    const std::string path = processes.pathOf(pid);
    if ((pid != 0 && pid <= 8) || equalsIgnoreCase(path, "System"))
        return kSystemServicesApp;
    return path;
}

// Deny rules are looked at first: a packet both allowed and denied is denied.
RuleResult evaluateRules(const DriverState& state, const std::string& app, uint8_t zoneType,
                         const PacketEvent& p) {
    const AppEntry* entry = app.empty() ? nullptr : state.findApp(app);
    if (!entry)
        return RuleResult::None;
    const size_t base = size_t(zoneType) * kGroupsPerZone + protocolClass(p.protocol) * 2;
    if (groupMatches(state, entry->slots[base + 1], p))
        return RuleResult::Deny;
    if (groupMatches(state, entry->slots[base], p))
        return RuleResult::Allow;
    return RuleResult::None;
}

bool hasRestrictedParent(const DriverState& state, const ProcessLookup& processes, uint32_t pid) {
    if (state.parents().empty())
        return false;
    const std::optional<uint32_t> parent = processes.parentOf(pid);
    if (!parent || *parent <= 8)
        return false;
    const std::string parentPath = processes.pathOf(*parent);
    if (parentPath.empty())
        return false;
    return !state.isParentAllowed(parentPath) && !state.isOwnPath(parentPath);
}

constexpr uint8_t kOutboundClass = 0;
constexpr uint8_t kTcpHeaderWords = 0x50; // data offset of a 20-byte TCP header
constexpr size_t kTcpOffsetByte = 42;
constexpr size_t kTcpFlagsByte = 43;

} // namespace

uint32_t remoteAddress(const PacketEvent& p) {
    return p.inbound ? p.srcAddr : p.dstAddr;
}

std::optional<uint8_t> scanType(const PacketEvent& p) {
    if (p.protocol != ipproto::Tcp || !p.inbound)
        return std::nullopt;
    if (p.tcpFlags == tcpflag::Xmas)
        return nettype::XmasScan;
    if (p.tcpFlags == 0)
        return nettype::NullScan;
    if (p.tcpFlags == tcpflag::Fin)
        return nettype::FinScan;
    return std::nullopt;
}

PacketVerdict decidePacket(const DriverState& state, const ProcessLookup& processes, const PacketEvent& p) {
    const uint32_t mode = state.mode();
    if (mode == 0)
        return {true, std::nullopt};
    // Training (mode 3) reports what filtering would report but lets every packet through; the two
    // switches the user sets by hand (block mail, block all except trusted) block in every mode but 0.
    const bool training = mode == 3;
    if (const auto scan = scanType(p))
        return {training, scan};
    if (p.inbound && state.isOwnSite(p.srcAddr))
        return {training, std::nullopt};
    if (mode == 1)
        return {false, nettype::Blocked};
    if (state.blockMail() && !p.inbound && p.protocol == ipproto::Tcp && p.dstPort == kSmtpPort)
        return {false, nettype::MailBlocked};
    const uint8_t zoneType = state.zoneOf(remoteAddress(p));
    if (state.blockAllExcept() && zoneType != zone::Trusted)
        return {false, nettype::Blocked};
    const bool restricted = zoneType == zone::Restricted;
    switch (evaluateRules(state, applicationOf(processes, p.pid), zoneType, p)) {
    case RuleResult::Deny:
        return {training, restricted ? nettype::Restricted : nettype::Blocked};
    case RuleResult::None:
        return {training, restricted ? nettype::Restricted : nettype::Unknown};
    case RuleResult::Allow:
        break;
    }
    if (hasRestrictedParent(state, processes, p.pid))
        return {training, nettype::RestrictedParent};
    return {true, std::nullopt};
}

Question pendingQuestion(const ProcessLookup& processes, const PacketEvent& p, const PacketVerdict& verdict) {
    // Only filtering blocks a packet for a question: training passes it.
    if (verdict.pass || !verdict.report)
        return Question::None;
    const Question question = *verdict.report == nettype::Unknown            ? Question::Program
                              : *verdict.report == nettype::RestrictedParent ? Question::Parent
                                                                             : Question::None;
    const bool initiates =
        (p.protocol == ipproto::Tcp && (p.tcpFlags & tcpflag::Syn)) || p.protocol == ipproto::Udp;
    if (question == Question::None || !initiates)
        return Question::None;
    // The system's own processes are judged as the system services entry, which no answer about
    // their own path would change.
    const std::string app = applicationOf(processes, p.pid);
    return app.empty() || app == kSystemServicesApp ? Question::None : question;
}

uint64_t fileTimeNow() {
    constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochAsFileTime +
           uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

NotificationRecord packetRecord(const PacketEvent& p, uint8_t type) {
    NotificationRecord r;
    r.setTime(fileTimeNow());
    r.setClass(p.inbound ? kInboundClass : kOutboundClass);
    r.setType(type);
    r.setIpHeader(p.protocol, p.srcAddr, p.dstAddr);
    if (p.protocol == ipproto::Tcp || p.protocol == ipproto::Udp)
        r.setPorts(p.srcPort, p.dstPort);
    if (p.protocol == ipproto::Icmp)
        r.setIcmpType(p.icmpType);
    r.setPacketPid(p.pid);
    return r;
}

NotificationBytes packetNotification(const PacketEvent& p, uint8_t type) {
    NotificationBytes bytes = packetRecord(p, type).bytes();
    if (p.protocol == ipproto::Tcp) {
        bytes[kTcpOffsetByte] = kTcpHeaderWords;
        bytes[kTcpFlagsByte] = p.tcpFlags;
    }
    return bytes;
}

Verdict decideOperation(const DriverState& state, const std::string& actingPath, uint8_t type) {
    // Without a shared block the driver has no permissions of its own to go by and asks for every
    // operation; the block only lets it settle the cases it already holds an answer for.
    const PermissionBlock* block = state.permissions();
    if (state.mode() == 0 || state.isOwnPath(actingPath) || (block && block->piMode() == 0))
        return Verdict::Allow;
    if (!block)
        return Verdict::Ask;
    const auto entry = block->findMonitor(toLowerAscii(actingPath));
    if (!entry || type >= kCategoryCount)
        return Verdict::Ask;
    if (entry->values[kCategoryAllOperations] == kPermAllowed || entry->values[type] == kPermAllowed)
        return Verdict::Allow;
    return entry->values[type] == kPermDenied ? Verdict::Deny : Verdict::Ask;
}

Verdict decideStart(const DriverState& state, const std::string& path) {
    const PermissionBlock* block = state.permissions();
    if (state.mode() == 0 || !block || block->detectUnknown() == 0 || state.isOwnPath(path))
        return Verdict::Allow;
    // The execution list names files with an extension; a bare name stands for its ".exe".
    for (const std::string& form : execEntryForms(toLowerAscii(path))) {
        if (const auto flag = block->findExec(form))
            return (*flag & kExecVerdictBit) ? Verdict::Allow : Verdict::Deny;
    }
    return Verdict::Ask;
}

} // namespace hv::filterdriver
