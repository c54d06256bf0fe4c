/*
 * Pins down what the simulated driver answers for packets, guarded operations and process starts
 * by calling its decision functions directly in the test process. The fixtures serialise rule,
 * application, site and parent tables to bytes and push them into a DriverState, while a
 * MachineModel supplies the processes behind the pids. A test then changes a mode, a switch or a
 * table and compares the verdict. For operations and starts a second fixture adds a shared memory
 * block, which the test keeps writing to after the state has mapped it. The last tests check which
 * descriptors can be mapped at all.
 */
#include "filterdriver/Decisions.h"

#include "sim/MachineModel.h"
#include "sim/SimFixtures.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace hv::sim {
namespace {

using test::ip;

constexpr const char* kBrowser = "C:\\Apps\\browser.exe";
// Gets the same rules as the browser; what differs is its parent, the dropper, which is missing
// from the parent list. A changed verdict for it therefore comes from the parent check.
constexpr const char* kMailer = "C:\\Apps\\mailer.exe";

// A browser that may make outbound TCP connections to remote port 80 and 443 from any zone but
// Restricted, and is denied remote port 25; a parent explorer; a site table with a trusted host, a
// restricted host and the local network.
class DecisionFixture : public ::testing::Test {
protected:
    DecisionFixture() {
        Scenario s;
        // The numbers are pid and parent pid. Pid 999, used by later cases, is left out on purpose
        // so that it stands for an application the tables don't know.
        s.processes = {{100, 4, "C:\\Windows\\explorer.exe"},
                       {200, 100, kBrowser},
                       {300, 666, kMailer},
                       {666, 4, "C:\\Temp\\dropper.exe"},
                       {4, 0, "System"}};
        model.load(s);
        // The first number of a rule changes where a new group starts, and an application refers
        // to a group by the position of its first rule. Two rules with 0 and one with 1 put the
        // groups at positions 0 and 2.
        std::vector<uint8_t> rules = test::ruleBytes(
            {{0, 0x2, 1024, 65535, 80, 80}, {0, 0x2, 1024, 65535, 443, 443}, {1, 0x2, 0, 65535, 25, 25}});
        // The last argument is a bit mask of ICMP types: bit 8 admits echo requests, while type 13
        // tests bit 13 and finds it clear. Appended after three TCP rules, this one sits at
        // position 3.
        const auto icmp = test::otherRuleBytes(2, 0x1, ipproto::Icmp, 1u << 8);
        rules.insert(rules.end(), icmp.begin(), icmp.end());
        state.setRuleTable(rules);
        // Zones 0-2 share the groups: TCP allow (slot z*6) at 0, TCP deny (z*6+1) at 2, other allow at 3.
        std::vector<std::pair<int, int32_t>> slots;
        // Gives slots 0, 1, 4, then 6, 7, 10, then 12, 13, 16. The Restricted zone gets no slots,
        // which the restricted cases below depend on.
        for (int z = 0; z < 3; ++z)
            slots.insert(slots.end(), {{z * 6, 0}, {z * 6 + 1, 2}, {z * 6 + 4, 3}});
        std::vector<uint8_t> apps = test::appBytes(" System services", slots);
        for (const char* path : {kBrowser, kMailer}) {
            const auto entry = test::appBytes(path, slots);
            apps.insert(apps.end(), entry.begin(), entry.end());
        }
        // The entries for System services, browser and mailer lie back to back in one buffer,
        // because a push replaces the whole table.
        state.setAppTable(apps);
        state.setSiteTable(test::siteBytes({{ip(6, 6, 6, 6), 0xFFFFFFFF, zone::Restricted},
                                            {ip(1, 1, 1, 1), 0xFFFFFFFF, zone::Trusted},
                                            {ip(10, 0, 0, 0), 0xFF000000, zone::Intranet}}));
        // The spelling differs from the process paths in case and in the \systemroot prefix, so a
        // plain string comparison would make the browser's parent count as restricted.
        state.setParents(test::pathBytes({"C:\\Windows\\Explorer.EXE", "\\systemroot\\system32\\smss.exe"}));
    }

