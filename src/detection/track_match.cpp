/*
 * Pairs a track's predicted box with a detected one: match_cost accepts enough overlap from iou at
 * once, and otherwise lets the size ratio and then the centre distance each refuse the pair.
 */
#include "detection/track_match.h"

#include <algorithm>
#include <cmath>

namespace veilmark::tracking::detail {

double iou(const RealBox& a, const RealBox& b)
{
    const double ix1 = std::max(a.x1, b.x1);
    const double iy1 = std::max(a.y1, b.y1);
    const double ix2 = std::min(a.x2, b.x2);
    const double iy2 = std::min(a.y2, b.y2);
    const double iw = std::max(0.0, ix2 - ix1);
    const double ih = std::max(0.0, iy2 - iy1);
    const double inter = iw * ih;
    // Boxes apart or merely touching end here, so two boxes without area never reach a division of
    // zero by zero.
    if (inter == 0.0) return 0.0;
    const double area_a = a.width() * a.height();
    const double area_b = b.width() * b.height();
    return inter / (area_a + area_b - inter);
}

std::optional<MatchCost> match_cost(const RealBox& predicted, const RealBox& box, int gap, double iou_threshold)
{
    const double overlap = iou(predicted, box);
    // An overlap equal to the threshold is not enough and goes on to the distance route.
    if (overlap > iou_threshold) return MatchCost{0, -overlap};

    const double pw = predicted.width();
    const double ph = predicted.height();
    const double w = box.width();
    const double h = box.height();
    if (pw <= 0 || ph <= 0 || w <= 0 || h <= 0) return std::nullopt;

    // A gap of 5 allows a ratio of 2.1; the cap takes over from a gap of 37.
    const double area_limit = std::min(MATCH_AREA_RATIO + MATCH_AREA_RATIO_PER_FRAME * gap, MATCH_AREA_RATIO_MAX);
    const double bigger = std::max(pw * ph, w * h);
    const double smaller = std::min(pw * ph, w * h);
    if (bigger > smaller * area_limit) return std::nullopt;

    const double scale = (std::sqrt(pw * pw + ph * ph) + std::sqrt(w * w + h * h)) / 2.0;
    if (scale <= 0) return std::nullopt;

    const double px = (predicted.x1 + predicted.x2) / 2.0;
    const double py = (predicted.y1 + predicted.y2) / 2.0;
    const double cx = (box.x1 + box.x2) / 2.0;
    const double cy = (box.y1 + box.y2) / 2.0;
    const double distance = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) / scale;

    // At a gap of 1, two 30x40 boxes (diagonal 50) may lie 40 pixels apart, at a gap of 5, 50.
    const double distance_limit =
        std::min(MATCH_DISTANCE + MATCH_DISTANCE_PER_FRAME * (gap - 1), MATCH_DISTANCE_MAX);
    if (distance > distance_limit) return std::nullopt;
    return MatchCost{1, distance};
}

} // namespace veilmark::tracking::detail
