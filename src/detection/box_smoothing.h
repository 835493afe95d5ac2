#pragma once

#include <set>
#include <vector>

#include "model/track_types.h"

// Smoothed boxes ("sbox") for the tracks drawn under cover pictures: each box averaged
// over a centred window of its own track's entries, capped near the real box.
namespace veilmark::tracking {

// Largest shift of a smoothed coordinate from the real one, as a fraction of the box's
// width (x1, x2) or height (y1, y2).
inline constexpr double MAX_SMOOTHING_SHIFT = 0.1;

// Writes "sbox" into every entry of the tracks in `track_ids`, averaging over up to
// `window` entries on each side (fewer at the ends of a track, symmetrically). A track's
// entries are taken in frame order; frames where it has no entry add nothing. Nothing
// else is changed, and an empty `track_ids` writes nothing.
void smooth_boxes(FrameTracks& frames, const std::set<int>& track_ids, int window = 2);
void smooth_boxes(FrameTracks& frames, const std::vector<int>& track_ids, int window = 2);

namespace detail {

// `value` clamped to [anchor - limit, anchor + limit].
double toward(double value, double anchor, double limit);

} // namespace detail
} // namespace veilmark::tracking
