#pragma once

#include <compare>
#include <optional>

#include "model/track_types.h"

// Whether a detected box can be the same face as a track: overlap, and failing
// that, centre distance at a similar size, with limits that widen with the gap.
namespace veilmark::tracking {

// Distance limit, in mean box diagonals, at a gap of one frame.
inline constexpr double MATCH_DISTANCE = 0.8;
// Added to the distance limit for every frame of gap beyond the first.
inline constexpr double MATCH_DISTANCE_PER_FRAME = 0.05;
inline constexpr double MATCH_DISTANCE_MAX = 1.5;
// Base of the largest ratio of the bigger area to the smaller one.
inline constexpr double MATCH_AREA_RATIO = 1.8;
// Added to the area ratio for every frame of gap, the first included.
inline constexpr double MATCH_AREA_RATIO_PER_FRAME = 0.06;
inline constexpr double MATCH_AREA_RATIO_MAX = 4.0;

// A box with real coordinates, such as a predicted one. Width and height have no +1.
struct RealBox
{
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    constexpr RealBox() = default;
    constexpr RealBox(double ax1, double ay1, double ax2, double ay2) : x1(ax1), y1(ay1), x2(ax2), y2(ay2) {}
    // Implicit on purpose: every function that takes a predicted box also takes a detected one.
    constexpr RealBox(const Box& b) : x1(b.x1), y1(b.y1), x2(b.x2), y2(b.y2) {}
    double width() const { return x2 - x1; }
    double height() const { return y2 - y1; }
    bool operator==(const RealBox&) const = default;
};

// Lower is better. Rank 0 is the overlap route (cost = -overlap), rank 1 the
// proximity route (cost = centre distance in mean diagonals); rank compares first.
struct MatchCost
{
    int rank = 0;
    double cost = 0.0;
    auto operator<=>(const MatchCost&) const = default;
};

namespace detail {

// Intersection over union of two boxes, from 0.0 to 1.0.
double iou(const RealBox& a, const RealBox& b);

// How well `box` could be the face of a track predicted at `predicted` after `gap`
// frames (1 = confirmed in the frame before) without a confirmed box; none when it cannot be.
std::optional<MatchCost> match_cost(const RealBox& predicted, const RealBox& box, int gap, double iou_threshold);

} // namespace detail
} // namespace veilmark::tracking
