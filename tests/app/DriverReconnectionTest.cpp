#include "app/DriverReconnection.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace std::chrono_literals;

TEST(DriverReconnection, PausesDoubleUpToTheirBound) {
    const std::pair<int, std::chrono::milliseconds> cases[] = {
        {0, 100ms}, {1, 200ms}, {2, 400ms}, {5, 3200ms}, {6, 5000ms}, {7, 5000ms}, {1000, 5000ms},
    };
    for (const auto& [attempt, pause] : cases)
        EXPECT_EQ(DriverReconnection::pauseBefore(attempt), pause) << attempt;
}

// The tries run from the loop's timers, so the loop sleeps between them; the driver is given its state
// once, when it answers, and the tries then end.
TEST(DriverReconnection, TriesOnTheLoopUntilTheDriverAnswersThenRestoresOnce) {
    auto loop = makePollEventLoop();
    int tries = 0;
    int restored = 0;
    DriverReconnection reconnection(
        *loop, [&] { return ++tries == 3; },
        [&] {
            ++restored;
            loop->quit(0);
        });
    reconnection.start();
    reconnection.start(); // a second loss while the tries run changes nothing
    EXPECT_TRUE(reconnection.waiting());
    // A bound on the wait, far beyond the three pauses.
    const int guard = loop->addTimer(60s, [&] { loop->quit(1); });
    EXPECT_EQ(loop->run(), 0);
    loop->cancelTimer(guard);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(reconnection.waiting());
}

} // namespace
} // namespace hv
