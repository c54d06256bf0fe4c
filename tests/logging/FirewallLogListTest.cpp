#include "logging/FirewallLogList.h"

#include <gtest/gtest.h>
#include <string>

namespace hv {
namespace {

FirewallLogLine numbered(size_t n) {
    FirewallLogLine line;
    line.application = "app" + std::to_string(n);
    return line;
}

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

} // namespace
} // namespace hv
