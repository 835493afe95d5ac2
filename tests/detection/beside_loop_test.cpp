#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "detection/beside_loop.h"
#include "support/test_videos.h"

// How the work beside the frame loop settles: what the loop hears after the measuring scan and
// the probe, and what it keeps of the faces found meanwhile.
namespace veilmark {
namespace {

using analyzer::BesideLoop;
using analyzer::LoopStep;
using analyzer::SmallFacesChoice;

constexpr int FRAMES = 20;

// A run that answers as a case tells it.
struct ScriptedRun : BesideLoop::Run
{
    bool again = false;      // the measured rate asks for the frames to be tracked again
    bool pass_on = false;    // the probe switches the small-faces pass on
    bool more_lanes = false; // the pass left off frees lanes
    int measured_frames = -1;
    int probes = 0;
    int left_offs = 0;

    void measured(media::frame_timing::Measurement scan) override { measured_frames = scan.frame_count; }
    bool track_again() const override { return again; }
    SmallFacesChoice probe(EventPtr) override
    {
        ++probes;
        SmallFacesChoice choice;
        if (pass_on) choice.small = analyzer::ScalePass{nullptr, {640, 480}};
        return choice;
    }
    bool left_off(SmallFacesChoice&) override
    {
        ++left_offs;
        return more_lanes;
    }
};

TEST(BesideLoop, SettlesOnWhatTheScanAndTheProbeTell)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(test::make_indexed_video(clip, {.frames = FRAMES}));

    struct Case
    {
        const char* name;
        bool probing;
        ScriptedRun run;
        // What the loop hears from settling twice, waiting for the scan and the probe.
        LoopStep first;
        LoopStep second;
        bool pass_chosen; // the loop done over has the pass
    };
    const auto run = [](bool again, bool pass_on, bool more_lanes) {
        ScriptedRun r;
        r.again = again;
        r.pass_on = pass_on;
        r.more_lanes = more_lanes;
        return r;
    };
    Case cases[] = {
        {"the rate stands", false, run(false, false, false), LoopStep::Go, LoopStep::Go, false},
        {"the rate asks for another loop", false, run(true, false, false), LoopStep::Again, LoopStep::Go, false},
        {"the probe leaves the pass off", true, run(false, false, false), LoopStep::Go, LoopStep::Go, false},
        {"the probe leaves the pass off and frees lanes", true, run(false, false, true), LoopStep::More, LoopStep::Go,
         false},
        {"the probe switches the pass on", true, run(false, true, false), LoopStep::Again, LoopStep::Go, true},
        // The probe begins once the scan has measured; the loop done over at the measured rate
        // hears of it then.
        {"another rate, then the pass on", true, run(true, true, false), LoopStep::Again, LoopStep::Again, true},
        {"another rate, then the pass off", true, run(true, false, true), LoopStep::Again, LoopStep::More, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        BesideLoop beside(c.run, clip, 25.0, std::make_shared<Event>(), c.probing, nullptr);
        EXPECT_EQ(beside.probe_pending(), c.probing);
        // The loop's faces are kept, frame after frame, until it has settled.
        ASSERT_TRUE(beside.keeps(0));
        beside.record({});
        EXPECT_FALSE(beside.keeps(0));
        EXPECT_TRUE(beside.keeps(1));

        const LoopStep first = beside.settle(true, 1);
        EXPECT_EQ(first, c.first);
        EXPECT_TRUE(beside.scanned());
        EXPECT_EQ(c.run.measured_frames, FRAMES);
        // A loop done over takes the faces found before; one that goes on no longer keeps them.
        EXPECT_EQ(beside.found(0) != nullptr, first == LoopStep::Again);
        EXPECT_EQ(beside.keeps(1), first == LoopStep::Again);

        const LoopStep second = beside.settle(true, 1);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(c.run.probes, c.probing ? 1 : 0);
        EXPECT_EQ(c.run.left_offs, c.probing && !c.pass_chosen ? 1 : 0);
        EXPECT_FALSE(beside.probe_pending());
        const std::optional<SmallFacesChoice> choice = beside.take_choice();
        EXPECT_EQ(choice && choice->small, c.pass_chosen);
        EXPECT_FALSE(beside.take_choice());
        // Settled for good: the scan is not taken again and nothing more is kept.
        EXPECT_EQ(beside.settle(true, 1), LoopStep::Go);
        EXPECT_FALSE(beside.keeps(1));
    }
}

TEST(BesideLoop, AStopBeforeTheScanEndsLeavesNothingMeasured)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(test::make_indexed_video(clip, {.frames = FRAMES}));
    ScriptedRun run;
    const EventPtr stop = std::make_shared<Event>();
    stop->set();
    BesideLoop beside(run, clip, 25.0, stop, true, nullptr);
    EXPECT_FALSE(beside.take_scan());
    EXPECT_FALSE(beside.scanned());
    EXPECT_EQ(run.measured_frames, -1);
    EXPECT_EQ(run.probes, 0);
}

} // namespace
} // namespace veilmark
