/*
 * Follows a hand-drawn box through a video with a scripted tracker and checks what the run leaves
 * in the analysis. A World says where the object is on a given frame and when it is hidden, a
 * NumberedSequence supplies the video where one is needed, and analysis() gives the frame lists to
 * write into. A case takes an id, creates a track, may add checkpoints, then runs
 * track_manual_forward, whose return value counts the frames followed. The checks cover both the
 * track's record and the entries in the frames, because an edit has to change the two together.
 */
#include <gtest/gtest.h>

#include "core/event.h"
#include "editing/manual_follow.h"
#include "editing/manual_tracks.h"
#include "editing/scripted_tracker.h"
#include "editing/track_checks.h"

namespace veilmark {
namespace {

using object_tracking::BoxF;
using follow_test::NumberedSequence;
using follow_test::World;

// Boxes are clamped to this frame size: a right edge beyond 320 comes back as 320, as the last
// test shows.
constexpr int W = 320;
constexpr int H = 240;

// The frame lists start empty, with no detected faces, so an entry found in one was put there by
// the manual track under test.
AnalysisResult analysis(int n, AnalysisResultArgs args = {})
{
    return AnalysisResult(25.0, W, H, n, FrameTracks(static_cast<size_t>(n)), {}, std::move(args));
}

// An object moving 3 pixels right per frame, gone from frame 20 on.
World moving_then_gone()
{
    World w;
    w.object = [](int i) { return BoxF(40 + 3 * i, 60, 100 + 3 * i, 120); };
    w.hidden = [](int i) { return i >= 20; };
    return w;
}

// Whole-number twin of the object in moving_then_gone(). The two formulas must change together, or
// the boxes expected here drift from those the tracker reports. moved(19), for example, is {97,
// 60, 157, 120}.
Box moved(int i) { return Box{40 + 3 * i, 60, 100 + 3 * i, 120}; }

// Gives null when the frame has no entry under that id. The pointer leads into a.frames, so it
// must not be kept across an edit of that list.
const Box* entry_box(const AnalysisResult& a, int frame, int id)
{
    for (const TrackEntry& e : a.frames[static_cast<size_t>(frame)])
        if (e.id == id) return &e.box;
    return nullptr;
}

TEST(TrackManualForward, LostObjectStaysCoveredWhereItWasLastSeen)
{
    NumberedSequence video(60);
    // Both kinds of track must give the same boxes here: tracker boxes fill the frames up to the
    // loss, and after the last checkpoint there is nothing to slide towards.
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        World w = moving_then_gone();
        AnalysisResult a = analysis(60);
        const int id = manual_tracks::allocate_manual_track_id(a);
        manual_tracks::create_manual_track(a, 0, moved(0), id, follow);

        const int locked = manual_tracks::track_manual_forward(a, id, 0, video.path(), "auto", {}, {}, w.maker());
        // Frames 0 to 19 make twenty; frame 20 is the first hidden one.
        EXPECT_EQ(locked, 20);
        const ManualTrack& t = a.manual_tracks.at(id);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(t.tracked.at(i), moved(i)) << i;
        EXPECT_EQ(t.tracked.size(), 20u);
        // The frames after the loss hold frame 19's box, not the drawn box of frame 0.
        EXPECT_EQ(t.checkpoints, (std::vector<Checkpoint>{{0, moved(0)}, {19, moved(19)}}));
        for (int i = 20; i < 60; ++i) ASSERT_EQ(*entry_box(a, i, id), moved(19)) << i;
        EXPECT_EQ(t.follow, follow);
        // Losing the object does not end the track: its box stays on to the last frame.
        EXPECT_FALSE(t.removed_at);
        EXPECT_EQ(test::manual_disagreement(a), "");
    }
}

TEST(TrackManualForward, StopsAtTheNextCheckpoint)
{
    NumberedSequence video(60);
    World w = moving_then_gone();
    // The object now stays in view, so what ends the run is the checkpoint at 12.
    w.hidden = {};
    AnalysisResult a = analysis(60);
    const int id = manual_tracks::allocate_manual_track_id(a);
    manual_tracks::create_manual_track(a, 0, moved(0), id, true);
    // Far from moved(12), which is {76, 60, 136, 120}, so a run that wrote over the checkpoint's
    // own frame would show.
    manual_tracks::move_manual_checkpoint(a, id, 12, Box{200, 100, 260, 160});

    EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 0, video.path(), "auto", {}, {}, w.maker()), 12);
    const ManualTrack& t = a.manual_tracks.at(id);
    // Tracker boxes stop one frame short of the checkpoint, which keeps the box it was given.
    EXPECT_EQ(t.tracked.rbegin()->first, 11);
    EXPECT_EQ(t.checkpoints.size(), 2u) << "a range followed to its end pins nothing";
    EXPECT_EQ(*entry_box(a, 11, id), moved(11));
    EXPECT_EQ(*entry_box(a, 12, id), (Box{200, 100, 260, 160}));
    EXPECT_EQ(test::manual_disagreement(a), "");

    // A sliding box lost before its next checkpoint glides from where it was last seen.
    World gone = moving_then_gone();
    AnalysisResult b = analysis(60);
    const int slide = manual_tracks::allocate_manual_track_id(b);
    manual_tracks::create_manual_track(b, 0, moved(0), slide, false);
    // This checkpoint lies well past the loss at 20, which leaves frames 20 to 39 without tracker
    // boxes for the slide to fill.
    manual_tracks::move_manual_checkpoint(b, slide, 40, moved(40));
    EXPECT_EQ(manual_tracks::track_manual_forward(b, slide, 0, video.path(), "auto", {}, {}, gone.maker()), 20);
    // Frame 30 lies 11/21 of the way from frame 19 (x1 97) to frame 40 (x1 160).
    EXPECT_EQ(*entry_box(b, 30, slide), (Box{130, 60, 190, 120}));
    EXPECT_EQ(test::manual_disagreement(b), "");
}

