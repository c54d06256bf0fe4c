// Host names of the Trusted and Restricted lists resolved into the addresses the driver receives, at
// once and on a thread of their own whose answer is applied on the user-interface thread.

#include "ZonesFakeHost.h"
#include "platform/EventLoop.h"
#include "rules/HostResolver.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace hv {
namespace {

using test::ip;

// The user-interface thread's queue as a test holds it: posts arrive from any thread and run only
// when the test runs them.
class PostQueue {
public:
    CHostResolver::Post poster() {
        return [this](CHostResolver::Task task) {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            m_posted.notify_all();
        };
    }
    // Waits (with a generous bound) for a posted task and runs it; false when none came.
    bool runNext() {
        CHostResolver::Task task;
        {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_for(lock, std::chrono::seconds(30), [&] { return !m_tasks.empty(); }))
                return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        return true;
    }
    // Waits (with a generous bound) until a task is waiting, without running it.
    bool waitPosted() {
        std::unique_lock lock(m_mutex);
        return m_posted.wait_for(lock, std::chrono::seconds(30), [&] { return !m_tasks.empty(); });
    }
    bool empty() {
        std::lock_guard lock(m_mutex);
        return m_tasks.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<CHostResolver::Task> m_tasks;
};

class SiteResolution : public ::testing::Test {
protected:
    SiteResolution() {
        m_host.setName("a.example", {ip(1, 1, 1, 1), ip(1, 1, 1, 2)});
        m_host.setName("b.example", {ip(2, 2, 2, 2)});
        m_host.setName("entered.example", {ip(10, 0, 0, 5)});
    }

    SiteList& trusted(int profile = kProfileHome) { return m_zones.Sites(profile, kZoneTrusted); }

