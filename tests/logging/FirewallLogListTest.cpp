/*
 * Exercises the list of firewall log lines shown newest first, and the notifier through which its
 * views follow it. Lines are numbered in their application text, so a test can tell from the text
 * at either end which lines survived trimming. Adding a line trims the list when it has grown past
 * its threshold and then tells the subscribers, who therefore see the final size. Subscriptions
 * are objects of their own, which may end during a notification or outlive the list.
 */
#include "logging/FirewallLogList.h"

#include "logging/Packet.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hv {
namespace {

FirewallLogLine numbered(size_t n) {
    FirewallLogLine line;
    line.application = "app" + std::to_string(n);
    return line;
}

// Adds count lines numbered upwards from from: (1, 3) adds app1, app2 and app3, leaving app3 in
// front.
void addLines(CFirewallLogList& list, size_t from, size_t count) {
    for (size_t n = from; n < from + count; ++n)
        list.Add(numbered(n));
}

TEST(FirewallLogListTest, NewestLineIsFirst) {
    CFirewallLogList list;
    addLines(list, 1, 3);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.At(0).application, "app3");
    EXPECT_EQ(list.At(2).application, "app1");
}

TEST(FirewallLogListTest, TrimsOnlyAboveAThousandLines) {
    struct Case {
        size_t before;
        size_t after;
    };
    // 1,000 lines are kept whole; the line added to 1,001 leaves 901: the oldest 101 are gone.
    for (const Case c : {Case{999, 1000}, Case{1000, 1001}, Case{1001, 901}}) {
        CFirewallLogList list;
        addLines(list, 1, c.before);
        list.Add(numbered(c.before + 1));
        ASSERT_EQ(list.Size(), c.after) << c.before;
        EXPECT_EQ(list.At(0).application, "app" + std::to_string(c.before + 1));
        EXPECT_EQ(list.At(c.after - 1).application, "app" + std::to_string(c.before + 2 - c.after));
    }
}

TEST(FirewallLogListTest, StaysBoundedUnderAFlood) {
    CFirewallLogList list;
    addLines(list, 1, 100'000);
    // The size may pass the threshold by one, since a list standing exactly at it takes one more
    // line untrimmed.
    EXPECT_LE(list.Size(), kFirewallLogTrimAbove + 1);
    EXPECT_EQ(list.Lines().front().application, "app100000");
}

TEST(FirewallLogListTest, ClearEmptiesTheList) {
    CFirewallLogList list;
    addLines(list, 1, 5);
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_TRUE(list.Lines().empty());
}

// What a view of the list hears: each line as it goes in, with the list already trimmed, whether
// it was logged, and the clearing.
TEST(FirewallLogListTest, TellsItsViewsOfEveryChange) {
    CFirewallLogList list;
    std::vector<std::pair<std::string, size_t>> heard;
    int flashes = 0, clears = 0;
    // Records the size during the call, not afterwards, to catch a notification sent before
    // trimming.
    Subscription added = list.Added.Subscribe([&](const FirewallLogLine& line, bool logged) {
        heard.emplace_back(line.application, list.Size());
        flashes += logged;
    });
    Subscription cleared = list.Cleared.Subscribe([&] { ++clears; });

    addLines(list, 1, 1001);
    // The lines from addLines leave out the second argument and count as logged. This one passes
    // false: it is heard like the others but adds no flash, hence 1,002 heard and 1,001 flashes.
    list.Add(numbered(1002), false);
    ASSERT_EQ(heard.size(), 1002u);
    EXPECT_EQ(heard.back(), (std::pair<std::string, size_t>{"app1002", 901}));
    EXPECT_EQ(flashes, 1001);
    list.Clear();
    EXPECT_EQ(clears, 1);

    // A view that has gone hears nothing more.
    added.reset();
    list.Add(numbered(1003));
    EXPECT_EQ(heard.size(), 1002u);
}

TEST(FirewallLogListTest, AddsThePacketsLineWithTheApplicationTextGiven) {
    CHVPacket packet;
    packet.m_appPath = "C:\\Apps\\a.exe";
    CFirewallLogList list;
    list.Add(packet);
    // The text given replaces the application text made from the packet. Added last, this line is
    // at index 0.
    list.Add(packet, "FIN scan");
    EXPECT_EQ(list.At(0).application, "FIN scan");
    EXPECT_EQ(list.At(1).application, firewallLogLine(packet).application);
}

// A subscription may end itself, or the list may go first; neither leaves anything dangling.
TEST(NotifierTest, SubscriptionsEndWhicheverSideGoesFirst) {
    // Declared outside the block so that it is still alive when the list is destroyed.
    Subscription outlives;
    {
        auto list = std::make_unique<CFirewallLogList>();
        int heard = 0;
        // Declared before it is assigned, because the callback captures it by reference to end its
        // own subscription while the notification is running. The second Clear must then leave
        // heard at 1.
        Subscription self;
        self = list->Cleared.Subscribe([&] {
            ++heard;
            self.reset();
        });
        outlives = list->Cleared.Subscribe([] {});
        list->Clear();
        list->Clear();
        EXPECT_EQ(heard, 1);
    }
    outlives.reset();
}

} // namespace
} // namespace hv
