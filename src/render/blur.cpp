/*
 * Hides one face in a BGR frame by blurring a rectangle, an ellipse or an eye strip, or by
 * blurring and then laying a picture on top. The margin is first resolved to one finite,
 * non-negative number, which grows the face box; the grown region sets the blur size, and the
 * blurred copy is written back whole or through a mask. reach repeats the same geometry without
 * touching pixels, so a change to how apply_blur picks its region has to be made in both.
 */
#include "render/blur.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "core/pymath.h"
#include "media/area_shrink.h"
#include "render/fixed_gaussian.h"
#include "render/stickers.h"

namespace veilmark::blur {
namespace {

// Truncation toward zero, kept inside the int range so that an absurd margin cannot overflow.
int trunc_coord(double v)
{
    constexpr double LIMIT = 1e9;
    return static_cast<int>(std::trunc(std::clamp(v, -LIMIT, LIMIT)));
}

// No frame reaches ten million pixels; eye positions beyond that are damage, and a strip built
// from them would have corners outside the int range.
constexpr double MAX_EYE_COORDINATE = 1e7;

// Zero-sized and inverted boxes both count as empty; clamping a box that lies off the frame can
// produce either. Callers test this before building a cv::Rect from the corners.
bool is_empty(const Box& b) { return b.x2 <= b.x1 || b.y2 <= b.y1; }

// Eye positions that are not numbers, or lie beyond any frame (a damaged file), count as none:
// the face still gets a rectangle, where a strip built from them could overflow its corners.
bool eyes_known(const std::optional<Eyes>& eyes)
{
    return eyes && std::all_of(eyes->begin(), eyes->end(), [](double v) {
        return std::isfinite(v) && std::abs(v) <= MAX_EYE_COORDINATE;
    });
}

// What a sticker blurs under its picture: the face box and the box it is drawn in, together.
Box box_and_drawn(const Box& box, const Box& draw)
{
    return {std::min(box.x1, draw.x1), std::min(box.y1, draw.y1), std::max(box.x2, draw.x2), std::max(box.y2, draw.y2)};
}

// The first entry with the name wins, so a later duplicate is ignored. The pointer reaches into
// margins and is valid only while that list is unchanged.
const double* entry_of(const ShapeMargins& margins, const QString& shape)
{
    for (const auto& [name, value] : margins)
        if (name == shape) return &value;
    return nullptr;
}

// Blurs a standalone region (or one blurred with an isolated border) with a square kernel, on
// this thread: cv::GaussianBlur's result, without its worker threads.
void gaussian(const cv::Mat& src, cv::Mat& dst, int k) { detail::fixed_gaussian_blur(src, dst, k); }

} // namespace

double resolve_margin(const Margin& margin, const QString& shape)
{
    std::optional<double> taken;
    if (const auto* margins = std::get_if<ShapeMargins>(&margin.value())) {
        const double* entry = entry_of(*margins, shape);
        if (!entry) entry = entry_of(*margins, QStringLiteral("rect"));
        if (entry) taken = *entry;
    } else if (const auto* single = std::get_if<double>(&margin.value())) {
        taken = *single;
    }
    // An unreadable entry ends here instead of falling back to "rect": with rect 0.3 and eyes NaN,
    // "eyes" gets 0.2, while "ellipse", which has no entry, gets 0.3.
    if (!taken || !std::isfinite(*taken)) return DEFAULT_MARGIN;
    // Only a damaged file holds a negative margin; below -0.5 it would empty every box.
    return std::max(*taken, 0.0);
}

ShapeMargins default_margins()
{
    ShapeMargins margins;
    for (const char* shape : MARGIN_SHAPES) margins.emplace_back(QString::fromLatin1(shape), DEFAULT_MARGIN);
    return margins;
}

double parse_margin(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : std::nan("");
}

namespace detail {

Box expand(const Box& box, double margin, int frame_w, int frame_h)
{
    // Widened to double before subtracting, so corners far apart cannot overflow int. A box from x
    // 100 to 200 at margin 0.2 becomes 80 to 220; in a frame 210 wide it ends at 210.
    const double w = static_cast<double>(box.x2) - box.x1;
    const double h = static_cast<double>(box.y2) - box.y1;
    return {std::max(trunc_coord(box.x1 - w * margin), 0), std::max(trunc_coord(box.y1 - h * margin), 0),
            std::min(trunc_coord(box.x2 + w * margin), frame_w), std::min(trunc_coord(box.y2 + h * margin), frame_h)};
}

Box pad(const Box& box, double margin)
{
    // Same growth as expand, but corners may be negative or past the frame, so a picture at the
    // edge keeps its full size instead of being squeezed into what is visible.
    const double w = static_cast<double>(box.x2) - box.x1;
    const double h = static_cast<double>(box.y2) - box.y1;
    return {trunc_coord(box.x1 - w * margin), trunc_coord(box.y1 - h * margin), trunc_coord(box.x2 + w * margin),
            trunc_coord(box.y2 + h * margin)};
}

int effective_block_size(int box_w, int box_h, int intensity)
{
    // Strengths above 201 are held at the whole smaller side. A 100 by 140 box at strength 50
    // gives 50 / 201, about 0.249, times 100, so a size of 25.
    const double fraction = std::min(intensity / 201.0, 1.0);
    const long long size = pymath::round_int(std::min(box_w, box_h) * fraction);
    return static_cast<int>(std::max(3LL, size));
}

int kernel_size(int size)
{
    // A Gaussian kernel needs an odd side to have a centre pixel, so 24 becomes 25.
    const int k = size % 2 == 0 ? size + 1 : size;
    return std::max(3, k);
}

cv::Mat blur_region(const cv::Mat& frame, int x1, int y1, int x2, int y2, int size)
{
    if (x2 <= x1 || y2 <= y1) return {};
    // This is a view of the frame's pixels, not a copy. The result goes to a separate Mat, so the
    // frame stays unchanged until the caller copies it back.
    const cv::Mat region = frame(cv::Rect(x1, y1, x2 - x1, y2 - y1));
    const int k = kernel_size(size);
    cv::Mat out;
    if (k <= MAX_BLUR_KERNEL) {
        gaussian(region, out, k);
        return out;
    }
    const int w = region.cols;
    const int h = region.rows;
    // A kernel over the limit is replaced by shrinking the region in the same ratio, blurring it
    // small and stretching it back. Size 100 gives k 101 and s about 0.307, so a 200 by 200 region
    // is blurred at 61 by 61 with kernel 31.
    const double s = static_cast<double>(MAX_BLUR_KERNEL) / k;
    // A thin region can round to zero pixels, which is no valid image size, hence the floor of 1.
    const int small_w = static_cast<int>(std::max(1LL, pymath::round_int(w * s)));
    const int small_h = static_cast<int>(std::max(1LL, pymath::round_int(h * s)));
    cv::Mat small;
    media::area_shrink(region, small, cv::Size(small_w, small_h));
    const int small_k = kernel_size(static_cast<int>(pymath::round_int(k * s)));
    cv::Mat small_blurred;
    gaussian(small, small_blurred, small_k);
    cv::resize(small_blurred, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    return out;
}

std::array<cv::Point2f, 4> eye_strip_corners(const Eyes& eyes, const Box& grown)
{
    const auto [rex, rey, lex, ley] = eyes;
    const double cx = (rex + lex) / 2;
    const double cy = (rey + ley) / 2;
    const double d = std::hypot(rex - lex, rey - ley);
    // Taking the larger measure keeps the strip scaled to the box when the eyes are close
    // together. With eyes 60 apart and a grown box 200 by 240, hw is max(72, 66) = 72 and hh is
    // max(30, 15) = 30, a strip of 144 by 60.
    const double hw = std::max(d * EYE_BAND_HALF_W_EYES, (grown.x2 - grown.x1) * EYE_BAND_HALF_W_BOX);
    const double hh = std::max((grown.y2 - grown.y1) * EYE_BAND_HALF_H_BOX, d * EYE_BAND_HALF_H_EYES);
    // The tilt is in degrees because cv::RotatedRect expects them. Coinciding eyes give 0, a level
    // strip sized by the box alone.
    const double angle = std::atan2(ley - rey, lex - rex) * 180.0 / std::numbers::pi;
    const cv::RotatedRect strip(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)),
                                cv::Size2f(static_cast<float>(2 * hw), static_cast<float>(2 * hh)),
                                static_cast<float>(angle));
    std::array<cv::Point2f, 4> corners;
    strip.points(corners.data());
    return corners;
}

Box eye_strip_bounds(const std::array<cv::Point2f, 4>& corners, int frame_w, int frame_h)
{
    float lo_x = corners[0].x, hi_x = corners[0].x, lo_y = corners[0].y, hi_y = corners[0].y;
    for (const cv::Point2f& p : corners) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    // Rounded outward so that the slanted strip fits inside: x from 10.3 to 50.2 becomes 10 to 51.
    // A strip wholly off the frame comes out empty.
    return {std::max(trunc_coord(std::floor(lo_x)), 0), std::max(trunc_coord(std::floor(lo_y)), 0),
            std::min(trunc_coord(std::ceil(hi_x)), frame_w), std::min(trunc_coord(std::ceil(hi_y)), frame_h)};
}

void apply_cover(cv::Mat& frame, const Box& box, const std::optional<CoverKey>& cover,
                 const std::optional<Box>& sbox, int blur_strength, double margin, int frame_w, int frame_h)
{
    const Box draw = sbox ? *sbox : box;
    // The drawing box can differ from the face box, so blurring their union hides the face even
    // where the picture does not reach.
    const Box region = expand(box_and_drawn(box, draw), margin, frame_w, frame_h);
    if (!is_empty(region)) {
        const int size = effective_block_size(region.width(), region.height(), blur_strength);
        const cv::Mat blurred = blur_region(frame, region.x1, region.y1, region.x2, region.y2, size);
        if (!blurred.empty())
            blurred.copyTo(frame(cv::Rect(region.x1, region.y1, region.width(), region.height())));
    }
    if (!cover || cover->isEmpty()) return;
    // The picture goes on after the blur, which would otherwise smear it, and its place follows
    // draw alone, not the union.
    const Box picture = pad(draw, margin);
    if (picture.x2 > picture.x1 && picture.y2 > picture.y1)
        stickers::composite(frame, cover, picture.x1, picture.y1, picture.x2, picture.y2);
}

} // namespace detail

