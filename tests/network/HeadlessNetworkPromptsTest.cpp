/*
 * Runs the network check with prompts that answer themselves from one preset answer, then looks at
 * the profile and lists that result. A check raises a prompt, the prompt answers back into the
 * same object, and a declined switch raises a second prompt that is answered likewise.
 */
#include "network/HeadlessNetworkPrompts.h"

#include "NetworkFixtures.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace test;

TEST(HeadlessNetworkPrompts, EachAnswerLeadsToItsProfileAndLists) {
    struct Case {
        const char* name;
        HeadlessAnswer answer;
        SiteEntry network;
        int current;  // the profile current afterwards
        int zone;     // where the network went in that profile; 0: nowhere new
        size_t shown; // prompts shown
    } cases[] = {
        {"allow switches to the matching profile", HeadlessAnswer::Allow, kOfficeNet, kProfileOffice, 0, 1},
        {"default declines the switch, then untrusted", HeadlessAnswer::Default, kOfficeNet, kProfileHome,
         kZoneInternet, 2},
        {"block declines the switch, then untrusted", HeadlessAnswer::Block, kOfficeNet, kProfileHome,
         kZoneInternet, 2},
        {"allow trusts networks no profile knows", HeadlessAnswer::Allow, kCafeNet, kProfileHome,
         kZoneIntranet, 1},
        {"default leaves them untrusted", HeadlessAnswer::Default, kCafeNet, kProfileHome, kZoneInternet, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutesHost host;
        FakeProfiles profiles;
        HeadlessNetworkPrompts prompts(c.answer);
        CNetworkChange change(profiles, host, prompts);
        // The two objects need each other: the change takes the prompts in its constructor, and
        // the prompts need the change to deliver an answer. Attach before the first check, which
        // may already raise a prompt.
        prompts.attach(change);
        host.setNetworks({c.network});
        change.Check(false, c.network.address + 1, ip(8, 8, 8, 8));
        // Nothing runs between the check and these lines, so the answers were given inside the
        // call.
        EXPECT_FALSE(change.SwitchQuestionOpen());
        EXPECT_FALSE(change.NewNetworksOpen());
        EXPECT_EQ(prompts.Shown().size(), c.shown);
        EXPECT_EQ(profiles.zones.CurrentProfile(), c.current);
        if (c.zone != 0) {
            EXPECT_TRUE(profiles.zones.Sites(c.current, c.zone).ContainsAddress(c.network));
        }
        // Answered, the network is known and the next packet asks nothing.
        EXPECT_EQ(change.Check(false, c.network.address + 1, ip(8, 8, 8, 8)),
                  NetworkCheckOutcome::KnownNetwork);
    }
}

} // namespace
} // namespace hv
