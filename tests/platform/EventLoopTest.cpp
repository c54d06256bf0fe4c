#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace hv {
namespace {

TEST(PollEventLoop, RunsReadableCallbackAndStopsOnQuit) {
    auto loop = makePollEventLoop();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string seen;
    loop->watchReadable(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        seen += c;
        if (c == 'z')
            loop->quit(7);
    });
    ASSERT_EQ(write(fds[1], "abz", 3), 3);
    EXPECT_EQ(loop->run(), 7);
    EXPECT_EQ(seen, "abz");
    close(fds[0]);
    close(fds[1]);
}

TEST(PollEventLoop, PostedWorkFromAnotherThreadRunsOnTheLoop) {
    auto loop = makePollEventLoop();
    const auto loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::thread worker([&] {
        loop->post([&] {
            ranOn = std::this_thread::get_id();
            loop->quit(0);
        });
    });
    loop->run();
    worker.join();
    EXPECT_EQ(ranOn, loopThread);
}

TEST(PollEventLoop, TimerRepeatsUntilCancelled) {
    auto loop = makePollEventLoop();
    int ticks = 0;
    int id = 0;
    id = loop->addTimer(std::chrono::milliseconds(1), [&] {
        if (++ticks == 3) {
            loop->cancelTimer(id);
            loop->post([&] { loop->quit(0); });
        }
    });
    loop->run();
    EXPECT_EQ(ticks, 3);
}

TEST(PollEventLoop, CallbackMayUnwatchAnotherWatchOfTheSameRound) {
    auto loop = makePollEventLoop();
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    int idB = 0;
    bool bRan = false;
    loop->watchReadable(a[0], [&] {
        loop->unwatch(idB);
        loop->quit(0);
    });
    idB = loop->watchReadable(b[0], [&] { bRan = true; });
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    loop->run();
    EXPECT_FALSE(bRan);
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

} // namespace
} // namespace hv
