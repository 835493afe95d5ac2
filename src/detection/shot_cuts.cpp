#include "detection/shot_cuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>

namespace veilmark::analyzer {

namespace detail {

namespace {

constexpr int GW = CUT_GRID_WIDTH;
constexpr int GH = CUT_GRID_HEIGHT;

// Takes the level out of the cells and scales them to a spread of 1 (at least `floor`); says
// whether the cells' own spread reached the floor.
bool normalise(float* cells, std::size_t n, double floor)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += cells[i];
    const double mean = sum / n;
    double var = 0.0;
    for (std::size_t i = 0; i < n; ++i) var += (cells[i] - mean) * (cells[i] - mean);
    const double spread = std::max(std::sqrt(var / n), floor);
    for (std::size_t i = 0; i < n; ++i) cells[i] = static_cast<float>((cells[i] - mean) / spread);
    return std::sqrt(var / n) >= floor;
}

// The colours of the bars found so far: the lowest and highest value of each channel.
struct BarColour
{
    std::array<int, 3> low{255, 255, 255};
    std::array<int, 3> high{0, 0, 0};
};

// Whether the `count` samples from `first` on, `step` samples apart, are in both frames of one
// flat colour with the bars found so far; if so, `colour` takes them in.
bool is_bar(const std::uint8_t* a, const std::uint8_t* b, int first, int count, int step, BarColour& colour)
{
    BarColour with = colour;
    for (const std::uint8_t* samples : {a, b})
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* p = samples + 3 * (first + k * step);
            for (int c = 0; c < 3; ++c) {
                with.low[c] = std::min<int>(with.low[c], p[c]);
                with.high[c] = std::max<int>(with.high[c], p[c]);
                if (with.high[c] - with.low[c] > CUT_BAR_RANGE) return false;
            }
        }
    colour = with;
    return true;
}

// Where each of `cells` cells begins among `n` grid lines spread over them, and where the last
// one ends: cells + 1 lines.
std::vector<int> cell_bounds(int n, int cells)
{
    std::vector<int> out(static_cast<std::size_t>(cells) + 1);
    for (int k = 0; k <= cells; ++k) out[static_cast<std::size_t>(k)] = static_cast<int>((1LL * k * n + cells - 1) / cells);
    return out;
}

} // namespace

std::vector<std::uint8_t> cut_samples(const cv::Mat& frame)
{
    if (frame.empty() || frame.type() != CV_8UC3) return {};
    // The centres of equal strips, the same columns for every row.
    std::array<int, GW> columns{};
    for (int i = 0; i < GW; ++i) columns[i] = 3 * static_cast<int>((2LL * i + 1) * frame.cols / (2LL * GW));
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(3 * GW * GH));
    std::uint8_t* out = samples.data();
    for (int j = 0; j < GH; ++j) {
        const uchar* row = frame.ptr<uchar>(static_cast<int>((2LL * j + 1) * frame.rows / (2LL * GH)));
        for (int i = 0; i < GW; ++i, out += 3) std::copy_n(row + columns[i], 3, out);
    }
    return samples;
}

