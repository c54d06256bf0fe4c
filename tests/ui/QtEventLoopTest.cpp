#include "ui/QtEventLoop.h"

#include "QtTestApp.h"

#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace hv {
namespace {

using test::qtApp;
using test::waitUntil;

TEST(QtEventLoop, WorkPostedFromAnotherThreadRunsOnTheLoopThread) {
    qtApp();
    QtEventLoop loop;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        loop.post([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtEventLoop, AWatchedDescriptorCallsBackUntilUnwatched) {
    qtApp();
    QtEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    int id = 0;
    id = loop.watchReadable(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++calls;
        // Unwatching from inside the watch's own callback is what a lost driver connection does.
        loop.unwatch(id);
    });
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    // The second byte stays unread: nothing watches the descriptor any more.
    bool drained = false;
    loop.post([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained; }));
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(QtEventLoop, ATimerRunsOnlyWhileItHasWork) {
    qtApp();
    QtEventLoop loop;
    int runs = 0;
    int checks = 0;
    bool work = false;
    const int id = loop.addTimer(
        std::chrono::milliseconds(1), [&] { ++runs; },
        [&] {
            ++checks;
            return work;
        });
    ASSERT_TRUE(waitUntil([&] { return checks >= 3; }));
    EXPECT_EQ(runs, 0);
    work = true;
    ASSERT_TRUE(waitUntil([&] { return runs >= 2; }));
    loop.cancelTimer(id);
}

TEST(QtEventLoop, QuitEndsTheRunWithItsCode) {
    qtApp();
    QtEventLoop loop;
    // Asked before the loop runs (a signal during start-up), the run ends at once.
    loop.quit(7);
    EXPECT_EQ(loop.run(), 7);

    QtEventLoop running;
    running.post([&] { running.quit(3); });
    EXPECT_EQ(running.run(), 3);
}

} // namespace
} // namespace hv