namespace {

Box joined(const Box& a, const Box& b)
{
    // An empty box is left out because its corners could still stretch the union far beyond the
    // other box.
    if (is_empty(a)) return b;
    if (is_empty(b)) return a;
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

Box clamped(const Box& b, int frame_w, int frame_h)
{
    // A box wholly off the frame collapses onto the edge, for example x from -50 to -10 becomes 0
    // to 0, and joined then drops it.
    return {std::clamp(b.x1, 0, frame_w), std::clamp(b.y1, 0, frame_h), std::clamp(b.x2, 0, frame_w),
            std::clamp(b.y2, 0, frame_h)};
}

} // namespace

Box reach(const Box& box, const std::optional<Eyes>& eyes, const QString& shape, const Margin& margin, int frame_w,
          int frame_h, const std::optional<CoverKey>& cover, const std::optional<Box>& sbox)
{
    const double m = resolve_margin(margin, shape);
    if (shape == QLatin1String("sticker")) {
        const Box draw = sbox ? *sbox : box;
        Box r = detail::expand(box_and_drawn(box, draw), m, frame_w, frame_h);
        if (cover && !cover->isEmpty()) r = joined(r, clamped(detail::pad(draw, m), frame_w, frame_h));
        return r;
    }
    const Box g = detail::expand(box, m, frame_w, frame_h);
    if (is_empty(g) || shape != QLatin1String("eyes") || !eyes_known(eyes)) return g;
    // The strip's length follows the eye distance, so it can stick out past the grown box; the
    // union covers both.
    return joined(g, detail::eye_strip_bounds(detail::eye_strip_corners(*eyes, g), frame_w, frame_h));
}

void apply_blur(cv::Mat& frame, const Box& box, const std::optional<Eyes>& eyes, const QString& shape,
                int blur_strength, const Margin& margin, int frame_w, int frame_h,
                const std::optional<CoverKey>& cover, const std::optional<Box>& sbox)
{
    CV_Assert(frame.type() == CV_8UC3);
    // A frame size larger than the frame itself would index outside it.
    frame_w = std::min(frame_w, frame.cols);
    frame_h = std::min(frame_h, frame.rows);
    const double m = resolve_margin(margin, shape);
    if (shape == QLatin1String("sticker")) {
        detail::apply_cover(frame, box, cover, sbox, blur_strength, m, frame_w, frame_h);
        return;
    }
    const Box g = detail::expand(box, m, frame_w, frame_h);
    if (is_empty(g)) return;
    // The size comes from the grown box even for an eye strip, so the blur does not weaken because
    // the strip is narrow.
    const int size = detail::effective_block_size(g.width(), g.height(), blur_strength);

    if (shape == QLatin1String("eyes") && eyes_known(eyes)) {
        const auto corners = detail::eye_strip_corners(*eyes, g);
        const Box b = detail::eye_strip_bounds(corners, frame_w, frame_h);
        if (is_empty(b)) return;
        const cv::Mat blurred = detail::blur_region(frame, b.x1, b.y1, b.x2, b.y2, size);
        if (blurred.empty()) return;
        cv::Mat mask(b.height(), b.width(), CV_8U, cv::Scalar(0));
        // Corners are shifted to the mask's origin, which is frame pixel (b.x1, b.y1). Those
        // beyond the frame land outside the mask, and fillConvexPoly clips them.
        cv::Point poly[4];
        for (int i = 0; i < 4; ++i)
            poly[i] = cv::Point(static_cast<int>(pymath::round_int(static_cast<double>(corners[i].x) - b.x1)),
                                static_cast<int>(pymath::round_int(static_cast<double>(corners[i].y) - b.y1)));
        cv::fillConvexPoly(mask, poly, 4, cv::Scalar(255), cv::LINE_8, 0);
        blurred.copyTo(frame(cv::Rect(b.x1, b.y1, b.width(), b.height())), mask);
        return;
    }

    // Shapes without a branch of their own come here too, as does "eyes" without usable positions,
    // so the face is still covered by the full grown box.
    const cv::Mat blurred = detail::blur_region(frame, g.x1, g.y1, g.x2, g.y2, size);
    if (blurred.empty()) return;
    cv::Mat region = frame(cv::Rect(g.x1, g.y1, g.width(), g.height()));
    if (shape == QLatin1String("ellipse")) {
        const int w = g.width();
        const int h = g.height();
        cv::Mat mask(h, w, CV_8U, cv::Scalar(0));
        // Halving a side of one pixel gives 0, so the half axes are held at 1 or more. A 101 by 80
        // region gets centre (50, 40) and half axes 50 and 40.
        cv::ellipse(mask, cv::Point(w / 2, h / 2), cv::Size(std::max(w / 2, 1), std::max(h / 2, 1)), 0, 0, 360,
                    cv::Scalar(255), cv::FILLED);
        blurred.copyTo(region, mask);
        return;
    }
    blurred.copyTo(region);
}

} // namespace veilmark::blur
