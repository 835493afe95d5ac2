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
constexpr int TW = CUT_THUMB_WIDTH;
constexpr int TH = CUT_THUMB_HEIGHT;
constexpr std::size_t CELLS = static_cast<std::size_t>(TW) * TH;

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

CutSums::CutSums(const std::vector<std::uint8_t>& samples)
{
    if (samples.size() != static_cast<std::size_t>(3 * GW * GH)) return;
    table_.assign(static_cast<std::size_t>((GW + 1) * (GH + 1)), {});
    for (int y = 0; y < GH; ++y) {
        std::array<int, 3> line{};
        const std::uint8_t* p = samples.data() + 3 * y * GW;
        const std::array<int, 3>* above = table_.data() + y * (GW + 1) + 1;
        std::array<int, 3>* at = table_.data() + (y + 1) * (GW + 1) + 1;
        for (int x = 0; x < GW; ++x, p += 3) {
            const int b = p[0], g = p[1], r = p[2];
            line[0] += b + 2 * g + r;
            line[1] += r - g;
            line[2] += r + g - 2 * b;
            for (int c = 0; c < 3; ++c) at[x][c] = above[x][c] + line[c];
        }
    }
}

std::array<int, 3> CutSums::over(int left, int top, int right, int bottom) const
{
    const std::array<int, 3>& a = table_[static_cast<std::size_t>(top * (GW + 1) + left)];
    const std::array<int, 3>& b = table_[static_cast<std::size_t>(top * (GW + 1) + right)];
    const std::array<int, 3>& c = table_[static_cast<std::size_t>(bottom * (GW + 1) + left)];
    const std::array<int, 3>& d = table_[static_cast<std::size_t>(bottom * (GW + 1) + right)];
    return {d[0] - c[0] - b[0] + a[0], d[1] - c[1] - b[1] + a[1], d[2] - c[2] - b[2] + a[2]};
}

namespace {

// Where the cells laid over an area begin and end, in samples of the grid.
struct Layout
{
    std::vector<int> columns; // TW + 1 lines
    std::vector<int> rows;    // TH + 1 lines
};

Layout layout_over(const CutArea& area)
{
    Layout out{cell_bounds(area.right - area.left, TW), cell_bounds(area.bottom - area.top, TH)};
    for (int& x : out.columns) x += area.left;
    for (int& y : out.rows) y += area.top;
    return out;
}

// The mean grey and colours of each cell of a layout moved by (dx, dy) samples, over the part
// of the cell that lies in the grid; a cell wholly outside it is not `inside`. The grey in
// quarters, yellow-blue in halves.
struct Cells
{
    std::array<float, CELLS> grey{};
    std::array<float, 2 * CELLS> colour{}; // the red-green cells, then the yellow-blue ones
    std::array<bool, CELLS> inside{};
};

void read_cells(const CutSums& sums, const Layout& layout, int dx, int dy, Cells& cells)
{
    for (int cy = 0; cy < TH; ++cy) {
        const int top = std::clamp(layout.rows[cy] + dy, 0, GH);
        const int bottom = std::clamp(layout.rows[cy + 1] + dy, 0, GH);
        for (int cx = 0; cx < TW; ++cx) {
            const std::size_t cell = static_cast<std::size_t>(cy) * TW + cx;
            const int left = std::clamp(layout.columns[cx] + dx, 0, GW);
            const int right = std::clamp(layout.columns[cx + 1] + dx, 0, GW);
            cells.inside[cell] = left < right && top < bottom;
            if (!cells.inside[cell]) continue;
            const std::array<int, 3> sum = sums.over(left, top, right, bottom);
            const float n = static_cast<float>((right - left) * (bottom - top));
            cells.grey[cell] = static_cast<float>(sum[0]) / (4.0f * n);
            cells.colour[cell] = static_cast<float>(sum[1]) / n;
            cells.colour[CELLS + cell] = static_cast<float>(sum[2]) / (2.0f * n);
        }
    }
}

// The cells of a layout that are not one flat colour that stays in both frames: what lies
// still and plain says nothing of a cut, wherever it lies and whatever its colour.
std::array<bool, CELLS> changing_cells(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                       const Layout& layout)
{
    std::array<bool, CELLS> changing{};
    for (int cy = 0; cy < TH; ++cy)
        for (int cx = 0; cx < TW; ++cx) {
            BarColour colour;
            bool flat = true;
            for (int y = layout.rows[cy]; flat && y < layout.rows[cy + 1]; ++y)
                flat = is_bar(a.data(), b.data(), y * GW + layout.columns[cx], layout.columns[cx + 1] - layout.columns[cx], 1,
                              colour);
            changing[static_cast<std::size_t>(cy) * TW + cx] = !flat;
        }
    return changing;
}

// The level and the spread of the cells `used`, the spread raised to `floor`; and whether the
// cells' own spread reached the floor.
struct Level
{
    double mean = 0.0;
    double spread = 1.0;
    bool spread_out = false;
};

Level level_of(const float* cells, const std::array<bool, CELLS>& used, std::size_t count, double floor)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < CELLS; ++i)
        if (used[i]) sum += cells[i];
    Level out;
    out.mean = sum / static_cast<double>(count);
    double var = 0.0;
    for (std::size_t i = 0; i < CELLS; ++i)
        if (used[i]) var += (cells[i] - out.mean) * (cells[i] - out.mean);
    const double spread = std::sqrt(var / static_cast<double>(count));
    out.spread = std::max(spread, floor);
    out.spread_out = spread >= floor;
    return out;
}

