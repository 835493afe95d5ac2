#include "detection/shot_cuts.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace veilmark::analyzer {

namespace detail {

namespace {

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

} // namespace

CutSignature cut_signature(const cv::Mat& frame)
{
    if (frame.empty() || frame.type() != CV_8UC3) return {};
    constexpr int W = CUT_THUMB_WIDTH;
    constexpr int H = CUT_THUMB_HEIGHT;
    constexpr int S = CUT_THUMB_SAMPLES;
    constexpr std::size_t N = static_cast<std::size_t>(W) * H;
    // The sample columns, the same for every row: the centres of W * S equal strips.
    int columns[W * S];
    for (int i = 0; i < W * S; ++i) columns[i] = static_cast<int>((2LL * i + 1) * frame.cols / (2LL * W * S));

    CutSignature sig;
    sig.grey.assign(N, 0.0f);
    sig.colour.assign(2 * N, 0.0f);
    for (int j = 0; j < H * S; ++j) {
        const int y = static_cast<int>((2LL * j + 1) * frame.rows / (2LL * H * S));
        const uchar* row = frame.ptr<uchar>(y);
        const std::size_t first_cell = static_cast<std::size_t>(j / S) * W;
        float* grey = sig.grey.data() + first_cell;
        float* red_green = sig.colour.data() + first_cell;
        float* yellow_blue = sig.colour.data() + N + first_cell;
        for (int i = 0; i < W * S; ++i) {
            const uchar* p = row + 3 * columns[i];
            const int b = p[0], g = p[1], r = p[2];
            grey[i / S] += static_cast<float>(b + 2 * g + r);
            red_green[i / S] += static_cast<float>(r - g);
            yellow_blue[i / S] += static_cast<float>(r + g - 2 * b);
        }
    }
    // Sums of S * S samples: grey in quarters, yellow-blue in halves.
    for (float& c : sig.grey) c /= 4.0f * S * S;
    for (std::size_t k = 0; k < N; ++k) {
        sig.colour[k] /= static_cast<float>(S * S);
        sig.colour[N + k] /= 2.0f * S * S;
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
    detail::CutSignature signature = detail::cut_signature(frame);
    const bool judged = !signature.grey.empty() && !previous_.grey.empty();
    last_ = judged ? detail::cut_distance(previous_.grey, signature.grey) : 0.0;
    last_colour_ = judged ? detail::cut_distance(previous_.colour, signature.colour) : 0.0;
    // Between two frames without colour (a black-and-white film, a night camera) the grey
    // picture is all there is to judge.
    const bool colour_agrees =
        last_colour_ >= CUT_COLOUR_DISTANCE || (!previous_.coloured && !signature.coloured);
    const bool cut =
        judged && last_ >= CUT_DISTANCE && last_ >= CUT_RISE * std::max(recent_[0], recent_[1]) && colour_agrees;
    recent_[1] = recent_[0];
    recent_[0] = last_;
    previous_ = std::move(signature);
    return cut;
}

} // namespace veilmark::analyzer
