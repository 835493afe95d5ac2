#pragma once

#include <set>

#include "detection/analysis_result.h"
#include "detection/track_match.h"
#include "model/manual_track.h"

// Edits of the hand-drawn boxes of one analysis, holding its per-frame lists in step with
// the track records: for every frame from a track's start up to its end the frame holds
// exactly one entry for it, whose box is box_at of that frame, and no other frame holds one.
//
// Every operation works in place on the analysis it is given, on the GUI thread. Frame lists
// are edited in place and never replaced. An id that is not stored makes an edit throw
// std::out_of_range before anything changes.
namespace veilmark {

// A corner box of four numbers (x1, y1, x2, y2) in source-frame pixels: a Box, or the
// real-valued answer of an object tracker or a zoomed canvas. Edits clamp it to a Box.
using CornerBox = tracking::RealBox;

} // namespace veilmark

namespace veilmark::manual_tracks {

// Lowers the analysis's id counter and returns the new value: -1, -2, ...
int allocate_manual_track_id(AnalysisResult& analysis);

// Registers a track with one checkpoint at frame_idx (box clamped into the frame) and writes
// its entry into every frame from there to the end of the video.
ManualTrack& create_manual_track(AnalysisResult& analysis, int frame_idx, const CornerBox& box,
                                 int track_id, bool follow = false);

// Sets the checkpoint at frame_idx and rewrites only the frames this changes.
void move_manual_checkpoint(AnalysisResult& analysis, int track_id, int frame_idx,
                            const CornerBox& box);

// Ends the track at frame_idx (exclusive). True when the track was deleted whole because
// frame_idx is at or before its first frame.
bool remove_manual_track_from(AnalysisResult& analysis, int track_id, int frame_idx,
                              int frame_count);

// Puts back a track that was deleted whole, exactly as handed in, and rebuilds its entries.
void restore_manual_track(AnalysisResult& analysis, const ManualTrack& track);

// Records one frame of object tracker output and rewrites that frame only.
void apply_tracked_box(AnalysisResult& analysis, int track_id, int frame_idx,
                       const CornerBox& box);

// Pins a checkpoint at frame_idx with the box shown there and holds it to the end of the
// track, dropping the tracker's boxes after it. Nothing changes where the track shows no box.
void freeze_after(AnalysisResult& analysis, int track_id, int frame_idx);

// Copies every hand-drawn track of source onto target, moved by shift frames (source frame
// i is target frame i + shift), keeping ids. Returns the ids placed in target.
std::set<int> carry_manual_tracks(const AnalysisResult& source, AnalysisResult& target,
                                  int shift = 0);

namespace detail {

// Writes or rewrites the track's entry in every frame start <= i < end (clipped to the
// frames) where box_at gives a box; a rewrite sets box and eyes only.
void materialize_range(AnalysisResult& analysis, const ManualTrack& track, int start, int end);
// Deletes the first entry of the track from every frame start <= i < end.
void clear_range(AnalysisResult& analysis, int track_id, int start, int end);
// Deletes the tracker's boxes of frames start <= k < end.
void clear_tracked(ManualTrack& track, int start, int end);
// The next checkpoint's frame after frame_idx, else the track's end.
int range_end_after(const AnalysisResult& analysis, const ManualTrack& track, int frame_idx);
// The frame of the last checkpoint before frame_idx; none when there is none.
std::optional<int> previous_checkpoint(const ManualTrack& track, int frame_idx);
// Eye positions guessed from typical frontal proportions.
Eyes estimate_eyes(const Box& box);
// Clamped into a w by h frame (bounds included), corners ordered, fractions dropped.
// Throws std::invalid_argument for a coordinate that is not a number.
Box clamp_box(const CornerBox& box, int w, int h);

} // namespace detail

} // namespace veilmark::manual_tracks
