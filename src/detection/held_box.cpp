/*
 * Places a face's box and eyes by plain arithmetic on the values passed in, keeping no state
 * between calls. Two functions move a box along a per-edge velocity: one in a straight line and
 * unrounded, the other damped, capped, enlarged and rounded to pixels. Both finish by restoring at
 * least the starting box's width and height, since the edges move independently and can close in
 * on each other. The other two work on eye points, mapping them from one box to another or
 * blending two known positions.
 */
#include "detection/held_box.h"

#include <algorithm>
#include <cmath>

#include "core/pymath.h"

namespace veilmark::tracking {

namespace {

int to_pixel(double v) { return static_cast<int>(pymath::round_int(v)); }

// Widens a rounded interval [lo, hi] back to `least` pixels around `centre` when it came
// out narrower: a face that shrank before it was lost must stay covered.
void keep_at_least(int& lo, int& hi, double centre, int least)
{
    if (hi - lo >= least) return;
    // Only the low end is rounded, so the width is exactly `least`: centre 10 and least 3 give 8
    // and 11, where rounding 11.5 by itself would give 12.
    lo = to_pixel(centre - least / 2.0);
    hi = lo + least;
}

void keep_at_least(double& lo, double& hi, double least)
{
    // Written so that a NaN coordinate is widened as well.
    if (hi - lo >= least) return;
    const double centre = (lo + hi) / 2.0;
    lo = centre - least / 2.0;
    hi = centre + least / 2.0;
}

} // namespace

std::optional<Eyes> carry_eyes(const std::optional<Eyes>& eyes, const Box& from_box, const Box& to_box)
{
    if (!eyes) return eyes;
    const double fw = from_box.x2 - from_box.x1;
    const double fh = from_box.y2 - from_box.y1;
    if (fw <= 0 || fh <= 0) return eyes;
    const double sx = (to_box.x2 - to_box.x1) / fw;
    const double sy = (to_box.y2 - to_box.y1) / fh;
    const Eyes& e = *eyes;
    return Eyes{to_box.x1 + (e[0] - from_box.x1) * sx, to_box.y1 + (e[1] - from_box.y1) * sy,
                to_box.x1 + (e[2] - from_box.x1) * sx, to_box.y1 + (e[3] - from_box.y1) * sy};
}

namespace detail {

RealBox extrapolate(const Box& box, const Velocity& velocity, int steps)
{
    RealBox out{box.x1 + velocity[0] * steps, box.y1 + velocity[1] * steps, box.x2 + velocity[2] * steps,
                box.y2 + velocity[3] * steps};
    keep_at_least(out.x1, out.x2, std::max(1, box.width()));
    keep_at_least(out.y1, out.y2, std::max(1, box.height()));
    return out;
}

Box drift(const Box& box, const Velocity& velocity, int missed)
{
    if (missed <= 0) return box;

    const double d = GAP_DRIFT_DAMPING;
    // Sum of the damped steps d + d^2 + ... + d^missed: 3 missed frames give 0.9 + 0.81 + 0.729 =
    // 2.439. The closed form divides by 1 - d, hence the separate case for d of 1 or more.
    double steps = d >= 1.0 ? static_cast<double>(missed) : d * (1.0 - std::pow(d, missed)) / (1.0 - d);
    const double dx = velocity[0] * steps;
    const double dy = velocity[1] * steps;
    const double width = std::max(1.0, static_cast<double>(box.x2 - box.x1));
    const double reach = std::sqrt(dx * dx + dy * dy);
    const double limit = GAP_DRIFT_MAX_WIDTHS * width;
    // Shortening the step count, not dx and dy, slows all four edges alike, so the box's change of
    // size is cut back with its travel.
    if (reach > limit && limit > 0) steps = steps * limit / reach;

    double x1 = box.x1 + velocity[0] * steps;
    double y1 = box.y1 + velocity[1] * steps;
    double x2 = box.x2 + velocity[2] * steps;
    double y2 = box.y2 + velocity[3] * steps;

    // The cap is reached after 15 missed frames (15 * 0.03 = 0.45).
    const double grow = std::min(GAP_GROWTH_PER_FRAME * missed, GAP_GROWTH_MAX);
    if (grow > 0) {
        const double pad_x = (x2 - x1) * grow / 2.0;
        const double pad_y = (y2 - y1) * grow / 2.0;
        x1 -= pad_x;
        y1 -= pad_y;
        x2 += pad_x;
        y2 += pad_y;
    }

    Box out{to_pixel(x1), to_pixel(y1), to_pixel(x2), to_pixel(y2)};
    keep_at_least(out.x1, out.x2, (x1 + x2) / 2.0, std::max(1, box.width()));
    keep_at_least(out.y1, out.y2, (y1 + y2) / 2.0, std::max(1, box.height()));
    return out;
}

std::optional<Eyes> lerp_eyes(const std::optional<Eyes>& before, const std::optional<Eyes>& after, double ratio)
{
    if (!before || !after) return std::nullopt;
    Eyes out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*before)[i] + ((*after)[i] - (*before)[i]) * ratio;
    return out;
}

} // namespace detail
} // namespace veilmark::tracking