// Followed from a frame between two checkpoints of a sliding box and lost: the pinned box
// also changes the slide from the checkpoint before the start frame, and those frames follow.
TEST(TrackManualForward, PinOnASlidingBoxKeepsTheFramesBeforeTheStartInStep)
{
    NumberedSequence video(60);
    World w = moving_then_gone();
    AnalysisResult a = analysis(60);
    const int id = manual_tracks::allocate_manual_track_id(a);
    manual_tracks::create_manual_track(a, 0, moved(0), id, false);
    manual_tracks::move_manual_checkpoint(a, id, 40, Box{200, 100, 260, 160});
    // The count begins at the start frame, not at the track's first frame: 10 to 19 make ten.
    EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 10, video.path(), "auto", {}, {}, w.maker()), 10);
    const ManualTrack& t = a.manual_tracks.at(id);
    ASSERT_EQ(t.checkpoints.size(), 3u);
    // The pin lands between the drawn checkpoints at 0 and 40, so frames 1 to 9 now slide towards
    // frame 19 instead of 40.
    EXPECT_EQ(t.checkpoints[1].frame, 19);
    EXPECT_EQ(test::manual_disagreement(a), "");
}

TEST(TrackManualForward, NothingToFollow)
{
    World w = moving_then_gone();
    AnalysisResult a = analysis(60);
    const int id = manual_tracks::allocate_manual_track_id(a);
    manual_tracks::create_manual_track(a, 10, moved(10), id, true);
    // The track now covers frames 10 to 29, so 9 and 30 are the nearest frames on either side
    // without a box.
    manual_tracks::remove_manual_track_from(a, id, 30, 60);
    // Before the first checkpoint and from the end on: no video is opened.
    EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 9, "/nonexistent.mp4", "auto", {}, {}, w.maker()), 0);
    EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 30, "/nonexistent.mp4", "auto", {}, {}, w.maker()), 0);
    EXPECT_EQ(w.trackers_made, 0);
    // std::out_of_range is not a std::runtime_error, so this also shows that the unknown id is
    // noticed before the missing video can matter.
    EXPECT_THROW(manual_tracks::track_manual_forward(a, -7, 10, "/nonexistent.mp4", "auto", {}, {}, w.maker()),
                 std::out_of_range);

    // A video that cannot be opened changes nothing and reports no end.
    std::vector<int> heard;
    // Frame 10 does have a box, so this call gets as far as opening the video.
    EXPECT_THROW(manual_tracks::track_manual_forward(a, id, 10, "/nonexistent.mp4", "auto",
                                                    [&](int p) { heard.push_back(p); }, {}, w.maker()),
                 std::runtime_error);
    // Not even a closing 100 is reported; the exception is the sole sign that the run is over.
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(a.manual_tracks.at(id).tracked.empty());
    EXPECT_EQ(a.manual_tracks.at(id).checkpoints.size(), 1u);
}