    test::ZonesFakeHost m_host;
    ZoneSettings m_zones;
};

TEST_F(SiteResolution, EffectiveListsAreTheAddressesThenEachNamesAddresses) {
    trusted().AddAddress({ip(10, 0, 0, 5), kHostMask});
    trusted().AddHostName("A.Example");
    trusted().AddHostName("nowhere.example");
    trusted().AddHostName("entered.example");
    m_zones.Sites(kProfileRoad, kZoneRestricted).AddHostName("b.example");
    m_zones.Sites(kProfileHome, kZoneInternet).AddAddress({ip(5, 0, 0, 0), ip(255, 0, 0, 0)});
    m_host.setName("A.Example", {ip(1, 1, 1, 1), ip(1, 1, 1, 2)});

    ResolveHostNames(m_zones, m_host);
    EXPECT_EQ(trusted().Effective(),
              (std::vector<SiteEntry>{
                  {ip(10, 0, 0, 5), kHostMask}, {ip(1, 1, 1, 1), kHostMask}, {ip(1, 1, 1, 2), kHostMask}}))
        << "an address already entered is not repeated; a name that does not resolve adds nothing";
    EXPECT_EQ(trusted().HostNames().size(), 3u) << "names stay whether they resolve or not";
    EXPECT_EQ(m_zones.Sites(kProfileRoad, kZoneRestricted).Effective(),
              (std::vector<SiteEntry>{{ip(2, 2, 2, 2), kHostMask}}));

    // A second resolution starts again from the entered addresses.
    m_host.setName("A.Example", {});
    ResolveHostNames(m_zones, m_host);
    EXPECT_EQ(trusted().Effective(), (std::vector<SiteEntry>{{ip(10, 0, 0, 5), kHostMask}}));
}

TEST_F(SiteResolution, ListsAreResolvedRestrictedThenTrustedProfileByProfile) {
    m_zones.Sites(kProfileRoad, kZoneTrusted).AddHostName("road-t");
    m_zones.Sites(kProfileHome, kZoneTrusted).AddHostName("home-t");
    m_zones.Sites(kProfileOffice, kZoneRestricted).AddHostName("office-r");
    m_zones.Sites(kProfileHome, kZoneRestricted).AddHostName("home-r");
    m_zones.Sites(kProfileRoad, kZoneRestricted).AddHostName("road-r");
    ResolveHostNames(m_zones, m_host);
    EXPECT_EQ(m_host.asked(), (std::vector<std::string>{"home-r", "home-t", "office-r", "road-r", "road-t"}));
}

TEST_F(SiteResolution, AtMost256AddressesOfANameAreTaken) {
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 300; ++i)
        many.push_back(ip(11, 0, 0, 0) + i);
    m_host.setName("many.example", many);
    trusted().AddHostName("many.example");
    ResolveHostNames(m_zones, m_host);
    ASSERT_EQ(trusted().Effective().size(), kMaxAddressesPerName);
    EXPECT_EQ(trusted().Effective().back().address, ip(11, 0, 0, 255));
}

TEST_F(SiteResolution, TheThreadResolvesAndTheUserInterfaceThreadApplies) {
    trusted().AddHostName("a.example");
    m_host.hold("a.example");
    PostQueue ui;
    CHostResolver resolver(m_host, ui.poster());
    int pushes = 0;
    resolver.Start(m_zones, [&] { ++pushes; });

    ASSERT_TRUE(m_host.waitAsked("a.example"));
    // The lists may change while the names resolve; the answer is applied to what they are then.
    trusted().AddAddress({ip(9, 9, 9, 9), kHostMask});
    trusted().AddHostName("b.example");
    m_host.release("a.example");

    ASSERT_TRUE(ui.runNext());
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(trusted().Effective(),
              (std::vector<SiteEntry>{
                  {ip(9, 9, 9, 9), kHostMask}, {ip(1, 1, 1, 1), kHostMask}, {ip(1, 1, 1, 2), kHostMask}}))
        << "a name added since the start waits for the next resolution";
    EXPECT_FALSE(m_host.askedBy().count(std::this_thread::get_id())) << "names are resolved off this thread";
}

TEST_F(SiteResolution, AnOvertakenAnswerIsDropped) {
    trusted().AddHostName("a.example");
    m_host.hold("a.example");
    PostQueue ui;
    CHostResolver resolver(m_host, ui.poster());
    std::vector<int> pushes;
    resolver.Start(m_zones, [&] { pushes.push_back(1); });
    ASSERT_TRUE(m_host.waitAsked("a.example"));

    trusted().RemoveHostName("a.example");
    trusted().AddHostName("b.example");
    resolver.Start(m_zones, [&] { pushes.push_back(2); });
    ASSERT_TRUE(ui.runNext()); // the second answer, while the first still waits
    m_host.release("a.example");
    ASSERT_TRUE(ui.runNext());

    EXPECT_EQ(pushes, (std::vector<int>{2}));
    EXPECT_EQ(trusted().Effective(), (std::vector<SiteEntry>{{ip(2, 2, 2, 2), kHostMask}}));
}

TEST_F(SiteResolution, AnAnswerLeftInTheQueueWhenTheResolverEndsIsDropped) {
    trusted().AddHostName("a.example");
    PostQueue ui;
    int pushes = 0;
    {
        CHostResolver resolver(m_host, ui.poster());
        resolver.Start(m_zones, [&] { ++pushes; });
        ASSERT_TRUE(ui.waitPosted());
    }
    ASSERT_TRUE(ui.runNext());
    EXPECT_EQ(pushes, 0);
    EXPECT_TRUE(trusted().Effective().empty());
}

TEST_F(SiteResolution, EndingTheResolverWhileANameResolvesChangesNothingAfterwards) {
    trusted().AddHostName("a.example");
    trusted().AddHostName("b.example");
    m_host.hold("a.example");
    PostQueue ui;
    int pushes = 0;
    auto resolver = std::make_unique<CHostResolver>(m_host, ui.poster());
    resolver->Start(m_zones, [&] { ++pushes; });
    ASSERT_TRUE(m_host.waitAsked("a.example"));
    // The name is answered while the resolver is ending, before or after it asked the thread to
    // stop: either way nothing may reach the lists.
    std::thread releaser([&] { m_host.release("a.example"); });
    resolver.reset();
    releaser.join();
    while (!ui.empty())
        ASSERT_TRUE(ui.runNext());
    EXPECT_EQ(pushes, 0);
    EXPECT_TRUE(trusted().Effective().empty());
}

TEST_F(SiteResolution, RunsWithTheEventLoop) {
    trusted().AddHostName("a.example");
    auto loop = makePollEventLoop();
    CHostResolver resolver(m_host, [&](CHostResolver::Task task) { loop->post(std::move(task)); });
    std::thread::id pushedOn;
    resolver.Start(m_zones, [&] {
        pushedOn = std::this_thread::get_id();
        loop->quit(0);
    });
    const int safety = loop->addTimer(std::chrono::seconds(30), [&] { loop->quit(1); });
    EXPECT_EQ(loop->run(), 0);
    loop->cancelTimer(safety);
    EXPECT_EQ(pushedOn, std::this_thread::get_id());
    EXPECT_EQ(trusted().Effective().size(), 2u);
}

} // namespace
} // namespace hv
