#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "detection/held_box.h"
#include "model/track_types.h"

// The offline pass over a finished analysis: held boxes inside closed gaps are redrawn
// between the two detections, and tracks are extended backwards in front of their first
// detection through weak detections, the places where the face's picture was seen there,
// and short blind stretches.
namespace veilmark::tracking {

// Widening of an interpolated box per entry of distance to the nearer detection (in total).
inline constexpr double GAP_FILL_GROWTH_PER_FRAME = 0.02;
inline constexpr double GAP_FILL_GROWTH_MAX = 0.25;
// Reach of the backward extension, in frames, when the caller gives none.
inline constexpr int BACK_EXTEND_FRAMES = 15;
// Frames after the first detection within which the second one for the walk's velocity is sought.
inline constexpr int BACK_EXTEND_VELOCITY_SPAN = 10;
// Radius of the corridor around the backward path, as a fraction of the first box's diagonal.
inline constexpr double BACK_EXTEND_CORRIDOR = 0.5;
inline constexpr double BACK_EXTEND_CORRIDOR_PER_FRAME = 0.03;
inline constexpr double BACK_EXTEND_CORRIDOR_MAX = 0.8;
// Blind steps allowed in a row; the next one ends the walk.
inline constexpr int BACK_EXTEND_BLIND_FRAMES = 2;
// Widening of a blind box per blind step in a row (in total).
inline constexpr double BACK_EXTEND_BLIND_GROWTH = 0.04;
// Overlap with another track's box in the same frame above which the walk ends.
inline constexpr double BACK_EXTEND_MAX_OVERLAP = 0.5;

// Per frame, the detections that scored below the detection threshold.
using WeakDetections = std::vector<std::vector<Detection>>;

// Where a track's face was seen in front of its first detection by following its picture
// backwards: boxes[k] is on the frame k + 1 before the first detection. `left_picture`: in
// front of the last box the face was on its way out of the picture.
struct FrontSighting
{
    std::vector<Box> boxes;
    bool left_picture = false;
};
// By track id.
using FrontSightings = std::unordered_map<int, FrontSighting>;

struct GapFillCounts
{
    int interpolated = 0; // held entries redrawn inside closed gaps
    int added = 0;        // entries added in front of tracks
    bool operator==(const GapFillCounts&) const = default;
};

// Rewrites `frames` in place: redrawn entries keep their place and other fields, added
// entries (score none, no landmarks) go at the end of their frame's list. Only tracks
// with a positive id whose entries carry a score key take part. `weak_detections` may be
// null or shorter than `frames`. `back_extend` none means BACK_EXTEND_FRAMES, 0 turns the
// backward extension off. `cuts` holds, in ascending order, the frames that begin a new shot:
// no gap is closed across one and no walk goes back past the start of its track's shot.
// `sightings` (may be null) give a walk a box where no weak detection does, and carry it as
// far back as they reach and two blind steps further, also beyond `back_extend`; a walk whose
// sightings end with the face leaving the picture ends at the last one.
GapFillCounts fill_gaps(FrameTracks& frames, const WeakDetections* weak_detections = nullptr,
                        double iou_threshold = 0.3, std::optional<int> back_extend = std::nullopt,
                        const std::vector<std::size_t>& cuts = {}, const FrontSightings* sightings = nullptr);

namespace detail {

// The `length` boxes drawn between two confirmed boxes, widened most in the middle.
std::vector<Box> interpolate_closed_gap(const Box& before, const Box& after, int length);

// Where `box` was one frame earlier at `velocity`, rounded, not widened.
Box one_step_back(const Box& box, const Velocity& velocity);

} // namespace detail
} // namespace veilmark::tracking