TEST(TrackManualForward, ShortRunsAndProgress)
{
    NumberedSequence video(30);
    World w = moving_then_gone();
    {
        // The next checkpoint right after the start frame: one frame, 100 twice.
        AnalysisResult a = analysis(30);
        const int id = manual_tracks::allocate_manual_track_id(a);
        manual_tracks::create_manual_track(a, 0, moved(0), id, true);
        manual_tracks::move_manual_checkpoint(a, id, 6, moved(6));
        std::vector<int> heard;
        EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 5, video.path(), "auto",
                                                      [&](int p) { heard.push_back(p); }, {}, w.maker()),
                  1);
        EXPECT_EQ(heard, (std::vector<int>{100, 100}));
        // The stepping box still holds the drawn box on frame 5. The run starts from the box in
        // place there, not from the object's true position moved(5), and records it for the start
        // frame.
        EXPECT_EQ(a.manual_tracks.at(id).tracked.at(5), moved(0));
    }
    {
        // A stop already set: the start frame is still followed.
        AnalysisResult a = analysis(30);
        const int id = manual_tracks::allocate_manual_track_id(a);
        manual_tracks::create_manual_track(a, 0, moved(0), id, true);
        auto stop = std::make_shared<Event>();
        stop->set();
        std::vector<int> heard;
        EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 0, video.path(), "auto",
                                                      [&](int p) { heard.push_back(p); }, stop, w.maker()),
                  1);
        // A stopped run also closes with 100, so a progress display does not hang part way.
        EXPECT_EQ(heard.back(), 100);
        EXPECT_EQ(test::manual_disagreement(a), "");
    }
    {
        // A start frame past the end of the video: nothing found, the entries kept as they were.
        AnalysisResult a = analysis(50);
        const int id = manual_tracks::allocate_manual_track_id(a);
        manual_tracks::create_manual_track(a, 0, moved(0), id, false);
        manual_tracks::move_manual_checkpoint(a, id, 49, moved(49));
        const FrameTracks before = a.frames;
        std::vector<int> heard;
        EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 40, video.path(), "auto",
                                                      [&](int p) { heard.push_back(p); }, {}, w.maker()),
                  0);
        // No frame was followed, so the closing report stands alone.
        EXPECT_EQ(heard, std::vector<int>{100});
        EXPECT_EQ(a.frames, before);
        // With nothing followed there is no last-seen box to pin.
        EXPECT_EQ(a.manual_tracks.at(id).checkpoints.size(), 2u);
    }
}

TEST(TrackManualForward, TrimmedAnalysisSeeksTheSourceAndClampsIntoTheFrame)
{
    NumberedSequence video(60);
    World w;
    // By source frame: the object runs off the right edge.
    w.object = [](int s) { return BoxF(250 + 3 * s - 30, 60, 310 + 3 * s - 30, 120.5); };
    // Analysis frame 0 is source frame 10, where the object's left edge is 250 + 30 - 30 = 250, as
    // in the box drawn below. Reading from source frame 0 instead would find it at 220.
    AnalysisResult a = analysis(30, {.start_frame = 10, .trimmed = true});
    const int id = manual_tracks::allocate_manual_track_id(a);
    manual_tracks::create_manual_track(a, 0, Box{250, 60, 310, 120}, id, true);
    EXPECT_EQ(manual_tracks::track_manual_forward(a, id, 0, video.path(), "auto", {}, {}, w.maker()), 30);
    const ManualTrack& t = a.manual_tracks.at(id);
    EXPECT_EQ(t.tracked.at(0), (Box{250, 60, 310, 120}));
    // Source frame 15 puts the object at 265 to 325 across, with a lower edge of 120.5.
    EXPECT_EQ(t.tracked.at(5), (Box{265, 60, 320, 120})) << "clamped into the frame, fractions dropped";
    // Source frame 39 puts it at 337 to 397, wholly past the edge, so both sides clamp to 320 and
    // the box has no width. The frame still counts as followed.
    EXPECT_EQ(t.tracked.at(29), (Box{320, 60, 320, 120}));
    EXPECT_EQ(test::manual_disagreement(a), "");
}

} // namespace
} // namespace veilmark
