/*
 * Checks edits of hand-drawn tracks, and carrying them from one analysis to another, against one
 * rule: the entries in the frame lists must match what the track records say. A record holds
 * checkpoints, tracker boxes and an optional end, and an edit changes the record and rewrites the
 * entries it affects. Between checkpoints a box either slides or holds its place, and a tracker
 * box takes precedence on its own frame. Tests make an edit, look at chosen boxes and compare the
 * two sides with EXPECT_AGREES. Some plant a wrong box on purpose to see which frames an edit
 * leaves alone; frames and records then disagree until it is put right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "editing/manual_tracks.h"
#include "editing/track_checks.h"
#include "editing/track_joins.h"

namespace veilmark {
namespace {

using namespace manual_tracks;

// A video of n frames with one detected face in every frame, so hand-drawn entries have
// company in their lists.
AnalysisResult video(int n, int w = 1280, int h = 720)
{
    FrameTracks frames(n);
    for (auto& list : frames) {
        TrackEntry e;
        e.id = 1;
        e.box = {600, 300, 700, 400};
        e.score = 0.9;
        list.push_back(e);
    }
    return AnalysisResult(25.0, w, h, n, std::move(frames), {1});
}

// Gives null when the frame has no entry under that id. The pointer leads into a.frames, so look
// the entry up again after an edit. Tests that plant a sentinel cast the const away, which is
// allowed because their analysis is not itself const.
const TrackEntry* entry_of(const AnalysisResult& a, int frame, int id)
{
    for (const TrackEntry& e : a.frames[frame])
        if (e.id == id) return &e;
    return nullptr;
}

// A missing entry comes back as a box of -1s. Clamped boxes have no negative coordinates, so this
// cannot be mistaken for a real one, and the comparison fails with readable values.
Box box_in(const AnalysisResult& a, int frame, int id)
{
    const TrackEntry* e = entry_of(a, frame, id);
    return e ? e->box : Box{-1, -1, -1, -1};
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_AGREES(a) EXPECT_EQ(test::manual_disagreement(a), "")

TEST(ManualTracks, ClampAndEyes)
{
    using detail::clamp_box;
    // Corners are put in order as well as clamped: y runs from 10.7 down to 5 and comes back as 5
    // to 10, with the fraction dropped.
    EXPECT_EQ(clamp_box(CornerBox{-5, 10.7, 2000, 5}, 1280, 720), (Box{0, 5, 1280, 10}));
    // A box wholly outside collapses onto the edge with no width; it is not rejected.
    EXPECT_EQ(clamp_box(Box{1300, 10, 1400, 50}, 1280, 720), (Box{1280, 10, 1280, 50}));
    EXPECT_EQ(clamp_box(CornerBox{10.9, 20.2, 5.5, 1e9}, 1280, 720), (Box{5, 20, 10, 720}));
    // Clamping has no sensible answer for NaN, so it is refused instead of reaching the conversion
    // to whole numbers.
    EXPECT_THROW(clamp_box(CornerBox{NAN, 0, 1, 1}, 1280, 720), std::invalid_argument);
    // The eyes sit at 30% and 70% of the width and 40% of the height: 100 + 30, 100 + 70 and 200 +
    // 40 for this box of 100 by 100.
    EXPECT_EQ(detail::estimate_eyes({100, 200, 200, 300}), (Eyes{130.0, 240.0, 170.0, 240.0}));
}

TEST(ManualTracks, IdsCountDownAndAreNeverReused)
{
    AnalysisResult a = video(20);
    EXPECT_EQ(allocate_manual_track_id(a), -1);
    create_manual_track(a, 0, {0, 0, 10, 10}, -1);
    EXPECT_EQ(allocate_manual_track_id(a), -2);
    // Copied before the removal, which takes the record out of the map.
    const ManualTrack saved = a.manual_tracks.at(-1);
    EXPECT_TRUE(remove_manual_track_from(a, -1, 0, a.frame_count));
    restore_manual_track(a, saved);
    // Neither the deletion of -1 nor its return winds the counter back, so an id kept in a saved
    // record cannot be handed to a second track.
    EXPECT_EQ(allocate_manual_track_id(a), -3);
}

TEST(ManualTracks, CreateWritesEveryFrameToTheEnd)
{
    AnalysisResult a = video(100);
    create_manual_track(a, 10, {-20, 100, 200, 300}, -1);
    EXPECT_TRUE(a.track_ids.count(-1));
    for (int i = 0; i < 100; ++i) {
        if (i < 10) {
            EXPECT_EQ(a.frames[i].size(), 1u) << i;
            continue;
        }
        ASSERT_EQ(a.frames[i].size(), 2u) << i;
        // The hand-drawn entry goes after the detected face already in the list.
        const TrackEntry& e = a.frames[i].back();
        EXPECT_EQ(e.id, -1);
        EXPECT_EQ(e.box, (Box{0, 100, 200, 300})); // clamped
        EXPECT_FALSE(e.has_score);
        // The eyes are worked out from the clamped box, not from the drawn one that began at -20.
        EXPECT_EQ(e.eyes, detail::estimate_eyes(e.box));
    }
    EXPECT_AGREES(a);

    // A single picture: frame rate 0, and the track's first frame is also the last.
    AnalysisResult still(0.0, 64, 48, 1, FrameTracks(1), {});
    create_manual_track(still, 0, {1, 1, 9, 9}, -1);
    EXPECT_EQ(still.frames[0].size(), 1u);
    EXPECT_AGREES(still);
}

TEST(ManualTracks, MoveSlidingBoxRewritesFromThePreviousCheckpoint)
{
    AnalysisResult a = video(100);
    create_manual_track(a, 0, {0, 0, 100, 100}, -1);
    // With two checkpoints the box slides from 0 to 50 and then stands still to the end.
    move_manual_checkpoint(a, -1, 50, {50, 0, 150, 100});
    EXPECT_AGREES(a);
    // A sentinel past the next checkpoint shows whether that stretch is rewritten.
    const_cast<TrackEntry*>(entry_of(a, 60, -1))->box = {7, 7, 7, 7};
    move_manual_checkpoint(a, -1, 20, {200, 0, 300, 100});
    EXPECT_EQ(box_in(a, 10, -1), (Box{100, 0, 200, 100})); // halfway from 0 to the new box
    EXPECT_EQ(box_in(a, 20, -1), (Box{200, 0, 300, 100}));
    EXPECT_EQ(box_in(a, 35, -1), (Box{125, 0, 225, 100})); // halfway from the new box to 50
    EXPECT_EQ(box_in(a, 50, -1), (Box{50, 0, 150, 100}));
    EXPECT_EQ(box_in(a, 60, -1), (Box{7, 7, 7, 7}));      // untouched
    // Puts back what the checkpoint at 50 gives for frame 60; the sentinel would otherwise count
    // as a disagreement.
    const_cast<TrackEntry*>(entry_of(a, 60, -1))->box = {50, 0, 150, 100};
    EXPECT_AGREES(a);

    // A move at an existing checkpoint replaces it.
    move_manual_checkpoint(a, -1, 20, {210, 0, 310, 100});
    // Still 0, 20 and 50: a frame holds one checkpoint at most, and a second one at 20 would leave
    // the slide with a stretch of no length.
    EXPECT_EQ(a.manual_tracks.at(-1).checkpoints.size(), 3u);
    EXPECT_AGREES(a);
}

TEST(ManualTracks, MoveSteppingBoxRewritesFromTheMovedFrame)
{
    AnalysisResult a = video(100);
    // The reference leads to the record inside the analysis, so t shows later edits without being
    // looked up again.
    ManualTrack& t = create_manual_track(a, 0, {0, 0, 100, 100}, -1, true);
    move_manual_checkpoint(a, -1, 50, {50, 0, 150, 100});
    // Tracker boxes lie on both sides of the checkpoint at 50, to show how far the move below
    // reaches.
    for (int f = 20; f < 60; ++f) apply_tracked_box(a, -1, f, Box{f, 1, f + 100, 101});
    EXPECT_AGREES(a);
    // This sentinel stays in place, so the test ends without comparing frames and records again.
    const_cast<TrackEntry*>(entry_of(a, 5, -1))->box = {7, 7, 7, 7};

    move_manual_checkpoint(a, -1, 20, {300, 0, 400, 100});
    EXPECT_EQ(box_in(a, 5, -1), (Box{7, 7, 7, 7})); // before the moved frame: untouched
    // The move clears tracker boxes from the moved frame up to the next checkpoint. Left in place,
    // they would go on hiding the box the user has just set.
    for (int f = 20; f < 50; ++f) {
        EXPECT_EQ(box_in(a, f, -1), (Box{300, 0, 400, 100})) << f;
        EXPECT_FALSE(t.tracked.count(f)) << f;
    }
    // From the next checkpoint on, tracker boxes survive, and they win even on the checkpoint's
    // own frame: frame 50 shows a top edge of 1, not the checkpoint's 0.
    for (int f = 50; f < 60; ++f) {
        EXPECT_TRUE(t.tracked.count(f)) << f;
        EXPECT_EQ(box_in(a, f, -1), (Box{f, 1, f + 100, 101})) << f;
    }
}

TEST(ManualTracks, RemoveFromAFrameAndDeleteWhole)
{
    AnalysisResult a = video(100);
    create_manual_track(a, 10, {0, 0, 10, 10}, -1);
    // False means that part of the track remains, here frames 10 to 39.
    EXPECT_FALSE(remove_manual_track_from(a, -1, 40, a.frame_count));
    EXPECT_EQ(a.manual_tracks.at(-1).removed_at, 40);
    EXPECT_TRUE(entry_of(a, 39, -1));
    for (int f = 40; f < 100; ++f) EXPECT_FALSE(entry_of(a, f, -1)) << f;
    EXPECT_AGREES(a);
    const FrameTracks before = a.frames;
    // A cut at 60 falls in the stretch already removed. Accepting it would bring frames 40 to 59
    // back, so the earlier end stands.
    EXPECT_FALSE(remove_manual_track_from(a, -1, 60, a.frame_count));
    EXPECT_EQ(a.manual_tracks.at(-1).removed_at, 40);
    EXPECT_EQ(a.frames, before);

    const ManualTrack saved = a.manual_tracks.at(-1);
    // Frame 3 comes before the track's first frame, 10, so nothing would be left; the whole track
    // goes and the call returns true.
    EXPECT_TRUE(remove_manual_track_from(a, -1, 3, a.frame_count));
    EXPECT_FALSE(a.manual_tracks.contains(-1));
    EXPECT_FALSE(a.track_ids.count(-1));
    for (const auto& list : a.frames) EXPECT_EQ(list.size(), 1u);
    restore_manual_track(a, saved);
    // The record alone is enough to rebuild the entries, the end at 40 included.
    EXPECT_EQ(a.frames, before);
    EXPECT_EQ(a.manual_tracks.at(-1), saved);
}

TEST(ManualTracks, TrackedBoxAndFreeze)
{
    AnalysisResult a = video(100);
    create_manual_track(a, 0, {0, 0, 100, 100}, -1, true);
    apply_tracked_box(a, -1, 30, {30, 30, 130, 130.0});
    EXPECT_EQ(box_in(a, 30, -1), (Box{30, 30, 130, 130}));
    // A tracker box counts for its own frame; the next one falls back to the checkpoint's box.
    EXPECT_EQ(box_in(a, 31, -1), (Box{0, 0, 100, 100}));
    apply_tracked_box(a, -1, 40, {40, 40, 140, 140});
    EXPECT_AGREES(a);

    const FrameTracks before = a.frames;
    create_manual_track(a, 50, {0, 0, 5, 5}, -2);
    // Track -2 now covers frames 50 to 59, so 70 below is past its end and 20 is before its start.
    remove_manual_track_from(a, -2, 60, a.frame_count);
    const FrameTracks with_two = a.frames;
    freeze_after(a, -2, 70); // no box there: nothing changes
    freeze_after(a, -2, 20);
    EXPECT_EQ(a.frames, with_two);
    EXPECT_EQ(a.manual_tracks.at(-2).checkpoints.size(), 1u);

    // The box showing at 30 becomes a checkpoint and later tracker boxes are dropped, so the one
    // at 40 cannot break the still stretch.
    freeze_after(a, -1, 30);
    const ManualTrack& t = a.manual_tracks.at(-1);
    ASSERT_EQ(t.checkpoints.size(), 2u);
    EXPECT_EQ(t.checkpoints[1], (Checkpoint{30, {30, 30, 130, 130}}));
    EXPECT_TRUE(t.tracked.count(30));
    EXPECT_FALSE(t.tracked.count(40));
    for (int f = 31; f < 100; ++f) EXPECT_EQ(box_in(a, f, -1), (Box{30, 30, 130, 130})) << f;
    EXPECT_AGREES(a);
}

// Pinning a checkpoint on a sliding box changes the slide that leads up to it, so those
// frames are rewritten too.
TEST(ManualTracks, FreezeOnASlidingBoxKeepsTheSlideBeforeItInStep)
{
    AnalysisResult a = video(100);
    create_manual_track(a, 0, {0, 0, 100, 100}, -1);
    move_manual_checkpoint(a, -1, 50, {500, 0, 600, 100});
    // The slide alone would put the box at {200, 0, 300, 100} on frame 20, so this tracker box
    // lies well off it.
    apply_tracked_box(a, -1, 20, {300, 300, 400, 400});
    freeze_after(a, -1, 20);
    // Halfway from the first checkpoint to the pinned box. Before the pin, the slide towards 50
    // gave {100, 0, 200, 100} here.
    EXPECT_EQ(box_in(a, 10, -1), (Box{150, 150, 250, 250}));
    EXPECT_AGREES(a);

    // Without a tracker box the pinned box is the rounded slide itself, which still moves
    // the frames before it by a pixel.
    AnalysisResult b = video(10);
    create_manual_track(b, 0, {0, 0, 10, 10}, -1);
    move_manual_checkpoint(b, -1, 3, {2, 0, 12, 10});
    // A third of the way to 2 is 0.67, which rounds to 1.
    EXPECT_EQ(box_in(b, 1, -1), (Box{1, 0, 11, 10}));
    freeze_after(b, -1, 2);
    // Frame 2 was shown at 1, rounded from 1.33, and is pinned there. Frame 1 is now halfway to
    // that, at 0.5 and 10.5, which round to 0 and 10.
    EXPECT_EQ(box_in(b, 1, -1), (Box{0, 0, 10, 10}));
    EXPECT_AGREES(b);
}

TEST(ManualTracks, RewriteKeepsExtraKeysAndPlace)
{
    AnalysisResult a = video(10);
    create_manual_track(a, 0, {0, 0, 10, 10}, -1);
    TrackEntry detected = a.frames[5][0];
    a.frames[5].push_back(detected); // a face after the hand-drawn entry
    // A field that the edit does not compute, so it would be lost if the entry were built anew.
    a.frames[5][1].sbox = Box{1, 1, 9, 9};
    move_manual_checkpoint(a, -1, 0, {20, 20, 40, 40});
    ASSERT_EQ(a.frames[5].size(), 3u);
    // The entry keeps its place between the two faces; removing it and adding it again would put
    // it last.
    EXPECT_EQ(a.frames[5][1].id, -1);
    EXPECT_EQ(a.frames[5][1].box, (Box{20, 20, 40, 40}));
    EXPECT_EQ(a.frames[5][1].sbox, (Box{1, 1, 9, 9}));
}

TEST(ManualTracks, UnknownIdChangesNothing)
{
    AnalysisResult a = video(10);
    create_manual_track(a, 0, {0, 0, 10, 10}, -1);
    // Taken before the failing calls, so that an edit which wrote entries before looking up the id
    // would be caught.
    const FrameTracks before = a.frames;
    EXPECT_THROW(move_manual_checkpoint(a, -7, 3, {0, 0, 1, 1}), std::out_of_range);
    EXPECT_THROW(remove_manual_track_from(a, -7, 3, 10), std::out_of_range);
    EXPECT_THROW(apply_tracked_box(a, -7, 3, {0, 0, 1, 1}), std::out_of_range);
    EXPECT_THROW(freeze_after(a, -7, 3), std::out_of_range);
    EXPECT_EQ(a.frames, before);
}

// Every edit in turn, joins of the detected faces and a carry included, with the frames
// checked against the records after each.
TEST(ManualTracks, ScriptedEditsKeepFramesAndRecordsInStep)
{
    AnalysisResult a(25.0, 640, 360, 120, FrameTracks(120), {});
    // Adds a face to frames first to last, both included, moving one pixel right per frame so that
    // neighbouring frames differ.
    auto piece = [&](int id, int first, int last, int x) {
        for (int f = first; f <= last; ++f) {
            TrackEntry e;
            e.id = id;
            e.box = {x + f, 20, x + f + 40, 60};
            e.eyes = Eyes{x + f + 10.0, 30, x + f + 30.0, 30};
            e.score = 0.8;
            a.frames[f].push_back(e);
        }
        a.track_ids.insert(id);
    };
    // Pieces 1, 2 and 3 leave gaps at frames 31-39 and 61-69, between the faces that the script
    // joins. Piece 4 runs alongside and is not joined to anything.
    piece(1, 0, 30, 0);
    piece(2, 40, 60, 10);
    piece(3, 70, 119, 20);
    piece(4, 0, 119, 300);
    AnalysisResult carried(25.0, 640, 360, 90, FrameTracks(90), {});
    // The steps share one analysis and depend on their order. The three creations take ids -1, -2
    // and -3, which later steps use as plain numbers, so a creation added or moved shifts them.
    std::vector<std::pair<const char*, std::function<void()>>> script = {
        {"create sliding", [&] { create_manual_track(a, 10, {10, 10, 60, 60}, allocate_manual_track_id(a)); }},
        {"create stepping", [&] { create_manual_track(a, 0, {300, 100, 360, 160}, allocate_manual_track_id(a), true); }},
        {"move later", [&] { move_manual_checkpoint(a, -1, 80, {500, 200, 600, 300}); }},
        {"move between", [&] { move_manual_checkpoint(a, -1, 40, {200, 50, 260, 110}); }},
        {"move before start", [&] { move_manual_checkpoint(a, -1, 4, {0, 0, 30, 30}); }},
        {"move off frame", [&] { move_manual_checkpoint(a, -1, 100, {700, 400, 900, 500}); }},
        {"tracked run", [&] { for (int f = 5; f < 30; ++f) apply_tracked_box(a, -2, f, {300.0 + f, 100, 360.0 + f, 160}); }},
        {"freeze", [&] { freeze_after(a, -2, 20); }},
        {"move stepping", [&] { move_manual_checkpoint(a, -2, 10, {0, 0, 50, 50}); }},
        {"tracked again", [&] { for (int f = 50; f < 55; ++f) apply_tracked_box(a, -2, f, {1, 1, 2, 2}); }},
        {"cut tail", [&] { remove_manual_track_from(a, -1, 90, a.frame_count); }},
        {"cut past end", [&] { remove_manual_track_from(a, -1, 95, a.frame_count); }},
        {"move in hidden tail", [&] { move_manual_checkpoint(a, -1, 100, {1, 1, 5, 5}); }},
        {"third track", [&] { create_manual_track(a, 119, {5, 5, 10, 10}, allocate_manual_track_id(a)); }},
        {"delete whole", [&] { remove_manual_track_from(a, -2, 0, a.frame_count); }},
        {"restore", [&] {
             // Track -2 was deleted in the step before. What comes back is a different record
             // under that id, with a tracker box and an end of its own, so the entries must be
             // built from it.
             ManualTrack t(-2, 3, {9, 9, 19, 19}, true);
             t.tracked[7] = {1, 2, 3, 4};
             t.removed_at = 50;
             restore_manual_track(a, t);
         }},
        {"join", [&] { track_joins::join(a, 1, 2); }},
        {"move over the bridge", [&] { move_manual_checkpoint(a, -1, 35, {0, 0, 40, 40}); }},
        {"join many", [&] { track_joins::join_many(a, {3, 1}); }},
        {"separate", [&] { track_joins::separate(a, 1); }},
        {"join with the later keeping", [&] { track_joins::join(a, 2, 1); }},
        {"delete third", [&] { remove_manual_track_from(a, -3, 119, a.frame_count); }},
        {"carry", [&] {
             // Source frame 20 becomes frame 0. Both remaining tracks cover it, so both are
             // carried.
             manual_tracks::carry_manual_tracks(a, carried, -20);
             EXPECT_EQ(test::disagreement(carried), "") << "in the carried analysis";
         }},
    };
    for (auto& [what, step] : script) {
        step();
        // Checking after each step names the edit that broke the match, which a single check at
        // the end could not do.
        EXPECT_EQ(test::disagreement(a), "") << "after " << what;
    }
    // Deleting -3 and restoring -2 leave the counter at the last id given out.
    EXPECT_EQ(a.next_manual_id, -3);
    // Face 1 is missing because the last join folded it into 2; separating had made 3 a face of
    // its own again.
    EXPECT_EQ(a.track_ids, (std::set<int>{-2, -1, 2, 3, 4}));
    EXPECT_EQ(carried.manual_tracks.size(), 2u);
}

// ---- carrying to a new analysis ----

ManualTrack track(int id, std::vector<Checkpoint> cps, bool follow = false,
                  std::optional<int> removed_at = std::nullopt, std::map<int, Box> tracked = {})
{
    ManualTrack t(id, 0, {}, follow);
    // Replaces the placeholder checkpoint that the constructor made at frame 0.
    t.checkpoints = std::move(cps);
    t.removed_at = removed_at;
    t.tracked = std::move(tracked);
    return t;
}

AnalysisResult with_tracks(int n, std::vector<ManualTrack> tracks, int next_id)
{
    AnalysisResult a = video(n);
    for (const ManualTrack& t : tracks) restore_manual_track(a, t);
    // Set last, so the counter ends at next_id whatever the restores did to it.
    a.next_manual_id = next_id;
    return a;
}

TEST(CarryManualTracks, ShiftZeroCarriesEverythingUnchanged)
{
    const std::vector<ManualTrack> tracks = {
        track(-1, {{5, {0, 0, 10, 10}}, {50, {20, 0, 30, 10}}}),
        track(-2, {{0, {100, 100, 200, 200}}}, true, 80, {{3, {101, 101, 201, 201}}}),
    };
    const AnalysisResult source = with_tracks(100, tracks, -2);
    AnalysisResult target = video(100);
    EXPECT_EQ(manual_tracks::carry_manual_tracks(source, target, 0), (std::set<int>{-2, -1}));
    EXPECT_EQ(target.manual_tracks, source.manual_tracks);
    // Both videos have the same face in the same place, so whole frame lists can be compared,
    // order included.
    EXPECT_EQ(target.frames, source.frames);
    EXPECT_EQ(target.next_manual_id, -2);
    EXPECT_AGREES(target);

    // The carried tracks are the target's own.
    target.manual_tracks.at(-1).upsert_checkpoint(7, {1, 1, 2, 2});
    target.manual_tracks.at(-2).tracked[4] = {1, 1, 2, 2};
    EXPECT_EQ(source.manual_tracks.at(-1), tracks[0]);
    EXPECT_EQ(source.manual_tracks.at(-2), tracks[1]);
}

TEST(CarryManualTracks, ShiftMinusHundred)
{
    const Box a{0, 0, 100, 100}, b{100, 0, 200, 100};
    const std::vector<ManualTrack> tracks = {
        track(-1, {{50, a}, {150, b}}),                           // slides through frame 100
        track(-2, {{50, a}, {150, b}}, true),                     // holds a at frame 100
        track(-3, {{50, a}, {150, b}}, false, {}, {{100, {7, 7, 77, 77}}, {99, {1, 1, 2, 2}}}),
        track(-4, {{20, a}, {100, b}, {130, a}}),                 // checkpoint on frame 100
        track(-5, {{10, a}}, false, 100),                         // ends at target frame 0
        track(-6, {{10, a}}, false, 101),                         // covers target frame 0 only
    };
    const AnalysisResult source = with_tracks(300, tracks, -6);
    AnalysisResult target = video(200);
    const std::set<int> carried = manual_tracks::carry_manual_tracks(source, target, -100);
    // Track -5 ends exactly where the new analysis begins, so it has no frame left and is not
    // carried.
    EXPECT_EQ(carried, (std::set<int>{-6, -4, -3, -2, -1}));
    EXPECT_AGREES(target);

    auto cps = [&](int id) { return target.manual_tracks.at(id).checkpoints; };
    // Source frame 100 is halfway between the checkpoints at 50 and 150, so the box showing there
    // becomes the new first checkpoint. The one at 150 moves to 50.
    EXPECT_EQ(cps(-1), (std::vector<Checkpoint>{{0, {50, 0, 150, 100}}, {50, b}}));
    EXPECT_EQ(cps(-2), (std::vector<Checkpoint>{{0, a}, {50, b}}));
    // The tracker box on source frame 100 wins over the slide, which would have given {50, 0, 150,
    // 100}.
    EXPECT_EQ(cps(-3), (std::vector<Checkpoint>{{0, {7, 7, 77, 77}}, {50, b}}));
    // The tracker box from source frame 99 would land on -1 and is dropped.
    EXPECT_EQ(target.manual_tracks.at(-3).tracked, (std::map<int, Box>{{0, {7, 7, 77, 77}}}));
    // The checkpoint on source frame 100 lands on 0 and serves as the first one, with no second
    // one made beside it.
    EXPECT_EQ(cps(-4), (std::vector<Checkpoint>{{0, b}, {30, a}}));
    // The end is the first frame without a box: 101 becomes 1, which leaves frame 0 covered.
    EXPECT_EQ(target.manual_tracks.at(-6).removed_at, 1);
    EXPECT_TRUE(entry_of(target, 0, -6));
    EXPECT_FALSE(entry_of(target, 1, -6));
    EXPECT_FALSE(target.track_ids.count(-5));
    // Sliding from the box in place at the new frame 0 towards the next checkpoint.
    EXPECT_EQ(box_in(target, 25, -1), (Box{75, 0, 175, 100}));
    // A stepping box holds the first checkpoint's box until the next one at 50.
    EXPECT_EQ(box_in(target, 25, -2), a);
}

TEST(CarryManualTracks, ShiftPlusThirtyAndTheEdges)
{
    const Box a{0, 0, 10, 10}, b{20, 0, 30, 10};
    const std::vector<ManualTrack> tracks = {
        track(-1, {{0, a}, {40, b}}, true, 60, {{5, a}, {75, b}}),
        track(-2, {{70, a}}),  // lands exactly on count (100)
        track(-3, {{69, a}}),  // lands on count - 1
        track(-4, {{10, a}, {90, b}}, false, {}, {{80, b}}), // a checkpoint beyond count stays
    };
    const AnalysisResult source = with_tracks(100, tracks, -4);
    AnalysisResult target = video(100);
    // The target's counter is behind the source's here, so it has to move down to -4.
    target.next_manual_id = -1;
    // Track -2 would start on frame 100, one past the last, and is left out; track -3 starts on 99
    // and is kept.
    EXPECT_EQ(manual_tracks::carry_manual_tracks(source, target, 30), (std::set<int>{-4, -3, -1}));
    EXPECT_AGREES(target);
    const ManualTrack& t1 = target.manual_tracks.at(-1);
    // Checkpoints move by the shift: 0 to 30 and 40 to 70. The end moves with them, from 60 to 90.
    EXPECT_EQ(t1.checkpoints, (std::vector<Checkpoint>{{30, a}, {70, b}}));
    EXPECT_EQ(t1.removed_at, 90);
    EXPECT_EQ(t1.tracked, (std::map<int, Box>{{35, a}})); // 105 is past the end
    for (int f = 0; f < 30; ++f) EXPECT_FALSE(entry_of(target, f, -1)) << f;
    EXPECT_TRUE(entry_of(target, 99, -3));
    EXPECT_FALSE(entry_of(target, 98, -3));
    // The checkpoint at 120 is past the end but still steers the slide. Without it the box would
    // stand still from frame 40 on.
    EXPECT_EQ(target.manual_tracks.at(-4).checkpoints.back(), (Checkpoint{120, b}));
    // A tracker box serves one frame, so the one landing on 110 has no use and is dropped.
    EXPECT_TRUE(target.manual_tracks.at(-4).tracked.empty());
    EXPECT_EQ(target.next_manual_id, -4);
}

TEST(CarryManualTracks, IdCounterNeverGoesBack)
{
    AnalysisResult empty = video(10);
    // No tracks, but three ids already given out: the counter must be carried even so.
    empty.next_manual_id = -3;
    AnalysisResult target = video(10);
    EXPECT_TRUE(manual_tracks::carry_manual_tracks(empty, target).empty());
    EXPECT_EQ(target.next_manual_id, -3);

    const AnalysisResult source =
        with_tracks(10, {track(-2, {{0, {0, 0, 1, 1}}}), track(-4, {{0, {0, 0, 1, 1}}})}, -5);
    AnalysisResult fresh = video(10);
    manual_tracks::carry_manual_tracks(source, fresh);
    // The lowest carried id is -4, yet the counter becomes -5: it follows the source's counter,
    // not the ids of the tracks.
    EXPECT_EQ(fresh.next_manual_id, -5);
    EXPECT_EQ(allocate_manual_track_id(fresh), -6);
}

// A carried track replacing one already there under the same id takes the old one's entries
// outside its own frames with it.
TEST(CarryManualTracks, ReplacedTrackLeavesNoStrayEntries)
{
    const AnalysisResult source = with_tracks(
        100, {track(-1, {{40, {0, 0, 10, 10}}}, false, 60), track(-2, {{0, {5, 5, 6, 6}}})}, -2);
    // The target's own track -1 runs from 10 to the end, while the incoming one covers 40 to 59.
    // Its entries on 10-39 and 60-99 are the ones that could be left behind.
    AnalysisResult target = with_tracks(100, {track(-1, {{10, {50, 50, 60, 60}}})}, -1);
    // Marks the detected face on a frame where the old track's entry has to go, to show that the
    // rest of that list survives.
    target.frames[70].front().sbox = Box{1, 1, 2, 2};
    manual_tracks::carry_manual_tracks(source, target);
    EXPECT_AGREES(target);
    for (int f = 0; f < 100; ++f)
        EXPECT_EQ(entry_of(target, f, -1) != nullptr, 40 <= f && f < 60) << f;
    EXPECT_EQ(target.frames[70].front().sbox, (Box{1, 1, 2, 2})); // other entries untouched
}

} // namespace
} // namespace veilmark