// The mean absolute difference of one picture of two frames over the cells `used`, each with
// its level and contrast taken out; and whether either picture spreads beyond `floor`.
struct Compared
{
    double distance = 0.0;
    bool spread_out = false;
};

Compared compare(const float* a, const float* b, const std::array<bool, CELLS>& used, std::size_t count, double floor)
{
    if (count == 0) return {};
    const Level la = level_of(a, used, count, floor);
    const Level lb = level_of(b, used, count, floor);
    double sum = 0.0;
    for (std::size_t i = 0; i < CELLS; ++i)
        if (used[i]) sum += std::fabs((a[i] - la.mean) / la.spread - (b[i] - lb.mean) / lb.spread);
    return {sum / static_cast<double>(count), la.spread_out || lb.spread_out};
}

// The newer frame's cells against the older frame's moved by (dx, dy): the cells compared are
// those that change and whose moved cell lies in the grid.
class Matcher
{
public:
    Matcher(const CutFrame& older, const CutFrame& newer, const CutArea& area)
        : older_(older), layout_(layout_over(area)), changing_(changing_cells(older.samples, newer.samples, layout_))
    {
        read_cells(newer.sums, layout_, 0, 0, now_);
        // Where what changes is one flat colour in both frames (a plain part of the picture
        // turning another colour while the rest stays), all it shows is how it stands against
        // what stays: the two are judged together.
        read_cells(older.sums, layout_, 0, 0, before_);
        const std::size_t count = static_cast<std::size_t>(std::count(changing_.begin(), changing_.end(), true));
        if (count > 0 && !level_of(now_.grey.data(), changing_, count, CUT_CONTRAST_FLOOR).spread_out &&
            !level_of(before_.grey.data(), changing_, count, CUT_CONTRAST_FLOOR).spread_out)
            changing_.fill(true);
    }
    // The grey picture's difference, or with `colour` the colour pictures' (red-green and
    // yellow-blue together), with the older frame moved by (dx, dy).
    Compared at(int dx, int dy, bool colour)
    {
        read_cells(older_.sums, layout_, dx, dy, before_);
        std::array<bool, CELLS> used{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < CELLS; ++i) count += (used[i] = changing_[i] && before_.inside[i]);
        if (!colour) return compare(before_.grey.data(), now_.grey.data(), used, count, CUT_CONTRAST_FLOOR);
        const Compared rg = compare(before_.colour.data(), now_.colour.data(), used, count, CUT_COLOUR_FLOOR);
        const Compared yb = compare(before_.colour.data() + CELLS, now_.colour.data() + CELLS, used, count, CUT_COLOUR_FLOOR);
        return {(rg.distance + yb.distance) / 2.0, rg.spread_out || yb.spread_out};
    }

private:
    const CutFrame& older_;
    Layout layout_;
    std::array<bool, CELLS> changing_;
    Cells now_;
    Cells before_;
};