CutArea CutArea::joined(const CutArea& other) const
{
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

bool CutArea::near(const CutArea& other, int shift) const
{
    return std::abs(left - other.left) <= shift && std::abs(top - other.top) <= shift &&
           std::abs(right - other.right) <= shift && std::abs(bottom - other.bottom) <= shift;
}

std::optional<CutArea> picture_area(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    const CutArea whole;
    if (a.size() != b.size() || a.size() != static_cast<std::size_t>(3 * GW * GH)) return whole;
    // All bars are of one colour: a plain background inside a frame of another colour is part
    // of the picture.
    BarColour colour;
    const auto row_is_bar = [&](int y, const CutArea& s) {
        return is_bar(a.data(), b.data(), y * GW + s.left, s.right - s.left, 1, colour);
    };
    const auto column_is_bar = [&](int x, const CutArea& s) {
        return is_bar(a.data(), b.data(), s.top * GW + x, s.bottom - s.top, GW, colour);
    };
    CutArea s;
    while (s.top < s.bottom && row_is_bar(s.top, s)) ++s.top;
    while (s.bottom > s.top && row_is_bar(s.bottom - 1, s)) --s.bottom;
    while (s.left < s.right && s.top < s.bottom && column_is_bar(s.left, s)) ++s.left;
    while (s.right > s.left && s.top < s.bottom && column_is_bar(s.right - 1, s)) --s.right;
    if (s.top == s.bottom || s.left == s.right) return std::nullopt;
    // A picture too small to give every cell a sample is compared whole, as if there were no bars.
    if (s.right - s.left < CUT_THUMB_WIDTH || s.bottom - s.top < CUT_THUMB_HEIGHT) return whole;
    return s;
}

CutSignature cut_signature(const std::vector<std::uint8_t>& samples, const CutArea& area)
{
    if (samples.size() != static_cast<std::size_t>(3 * GW * GH)) return {};
    constexpr int W = CUT_THUMB_WIDTH;
    constexpr std::size_t N = static_cast<std::size_t>(W) * CUT_THUMB_HEIGHT;
    const std::vector<int> columns = cell_bounds(area.right - area.left, W);
    const std::vector<int> rows = cell_bounds(area.bottom - area.top, CUT_THUMB_HEIGHT);

    // The sums of each cell's samples, a row of cells at a time, each cell's run of samples
    // within a grid row summed on its own.
    CutSignature sig;
    sig.grey.assign(N, 0.0f);
    sig.colour.assign(2 * N, 0.0f);
    for (int cy = 0; cy < CUT_THUMB_HEIGHT; ++cy) {
        std::array<int, W> grey{}, red_green{}, yellow_blue{};
        for (int y = area.top + rows[cy]; y < area.top + rows[cy + 1]; ++y) {
            const std::uint8_t* line = samples.data() + 3 * (y * GW + area.left);
            for (int cx = 0; cx < W; ++cx) {
                int b = 0, g = 0, r = 0;
                for (const std::uint8_t* p = line + 3 * columns[cx]; p < line + 3 * columns[cx + 1]; p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
                grey[cx] += b + 2 * g + r;
                red_green[cx] += r - g;
                yellow_blue[cx] += r + g - 2 * b;
            }
        }
        const float height = static_cast<float>(rows[cy + 1] - rows[cy]);
        for (int cx = 0; cx < W; ++cx) {
            // Grey in quarters, yellow-blue in halves.
            const float n = height * static_cast<float>(columns[cx + 1] - columns[cx]);
            const std::size_t cell = static_cast<std::size_t>(cy) * W + cx;
            sig.grey[cell] = static_cast<float>(grey[cx]) / (4.0f * n);
            sig.colour[cell] = static_cast<float>(red_green[cx]) / n;
            sig.colour[N + cell] = static_cast<float>(yellow_blue[cx]) / (2.0f * n);
        }
    }
    normalise(sig.grey.data(), N, CUT_CONTRAST_FLOOR);
    const bool red_green_seen = normalise(sig.colour.data(), N, CUT_COLOUR_FLOOR);
    const bool yellow_blue_seen = normalise(sig.colour.data() + N, N, CUT_COLOUR_FLOOR);
    sig.coloured = red_green_seen || yellow_blue_seen;
    return sig;
}

double cut_distance(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || a.size() != b.size()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
    return sum / a.size();
}

} // namespace detail

bool CutFinder::next(const cv::Mat& frame)
{
    std::vector<std::uint8_t> samples = detail::cut_samples(frame);
    if (samples.empty()) {
        seen_.clear();
        bars_.clear();
    } else {
        seen_.push_back({std::move(samples), {}});
        if (seen_.size() > 4) seen_.pop_front();
    }
    const bool judged = seen_.size() >= 2;
    if (!judged) {
        last_ = last_colour_ = 0.0;
        if (!seen_.empty()) seen_.back().signature = detail::cut_signature(seen_.back().samples, area_);
        return false;
    }
    const std::optional<detail::CutArea> found = detail::picture_area(seen_[seen_.size() - 2].samples, seen_.back().samples);
    detail::CutArea area = area_for(found);
    // The frames are reduced again only when the area moves by more than bars do: a few lines
    // of bar more in the area change next to nothing.
    if (const detail::CutArea kept = area.joined(area_); kept.near(area, CUT_BAR_SHIFT)) area = kept;
    if (found) bars_.push_back(*found);
    if (bars_.size() > static_cast<std::size_t>(CUT_BAR_FRAMES)) bars_.pop_front();
    compare_on(area);

    const Seen& before = seen_[seen_.size() - 2];
    const Seen& now = seen_.back();
    last_ = distance(seen_.size() - 1);
    last_colour_ = detail::cut_distance(before.signature.colour, now.signature.colour);
    const double rose_from = std::max(seen_.size() >= 3 ? distance(seen_.size() - 2) : 0.0,
                                      seen_.size() >= 4 ? distance(seen_.size() - 3) : 0.0);
    // Between two frames without colour (a black-and-white film, a night camera) the grey
    // picture is all there is to judge.
    const bool colour_agrees = last_colour_ >= CUT_COLOUR_DISTANCE || (!before.signature.coloured && !now.signature.coloured);
    return last_ >= CUT_DISTANCE && last_ >= CUT_RISE * rose_from && colour_agrees;
}

// The part of the grid the newest pair of frames is compared on, given the area within the bars
// they share: within the bars the pairs before had in one place all along, the whole grid where
// there were none or they moved. Frames of one flat colour say nothing of where the bars are.
detail::CutArea CutFinder::area_for(const std::optional<detail::CutArea>& found) const
{
    const detail::CutArea whole;
    if (bars_.size() < static_cast<std::size_t>(CUT_BAR_FRAMES)) return whole;
    detail::CutArea settled = bars_.front();
    for (const detail::CutArea& before : bars_) settled = settled.joined(before);
    for (const detail::CutArea& before : bars_)
        if (!before.near(settled, CUT_BAR_SHIFT)) return whole;
    const detail::CutArea area = found ? settled.joined(*found) : settled;
    return area.near(settled, CUT_BAR_SHIFT) ? area : whole;
}

// Reduces the newest frame over `area`, and the frames before it again when they were reduced
// over another area, so that every difference judged is taken over the same part of the picture.
void CutFinder::compare_on(const detail::CutArea& area)
{
    if (!(area == area_))
        for (Seen& s : seen_) s.signature = detail::cut_signature(s.samples, area);
    else
        seen_.back().signature = detail::cut_signature(seen_.back().samples, area);
    area_ = area;
}

// The grey difference of the frame `newer` of those seen from the one before it.
double CutFinder::distance(std::size_t newer) const
{
    return detail::cut_distance(seen_[newer - 1].signature.grey, seen_[newer].signature.grey);
}

} // namespace veilmark::analyzer
