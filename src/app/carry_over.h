#pragma once

#include <optional>
#include <set>

#include "model/review_state.h"

// Folding an earlier export's decisions onto a fresh analysis of the same file: what is about
// the file (the blur look, the audio stretches, the hand-drawn boxes) is kept and moved onto
// the new timeline; decisions about detected faces start over, since the new analysis numbers
// its faces afresh.
namespace veilmark::carry_over {

// The stretch moved by `shift` frames and clipped to [0, frame_count); none when nothing of it
// is left.
std::optional<FrameRange> shift_range(const FrameRange& range, int shift, int frame_count);

// The exported state as the fresh analysis takes it: decisions only for the hand-drawn tracks
// in `kept`, the silenced and disguised stretches moved (each disguised stretch with its own
// tone), no voice mode once no disguised stretch is left, and the blur look as it was.
ReviewState carried_state(const ReviewState& exported, const std::set<int>& kept, int shift, int frame_count);

} // namespace veilmark::carry_over
