#include "driver/ProcessActivity.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace hv {
namespace {

TEST(ProcessActivity, AFreshDescriptionIsThisProgramsOwn) {
    uint64_t before = currentFileTime();
    ProcessActivity a(7);
    EXPECT_EQ(a.type(), 7u);
    EXPECT_EQ(a.pid(), uint32_t(getpid()));
    EXPECT_EQ(a.threadId(), uint32_t(gettid()));
    EXPECT_EQ(a.path(), ProcessActivity::ownPath());
    EXPECT_FALSE(a.path().empty());
    EXPECT_GE(a.time(), before);
    EXPECT_LE(a.time(), currentFileTime());
    EXPECT_EQ(a.actionOnBlock(), 0);
    EXPECT_EQ(a.parameterLength(), 0u);
    // FILETIME counts from 1601: any time this century is past 2000-01-01 (125911584000000000).
    EXPECT_GT(a.time(), 125911584000000000ull);
}

TEST(ProcessActivity, ParametersReadBackInOrder) {
    ProcessActivity a(16);
    EXPECT_TRUE(a.appendU32(0xDEADBEEF));
    EXPECT_TRUE(a.appendText("\\REGISTRY\\MACHINE"));
    EXPECT_TRUE(a.appendText(""));
    EXPECT_TRUE(a.appendU32(5));
    EXPECT_EQ(a.parameterU32(0), 0xDEADBEEFu);
    EXPECT_EQ(a.parameterText(4), "\\REGISTRY\\MACHINE");
    EXPECT_EQ(a.parameterText(22), "");
    EXPECT_EQ(a.parameterU32(23), 5u);
    EXPECT_EQ(a.parameterLength(), 27u);
    EXPECT_FALSE(a.parameterU32(24)); // would reach past what was written
    EXPECT_FALSE(a.parameterText(27));
}

// Fills the area up to `position` with text so that the next append starts there.
void fillTo(ProcessActivity& a, size_t position) {
    while (a.parameterLength() < position) {
        size_t left = position - a.parameterLength();
        ASSERT_TRUE(a.appendText(std::string(std::min<size_t>(left, 1000) - 1, 'p')));
    }
    ASSERT_EQ(a.parameterLength(), position);
}

TEST(ProcessActivity, AppendsStopAtTheEndOfTheArea) {
    struct Case {
        size_t position;
        bool text;
        size_t length; // text length (without its zero)
        bool taken;
    };
    const Case cases[] = {
        {3292, false, 0, true},  // four bytes fill the area exactly
        {3293, false, 0, false}, // one byte short
        {3294, true, 1, true},   // "x" and its zero fill the area
        {3294, true, 0, true},   // the last position that takes anything
        {3295, true, 0, false},  // beyond 3294: refused even though one byte is left
        {3290, true, 5, true},   {3290, true, 6, false}, {0, true, 3295, true}, {0, true, 3296, false},
    };
    for (const Case& c : cases) {
        ProcessActivity a(1);
        fillTo(a, c.position);
        bool taken = c.text ? a.appendText(std::string(c.length, 'x')) : a.appendU32(0x01020304);
        EXPECT_EQ(taken, c.taken) << "at " << c.position << (c.text ? " text " : " u32 ") << c.length;
        if (!taken) {
            EXPECT_EQ(a.parameterLength(), c.position) << "a refused append writes nothing";
        }
    }
}

TEST(ProcessActivity, CopiesAreIndependentValues) {
    ProcessActivity a(2);
    a.setPid(4000);
    a.setThreadId(0);
    a.setPath("C:\\Windows\\notepad.exe");
    a.setActionOnBlock(kEndProcessOnBlock);
    a.appendU32(10);
    ProcessActivity copy = a;
    a.setPath(std::string(300, 'z'));
    a.appendU32(11);
    EXPECT_EQ(copy.path(), "C:\\Windows\\notepad.exe");
    EXPECT_EQ(copy.pid(), 4000u);
    EXPECT_EQ(copy.actionOnBlock(), -1);
    EXPECT_EQ(copy.parameterLength(), 4u);
    EXPECT_EQ(a.path(), std::string(259, 'z'));
}

} // namespace
} // namespace hv
