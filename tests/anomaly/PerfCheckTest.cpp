// A performance check: sample rings, windows, training, monitoring and the fold of an accepted alert.

#include "anomaly/PerfCheck.h"

#include "PerfFixtures.h"
#include "platform/StringTable.h"

#include <gtest/gtest.h>
#include <limits>

namespace hv {
namespace {

using test::kPassTicks;
using test::PerfFeeder;

// Feeds raw processor-time and time-stamp counters into CPerfCheck and checks the ring, the window
// flags, the baseline and the report text that follow. The first sample of a PID is only a
// reference point; a later one with a new time stamp is stored as a processor percentage and a
// thread count. Once a window has enough samples, its mean is folded into m_normal and m_peak
// during training and compared with them afterwards. Tests choose the phase through
// m_trainingStart and the m_perfDetection switch, and the order matters: samples fed while
// training is on alter the baseline that later samples are judged by.
class PerfCheckTest : public ::testing::Test {
protected:
    // Declared before check and feeder because members are built in this order: check is given
    // these settings, and feeder keeps a reference to check. A test may change the settings later
    // and the check follows them.
    test::PerfMachine machine;
    CPerfCheck check{"app", machine.settings};
    PerfFeeder feeder{check};

    // Returns the live ring, not a copy, so values read through it change with the next sample.
    // at() throws when the PID has no ring, for example after a sweep has dropped it.
    const ProcessPerfInfo& ring() const { return check.Rings().at(feeder.pid); }
};

// Training is ended first so that a report would be possible at all. The position stays 0 and slot
// 0 stays 0.0 because a percentage needs two readings; m_seen is already 1, which protects the new
// ring from the next sweep.
TEST_F(PerfCheckTest, FirstSampleOnlyRecordsTheCounters) {
    test::endTraining(check);
    ASSERT_FALSE(feeder.start());
    const ProcessPerfInfo& first = ring();
    EXPECT_EQ(first.m_position, 0u);
    EXPECT_EQ(first.m_prevProcessorTime, feeder.processorTime);
    EXPECT_EQ(first.m_prevTimeStamp, feeder.timeStamp);
    EXPECT_EQ(first.m_samples[0], 0.0);
    EXPECT_EQ(first.m_full, (std::array<uint32_t, kPerfWindows>{}));
    EXPECT_EQ(first.m_seen, 1u);

    // A first sample whose time stamp happens to be 0 still counts as the previous one.
    PerfFeeder zero{check, 7, 0, 0};
    // The check must not read a stored time stamp of 0 as "no previous sample". If it did, the
    // next pass would again only record counters, and slot 0 would hold 0 instead of 75,000,000 /
    // 150,000,000 = 50%.
    ASSERT_FALSE(zero.start());
    EXPECT_FALSE(zero.pass(50, 3));
    EXPECT_EQ(check.Rings().at(7).m_samples[0], 50.0);
}

// One pass is 15 seconds, so the windows of 1, 5 and 15 minutes need 4, 20 and 60 samples. The
// cases sit on both sides of each border; the fourth window never opens.
TEST_F(PerfCheckTest, WindowsOpenAtTheirRingPositionsAndStayOpen) {
    struct Case {
        int stored;
        std::array<uint32_t, kPerfWindows> full;
    };
    const Case cases[] = {
        {3, {0, 0, 0, 0}},  {4, {1, 0, 0, 0}},  {19, {1, 0, 0, 0}},  {20, {1, 1, 0, 0}},
        {59, {1, 1, 0, 0}}, {60, {1, 1, 1, 0}}, {125, {1, 1, 1, 0}}, // past the wrap: the flags are never
                                                                     // cleared
    };
    for (const Case& c : cases) {
        CPerfCheck fresh("app", machine.settings);
        PerfFeeder feed{fresh};
        // Stores nothing, so the ring holds exactly c.stored samples after the loop.
        feed.start();
        for (int i = 0; i < c.stored; ++i) {
            feed.pass(10, 2);
        }
        const ProcessPerfInfo& info = fresh.Rings().at(feed.pid);
        EXPECT_EQ(info.m_full, c.full) << c.stored << " samples stored";
        // The position is the next slot to write and wraps with the ring: 60 samples bring it back
        // to 0 and 125 leave it at 5, while the flags keep telling that the windows were filled.
        EXPECT_EQ(info.m_position, static_cast<uint32_t>(c.stored) % kPerfRingSize);
    }
}

// Nothing has been learned here, so the baseline is still 0 and 90% lies far beyond it. The first
// three samples stay silent only because the 1-minute window needs four.
TEST_F(PerfCheckTest, MonitoringReportsFromTheFourthStoredSampleOn) {
    test::endTraining(check);
    feeder.start();
    std::string text;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(feeder.pass(90, 40, text)) << "sample " << i << ": no window is full yet";
    }
    EXPECT_TRUE(feeder.pass(90, 40, text));
    EXPECT_FALSE(text.empty());
}

// The share is the processor difference times 100 over the stamp difference, with both differences
// taken modulo 2^32. From 0xFFFFFF00 to 0x00000100 is 512 units, and 512 * 100 / 51,200 gives 1%.
// Values above 100 are kept, since a process can use several processors.
TEST_F(PerfCheckTest, SamplesArePercentagesOfTheTimeBetweenStamps) {
    struct Case {
        const char* what;
        uint32_t prevCpu, cpu, prevStamp, stamp;
        double percent;
    };
    const Case cases[] = {
        {"plain", 1000, 1000 + 75'000'000, 10, 10 + kPassTicks, 50.0},
        {"processor counter wrapped", 0xFFFFFF00u, 0x00000100u, 10, 10 + 51'200, 1.0},
        {"time stamp wrapped", 0, 30'000'000, 0xF0000000u, 0xF0000000u + kPassTicks, 20.0},
        {"both wrapped", 0xFFFFFFFFu, 14'999'999, 0xFFFFFFFFu, kPassTicks - 1, 10.0},
        // More than 42,949,672 units of processor time in a pass: the product with 100 no longer
        // fits 32 bits and must still give the right share (here two processors fully busy).
        {"large difference", 0, 2 * kPassTicks, 0, kPassTicks, 200.0},
    };
    for (const Case& c : cases) {
        CPerfCheck fresh("app", machine.settings);
        std::string text;
        // The first call sets the reference point, so its thread count 4 is not stored. The second
        // stores the only sample, which is why the position is 1.
        fresh.UpdateSample(1, c.prevCpu, c.prevStamp, 4, text);
        fresh.UpdateSample(1, c.cpu, c.stamp, 9, text);
        const ProcessPerfInfo& info = fresh.Rings().at(1);
        EXPECT_DOUBLE_EQ(info.m_samples[0], c.percent) << c.what;
        // Thread counts share the array with the percentages and start kPerfRingSize slots later,
        // so slot 0 of the thread series is found at this index.
        EXPECT_EQ(info.m_samples[kPerfRingSize], 9.0) << c.what;
        EXPECT_EQ(info.m_position, 1u) << c.what;
    }
}

// Two samples with the same stamp have no time between them, and the share would be divided by
// zero. The call must leave the ring, the reference counters and the baseline as they were.
TEST_F(PerfCheckTest, EqualTimeStampChangesNothing) {
    feeder.start();
    feeder.pass(25, 3);
    // A copy is needed here: a reference to the live ring would be compared with itself below and
    // would hide any change.
    const ProcessPerfInfo before = ring();
    const auto countsBefore = check.m_windowCount;

    std::string text;
    EXPECT_FALSE(check.UpdateSample(feeder.pid, feeder.processorTime + 999'999, feeder.timeStamp, 50, text));
    EXPECT_EQ(ring().m_position, before.m_position);
    EXPECT_EQ(ring().m_prevProcessorTime, before.m_prevProcessorTime)
        << "not even the previous processor time moves";
    EXPECT_EQ(ring().m_samples, before.m_samples);
    EXPECT_EQ(check.m_windowCount, countsBefore);
    EXPECT_TRUE(text.empty());

    // The next sample measures from the counters before the ignored one.
    feeder.pass(40, 3);
    // The feeder's own counter never took in the extra 999,999 units. Had the ignored call moved
    // the previous processor time, the difference would be 59,000,001 instead of 60,000,000 and
    // the sample about 39.33%.
    EXPECT_DOUBLE_EQ(ring().m_samples[1], 40.0);
}

// The cases fit a limit of peak + threshold% * (peak - normal), which a value must exceed by more
// than 1. With 10, 20 and 60% that is 20 + 6 = 26, so 27.0 passes and 27.5 is anomalous; at 59%
// the limit is 25.9 and 27.0 is already 1.1 above. With normal equal to peak the threshold has no
// effect.
TEST(PerfThreshold, LimitIsNormalPlusThresholdShareOfPeakDistance) {
    struct Case {
        double x, normal, peak;
        uint32_t threshold;
        bool anomalous;
    };
    const Case cases[] = {
        {27.0, 10, 20, 60, false}, // the limit is 26: exactly 1 above does not count
        {27.5, 10, 20, 60, true},   {26.0, 10, 20, 60, false},  {27.0, 10, 20, 59, true},
        {11.0, 10, 10, 100, false}, {11.5, 10, 10, 100, true},  {0.0, 0, 0, 60, false},
        {2.0, 0, 0, 0, true},       {31.0, 10, 20, 100, false}, {31.5, 10, 20, 100, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAnomalous(c.x, c.normal, c.peak, c.threshold), c.anomalous)
            << c.x << " against " << c.normal << "/" << c.peak << " at " << c.threshold << "%";
    }
}

// Four equal samples make the window mean equal to the sample, so 27.0 and 27.5 meet the limit of
// 26 on either side of its margin of 1.
TEST_F(PerfCheckTest, OneMinuteDepartureAtThresholdSixty) {
    struct Case {
        double percent;
        bool reported;
    };
    for (const Case c : {Case{27.0, false}, Case{27.5, true}}) {
        CPerfCheck fresh("app", machine.settings);
        test::endTraining(fresh);
        // Must come before the two assignments below, which it would overwrite. It keeps the
        // thread series silent, so that only the 1-minute processor value can cause the report.
        test::unreachableBaseline(fresh);
        fresh.m_normal[0][0] = 10;
        fresh.m_peak[0][0] = 20;
        PerfFeeder feed{fresh};
        feed.start();
        std::string text;
        bool reported = false;
        for (int i = 0; i < 4; ++i) {
            // Only the result of the fourth pass survives the loop; that is the one that fills the
            // 1-minute window.
            reported = feed.pass(c.percent, 5, text);
        }
        EXPECT_EQ(reported, c.reported) << c.percent;
        if (c.reported) {
            EXPECT_EQ(text, formatString(3100, {27.5, 10.0, 20.0}));
            // The line above builds its expectation from the same string table as the check. This
            // one pins the wording and the number format themselves.
            EXPECT_NE(text.find("Last 1 Minute process CPU usage: 27.5%"), std::string::npos) << text;
        }
    }
}

// A check whose ring holds 60 samples of 50% and 30 threads, monitoring, with a baseline that departs
// only where `departs[window][series]` is set.
TEST_F(PerfCheckTest, TextTellsTheLastDepartureInWindowAndSeriesOrder) {
    struct Case {
        const char* what;
        std::array<std::array<bool, 2>, 3> departs;
        uint32_t textId;
    };
    const Case cases[] = {
        {"1-minute processor", {{{true, false}, {false, false}, {false, false}}}, 3100},
        {"1-minute threads", {{{false, true}, {false, false}, {false, false}}}, 3101},
        {"5-minute processor after 1-minute both", {{{true, true}, {true, false}, {false, false}}}, 3110},
        {"5-minute threads", {{{false, false}, {false, true}, {false, false}}}, 3111},
        {"15-minute processor", {{{true, false}, {false, false}, {true, false}}}, 3120},
        {"15-minute threads win over everything", {{{true, true}, {true, true}, {true, true}}}, 3121},
        {"15-minute both", {{{false, false}, {false, false}, {true, true}}}, 3121},
    };
    for (const Case& c : cases) {
        CPerfCheck fresh("app", machine.settings);
        PerfFeeder feed{fresh};
        // Has to be set again for each case, because the case before left detection on.
        machine.settings.m_perfDetection = 0; // fill the ring without learning
        feed.start();
        for (int i = 0; i < 60; ++i) {
            feed.pass(50, 30);
        }
        machine.settings.m_perfDetection = 1;
        test::endTraining(fresh);
        test::unreachableBaseline(fresh);
        for (uint32_t window = 0; window < 3; ++window) {
            for (uint32_t series = 0; series < 2; ++series) {
                if (c.departs[window][series]) {
                    fresh.m_normal[window][series] = 1;
                    fresh.m_peak[window][series] = 2;
                }
            }
        }
        std::string text;
        // This 61st sample overwrites the oldest one with the same values, so the means stay
        // exactly 50 and 30. Against a normal of 1 and a peak of 2 both lie well past the limit.
        ASSERT_TRUE(feed.pass(50, 30, text)) << c.what;
        const double x = c.textId % 10 == 0 ? 50.0 : 30.0;
        EXPECT_EQ(text, formatString(c.textId, {x, 1.0, 2.0})) << c.what;
    }
}

TEST_F(PerfCheckTest, TrainingLearnsRunningMeanAndPeakOfEachFullWindow) {
    feeder.start();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(feeder.pass(10, 4));
    }
    EXPECT_EQ(check.m_trainingStart, test::kPerfNow) << "the first learned sample starts training";
    // A window has one count for both series, since processor and thread means are always learned
    // together.
    EXPECT_EQ(check.m_windowCount, (std::array<uint32_t, kPerfWindows>{1, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(check.m_normal[0][0], 10.0);
    EXPECT_DOUBLE_EQ(check.m_normal[0][1], 4.0);

    // The window now holds 10, 10, 10, 30: its mean 15 is folded into a mean of one update.
    feeder.pass(30, 8);
    // The running mean is (10 * 1 + 15) / 2 = 12.5. The threads 4, 4, 4, 8 have a mean of 5, which
    // gives (4 + 5) / 2 = 4.5. The peak is the highest window mean, not the highest single sample.
    EXPECT_EQ(check.m_windowCount[0], 2u);
    EXPECT_DOUBLE_EQ(check.m_normal[0][0], 12.5);
    EXPECT_DOUBLE_EQ(check.m_peak[0][0], 15.0);
    EXPECT_DOUBLE_EQ(check.m_normal[0][1], 4.5);
    EXPECT_DOUBLE_EQ(check.m_peak[0][1], 5.0);

    // Training never reports, however far a sample lies from what was learned.
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(feeder.pass(400, 900));
    }
    // 25 samples are stored by now, and the 20th to the 25th each complete a 5-minute window: 6
    // updates.
    EXPECT_EQ(check.m_windowCount[1], 6u) << "the 5-minute window learns from its 20th sample on";
    EXPECT_EQ(check.m_normal[3], (std::array<double, 2>{})) << "the reserved window stays 0";
}

TEST_F(PerfCheckTest, DetectionOffCollectsButNeitherLearnsNorReports) {
    machine.settings.m_perfDetection = 0;
    feeder.start();
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(feeder.pass(95, 60));
    }
    EXPECT_EQ(check.m_trainingStart, 0) << "training does not start";
    EXPECT_EQ(check.m_windowCount, (std::array<uint32_t, kPerfWindows>{}));
    EXPECT_EQ(ring().m_position, 10u);

    // Past training with an empty baseline, 95% would be reported as soon as detection was on.
    // Here the switch alone keeps the check silent.
    test::endTraining(check);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(feeder.pass(95, 60));
    }
}

// Elapsed time is compared in whole days, so one second short of 7 days still trains and exactly 7
// days does not. A start of 0 means not started and counts as training. For the smallest int64_t
// the plain difference to now would overflow, yet the result must still be "training over".
TEST_F(PerfCheckTest, TrainingPeriodInWholeDays) {
    struct Case {
        const char* what;
        int64_t start;
        uint32_t days;
        bool training;
    };
    const int64_t now = test::kPerfNow;
    const Case cases[] = {
        {"never started", 0, 7, true},
        {"starts in the future", now + 1, 7, true},
        {"just started", now, 7, true},
        {"one second short of 7 days", now - 7 * 86400 + 1, 7, true},
        {"7 whole days", now - 7 * 86400, 7, false},
        {"no training days", now, 0, false},
        {"start at the far past", std::numeric_limits<int64_t>::min(), 7, false},
    };
    for (const Case& c : cases) {
        machine.settings.m_perfTraining = c.days;
        check.m_trainingStart = c.start;
        EXPECT_EQ(check.IsTraining(), c.training) << c.what;
    }
}

// Unlike training, which learns only the window ending at the newest sample, the fold goes round
// the whole ring and adds 60 window means for each full window. Slots never written take part as
// 0, and windows not yet full are skipped.
TEST_F(PerfCheckTest, FoldTakesEveryRingPositionAsTheEndOfEachFullWindow) {
    machine.settings.m_perfDetection = 0; // the fold ignores the switch
    test::endTraining(check);
    feeder.start();
    for (int i = 0; i < 4; ++i) {
        feeder.pass(60, 12);
    }
    ASSERT_EQ(ring().m_full, (std::array<uint32_t, kPerfWindows>{1, 0, 0, 0}));

    ASSERT_TRUE(check.FoldIntoBaseline(feeder.pid));
    // Positions 0-3 hold 60; the 1-minute means ending at 0..6 are 15, 30, 45, 60, 45, 30, 15 and
    // all other ends see only empty positions: their sum 240 spread over 60 updates is 4.
    EXPECT_EQ(check.m_windowCount, (std::array<uint32_t, kPerfWindows>{60, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(check.m_normal[0][0], 4.0);
    EXPECT_DOUBLE_EQ(check.m_peak[0][0], 60.0);
    // The thread means at the same ends are 3, 6, 9, 12, 9, 6, 3, and their sum 48 over 60 updates
    // is 0.8.
    EXPECT_DOUBLE_EQ(check.m_normal[0][1], 0.8);
    EXPECT_DOUBLE_EQ(check.m_peak[0][1], 12.0);

    const auto counts = check.m_windowCount;
    EXPECT_FALSE(check.FoldIntoBaseline(feeder.pid + 1)) << "no ring for that PID";
    EXPECT_EQ(check.m_windowCount, counts);
}

// One more update must not wrap the count to 0, or the learned mean would lose its weight. At the
// top, a window mean of 20 moves a normal of 10 by only about 10 / 2^32.
TEST_F(PerfCheckTest, WindowCountStaysAtItsTop) {
    check.m_windowCount[0] = std::numeric_limits<uint32_t>::max();
    check.m_normal[0][0] = 10;
    feeder.start();
    for (int i = 0; i < 4; ++i) {
        feeder.pass(20, 2);
    }
    EXPECT_EQ(check.m_windowCount[0], std::numeric_limits<uint32_t>::max());
    EXPECT_NEAR(check.m_normal[0][0], 10.0, 1e-6) << "one update barely moves a mean of 4 billion";
}

TEST_F(PerfCheckTest, StaleRingsGoAtTheFirstSweepWithoutAnUpdate) {
    PerfFeeder other{check, 200};
    feeder.start();
    other.start();
    // A sweep drops rings whose m_seen is 0 and resets the others to 0. Both rings were fed since
    // they were made, so this one only clears their marks.
    check.DropStaleRings();
    ASSERT_EQ(check.Rings().size(), 2u);
    EXPECT_EQ(ring().m_seen, 0u);

    // Marks this ring again, so the second sweep takes only the other one. With no sample in
    // between, the third sweep takes this ring too.
    feeder.pass(5, 1);
    check.DropStaleRings();
    EXPECT_TRUE(check.Rings().contains(feeder.pid));
    EXPECT_FALSE(check.Rings().contains(other.pid));

    check.DropStaleRings();
    EXPECT_TRUE(check.Rings().empty());
}

// The name has to match as a whole, in any letter case, with or without ".exe". Longer names,
// other extensions and the empty name do not match.
TEST(PerfOwnPrograms, AreNeverWatched) {
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"HV6", true},   {"hv6", true},     {"HV6.exe", true},     {"orvik.EXE", true},    {"Tumbel", true},
        {"HV6x", false}, {"HV", false},     {"HV6.dll", false},    {"xTumbel.exe", false}, {"svchost", false},
        {"", false},     {"halvane", true}, {"Halvane.exe", true}, {"halvane-sim", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isOwnPerfProgram(c.name), c.own) << c.name;
    }

    test::PerfMachine machine;
    CPerfCheck own("HV6", machine.settings);
    test::endTraining(own);
    PerfFeeder feed{own};
    feed.start();
    // Five passes go beyond the fourth stored sample, where a check with another name would
    // report. The empty ring map shows that samples are turned away before anything is stored.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(feed.pass(99, 99));
    }
    EXPECT_TRUE(own.Rings().empty());
}

} // namespace
} // namespace hv
