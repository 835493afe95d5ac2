#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "ui/time_left.h"
#include "support/time_left_replay.h"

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

// The pace runs from where the work that sets it began while nothing had moved the share (the
// frames of an analysis after its detectors were loaded), and from where the work started over
// (the share went back); a mark once the share has moved changes nothing.
TEST(TimeLeft, ThePaceRunsFromTheFramesOrFromWhereTheWorkStartedOver)
{
    struct Case
    {
        const char* name;
        std::function<void(TimeLeft&)> before; // up to second 20
        int from;                              // where the work at 1 % in 4 s begins
    };
    const Case cases[] = {
        {"twenty idle seconds, then the frames", [](TimeLeft& l) { l.mark(20); }, 20},
        {"a mark after the share moved",
         [](TimeLeft& l) {
             steady(l, 400, 1, 20);
             l.mark(20);
         },
         0},
        {"started over from 96 %",
         [](TimeLeft& l) {
             for (int s = 1; s <= 20; ++s) {
                 l.tick(s);
                 l.reached(s * 96 / 20, s);
             }
             l.reached(0, 20);
         },
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeLeft left;
        for (int s = 1; s <= 20; ++s) left.tick(s);
        left.reset();
        c.before(left);
        if (c.from) { EXPECT_EQ(left.shown(), std::nullopt) << "no pace yet"; }
        for (int s = 21; s < c.from + 390; ++s) {
            left.tick(s);
            left.reached((s - c.from) * 100 / 400, s);
            if (s < c.from + 5) continue;
            ASSERT_TRUE(left.shown()) << s;
            EXPECT_NEAR(*left.shown(), c.from + 400 - s, 5.0) << s;
        }
    }
}

// A twenty-minute run whose first two and a half minutes go at half the pace of the rest, as an
// analysis goes while the measuring scan and the probe run beside its frames: the figure leaves
// their pace behind, and from the fifth minute on it is within 15 % of what is really left,
// where the pace of the whole run so far held it a third above until the eighth minute.
TEST(TimeLeft, ALongRunIsNotHeldToThePaceOfItsSlowFirstMinutes)
{
    constexpr double RUN = 1180.0;
    constexpr double SLOW = 150.0;
    constexpr double FRAMES_FROM = 2.0;
    test::BarTrace trace{.frames_from = FRAMES_FROM, .end = FRAMES_FROM + RUN};
    // Seconds of a percent at the later pace; the slow minutes do half as much in a second.
    const double percent = (SLOW / 2 + (RUN - SLOW)) / 100.0;
    for (int p = 1; p <= 100; ++p) {
        const double work = p * percent;
        trace.percent_at.push_back(FRAMES_FROM + (2 * work <= SLOW ? 2 * work : SLOW + work - SLOW / 2));
    }
    const std::vector<test::TimeLeftReading> readings = test::replay(trace);
    const test::TimeLeftError error = test::worst_error(readings, 300.0);
    EXPECT_LT(error.over, 0.15);
    EXPECT_GT(error.under, -0.15);
}

// A bar that moves at a steady pace from the start, as the analysis of a whole 1080p file moves
// it, its percents coming in at any time within their seconds: the pace is read from when they
// came in, so the time left is within 30 % of what is really left from the fifth second. Taken
// as reached at the start of their seconds, the first percents made the pace up to twice too
// fast, and the figure read as little as 0.34-0.58 of what was left from the fifth second on.
TEST(TimeLeft, AFirstPaceFromPercentsLateInTheirSecondsIsNearTheTruthFromTheFifthSecond)
{
    struct Case
    {
        double run;          // seconds
        double frames_from;  // the first percents' pace begins
    };
    for (const Case& c : {Case{31.6, 0.06}, Case{27.0, 0.06}, Case{20.0, 0.4}, Case{45.0, 0.9}}) {
        SCOPED_TRACE(c.run);
        test::BarTrace trace{.frames_from = c.frames_from, .end = c.run};
        for (int p = 1; p <= 100; ++p) trace.percent_at.push_back(c.frames_from + p * (c.run - c.frames_from) / 100.0);
        const test::TimeLeftError error = test::worst_error(test::replay(trace), 5.0, 3.0);
        EXPECT_LT(error.over, 0.3);
        EXPECT_GT(error.under, -0.3);
    }
}

// Work that stops moving near its end never reads nothing left while it goes on.
TEST(TimeLeft, WorkThatStopsNearTheEndNeverReadsNothingLeft)
{
    for (const int stuck_at : {96, 99}) {
        SCOPED_TRACE(stuck_at);
        TimeLeft left;
        for (int s = 1; s <= 200; ++s) {
            left.tick(s);
            left.reached(std::min(stuck_at, s), s);
            if (s < 5) continue;
            ASSERT_TRUE(left.shown()) << s;
            EXPECT_GE(*left.shown(), 0.5) << s << " s at " << std::min(stuck_at, s) << " %";
        }
    }
}

} // namespace
} // namespace veilmark
