#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "detection/analysis_bar.h"
#include "support/time_left_replay.h"
#include "ui/time_left.h"

namespace veilmark::analyzer {
namespace {

// What the bar shows through one analysis: the scan's share, then the probe's, then the
// frames', and from 0 again over the frames once they are searched again, those whose faces
// are kept counting for what they cost.
TEST(AnalysisBar, EachStageFillsItsShareAndAFreshSearchRunsFromZero)
{
    std::vector<int> shown;
    AnalysisBar bar([&](int percent) { shown.push_back(percent); }, 100.0, 300.0);
    struct Step
    {
        const char* what;
        std::function<void()> step;
        int percent;
    };
    const Step steps[] = {
        {"half the scan, a quarter of the work", [&] { bar.scan(50, 100); }, 12},
        {"more frames scanned than expected", [&] { bar.scan(150, 100); }, 25},
        {"the rest planned: the probe's share a third of it", [&] { bar.plan_rest(100.0, 200.0); }, 25},
        {"half the probe", [&] { bar.probe(0.5); }, 37},
        {"half the frames", [&] { bar.frames(100, 200); }, 75},
        {"a report of fewer frames does not take the bar back", [&] { bar.frames(10, 200); }, 75},
        {"searched again, from 0", [&] { bar.start_over(100, 0.5); }, 0},
        {"the known frames at half their cost", [&] { bar.frames(100, 200); }, 33},
        {"done", [&] { bar.done(); }, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), s.percent);
    }
}

// A twenty-minute analysis whose frames go at half their pace until the measuring scan and then
// the probe beside them are done, after 100 or 150 s: the bar counts their work with the
// frames, so the time left is within 20 % of what is really left from the second minute on.
// A bar of the frames alone moved at half its later pace until then, and the figure read
// nearly twice what was left at the second minute.
TEST(AnalysisBar, AnAnalysisWhoseFramesGoSlowerBesideTheScanAndTheProbeIsNearTheTruthFromTheSecondMinute)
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
        veilmark::test::BarTrace trace{.frames_from = FRAMES_FROM, .end = RUN};
        double now = FRAMES_FROM;
        AnalysisBar bar(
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
        const veilmark::test::TimeLeftError error = veilmark::test::worst_error(veilmark::test::replay(trace), 120.0);
        EXPECT_LT(error.over, 0.2);
        EXPECT_GT(error.under, -0.2);
    }
}

// A 20 s stretch of a 1080p clip as the analysis runs it on four processors, one stage after
// the other: the scan of its 525 frames (1.7 s), the probe of 12 samples (the first look, with
// the sessions made, then the others 0.05 s each at 1920x1080 and 0.5 s each at 3840x2160) and
// its 500 frames (27 s). The bar gives each stage its share by its work, so with the first look
// taking 1.1 s, as it does now, the time left is within 30 % of what is really left from the
// fifth second. A bar that counted the probe's two looks alike and a scanned frame as an eighth
// of a searched one read 0.4 of it at the fifth. A first look of 3 s (as it took before) holds
// the bar for 3.6 s of the first five: the pace read over them is what it says, and the figure
// reads up to twice what is left at the fifth second and comes down from there, never too little.
TEST(AnalysisBar, AnAnalysisOfATrimmedStretchIsNearTheTruthFromTheFifthSecond)
{
    constexpr long SCANNED = 525;
    constexpr long SAMPLES = 12;
    constexpr long FRAMES = 500;
    constexpr double LOOK_SHARE = 0.8;  // 3840x2160 against 1920x1080
    struct Case
    {
        double first_look;  // seconds
        double over_from_5s;
        double over_from_10s;
    };
    for (const Case& c : {Case{1.1, 0.3, 0.3}, Case{3.0, 1.0, 0.45}}) {
        SCOPED_TRACE(c.first_look);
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
            now += step == 1 ? c.first_look : step <= SAMPLES ? 0.05 : 0.5;
            bar.probe(analyzer::probe_share(step, SAMPLES, LOOK_SHARE));
        }
        for (long frame = 1; frame <= FRAMES; ++frame) {
            now += 27.0 / FRAMES;
            bar.frames(frame, FRAMES);
        }
        bar.done();
        trace.end = now;
        const std::vector<test::TimeLeftReading> readings = test::replay(trace);
        const test::TimeLeftError error = test::worst_error(readings, 5.0, 3.0);
        EXPECT_LT(error.over, c.over_from_5s);
        EXPECT_GT(error.under, -0.3);
        EXPECT_LT(test::worst_error(readings, 10.0, 3.0).over, c.over_from_10s);
    }
}

// The probe's share counts each sample's normal look at its part of the sample's work, and
// the enlarged looks after them at the rest.
TEST(AnalysisBar, TheProbesShareWeighsItsTwoLooksByTheirWork)
{
    EXPECT_DOUBLE_EQ(analyzer::probe_share(0, 12, 0.8), 0.0);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(6, 12, 0.8), 0.1);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(12, 12, 0.8), 0.2);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(18, 12, 0.8), 0.6);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(30, 12, 0.8), 1.0);
    EXPECT_DOUBLE_EQ(analyzer::probe_share(3, 0, 0.8), 1.0);
}

} // namespace
} // namespace veilmark::analyzer
