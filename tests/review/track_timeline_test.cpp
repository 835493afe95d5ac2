/*
 * Exercises the timeline strip by its numbers and its pixels: its height per lane, the mapping
 * between columns and frames, seeking by mouse, and the colours painted for box lanes. Lanes are
 * built from an analysis by timeline_lanes and handed over as a list, while the strip reads the
 * tracked frames through a pointer to the manual tracks each time it paints. Widths are mostly one
 * more than the frame count, which makes column and frame numbers equal.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "review/review_playback.h"
#include "review/track_timeline.h"
#include "support/shots.h"

namespace veilmark::review {
namespace {

// The faces lane takes 11 pixels and each further lane adds 9, so two boxes with mute and voice
// lanes give 11 + 4 * 9 = 47. A sound lane exists when its list is not empty, however many ranges
// it holds.
TEST(TrackTimeline, HeightFollowsTheLanesPresent)
{
    TrackTimeline strip(100);
    EXPECT_EQ(strip.height(), 11) << "the faces lane alone";
    strip.set_mute_ranges({{10, 20, std::nullopt}});
    EXPECT_EQ(strip.height(), 20);
    strip.set_mute_ranges({{30, 40, std::nullopt}, {50, 60, std::nullopt}});
    EXPECT_EQ(strip.height(), 20) << "another non-empty list keeps the height";
    strip.set_mute_ranges({});
    EXPECT_EQ(strip.height(), 11);

    strip.set_lanes({TimelineLane{0, 10, -1, {0}, Qt::red}, TimelineLane{5, 50, -2, {5}, Qt::blue}});
    strip.set_mute_ranges({{10, 20, std::nullopt}});
    strip.set_voice_ranges({{30, 40, QStringLiteral("lower")}});
    EXPECT_EQ(strip.height(), 47) << "two boxes and both sound lanes";
    strip.set_lanes({TimelineLane{1, 2, -3, {}, Qt::green}, TimelineLane{3, 4, -4, {}, Qt::green}});
    EXPECT_EQ(strip.height(), 47);
}

// With 100 frames and width 101, column 50 is frame 50, and column 100 would be frame 100 but is
// held at 99. A frame count of 0 is treated as 1, and widths 0 and 1 still give a frame within
// range.
TEST(TrackTimeline, FramesAndColumns)
{
    struct Case { int frames, width, x, frame; };
    for (const Case& c : {Case{100, 101, 0, 0}, Case{100, 101, 50, 50}, Case{100, 101, 100, 99}, Case{100, 101, -30, 0},
                          Case{100, 101, 500, 99}, Case{0, 101, 70, 0}, Case{1, 101, 100, 0}, Case{100, 0, 10, 99},
                          Case{100, 1, 0, 0}, Case{100, 1, 1, 99}}) {
        TrackTimeline strip(c.frames);
        strip.resize(c.width, strip.height());
        EXPECT_EQ(strip.frame_for(c.x), c.frame) << c.frames << " frames, width " << c.width << ", x " << c.x;
    }
    TrackTimeline strip(100);
    strip.resize(101, strip.height());
    EXPECT_EQ(strip.x_for(0), 0);
    EXPECT_EQ(strip.x_for(100), 100) << "the exclusive end is the last column";
    EXPECT_EQ(strip.x_for(33), 33);
    strip.resize(1, strip.height());
    EXPECT_EQ(strip.x_for(100), 1);
    EXPECT_EQ(TrackTimeline(0).frame_count(), 1);
}

TEST(TrackTimeline, PressesAndDragsSeekOnlyWithTheLeftButton)
{
    TrackTimeline strip(200);
    // 201 columns for 200 frames, so x = 60 is frame 60, which the tool tip counts from one as
    // "Frame 61".
    strip.resize(201, strip.height());
    strip.setToolTip(QStringLiteral("Where things are hidden."));
    QSignalSpy seeks(&strip, &TrackTimeline::seekRequested);

    QTest::mousePress(&strip, Qt::RightButton, {}, QPoint(40, 5));
    QTest::mousePress(&strip, Qt::MiddleButton, {}, QPoint(40, 5));
    QTest::mouseMove(&strip, QPoint(60, 5));
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(strip.toolTip(), QStringLiteral("Frame 61")) << "moving without a button names the frame";

    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(0, 5));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toInt(), 0);
    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_EQ(seeks.at(1).at(0).toInt(), 199) << "the last column is the last frame";

    TrackTimeline single(1);
    single.resize(80, single.height());
    // In a move event the held button is found in buttons(), the fifth argument, while button() is
    // empty. At x = 300 on a strip 80 wide, the seek must still be held to the only frame, 0.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 4), QPointF(300, 4), Qt::NoButton, Qt::LeftButton, {});
    QSignalSpy single_seeks(&single, &TrackTimeline::seekRequested);
    QCoreApplication::sendEvent(&single, &move);
    ASSERT_EQ(single_seeks.count(), 1) << "a drag past the end";
    EXPECT_EQ(single_seeks.at(0).at(0).toInt(), 0);
    EXPECT_EQ(single.toolTip(), QStringLiteral("Frame 1"));
}

TEST(TrackTimeline, LanesShowTrackedFramesSolidAndForgetDeletedTracks)
{
    AnalysisResult analysis(25.0, 320, 240, 100, FrameTracks(100), {-1, -2, -3});
    for (int id : {-1, -2, -3}) {
        // The tracks start at frames 10, 20 and 30, and only -2 gets the flag that leads to the
        // follow colour. Its start is already a checkpoint, hence {20, 60} after the one added
        // below.
        ManualTrack t(id, 10 * -id, Box{0, 0, 20, 20}, id == -2);
        analysis.manual_tracks.insert_or_assign(t);
    }
    analysis.manual_tracks.at(-2).upsert_checkpoint(60, Box{5, 5, 25, 25});
    // Frames 20 to 39 are tracked; column 50, sampled later, lies beyond them and is therefore
    // held.
    for (int f = 20; f < 40; ++f) analysis.manual_tracks.at(-2).tracked[f] = Box{0, 0, 20, 20};

    const QColor follow(23, 162, 184);
    const std::vector<TimelineLane> lanes = timeline_lanes(analysis, follow);
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[0].track_id, -1);
    EXPECT_EQ(lanes[1].track_id, -2);
    EXPECT_EQ(lanes[2].track_id, -3);
    EXPECT_EQ(lanes[1].checkpoints, (std::vector<int>{20, 60}));
    EXPECT_EQ(lanes[1].end, 100);
    EXPECT_EQ(lanes[1].color, follow);
    EXPECT_EQ(lanes[0].color, FIXED_BOX_LANE);

    TrackTimeline strip(100);
    strip.resize(101, strip.height());
    // The strip keeps looking into this map, so the edits further down show at the next paint
    // without another call. The map has to outlive its use by the strip.
    strip.set_manual_tracks(&analysis.manual_tracks);
    strip.set_lanes(lanes);
    strip.set_density(std::vector<int>(100, 1));
    // Far from columns 30 and 50, so the position mark cannot colour the sampled pixels.
    strip.set_position(90);
    const int lane_y = 1 + 2 * 9 + 3; // the second box lane's middle row
    // Grabs anew on each call, so it sees the current state of the tracks.
    const auto pixel = [&] { return strip.grab().toImage().pixelColor(30, lane_y); };
    EXPECT_EQ(pixel(), follow) << "a tracked frame is solid";
    const QColor held = strip.grab().toImage().pixelColor(50, lane_y);
    EXPECT_NE(held, follow) << "a held frame is faded";
    test::save_shot(&strip, QStringLiteral("timeline_lanes"));

    // A session adds tracked frames: they show without a rebuild.
    analysis.manual_tracks.at(-2).tracked[49] = Box{0, 0, 20, 20}; // column 50 shows frame 49
    EXPECT_EQ(strip.grab().toImage().pixelColor(50, lane_y), follow);

    // The track is deleted before the lanes are rebuilt: its lane is faded, nothing is read.
    analysis.manual_tracks.erase(-2);
    EXPECT_NE(strip.grab().toImage().pixelColor(30, lane_y), follow);
}

TEST(TrackTimeline, NothingIsPaintedAtWidthZero)
{
    // A strip without columns still has to take its data and go through a grab; the density list
    // is also shorter than the ten frames and has no peak.
    TrackTimeline strip(10);
    strip.resize(0, strip.height());
    strip.set_density({0, 0, 0});
    strip.set_bridges({BridgeSpan{0, 5, 1}});
    EXPECT_TRUE(strip.grab().isNull() || strip.grab().width() == 0);
}

} // namespace
} // namespace veilmark::review
