#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "ui/time_left.h"

namespace veilmark {
namespace {

// Feeds `left` the percent a job of `total` seconds at a steady pace has reached at each active
// second from `from` to `to`, the percent before the second's tick as the page gets them.
void steady(TimeLeft& left, int total, int from, int to)
{
    for (int s = from; s <= to; ++s) {
        left.tick(s);
        left.reached(s * 100 / total, s);
    }
}

// At a steady pace the figure is what is really left and counts down a second a second, though
// the percent moves in whole steps of several seconds: it neither saws up between steps nor
// drops at each.
TEST(TimeLeft, ASteadyPaceCountsDownWhatIsReallyLeft)
{
    TimeLeft left;
    steady(left, 400, 1, 20); // 1 % every 4 s
    ASSERT_TRUE(left.shown());
    double before = *left.shown();
    for (int s = 21; s < 390; ++s) {
        steady(left, 400, s, s);
        ASSERT_TRUE(left.shown()) << s;
        EXPECT_NEAR(*left.shown(), 400 - s, 4.0) << s;
        EXPECT_NEAR(before - *left.shown(), 1.0, 0.5) << s;
        before = *left.shown();
    }
}

// A pace that halves, or work that stops moving, holds the figure above the plain countdown, a
// little at a time; a pace that doubles draws it below. No reading jumps to the fresh working-out.
TEST(TimeLeft, AChangeOfPaceMovesTheFigureALittleEachSecond)
{
    struct Case
    {
        const char* name;
        int seconds_per_percent; // from 50 % on
        bool above_countdown; // after ten seconds
    };
    for (const Case& c : {Case{"twice as slow", 4, true}, Case{"twice as fast", 1, false}, Case{"stopped", 0, true}}) {
        SCOPED_TRACE(c.name);
        TimeLeft left;
        steady(left, 200, 1, 100); // 2 s a percent: 50 % at 100 s, 100 s left
        const double settled = *left.shown();
        EXPECT_NEAR(settled, 100.0, 2.0);
        for (int s = 101; s <= 110; ++s) {
            const double before = *left.shown();
            left.tick(s);
            if (c.seconds_per_percent) left.reached(50 + (s - 100) / c.seconds_per_percent, s);
            EXPECT_LE(std::abs(*left.shown() - (before - 1.0)), 12.0) << s;
        }
        EXPECT_EQ(*left.shown() > settled - 10.0, c.above_countdown);
    }
}

TEST(TimeLeft, NothingBeforeTwoSecondsAtNoProgressOrAtTheEnd)
{
    TimeLeft left;
    left.reached(30, 0);
    left.tick(1);
    EXPECT_EQ(left.shown(), std::nullopt) << "one second is too few";
    left.tick(2);
    EXPECT_TRUE(left.shown());
    left.reached(100, 3);
    EXPECT_EQ(left.shown(), std::nullopt);
    left.tick(3);
    EXPECT_EQ(left.shown(), std::nullopt);

    left.reset();
    for (int s = 1; s <= 50; ++s) left.tick(s);
    EXPECT_EQ(left.shown(), std::nullopt) << "at 0 % nothing is known";
    left.reached(10, 50);
    left.tick(51);
    ASSERT_TRUE(left.shown());
    EXPECT_NEAR(*left.shown(), 449.0, 1e-9) << "the figure starts at the first working-out";
}

} // namespace
} // namespace veilmark
