/*
 * Drives the check that notices an unfamiliar local network and follows it through both prompts:
 * the question whether to switch to a profile that knows the network, and the window that files
 * new networks under a profile. Fakes stand in for the routing table, profiles, windows and clock,
 * so each step can be read back from what they recorded. A check only opens prompts; profiles and
 * lists change when a prompt is answered or the new-networks window times out.
 */
#include "network/NetworkChange.h"

#include "NetworkFixtures.h"
#include "logging/Packet.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace test;
using namespace std::chrono_literals;

class NetworkChangeTest : public ::testing::Test {
protected:
    RoutesHost host;
    FakeProfiles profiles;
    RecordingWindows windows;
    ManualClock clock;
    // Must stay the last member: it is constructed from the four above, and members are built in
    // declaration order and destroyed in reverse.
    CNetworkChange change{profiles, host, windows, clock.source()};

    // An outbound packet from `local` to a public address.
    NetworkCheckOutcome from(uint32_t local) { return change.Check(false, local, ip(8, 8, 8, 8)); }
};

// The cases trace the order of the decision. A local address starting with 255 ends it at once,
// then an address already listed in the profile, then routes with nothing unknown. After that an
// unknown network leads to the switch question if another profile lists it, and otherwise to the
// new-networks window.
TEST_F(NetworkChangeTest, OutcomesOfOneCheck) {
    struct Case {
        const char* name;
        int current;
        std::optional<std::vector<SiteEntry>> networks; // nothing: the routing table cannot be read
        bool inbound;
        uint32_t source;
        uint32_t destination;
        NetworkCheckOutcome outcome;
    } cases[] = {
        {"255 local address, whatever the routes", kProfileHome, std::vector{kOfficeNet}, true,
         ip(10, 1, 0, 9), ip(255, 255, 255, 255), NetworkCheckOutcome::Broadcast},
        {"255.1.2.3 outbound source", kProfileHome, std::vector{kCafeNet}, false, ip(255, 1, 2, 3),
         ip(10, 1, 0, 9), NetworkCheckOutcome::Broadcast},
        {"local address in the Local intranet list", kProfileHome, std::vector{kOfficeNet}, false,
         ip(192, 168, 1, 5), ip(10, 1, 0, 9), NetworkCheckOutcome::KnownNetwork},
        {"inbound: the destination is local", kProfileHome, std::vector{kOfficeNet}, true, ip(192, 168, 1, 5),
         ip(10, 1, 0, 9), NetworkCheckOutcome::SwitchQuestionShown},
        {"outbound: the source is local", kProfileHome, std::vector{kOfficeNet}, false, ip(10, 1, 0, 9),
         ip(192, 168, 1, 5), NetworkCheckOutcome::SwitchQuestionShown},
        {"routes the profile knows", kProfileHome, std::vector{kHomeNet}, false, ip(10, 9, 9, 9),
         ip(8, 8, 8, 8), NetworkCheckOutcome::NoUnknownNetworks},
        {"only routes that name no network", kProfileHome,
         std::vector{SiteEntry{ip(10, 2, 0, 1), kHostMask}, SiteEntry{ip(127, 0, 0, 0), ip(255, 0, 0, 0)},
                     SiteEntry{ip(224, 0, 0, 0), ip(240, 0, 0, 0)}, SiteEntry{0, 0}},
         false, ip(10, 2, 0, 1), ip(8, 8, 8, 8), NetworkCheckOutcome::NoUnknownNetworks},
        {"unreadable routing table", kProfileRoad, std::nullopt, false, ip(10, 1, 0, 9), ip(8, 8, 8, 8),
         NetworkCheckOutcome::NoUnknownNetworks},
        {"no profile matches", kProfileHome, std::vector{kCafeNet}, false, ip(172, 16, 3, 4), ip(8, 8, 8, 8),
         NetworkCheckOutcome::NewNetworksShown},
        {"home network while Office is current", kProfileOffice, std::vector{kHomeNet}, false,
         ip(192, 168, 1, 7), ip(8, 8, 8, 8), NetworkCheckOutcome::SwitchQuestionShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects per case, because a prompt left open by one case would hold back the
        // prompt expected in the next.
        RoutesHost caseHost;
        FakeProfiles caseProfiles;
        RecordingWindows caseWindows;
        caseProfiles.zones.SetCurrentProfile(c.current);
        // The unreadable case uses the Road profile, which starts without lists. Any real route
        // would be unknown there, so the quiet outcome can come only from the absent table.
        if (c.networks)
            caseHost.setNetworks(*c.networks);
        else
            caseHost.table.reset();
        CNetworkChange caseChange(caseProfiles, caseHost, caseWindows, clock.source());
        EXPECT_EQ(caseChange.Check(c.inbound, c.source, c.destination), c.outcome);
        // At most one of the two flags is true, so each case also checks that the other prompt
        // stayed shut.
        const bool question = c.outcome == NetworkCheckOutcome::SwitchQuestionShown;
        const bool newNetworks = c.outcome == NetworkCheckOutcome::NewNetworksShown;
        EXPECT_EQ(caseWindows.questions.size(), question ? 1u : 0u);
        EXPECT_EQ(caseWindows.newNetworks.size(), newNetworks ? 1u : 0u);
        EXPECT_EQ(caseChange.SwitchQuestionOpen(), question);
        EXPECT_EQ(caseChange.NewNetworksOpen(), newNetworks);
        EXPECT_TRUE(caseProfiles.setProfileCalls.empty()) << "a check alone never changes the profile";
    }
}

TEST_F(NetworkChangeTest, SwitchQuestionNamesTheMatchingProfile) {
    host.setNetworks({kOfficeNet});
    ASSERT_EQ(from(ip(10, 1, 2, 3)), NetworkCheckOutcome::SwitchQuestionShown);
    ASSERT_EQ(windows.questions.size(), 1u);
    EXPECT_EQ(windows.questions[0],
              "Halvane has detected local network changes. Would you like to auto switch to Office profile?");
    EXPECT_EQ(windows.questionProfile, kProfileOffice);
    // The wording shown to the user calls the Road profile "Remote", so the constant's name is no
    // guide to the text.
    EXPECT_EQ(SwitchQuestionText(kProfileRoad),
              "Halvane has detected local network changes. Would you like to auto switch to Remote profile?");
}

TEST_F(NetworkChangeTest, YesSwitchesProfileAndRefreshes) {
    host.setNetworks({kOfficeNet});
    from(ip(10, 1, 2, 3));
    // Yes completes the matter in one step: the profile is set once, the windows are refreshed
    // once, the question closes, and no new-networks window follows, since the Office profile
    // already lists this network.
    change.AnswerSwitch(true);
    EXPECT_EQ(profiles.setProfileCalls, std::vector<int>{kProfileOffice});
    EXPECT_EQ(profiles.zones.CurrentProfile(), kProfileOffice);
    EXPECT_EQ(windows.refreshes, 1);
    EXPECT_EQ(windows.questionCloses, 1);
    EXPECT_FALSE(change.SwitchQuestionOpen());
    EXPECT_TRUE(windows.newNetworks.empty());
    // Now on a profile that knows the network, the same traffic asks nothing.
    EXPECT_EQ(from(ip(10, 1, 2, 3)), NetworkCheckOutcome::KnownNetwork);
}

TEST_F(NetworkChangeTest, NoOpensNewNetworksWithTheCurrentProfileSelected) {
    host.setNetworks({kOfficeNet});
    from(ip(10, 1, 2, 3));
    // No doesn't drop the matter. The same unknown network is carried over to the new-networks
    // window, and the profile stays as it was.
    change.AnswerSwitch(false);
    EXPECT_FALSE(change.SwitchQuestionOpen());
    EXPECT_TRUE(profiles.setProfileCalls.empty());
    ASSERT_EQ(windows.newNetworks.size(), 1u);
    const NewNetworksView& view = windows.newNetworks[0];
    EXPECT_EQ(view.profile, kProfileHome);
    EXPECT_EQ(view.unknown, std::vector<SiteEntry>{kOfficeNet});
    // The view also shows what the profile already holds: its own network with its zone, then the
    // catch-all entry.
    ASSERT_EQ(view.current.size(), 2u);
    EXPECT_EQ(view.current[0].network, kHomeNet);
    EXPECT_EQ(view.current[0].zone, kZoneIntranet);
    EXPECT_EQ(view.current[1].network, kAnyHost);
    EXPECT_EQ(change.SelectedProfile(), kProfileHome);
    // A second answer to a question that is gone does nothing.
    change.AnswerSwitch(true);
    EXPECT_TRUE(profiles.setProfileCalls.empty());
}

// Traffic keeps arriving while a prompt waits, so repeated checks must neither stack windows nor
// repeat the question.
TEST_F(NetworkChangeTest, AnOpenPromptHoldsBackFurtherPrompts) {
    host.setNetworks({kOfficeNet});
    from(ip(10, 1, 2, 3));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(from(ip(10, 1, 2, 3)), NetworkCheckOutcome::PromptOpen);
    EXPECT_EQ(windows.questions.size(), 1u);

    change.AnswerSwitch(false);
    // A different network does not get past an open new-networks window either; the same window
    // stays the only one.
    host.setNetworks({kCafeNet});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(from(ip(172, 16, 0, 1)), NetworkCheckOutcome::PromptOpen);
    EXPECT_EQ(windows.newNetworks.size(), 1u);
    EXPECT_EQ(windows.questions.size(), 1u);
}

// An open switch question blocks further questions, but not the new-networks window for a network
// that no profile lists. Both prompts can therefore be open together, and code that handles one
// must not assume the other is closed.
TEST_F(NetworkChangeTest, AnOpenQuestionLetsANetworkNoProfileKnowsThrough) {
    host.setNetworks({kOfficeNet});
    ASSERT_EQ(from(ip(10, 1, 2, 3)), NetworkCheckOutcome::SwitchQuestionShown);
    // The machine moves on while the question waits: nothing offered answers for this network.
    host.setNetworks({kCafeNet});
    EXPECT_EQ(from(ip(172, 16, 0, 1)), NetworkCheckOutcome::NewNetworksShown);
    ASSERT_EQ(windows.newNetworks.size(), 1u);
    EXPECT_EQ(windows.newNetworks[0].unknown, std::vector<SiteEntry>{kCafeNet});
    EXPECT_TRUE(change.SwitchQuestionOpen());
    EXPECT_TRUE(change.NewNetworksOpen());
    // With both prompts open there is nothing left to show, so the same traffic is held back.
    EXPECT_EQ(from(ip(172, 16, 0, 1)), NetworkCheckOutcome::PromptOpen);

    // Back on the network the question is about, a second question is not asked.
    host.setNetworks({kOfficeNet});
    EXPECT_EQ(from(ip(10, 1, 2, 3)), NetworkCheckOutcome::PromptOpen);
    EXPECT_EQ(windows.questions.size(), 1u);
    EXPECT_EQ(windows.newNetworks.size(), 1u);
}

TEST_F(NetworkChangeTest, LeftAloneForThirtySecondsTheNetworksBecomeInternet) {
    host.setNetworks({kCafeNet});
    ASSERT_EQ(from(ip(172, 16, 0, 1)), NetworkCheckOutcome::NewNetworksShown);
    // One millisecond short of the limit nothing may happen. The next step reaches it exactly, and
    // that must already count as expired.
    clock.now += kNewNetworksTimeout - 1ms;
    EXPECT_FALSE(change.Tick());
    EXPECT_TRUE(change.NewNetworksOpen());
    clock.now += 1ms;
    EXPECT_TRUE(change.Tick());
    EXPECT_FALSE(change.NewNetworksOpen());
    // Without an answer the network goes to the untrusted list, never to the trusted one.
    EXPECT_TRUE(profiles.zones.Sites(kProfileHome, kZoneInternet).ContainsAddress(kCafeNet));
    EXPECT_FALSE(profiles.zones.Sites(kProfileHome, kZoneIntranet).ContainsAddress(kCafeNet));
    // The profile is set even though it was current already, and this is recorded as a call like
    // any other.
    EXPECT_EQ(profiles.setProfileCalls, std::vector<int>{kProfileHome});
    EXPECT_EQ(windows.newNetworksCloses, 1);
    EXPECT_EQ(windows.refreshes, 1);
    EXPECT_FALSE(change.Tick()) << "the time-out fires once";
    // The network is known now, so the same traffic asks nothing.
    EXPECT_EQ(from(ip(172, 16, 0, 1)), NetworkCheckOutcome::KnownNetwork);
}

// Picking a profile shows that somebody is at the window, so the deadline is removed. Going back
// to the first profile does not bring it back, and even ten minutes later the window is still
// open.
TEST_F(NetworkChangeTest, ChoosingAProfileCancelsTheTimeoutForGood) {
    host.setNetworks({kCafeNet});
    from(ip(172, 16, 0, 1));
    ASSERT_TRUE(change.SelectProfile(kProfileOffice));
    EXPECT_FALSE(change.Deadline());
    // Selecting a profile sends the window a new view that lists the chosen profile's own
    // networks, here beginning with the Office one.
    ASSERT_EQ(windows.updates.size(), 1u);
    EXPECT_EQ(windows.updates[0].profile, kProfileOffice);
    EXPECT_EQ(windows.updates[0].current.front().network, kOfficeNet);
    ASSERT_TRUE(change.SelectProfile(kProfileHome));
    clock.now += 10min;
    EXPECT_FALSE(change.Tick());
    EXPECT_TRUE(change.NewNetworksOpen());
    // Values that name no profile are refused and leave the selection as it was.
    EXPECT_FALSE(change.SelectProfile(kNoProfile));
    EXPECT_FALSE(change.SelectProfile(-1));
    EXPECT_EQ(change.SelectedProfile(), kProfileHome);
}

TEST_F(NetworkChangeTest, AnswersAddTheUnknownNetworksToTheSelectedProfile) {
    struct Case {
        bool trusted;
        int selected;
        int zone;
    } cases[] = {
        {true, kProfileHome, kZoneIntranet},
        {false, kProfileHome, kZoneInternet},
        {true, kProfileRoad, kZoneIntranet},
        {false, kProfileOffice, kZoneInternet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << " profile " << c.selected);
        FakeProfiles caseProfiles;
        // Profiles and windows are new for each case, since an answer changes the lists. The host
        // and clock carry no state that an answer alters.
        RecordingWindows caseWindows;
        host.setNetworks({kCafeNet});
        CNetworkChange caseChange(caseProfiles, host, caseWindows, clock.source());
        ASSERT_EQ(caseChange.Check(false, ip(172, 16, 0, 1), ip(8, 8, 8, 8)),
                  NetworkCheckOutcome::NewNetworksShown);
        ASSERT_TRUE(caseChange.SelectProfile(c.selected));
        caseChange.AnswerNewNetworks(c.trusted);
        // The list the network must not be in. Checking both sides catches an answer that files it
        // twice.
        const int other = c.zone == kZoneIntranet ? kZoneInternet : kZoneIntranet;
        EXPECT_TRUE(caseProfiles.zones.Sites(c.selected, c.zone).ContainsAddress(kCafeNet));
        EXPECT_FALSE(caseProfiles.zones.Sites(c.selected, other).ContainsAddress(kCafeNet));
        EXPECT_EQ(caseProfiles.setProfileCalls, std::vector<int>{c.selected});
        // Answering also makes the selected profile current, even where Home was current when the
        // prompt opened.
        EXPECT_EQ(caseProfiles.zones.CurrentProfile(), c.selected);
        EXPECT_FALSE(caseChange.NewNetworksOpen());
        // The Road profile starts with no lists, so it gains the catch-all entry as well; the others
        // know it already and gain nothing more.
        if (c.selected == kProfileRoad) {
            // The catch-all goes to the same list as the answer: in the trusted Road case that is
            // the intranet list, next to the café network.
            EXPECT_TRUE(caseProfiles.zones.Sites(c.selected, c.zone).ContainsAddress(kAnyHost));
        } else {
            EXPECT_FALSE(caseProfiles.zones.Sites(c.selected, kZoneInternet).ContainsAddress(kAnyHost));
        }
    }
}

// An entry of address 0 and mask 0 marks an unused slot. Home shows two entries to begin with, and
// two are added here, yet the view has three: the empty one is left out and the real one comes
// last.
TEST_F(NetworkChangeTest, ListsSkipEmptySlots) {
    profiles.zones.Sites(kProfileHome, kZoneInternet).AddAddress({0, 0});
    profiles.zones.Sites(kProfileHome, kZoneInternet).AddAddress({ip(9, 9, 9, 9), kHostMask});
    // The view is asked for directly; no check has run and no prompt is open.
    const NewNetworksView view = change.ViewFor(kProfileHome);
    ASSERT_EQ(view.current.size(), 3u);
    EXPECT_EQ(view.current[2].network, (SiteEntry{ip(9, 9, 9, 9), kHostMask}));
    EXPECT_EQ(view.current[2].zone, kZoneInternet);
}

TEST_F(NetworkChangeTest, CheckOfAPacketRecordUsesItsDirection) {
    host.setNetworks({kOfficeNet});
    CHVPacket packet;
    // Packet records hold addresses in network byte order, while the other tests pass host order.
    // The record overload has to convert them before comparing with the lists.
    packet.m_srcAddr = networkByteOrder(ip(192, 168, 1, 5));
    packet.m_dstAddr = networkByteOrder(ip(10, 1, 0, 9));
    packet.m_inbound = 0;
    EXPECT_EQ(change.Check(packet), NetworkCheckOutcome::KnownNetwork);
    packet.m_inbound = 1;
    EXPECT_EQ(change.Check(packet), NetworkCheckOutcome::SwitchQuestionShown);
}

} // namespace
} // namespace hv
