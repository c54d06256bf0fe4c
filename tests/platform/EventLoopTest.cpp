#include "platform/EventLoop.h"

#include "support/TempDir.h"
#include "support/VirtualTime.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A descriptor its owner closed without unwatching it would make every wait return at once. The loop
// drops its watch and calls its owner once, then sleeps as before; a guard in the wait ends a loop
// that spins instead.
TEST(PollEventLoop, AWatchedDescriptorClosedUnderTheLoopIsDroppedNotSpunOn) {
    test::ScopedXdg xdg; // the loop's trace line goes to this test's own data folder
    int waits = 0;
    PollEventLoop* running = nullptr;
    PollLoopClock clock;
    clock.wait = [&](pollfd* fds, nfds_t count, int) {
        if (++waits == 100)
            running->quit(1);
        return ::poll(fds, count, 0);
    };
    PollEventLoop loop(clock);
    running = &loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    loop.watchReadable(fds[0], [&] { ++calls; });
    close(fds[0]);
    close(fds[1]);
    // Runs after every wait, and ends the run once the owner has been called.
    loop.addTimer(std::chrono::milliseconds(0), [&] {
        if (calls > 0)
            loop.quit(0);
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(waits, 5);
}

using std::chrono::milliseconds;

TEST(PollEventLoop, CountsItsWakeUpsAndATimerWithoutWorkNeverWakesIt) {
    test::VirtualTime time;
    PollEventLoop loop(time.clock());
    int plainRuns = 0;
    const int plain = loop.addTimer(milliseconds(300), [&] { ++plainRuns; });
    EXPECT_EQ(time.runFor(loop, std::chrono::minutes(1)), 200u);
    EXPECT_EQ(plainRuns, 199); // the run due at the very end is left for the next round
    loop.cancelTimer(plain);

    int idleRuns = 0;
    loop.addTimer(
        milliseconds(300), [&] { ++idleRuns; }, [] { return false; });
    EXPECT_EQ(time.runFor(loop, std::chrono::hours(1)), 1u);
    EXPECT_TRUE(time.sleptForEver());
    EXPECT_EQ(idleRuns, 0);
}

// Work that appears between two runs starts the timer at the run it would have had anyway, and the
// timer stops waking the loop once its work is done.
TEST(PollEventLoop, TimerWithWorkRunsInStepAndPausesWhenItIsDone) {
    test::VirtualTime time;
    PollEventLoop loop(time.clock());
    const auto start = time.now();
    int queued = 0;
    std::vector<milliseconds> runs;
    loop.addTimer(
        milliseconds(300),
        [&] {
            runs.push_back(std::chrono::duration_cast<milliseconds>(time.now() - start));
            --queued;
        },
        [&] { return queued > 0; });
    int producer = 0;
    producer = loop.addTimer(milliseconds(1000), [&] {
        queued = 2;
        loop.cancelTimer(producer);
    });
    const uint64_t wakeUps = time.runFor(loop, std::chrono::hours(1));
    EXPECT_EQ(runs, (std::vector<milliseconds>{milliseconds(1200), milliseconds(1500)}));
    EXPECT_TRUE(time.sleptForEver());
    EXPECT_EQ(wakeUps, 4u); // the producer, the two runs, and the end of the test
}

TEST(PollEventLoop, PostedWorkThatGivesATimerWorkIsSeenBeforeTheLoopSleeps) {
    test::VirtualTime time;
    PollEventLoop loop(time.clock());
    bool work = false;
    int runs = 0;
    loop.addTimer(
        milliseconds(300),
        [&] {
            ++runs;
            work = false;
        },
        [&] { return work; });
    loop.post([&] { work = true; });
    time.runFor(loop, std::chrono::hours(1));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(time.sleptForEver());
}

} // namespace
} // namespace hv
