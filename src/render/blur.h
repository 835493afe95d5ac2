#pragma once

#include <QString>
#include <array>
#include <optional>
#include <opencv2/core.hpp>
#include <variant>

#include "model/track_types.h"
#include "model/review_state.h"

// Covering one face box of one frame, in place: a blurred rectangle, oval or eye strip, or a
// cover picture over a blur. Keeps no state; safe on several threads, each with its own frame.
namespace veilmark::blur {

inline constexpr double DEFAULT_MARGIN = 0.2;
// The shapes that carry a margin, in this order.
inline constexpr std::array<const char*, 4> MARGIN_SHAPES{"rect", "ellipse", "eyes", "sticker"};

// Eye strip: half length as a multiple of the eye distance and as a fraction of the grown box's
// width; half height as a fraction of the grown box's height and as a multiple of the eye distance.
inline constexpr double EYE_BAND_HALF_W_EYES = 1.2;
inline constexpr double EYE_BAND_HALF_W_BOX = 0.33;
inline constexpr double EYE_BAND_HALF_H_BOX = 0.125;
inline constexpr double EYE_BAND_HALF_H_EYES = 0.25;

// A margin as callers hand it over: per-shape margins, one number for every shape (older saved
// work), or none (the default margin).
class Margin
{
public:
    Margin() = default;
    Margin(std::nullopt_t) {}
    Margin(double value) : value_(value) {}
    Margin(const ShapeMargins& margins) : value_(margins) {}
    Margin(const std::optional<double>& value)
    {
        if (value) value_ = *value;
    }
    Margin(const std::optional<ShapeMargins>& margins)
    {
        if (margins) value_ = *margins;
    }
    const std::variant<std::monostate, double, ShapeMargins>& value() const { return value_; }

private:
    std::variant<std::monostate, double, ShapeMargins> value_;
};

// The margin of one shape: the shape's entry, else the "rect" entry, else DEFAULT_MARGIN. An entry
// that is not a finite number (NaN stands for an unreadable one) gives DEFAULT_MARGIN; a negative
// margin counts as 0.
double resolve_margin(const Margin& margin, const QString& shape);

// Every shape of MARGIN_SHAPES at DEFAULT_MARGIN, a fresh copy each call.
ShapeMargins default_margins();

// A margin written as text: the number it reads as, or NaN (unreadable) when it is no number.
double parse_margin(const QString& text);

// Covers box (before its margin) of the BGR frame in place. eyes is read only by "eyes", cover and
// sbox only by "sticker"; any other shape is drawn as "rect". blur_strength is relative to the box
// (201 = the whole smaller side). Every region is clamped to frame_w x frame_h.
void apply_blur(cv::Mat& frame, const Box& box, const std::optional<Eyes>& eyes, const QString& shape,
                int blur_strength, const Margin& margin, int frame_w, int frame_h,
                const std::optional<CoverKey>& cover = std::nullopt, const std::optional<Box>& sbox = std::nullopt);

// Every pixel that apply_blur with the same arguments reads or writes lies in this box (clamped to
// frame_w x frame_h; may be empty): what a cover touches.
Box reach(const Box& box, const std::optional<Eyes>& eyes, const QString& shape, const Margin& margin, int frame_w,
          int frame_h, const std::optional<CoverKey>& cover = std::nullopt, const std::optional<Box>& sbox = std::nullopt);

namespace detail {

// The largest Gaussian kernel run at full size.
inline constexpr int MAX_BLUR_KERNEL = 31;

// box grown by margin on every side and clamped to the frame; may be empty.
Box expand(const Box& box, double margin, int frame_w, int frame_h);
// box grown by margin without clamping.
Box pad(const Box& box, double margin);
// The blur size for a box at a strength, at least 3.
int effective_block_size(int box_w, int box_h, int intensity);
// The odd Gaussian kernel for a blur size, at least 3.
int kernel_size(int size);
// A blurred copy of columns x1..x2-1, rows y1..y2-1 (which must lie inside the frame), blurred as a
// picture of its own; empty when the region holds no pixel.
cv::Mat blur_region(const cv::Mat& frame, int x1, int y1, int x2, int y2, int size);
// The "sticker" shape: blur of the union of box and sbox, cover picture on the smoothed box.
void apply_cover(cv::Mat& frame, const Box& box, const std::optional<CoverKey>& cover,
                 const std::optional<Box>& sbox, int blur_strength, double margin, int frame_w, int frame_h);

// The eye strip's four corners (as the rotated rectangle gives them) for eyes in the grown box.
std::array<cv::Point2f, 4> eye_strip_corners(const Eyes& eyes, const Box& grown);
// The strip's bounding box clamped to the frame; may be empty.
Box eye_strip_bounds(const std::array<cv::Point2f, 4>& corners, int frame_w, int frame_h);

} // namespace detail

} // namespace veilmark::blur