    // Direction and protocol stay at the defaults of PacketEvent, which the cases rely on being
    // outbound TCP. Source port 1500 lies within the 1024 to 65535 range of the allow rules; a
    // port below it would match neither of them.
    static PacketEvent out(uint32_t pid, uint32_t to, uint16_t port, uint8_t flags = tcpflag::Syn) {
        PacketEvent p;
        p.pid = pid;
        p.srcAddr = ip(10, 0, 0, 5);
        p.srcPort = 1500;
        p.dstAddr = to;
        p.dstPort = port;
        p.tcpFlags = flags;
        return p;
    }

    // The mode stays set in the state afterwards, so a test that calls the decision functions
    // directly inherits the last one used.
    PacketVerdict decide(uint32_t mode, const PacketEvent& p) {
        state.setMode(mode);
        return decidePacket(state, model, p);
    }

    MachineModel model;
    DriverState state;
};

struct PacketCase {
    // Printed when a case fails, since the loop's line number is the same for the whole table.
    const char* what;
    uint32_t mode;
    PacketEvent packet;
    bool pass;
    // Independent of pass: training mode lets a packet through and still reports it. Empty means
    // the packet is decided without a report.
    std::optional<uint8_t> report;
};

TEST_F(DecisionFixture, PacketsPerMode) {
    const uint32_t web = ip(93, 184, 216, 34);
    // Pid 0 has no process in the scenario, so the scan has to be recognised without finding an
    // application first.
    PacketEvent inboundScan = out(0, ip(10, 0, 0, 5), 22, tcpflag::Xmas);
    inboundScan.inbound = true;
    inboundScan.srcAddr = ip(7, 7, 7, 7);
    PacketEvent ping;
    ping.pid = 4;
    ping.protocol = ipproto::Icmp;
    ping.inbound = true;
    ping.icmpType = 8;
    PacketEvent unknownPing = ping;
    unknownPing.icmpType = 13;
    // Port 8080 shows how the modes differ: the remote ranges 80, 443 and 25 all miss it, so mode
    // 2 blocks it as Unknown and mode 3 passes it with the same report. The mailer's packet to
    // port 80 matches an allow rule, yet the restricted parent outweighs that.
    const PacketCase cases[] = {
        {"mode 0 passes an unknown application", 0, out(999, web, 80), true, std::nullopt},
        {"mode 0 passes a denied port", 0, out(200, web, 25), true, std::nullopt},
        {"mode 1 blocks an allowed packet", 1, out(200, web, 80), false, nettype::Blocked},
        {"mode 2 passes an allowed packet silently", 2, out(200, web, 443), true, std::nullopt},
        {"mode 2 blocks a denied packet", 2, out(200, web, 25), false, nettype::Blocked},
        {"mode 2 blocks and reports what no rule covers", 2, out(200, web, 8080), false, nettype::Unknown},
        {"mode 2 reports an application without rules", 2, out(999, web, 80), false, nettype::Unknown},
        {"mode 3 reports what no rule covers but lets it pass", 3, out(200, web, 8080), true,
         nettype::Unknown},
        {"mode 3 reports a denied packet and lets it pass", 3, out(200, web, 25), true, nettype::Blocked},
        {"the restricted zone has no rules here", 2, out(200, ip(6, 6, 6, 6), 80), false,
         nettype::Restricted},
        {"restricted in training passes", 3, out(200, ip(6, 6, 6, 6), 80), true, nettype::Restricted},
        {"an allowed packet of a process with a restricted parent", 2, out(300, web, 80), false,
         nettype::RestrictedParent},
        {"restricted parent in training passes", 3, out(300, web, 80), true, nettype::RestrictedParent},
        {"an xmas scan is reported and blocked", 2, inboundScan, false, nettype::XmasScan},
        {"a scan in training passes", 3, inboundScan, true, nettype::XmasScan},
        {"the system's ICMP rule allows echo requests", 2, ping, true, std::nullopt},
        {"an ICMP type outside the mask is unknown", 2, unknownPing, false, nettype::Unknown},
    };
    for (const PacketCase& c : cases) {
        const PacketVerdict v = decide(c.mode, c.packet);
        EXPECT_EQ(v.pass, c.pass) << c.what;
        EXPECT_EQ(v.report, c.report) << c.what;
    }
}

// An empty flag byte and a lone FIN count as scans, but FIN with ACK is how an ordinary connection
// closes and must not be reported.
TEST_F(DecisionFixture, ScanKindsFollowTheFlags) {
    const std::pair<uint8_t, std::optional<uint8_t>> cases[] = {{tcpflag::Xmas, nettype::XmasScan},
                                                                {0, nettype::NullScan},
                                                                {tcpflag::Fin, nettype::FinScan},
                                                                {tcpflag::Syn, std::nullopt},
                                                                {tcpflag::Fin | tcpflag::Ack, std::nullopt}};
    for (const auto& [flags, kind] : cases) {
        PacketEvent p = out(200, ip(10, 0, 0, 5), 80, flags);
        p.inbound = true;
        EXPECT_EQ(scanType(p), kind) << int(flags);
        p.inbound = false;
        EXPECT_EQ(scanType(p), std::nullopt) << "an outbound packet is no scan";
    }
}

TEST_F(DecisionFixture, SwitchesBlockInEveryModeButZero) {
    state.setBlockMail(true);
    // A rule already denies port 25 and would report Blocked, so MailBlocked proves that the
    // switch is consulted before the rules.
    for (uint32_t mode : {2u, 3u})
        EXPECT_EQ(decide(mode, out(200, ip(93, 1, 1, 1), 25)).report, nettype::MailBlocked) << mode;
    EXPECT_TRUE(decide(0, out(200, ip(93, 1, 1, 1), 25)).pass);
    // Cleared so that the verdicts below come from the second switch alone.
    state.setBlockMail(false);
    state.setBlockAllExcept(true);
    // Mode 3 would normally let this packet pass; the switch blocks even in training.
    const PacketVerdict other = decide(3, out(200, ip(93, 1, 1, 1), 80));
    EXPECT_FALSE(other.pass);
    EXPECT_EQ(other.report, nettype::Blocked);
    EXPECT_TRUE(decide(2, out(200, ip(1, 1, 1, 1), 80)).pass) << "trusted sites stay open";
}

TEST_F(DecisionFixture, ParentListMatchesWithoutCaseAndWithSystemRoot) {
    model.startProcess(400, 100, kBrowser, true, 0);
    EXPECT_TRUE(decide(2, out(400, ip(93, 1, 1, 1), 80)).pass);
    // Names parent 401 before that process exists. The packet is decided after both are in the
    // model, when the parent's path can be looked up.
    model.startProcess(500, 401, kBrowser, true, 0);
    model.startProcess(401, 4, "C:\\WINDOWS\\System32\\smss.exe", true, 0);
    EXPECT_TRUE(decide(2, out(500, ip(93, 1, 1, 1), 80)).pass);
}

TEST_F(DecisionFixture, ZonesFollowTheFirstMatchingEntryAndSkipDriverEntries) {
    state.setSiteTable(test::siteBytes({{ip(10, 1, 0, 0), 0xFFFF0000, zone::Restricted},
                                        {ip(10, 0, 0, 0), 0xFF000000, zone::Intranet},
                                        {ip(20, 0, 0, 1), 0xFFFFFFFF, zone::Scanner}}));
    EXPECT_EQ(state.zoneOf(ip(10, 1, 2, 3)), zone::Restricted);
    EXPECT_EQ(state.zoneOf(ip(10, 2, 2, 3)), zone::Intranet);
    // The Scanner entry matches the address but gives it no zone, so the lookup ends at the
    // default, Internet. It can still be found through isOwnSite.
    EXPECT_EQ(state.zoneOf(ip(20, 0, 0, 1)), zone::Internet);
    EXPECT_TRUE(state.isOwnSite(ip(20, 0, 0, 1)));
}

TEST_F(DecisionFixture, OwnSiteEntriesSurviveReplacementWithoutDuplicates) {
    state.addOwnSite({ip(7, 7, 7, 7), 0xFFFFFFFF, zone::Scanner});
    const auto trusted = test::siteBytes({{ip(1, 1, 1, 1), 0xFFFFFFFF, zone::Trusted}});
    state.setSiteTable({});
    EXPECT_EQ(state.siteCount(), 1u) << "clearing the table keeps the driver's own entry";
    // The controller sends its zones followed by the driver entries it read back.
    auto sent = trusted;
    // Read after the table was cleared, so it holds just the driver's own entry, in the same byte
    // form a push uses.
    const auto own = state.heldSiteTable();
    sent.insert(sent.end(), own.begin(), own.end());
    state.setSiteTable(sent);
    // One trusted entry plus the driver's own: the copy sent back merges with the one already
    // held, otherwise the count would be 3 and grow with further pushes.
    EXPECT_EQ(state.siteCount(), 2u);
    EXPECT_EQ(state.heldSiteTable(), sent);
    EXPECT_EQ(state.receivedSiteTable(), sent);
}

TEST_F(DecisionFixture, TruncatedTablesIgnoreTheirPartialTail) {
    auto apps = test::appBytes(kBrowser, {{0, 0}});
    // The extra 100 bytes stand for the start of an entry that was cut off. The complete entry
    // before them must still be found, here also under different case.
    apps.resize(apps.size() + 100, 0xFF);
    state.setAppTable(apps);
    EXPECT_NE(state.findApp("c:\\apps\\BROWSER.exe"), nullptr);
    state.setRuleTable(test::ruleBytes({{0, 0x2, 0, 65535, 0, 65535}}));
    EXPECT_EQ(state.group(0).size(), 1u);
    // With a single rule, position 1 is just past the end. Positions come from signed numbers in a
    // pushed table, so those outside it have to give an empty group, not a read out of bounds.
    EXPECT_TRUE(state.group(1).empty());
    EXPECT_TRUE(state.group(-2).empty());
    EXPECT_TRUE(state.group(1000).empty());
}

class OperationFixture : public DecisionFixture {
protected:
    OperationFixture() {
        block.setModes(1, 1);
        // 0xFF marks an operation type with no decision yet, which leads to Ask. The index is the
        // operation type.
        auto values = test::allValues(0xFF);
        values[1] = 1; // open processes: allowed
        values[3] = 0; // terminate processes: denied
        block.addMonitor("c:\\apps\\browser.exe", values);
        block.addMonitor("c:\\apps\\trusted.exe", [] {
            auto v = test::allValues(0);
            // Value 18 overrides the rest: the other values are 0, which would deny, yet type 3 is
            // allowed for this application.
            v[18] = 1;
            return v;
        }());
        block.addExec("c:\\apps\\known.exe", 1);
        block.addExec("c:\\apps\\banned.exe", 0);
        block.addExec("c:\\apps\\oncethisrun.exe", 3);
        // Listed with its extension, but the start below asks for the path without it, so the
        // lookup has to try the name with .exe as well.
        block.addExec("c:\\apps\\noext.exe", 1);
        // Maps the same memory the writer holds, so later writes through block reach the state
        // without sharing again.
        state.sharePermissions(PermissionBlock::map(block.fd()));
        // The product's own program is in neither permission list; its Allow verdicts come from
        // this path list.
        state.setOwnPaths(test::pathBytes({"C:\\Program Files\\Halvane\\halvane.exe"}));
        state.setMode(2);
    }
    test::BlockWriter block;
};

TEST_F(OperationFixture, OperationsFollowThePermissionBlock) {
    // Without a mapped block operations are answered with Ask, so a failed mapping would otherwise
    // show up as confusing verdicts further down.
    ASSERT_NE(state.permissions(), nullptr);
    const struct {
        const char* path;
        uint8_t type;
        Verdict verdict;
    } cases[] = {
        {kBrowser, 1, Verdict::Allow},
        {"C:\\APPS\\BROWSER.EXE", 3, Verdict::Deny},
        {kBrowser, 6, Verdict::Ask},
        {kBrowser, 21, Verdict::Ask},
        {"C:\\Apps\\trusted.exe", 3, Verdict::Allow},
        {"C:\\Apps\\unknown.exe", 1, Verdict::Ask},
        {"C:\\Program Files\\Halvane\\HALVANE.exe", 6, Verdict::Allow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideOperation(state, c.path, c.type), c.verdict) << c.path << " type " << int(c.type);
}

TEST_F(OperationFixture, StartsFollowTheExecutionList) {
    const std::pair<const char*, Verdict> cases[] = {
        {"C:\\Apps\\Known.exe", Verdict::Allow},
        {"C:\\Apps\\banned.exe", Verdict::Deny},
        {"C:\\Apps\\oncethisrun.exe", Verdict::Allow},
        {"C:\\Apps\\noext", Verdict::Allow},
        {"C:\\Apps\\new.exe", Verdict::Ask},
        {"C:\\Program Files\\Halvane\\halvane.exe", Verdict::Allow},
    };
    for (const auto& [path, verdict] : cases)
        EXPECT_EQ(decideStart(state, path), verdict) << path;
}

TEST_F(OperationFixture, NothingIsAskedWhenSwitchedOff) {
    block.setModes(0, 0);
    EXPECT_EQ(decideOperation(state, "C:\\Apps\\unknown.exe", 1), Verdict::Allow) << "PI mode 0";
    EXPECT_EQ(decideStart(state, "C:\\Apps\\new.exe"), Verdict::Allow) << "DetectUnknown 0";
    // Switches both checks on again, so that the Allow verdicts that follow can be put down to
    // filter mode 0.
    block.setModes(2, 1);
    state.setMode(0);
    EXPECT_EQ(decideOperation(state, "C:\\Apps\\unknown.exe", 1), Verdict::Allow) << "filter mode 0";
    EXPECT_EQ(decideStart(state, "C:\\Apps\\new.exe"), Verdict::Allow) << "filter mode 0";
    state.setMode(2);
    // Losing the block affects the two decisions differently: operations fall back to Ask, while
    // starts are allowed because there is no list to be missing from.
    state.sharePermissions(nullptr);
    EXPECT_EQ(decideOperation(state, "C:\\Apps\\unknown.exe", 1), Verdict::Ask) << "no block: ask";
    EXPECT_EQ(decideStart(state, "C:\\Apps\\new.exe"), Verdict::Allow) << "no block: no execution list";
}

TEST_F(OperationFixture, ChangesToTheBlockAreSeenAtOnce) {
    EXPECT_EQ(decideStart(state, "C:\\Apps\\later.exe"), Verdict::Ask);
    // Nothing is pushed or mapped again between the two decisions, so a verdict cached from the
    // first would fail here.
    block.addExec("c:\\apps\\later.exe", 0);
    EXPECT_EQ(decideStart(state, "C:\\Apps\\later.exe"), Verdict::Deny);
}

// A block whose size its sender can still change would fault the host at its next read once shrunk
// (SIGBUS), so only a memory descriptor sealed against shrinking and growing is mapped.
TEST(PermissionBlock, OnlyADescriptorSealedToTheBlocksSizeIsMapped) {
    const struct {
        const char* what;
        size_t size;
        int seals;
        bool mapped;
    } cases[] = {
        {"sealed, the block's size", kPermissionBlockSize, test::kSizeSeals, true},
        {"sealed for good", kPermissionBlockSize, test::kSizeSeals | F_SEAL_SEAL, true},
        {"unsealed", kPermissionBlockSize, 0, false},
        {"sealed against shrinking only", kPermissionBlockSize, F_SEAL_SHRINK, false},
        {"sealed against growing only", kPermissionBlockSize, F_SEAL_GROW, false},
        {"sealed, another size", 4096, test::kSizeSeals, false},
    };
    for (const auto& c : cases) {
        test::BlockWriter block(c.size, c.seals);
        // A descriptor that could not be created would also be refused by map, and the negative
        // cases would pass for the wrong reason.
        ASSERT_GE(block.fd(), 0);
        EXPECT_EQ(PermissionBlock::map(block.fd()) != nullptr, c.mapped) << c.what;
    }
    // A plain file of the right size, which its owner can shrink at any time.
    FILE* plain = std::tmpfile();
    ASSERT_NE(plain, nullptr);
    // Gives the file exactly the block's size, so the refusal has to come from the missing seals
    // and not from the size check.
    ASSERT_EQ(ftruncate(fileno(plain), off_t(kPermissionBlockSize)), 0);
    EXPECT_EQ(PermissionBlock::map(fileno(plain)), nullptr);
    std::fclose(plain);
}

TEST(PermissionBlock, RefusesDescriptorsOfAnotherSizeAndClampsCounts) {
    test::BlockWriter small(4096);
    EXPECT_EQ(PermissionBlock::map(small.fd()), nullptr);
    EXPECT_EQ(PermissionBlock::map(-1), nullptr);
    test::BlockWriter block;
    // Both counts exceed the capacity of the lists. Used as they stand, they would make the entry
    // spans run beyond the mapped memory, so they are cut to kMaxPermissionEntries.
    writeU32(block.bytes(), kMonitorCountOffset, 0xFFFFFFFF);
    writeU32(block.bytes(), kExecCountOffset, 5000);
    const auto mapped = PermissionBlock::map(block.fd());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->monitorEntries().size(), kMaxPermissionEntries);
    EXPECT_EQ(mapped->execEntries().size(), kMaxPermissionEntries);
}

} // namespace
} // namespace hv::sim
