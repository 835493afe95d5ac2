#pragma once

#include <array>
#include <optional>

#include "detection/track_match.h"
#include "model/track_types.h"

// Placing a face in frames where no detection shows it: the predicted box that
// detections are matched against, the held box that is drawn, and the eyes that
// travel with a drawn box.
namespace veilmark::tracking {

// Per-frame change of x1, y1, x2 and y2.
using Velocity = std::array<double, 4>;

// A held box keeps moving along the track's velocity, each further missed frame
// by this factor of the step before.
inline constexpr double GAP_DRIFT_DAMPING = 0.9;
// The travel of a held box's top-left corner is capped at this many box widths.
inline constexpr double GAP_DRIFT_MAX_WIDTHS = 2.0;
// A held box grows by this fraction of its width and height per missed frame...
inline constexpr double GAP_GROWTH_PER_FRAME = 0.03;
// ...up to this much.
inline constexpr double GAP_GROWTH_MAX = 0.45;

// `eyes`, seen inside `from_box`, moved to the same place relative to `to_box` and
// scaled with it. None stays none; a degenerate `from_box` leaves the eyes as they are.
std::optional<Eyes> carry_eyes(const std::optional<Eyes>& eyes, const Box& from_box, const Box& to_box);

namespace detail {

// Where `box` is expected after `steps` frames at `velocity`, unrounded. The box is
// never narrower or lower than `box` itself (at least one pixel): a shrinking
// velocity is allowed to move the box, not to collapse it.
RealBox extrapolate(const Box& box, const Velocity& velocity, int steps);

// The box drawn for a track not confirmed for `missed` frames: carried along a damped
// velocity, its travel capped, grown with the gap, rounded half to even. `box` itself
// when `missed` is 0. Never narrower or lower than `box` (at least one pixel).
Box drift(const Box& box, const Velocity& velocity, int missed);

// Eyes interpolated between two confirmed entries; none when either side has none.
std::optional<Eyes> lerp_eyes(const std::optional<Eyes>& before, const std::optional<Eyes>& after, double ratio);

} // namespace detail
} // namespace veilmark::tracking