// The smallest of `at` over the shifts of the older frame up to CUT_SHIFT samples each way: on
// a lattice of every CUT_SHIFT_STEP-th sample, then around the best point of it.
template <typename At>
double least_over_shifts(double unmoved, At at)
{
    double best = unmoved;
    int best_x = 0, best_y = 0;
    const auto consider = [&](int dx, int dy) {
        if (const double d = at(dx, dy); d < best) {
            best = d;
            best_x = dx;
            best_y = dy;
        }
    };
    for (int dy = -CUT_SHIFT; dy <= CUT_SHIFT; dy += CUT_SHIFT_STEP)
        for (int dx = -CUT_SHIFT; dx <= CUT_SHIFT; dx += CUT_SHIFT_STEP)
            if (dx != 0 || dy != 0) consider(dx, dy);
    const int cx = best_x, cy = best_y;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) consider(cx + dx, cy + dy);
    return best;
}

} // namespace

CutDifference cut_difference(const CutFrame& older, const CutFrame& newer, const CutArea& area)
{
    if (!older.sums.ready() || !newer.sums.ready()) return {};
    Matcher match(older, newer, area);
    const Compared colour = match.at(0, 0, true);
    CutDifference out{match.at(0, 0, false).distance, colour.distance, colour.spread_out};
    // Something moving (a pan, a picture sliding over a plain background) matches the frame
    // before once that is moved with it; a cut matches it nowhere. Moving only lowers the
    // differences, so it is tried only where a lower one can change what is judged: a grey
    // difference below CUT_DISTANCE / CUT_RISE neither begins a shot nor keeps a later frame
    // from beginning one, and the colours matter only where the grey one reaches CUT_DISTANCE
    // and they do too.
    if (out.grey < CUT_DISTANCE / CUT_RISE) return out;
    for (const bool colour : {false, true}) {
        if (colour && (out.grey < CUT_DISTANCE || out.colour < CUT_COLOUR_DISTANCE)) break;
        double& d = colour ? out.colour : out.grey;
        d = least_over_shifts(d, [&](int dx, int dy) { return match.at(dx, dy, colour).distance; });
    }
    return out;
}

} // namespace detail

bool CutFinder::next(const cv::Mat& frame)
{
    std::vector<std::uint8_t> samples = detail::cut_samples(frame);
    if (samples.empty()) {
        seen_.clear();
        pairs_.clear();
        bars_.clear();
    } else {
        detail::CutSums sums(samples);
        seen_.push_back({std::move(samples), std::move(sums)});
        if (seen_.size() > 4) seen_.pop_front();
        // Only the differences between the frames still seen are kept.
        while (!pairs_.empty() && pairs_.size() + 2 > seen_.size()) pairs_.pop_front();
    }
    if (seen_.size() < 2) {
        last_ = last_colour_ = 0.0;
        return false;
    }
    const std::optional<detail::CutArea> found = detail::picture_area(seen_[seen_.size() - 2].samples, seen_.back().samples);
    detail::CutArea area = area_for(found);
    // The frames are compared again only when the area moves by more than bars do: a few lines
    // of bar more in the area change next to nothing.
    if (const detail::CutArea kept = area.joined(area_); kept.near(area, CUT_BAR_SHIFT)) area = kept;
    if (found) bars_.push_back(*found);
    if (bars_.size() > static_cast<std::size_t>(CUT_BAR_FRAMES)) bars_.pop_front();
    compare_on(area);

    const detail::CutDifference& now = pairs_.back();
    last_ = now.grey;
    last_colour_ = now.colour;
    double rose_from = 0.0;
    for (std::size_t i = 0; i + 1 < pairs_.size(); ++i) rose_from = std::max(rose_from, pairs_[i].grey);
    // Between two frames without colour (a black-and-white film, a night camera) the grey
    // picture is all there is to judge.
    const bool colour_agrees = last_colour_ >= CUT_COLOUR_DISTANCE || !now.coloured;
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

// Compares each frame seen with the one before over `area`: only the newest when the area is the
// one the others were compared on, all of them again when it is not, so that every difference
// judged is taken over the same part of the picture.
void CutFinder::compare_on(const detail::CutArea& area)
{
    if (!(area == area_)) pairs_.clear();
    for (std::size_t i = pairs_.size() + 1; i < seen_.size(); ++i)
        pairs_.push_back(detail::cut_difference(seen_[i - 1], seen_[i], area));
    area_ = area;
}

} // namespace veilmark::analyzer
