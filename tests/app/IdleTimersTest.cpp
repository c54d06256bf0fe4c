// The main window's timers on an idle controller: the loop sleeps until there is work, and wakes only
// as long as an alert or a countdown needs it. The loop runs on virtual time, so an hour passes in an
// instant and every wake-up is counted.

#include "app/EventHandling.h"
#include "events/AlertFixture.h"
#include "support/VirtualTime.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;

class IdleTimers : public ::testing::Test, public test::PolicyWorld {
protected:
    IdleTimers() {
        m_events =
            std::make_unique<EventHandling>(*m_context, *m_policy, HeadlessAnswer::Default, m_loop,
                                            [this](const std::string& line) { m_lines.push_back(line); });
        m_events->StartTimers();
    }

    test::VirtualTime m_time;
    PollEventLoop m_loop{m_time.clock()};
    std::vector<std::string> m_lines;
    std::unique_ptr<EventHandling> m_events;
};

TEST_F(IdleTimers, AnIdleHourNeverWakesTheLoop) {
    // The one wake-up is the end of the test: the loop went to sleep without a time-out.
    EXPECT_EQ(m_time.runFor(m_loop, 1h), 1u);
    EXPECT_TRUE(m_time.sleptForEver());
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(IdleTimers, QueuedAlertsAreShownAndAnsweredAndThenTheLoopSleepsAgain) {
    // The first alert is shown at once; the second waits in the queue for the pump.
    for (const char* app : {"C:\\Apps\\first.exe", "C:\\Apps\\second.exe"})
        ASSERT_TRUE(m_events->Alerts().EnqueueAlert(
            AlertQueue::Application, test::AlertWorld::networkItem(test::AlertWorld::packet(app, 1200), "")));
    EXPECT_EQ(m_events->Alerts().queueLength(AlertQueue::Application), 1u);

    // The headless answers come through the loop's posted work; once both are given nothing is left
    // to do, and the loop wakes only for the end of the test.
    EXPECT_EQ(m_time.runFor(m_loop, 1h), 2u);
    EXPECT_TRUE(m_time.sleptForEver());
    ASSERT_EQ(m_lines.size(), 2u);
    EXPECT_NE(m_lines[0].find("first.exe"), std::string::npos) << m_lines[0];
    EXPECT_NE(m_lines[1].find("second.exe"), std::string::npos) << m_lines[1];
    EXPECT_FALSE(m_events->PumpHasWork());
    EXPECT_FALSE(m_events->TickHasWork());
}

TEST_F(IdleTimers, TheAnswerMemoryIsClearedOnItsFiveMinuteRhythmAndOnlyWhenItHoldsAnswers) {
    // Two idle minutes, then an answer is remembered: it goes at the five-minute mark, as it did when
    // the timer ran whether or not the memory held anything, and the loop sleeps from then on.
    EXPECT_EQ(m_time.runFor(m_loop, 2min), 1u);
    ASSERT_TRUE(m_policy->LocalAllow().Store(operation(5, 1200, "C:\\Apps\\newapp.exe"), true));
    EXPECT_TRUE(m_events->AnswerMemoryHeld());
    EXPECT_EQ(m_time.runFor(m_loop, 2min + 59s), 1u);
    EXPECT_TRUE(m_events->AnswerMemoryHeld());
    EXPECT_EQ(m_time.runFor(m_loop, 1h), 2u);
    EXPECT_FALSE(m_events->AnswerMemoryHeld());
}

} // namespace
} // namespace hv
