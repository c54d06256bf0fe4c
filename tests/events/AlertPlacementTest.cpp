// The pure rules of the alert windows: placement with stacking and the second column, the countdown
// caption, the publisher state of a publisher text, and each kind's countdown start and default.

#include "events/AlertPlacement.h"

#include <gtest/gtest.h>
#include <vector>

namespace hv {
namespace {

// With this 1000 by 600 area and a 200 by 120 window, the first place is x = 1000 - 200 - 2 = 798
// and y = 600 - 120 - 2 = 478. The coordinates expected below follow from these numbers, so
// changing one of them means working the expectations out again.
constexpr AlertRect kArea{0, 0, 1000, 600};
constexpr int kW = 200;
constexpr int kH = 120;

// Turns a returned corner into the rectangle the window would cover, so that it can be passed back
// as an existing window.
AlertRect at(AlertPoint p) {
    return {p.x, p.y, p.x + kW, p.y + kH};
}

TEST(AlertPlacement, FirstWindowSitsTwoPixelsInsideTheBottomRightCorner) {
    EXPECT_EQ(PlaceAlertWindow(kArea, {}, kW, kH), (AlertPoint{798, 478}));
}

TEST(AlertPlacement, WithoutAWorkAreaTheWindowKeepsItsPosition) {
    // The last argument is the window's present position, which comes back unchanged when there is
    // no area to place it in.
    EXPECT_EQ(PlaceAlertWindow(std::nullopt, {}, kW, kH, {5, 7}), (AlertPoint{5, 7}));
}

TEST(AlertPlacement, FiveWindowsStackUpwardsAndTheFifthStartsASecondColumnAtTheBottom) {
    std::vector<AlertRect> existing;
    std::vector<AlertPoint> placed;
    for (int i = 0; i < 5; ++i) {
        placed.push_back(PlaceAlertWindow(kArea, existing, kW, kH));
        // Each result joins the list before the next call, lowest window first. The candidate
        // therefore climbs past them in one pass: 478, 358, 238, 118.
        existing.push_back(at(placed.back()));
    }
    EXPECT_EQ(placed[0], (AlertPoint{798, 478}));
    EXPECT_EQ(placed[1], (AlertPoint{798, 358}));
    EXPECT_EQ(placed[2], (AlertPoint{798, 238}));
    EXPECT_EQ(placed[3], (AlertPoint{798, 118}));
    // 118 - 120 would reach above the work area's top.
    EXPECT_EQ(placed[4], (AlertPoint{598, 478}));
}

TEST(AlertPlacement, ATopExactlyAtZeroAlsoStartsTheSecondColumn) {
    // The height of 242 puts the first place at y = 242 - 120 - 2 = 120, where a window already
    // stands. Moving above it gives exactly 0, which is refused, so x drops by one width to 598
    // and y returns to 120.
    const AlertRect area{0, 0, 1000, 2 + 2 * kH};
    const std::vector<AlertRect> existing = {at({798, kH})};
    EXPECT_EQ(PlaceAlertWindow(area, existing, kW, kH), (AlertPoint{598, kH}));
}

TEST(AlertPlacement, WindowsElsewhereDoNotMoveTheCandidate) {
    // The second rectangle ends at x = 798, just where the candidate begins: a shared edge is no
    // overlap.
    const std::vector<AlertRect> existing = {{0, 0, 100, 100}, {600, 478, 798, 598}};
    EXPECT_EQ(PlaceAlertWindow(kArea, existing, kW, kH), (AlertPoint{798, 478}));
}

TEST(AlertPlacement, EachWindowIsTestedOnceInTheGivenOrder) {
    // The first window lies above the starting place, the second on it: after moving above the
    // second, the candidate meets the first, which has already been tested and is not looked at again.
    const std::vector<AlertRect> existing = {at({798, 300}), at({798, 478})};
    EXPECT_EQ(PlaceAlertWindow(kArea, existing, kW, kH), (AlertPoint{798, 358}));
    // In this order the move to 358 comes first, and the window at 300 to 420 is tested
    // afterwards. It overlaps, so the candidate moves again, to 300 - 120 = 180.
    const std::vector<AlertRect> reversed = {existing[1], existing[0]};
    EXPECT_EQ(PlaceAlertWindow(kArea, reversed, kW, kH), (AlertPoint{798, 180}));
}

TEST(AlertPlacement, TouchingRectanglesDoNotIntersect) {
    EXPECT_FALSE(intersects({0, 0, 10, 10}, {10, 0, 20, 10}));
    EXPECT_FALSE(intersects({0, 0, 10, 10}, {0, 10, 10, 20}));
    EXPECT_TRUE(intersects({0, 0, 10, 10}, {9, 9, 20, 20}));
    // An empty rectangle intersects nothing, even with its corner on the other's.
    EXPECT_FALSE(intersects({0, 0, 0, 0}, {0, 0, 10, 10}));
}

TEST(AlertPlacement, CountdownCaptions) {
    struct Case {
        const char* caption;
        int number;
        const char* expected;
    };
    // A number already in the caption is replaced, not added to, so a caption can be fed back on
    // each tick. The cut is at the first parenthesis: "Odd (a) (b)" loses both groups.
    const Case cases[] = {
        {"Block", 30, "Block (30)"}, {"Block (30)", 29, "Block (29)"}, {"Allow (15)", 1, "Allow (1)"},
        {"Allow (", 7, "Allow (7)"}, {"Odd (a) (b)", 3, "Odd (3)"},    {"", 8, " (8)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountdownCaption(c.caption, c.number), c.expected) << c.caption;
}

TEST(AlertPlacement, PublisherStateFromItsText) {
    struct Case {
        const char* text;
        uint32_t state;
    };
    // A text with neither marker counts as state 2, the state that shortens the countdown in the
    // next test.
    const Case cases[] = {
        {"NVL, Inc.", 2},
        {"NVL, Inc. (not verified)", 1},
        {" (no signature)", 0},
        {"Acme (no signature)", 0},
        // The first test that matches wins, and " (not verified)" is tested first.
        {"Odd (no signature) (not verified)", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublisherStateOf(c.text), c.state) << c.text;
}

TEST(AlertPlacement, CountdownStartAndDefaultButtonByKind) {
    struct Case {
        AlertKind kind;
        uint32_t state;
        int start;
        AlertButton button;
    };
    // For applications and process starts, state 2 changes both the length and the default button;
    // for performance alerts only the length changes, and mail ignores the state.
    const Case cases[] = {
        {AlertKind::Application, 0, 31, AlertButton::Block},
        {AlertKind::Application, 1, 31, AlertButton::Block},
        {AlertKind::Application, 2, 16, AlertButton::Allow},
        {AlertKind::ProcessStart, 1, 31, AlertButton::Block},
        {AlertKind::ProcessStart, 2, 16, AlertButton::Allow},
        {AlertKind::Performance, 0, 31, AlertButton::Allow},
        {AlertKind::Performance, 2, 16, AlertButton::Allow},
        {AlertKind::Mail, 0, 9, AlertButton::Allow},
        {AlertKind::Mail, 2, 9, AlertButton::Allow},
        {AlertKind::Notice, 2, 0, AlertButton::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(alertKindName(c.kind)) + " " + std::to_string(c.state));
        EXPECT_EQ(CountdownStart(c.kind, c.state), c.start);
        EXPECT_EQ(DefaultButton(c.kind, c.state), c.button);
    }
}

} // namespace
} // namespace hv
