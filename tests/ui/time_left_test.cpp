#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "detection/analysis_bar.h"
#include "ui/time_left.h"
#include "ui/time_left_replay.h"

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

// A twenty-minute analysis whose frames go at half their pace until the measuring scan and then
// the probe beside them are done, after 100 or 150 s: the bar counts their work with the
// frames, so the time left is within 20 % of what is really left from the second minute on.
// A bar of the frames alone moved at half its later pace until then, and the figure read
// nearly twice what was left at the second minute.
TEST(TimeLeft, AnAnalysisWhoseFramesGoSlowerBesideTheScanAndTheProbeIsNearTheTruthFromTheSecondMinute)
{
    constexpr double RUN = 1200.0;
    constexpr double FRAMES_FROM = 2.0;
    constexpr long FRAMES = 30000;
    for (const double beside_ends : {100.0, 150.0}) {
        SCOPED_TRACE(beside_ends);
        // Frames a second once the work beside is done; half as many while it runs, and the
        // work beside is what the frames lose to it, in frames.
        const double pace = FRAMES / (RUN - FRAMES_FROM - beside_ends / 2.0);
        const double beside_units = pace / 2.0 * beside_ends;
        test::BarTrace trace{.frames_from = FRAMES_FROM, .end = RUN};
        double now = FRAMES_FROM;
        analyzer::AnalysisBar bar(
            [&](int percent) {
                while (static_cast<int>(trace.percent_at.size()) < percent) trace.percent_at.push_back(now);
            },
            0.0, static_cast<double>(FRAMES));
        bar.plan_rest(0.0, static_cast<double>(FRAMES));
        bar.beside(beside_units, [&] { return beside_units * std::min(1.0, (now - FRAMES_FROM) / beside_ends); });
        for (long frame = 1; frame <= FRAMES; ++frame) {
            now += (now - FRAMES_FROM < beside_ends ? 2.0 : 1.0) / pace;
            bar.frames(frame, FRAMES);
        }
        bar.done();
        ASSERT_NEAR(now, RUN, 1.0);
        const test::TimeLeftError error = test::worst_error(test::replay(trace), 120.0);
        EXPECT_LT(error.over, 0.2);
        EXPECT_GT(error.under, -0.2);
    }
}

// A 20 s stretch of a 1080p clip as the analysis runs it on four processors, one stage after
// the other: the scan of its 525 frames (1.7 s), the probe of 12 samples (the first look, with
// the sessions made, 3 s, and the others 0.05 s each at 1920x1080, then 0.5 s each at
// 3840x2160) and
// its 500 frames (27 s). The bar gives each stage its share by its work, so the time left is
// within 30 % of what is really left from the fifth second. A bar that counted the probe's two
// looks alike and a scanned frame as an eighth of a searched one read 0.4 of it at the fifth.
TEST(TimeLeft, AnAnalysisOfATrimmedStretchIsNearTheTruthFromTheFifthSecond)
{
    constexpr long SCANNED = 525;
    constexpr long SAMPLES = 12;
    constexpr long FRAMES = 500;
    constexpr double LOOK_SHARE = 0.8;  // 3840x2160 against 1920x1080
    test::BarTrace trace{.frames_from = 10.9};
    double now = 0.0;
    const double probe_units = SAMPLES * analyzer::PROBE_SAMPLE_COST;
    analyzer::AnalysisBar bar(
        [&](int percent) {
            while (static_cast<int>(trace.percent_at.size()) < percent) trace.percent_at.push_back(now);
        },
        SCANNED * analyzer::SCAN_COST, probe_units + FRAMES);
    for (long frame = 1; frame <= SCANNED; ++frame) {
        now += 1.7 / SCANNED;
        bar.scan(frame, SCANNED);
    }
    bar.plan_rest(probe_units, FRAMES);
    for (long step = 1; step <= 2 * SAMPLES; ++step) {
        now += step == 1 ? 3.0 : step <= SAMPLES ? 0.05 : 0.5;
        bar.probe(analyzer::probe_share(step, SAMPLES, LOOK_SHARE));
    }
    for (long frame = 1; frame <= FRAMES; ++frame) {
        now += 27.0 / FRAMES;
        bar.frames(frame, FRAMES);
    }
    bar.done();
    trace.end = now;
    const test::TimeLeftError error = test::worst_error(test::replay(trace), 5.0, 3.0);
    EXPECT_LT(error.over, 0.3);
    EXPECT_GT(error.under, -0.3);
}

// The probe's share counts each sample's normal look at its part of the sample's work, and
// the enlarged looks after them at the rest.
TEST(TimeLeft, TheProbesShareWeighsItsTwoLooksByTheirWork)
{
    EXPECT_DOUBLE_EQ(analyzer::probe_share(0, 12, 0.8), 0.0);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(6, 12, 0.8), 0.1);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(12, 12, 0.8), 0.2);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(18, 12, 0.8), 0.6);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(30, 12, 0.8), 1.0);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(3, 0, 0.8), 1.0);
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
