#include "app/DriverReconnection.h"

#include "support/VirtualTime.h"

#include <gtest/gtest.h>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(DriverReconnection, PausesDoubleUpToTheirBound) {
    const std::pair<int, milliseconds> cases[] = {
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
            return true;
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

// Tries played on the loop's own time: when each connect and restore ran, and what the long-absence
// notice said.
class ReconnectionTimeline : public ::testing::Test {
protected:
    milliseconds sinceStart() const {
        return std::chrono::duration_cast<milliseconds>(m_time.now() - m_start);
    }

    test::VirtualTime m_time;
    PollEventLoop m_loop{m_time.clock()};
    PollLoopClock::TimePoint m_start = m_time.now();
    std::vector<milliseconds> m_connects, m_restores, m_notices;
    std::vector<milliseconds> m_awayTold;
};

// A socket that accepts and hangs up connects but takes nothing: the driver is not back, and the
// next try follows the next, longer pause instead of the first one again.
TEST_F(ReconnectionTimeline, AFailedHandShakeIsNotBackAndTheBackOffGoesOn) {
    int handShakes = 0;
    DriverReconnection reconnection(
        m_loop,
        [&] {
            m_connects.push_back(sinceStart());
            return true;
        },
        [&] {
            m_restores.push_back(sinceStart());
            return ++handShakes == 3;
        });
    reconnection.start();
    m_time.runFor(m_loop, std::chrono::minutes(1));
    EXPECT_EQ(m_connects, (std::vector<milliseconds>{100ms, 300ms, 700ms}));
    EXPECT_EQ(m_restores, m_connects);
    EXPECT_FALSE(reconnection.waiting());
    EXPECT_TRUE(m_time.sleptForEver()) << "nothing runs once the driver is back";
}

// Once the pauses reach their bound the driver has been away longer than a restart takes: that is
// said once per loss, with the time waited, and again after the next loss.
TEST_F(ReconnectionTimeline, AbsenceLongerThanTheBackOffIsToldOncePerLoss) {
    bool driverThere = false;
    DriverReconnection reconnection(
        m_loop,
        [&] {
            m_connects.push_back(sinceStart());
            return driverThere;
        },
        [] { return true; },
        [&](milliseconds away) {
            m_notices.push_back(sinceStart());
            m_awayTold.push_back(away);
        });
    reconnection.start();
    m_time.runFor(m_loop, std::chrono::minutes(1));
    // 100 + 200 + 400 + 800 + 1600 + 3200 ms: the sixth try fails, and the next pause is the bound.
    EXPECT_EQ(m_notices, std::vector<milliseconds>{6300ms});
    EXPECT_EQ(m_awayTold, std::vector<milliseconds>{6300ms});
    EXPECT_EQ(m_connects.size(), 6u + (60000u - 6300u) / 5000u);

    driverThere = true;
    m_time.runFor(m_loop, 10s);
    EXPECT_FALSE(reconnection.waiting());
    driverThere = false;
    m_start = m_time.now();
    m_notices.clear();
    reconnection.start();
    m_time.runFor(m_loop, std::chrono::minutes(1));
    EXPECT_EQ(m_notices, std::vector<milliseconds>{6300ms});
    EXPECT_EQ(m_awayTold, (std::vector<milliseconds>{6300ms, 6300ms}));
}

} // namespace
} // namespace hv
