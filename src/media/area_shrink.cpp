#include "media/area_shrink.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "media/float_row.h"

namespace veilmark::media {
namespace {

// One source cell's share of one output cell: output index, source index, weight.
struct Share
{
    int out;
    int from;
    float weight;
};

// The shares along one axis, output cell by output cell and source cell by source cell, as
// OpenCV lays them out (the same double arithmetic and the same 1e-3 cut-offs).
std::vector<Share> shares(int source, int target, double scale)
{
    std::vector<Share> list;
    list.reserve(static_cast<size_t>(source) * 2);
    for (int d = 0; d < target; ++d) {
        const double f1 = d * scale;
        const double f2 = f1 + scale;
        const double cell = std::min(scale, source - f1);
        int s1 = cvCeil(f1);
        int s2 = cvFloor(f2);
        s2 = std::min(s2, source - 1);
        s1 = std::min(s1, s2);
        if (s1 - f1 > 1e-3) list.push_back({d, s1 - 1, static_cast<float>((s1 - f1) / cell)});
        for (int s = s1; s < s2; ++s) list.push_back({d, s, static_cast<float>(1.0 / cell)});
        if (f2 - s2 > 1e-3) list.push_back({d, s2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
    return list;
}

// The horizontal sums of one source row (as floats, one spare float at the end): for each output
// pixel, starting from zero, each of its shares' pixel times the share's weight added in turn.
void row_sums(const float* row, const std::vector<Share>& across, int out_width, float* sums)
{
    auto share = across.begin();
    const auto end = across.end();
    for (int d = 0; d < out_width; ++d) {
#if CV_SIMD128
        // Blue, green and red side by side; the fourth lane is spare and overwritten by the
        // next pixel's sums.
        cv::v_float32x4 acc = cv::v_setzero_f32();
        for (; share != end && share->out == d; ++share) {
            const cv::v_float32x4 product = cv::v_load(row + share->from * 3) * cv::v_setall_f32(share->weight);
            acc = acc + product;
        }
        cv::v_store(sums + d * 3, acc);
#else
        float b = 0.0f, g = 0.0f, r = 0.0f;
        for (; share != end && share->out == d; ++share) {
            const float* p = row + share->from * 3;
            const float w = share->weight;
            const float pb = p[0] * w;
            const float pg = p[1] * w;
            const float pr = p[2] * w;
            b = b + pb;
            g = g + pg;
            r = r + pr;
        }
        sums[d * 3] = b;
        sums[d * 3 + 1] = g;
        sums[d * 3 + 2] = r;
#endif
    }
}

// The weights of a shrink by exactly three to two along a row: output pixel 2k takes source
// pixels 3k (the larger weight) and 3k+1, output 2k+1 takes 3k+1 and 3k+2 (the larger), as the
// shares of such a shrink come out; none when `across` is another pattern.
struct ThreeToTwo
{
    float large;
    float small;
};

std::optional<ThreeToTwo> three_to_two(const std::vector<Share>& across, int out_width)
{
    if (out_width < 2 || across.size() != static_cast<size_t>(out_width) * 2) return std::nullopt;
    const ThreeToTwo w{across[0].weight, across[1].weight};
    for (int d = 0; d < out_width; ++d) {
        const Share& a = across[static_cast<size_t>(d) * 2];
        const Share& b = across[static_cast<size_t>(d) * 2 + 1];
        const int k = d / 2;
        const bool even = d % 2 == 0;
        const int first = even ? 3 * k : 3 * k + 1;
        if (a.out != d || b.out != d || a.from != first || b.from != first + 1 ||
            a.weight != (even ? w.large : w.small) || b.weight != (even ? w.small : w.large))
            return std::nullopt;
    }
    return w;
}

// row_sums for a shrink by three to two, with the same products and sums: each output pixel is
// the sum of two products, and a sum of two does not depend on their order.
void row_sums_three_to_two(const float* row, int out_width, ThreeToTwo w, float* sums)
{
    int d = 0;
#if CV_SIMD128
    // A pair of output pixels (six floats) from three source pixels (nine): floats 0-3 of the
    // pair, then 2-5 (2 and 3 again, alike).
    const cv::v_float32x4 first_a(w.large, w.large, w.large, w.small);
    const cv::v_float32x4 first_b(w.small, w.small, w.small, w.large);
    const cv::v_float32x4 second_a(w.large, w.small, w.small, w.small);
    const cv::v_float32x4 second_b(w.small, w.large, w.large, w.large);
    for (; d + 2 <= out_width; d += 2) {
        const float* r = row + (d / 2) * 9;
        float* out = sums + d * 3;
        cv::v_store(out, cv::v_load(r) * first_a + cv::v_load(r + 3) * first_b);
        cv::v_store(out + 2, cv::v_load(r + 2) * second_a + cv::v_load(r + 5) * second_b);
    }
#endif
    for (; d < out_width; ++d) {
        const int k = d / 2;
        const bool even = d % 2 == 0;
        const float* a = row + (even ? 3 * k : 3 * k + 1) * 3;
        const float wa = even ? w.large : w.small;
        const float wb = even ? w.small : w.large;
        for (int c = 0; c < 3; ++c) {
            const float pa = a[c] * wa;
            const float pb = a[3 + c] * wb;
            sums[d * 3 + c] = pa + pb;
        }
    }
}

} // namespace

void area_shrink(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    const double scale_x = 1.0 / (static_cast<double>(size.width) / src.cols);
    const double scale_y = 1.0 / (static_cast<double>(size.height) / src.rows);
    const int whole_x = cv::saturate_cast<int>(scale_x);
    const int whole_y = cv::saturate_cast<int>(scale_y);
    const bool whole = std::abs(scale_x - whole_x) < DBL_EPSILON && std::abs(scale_y - whole_y) < DBL_EPSILON;
    if (src.type() != CV_8UC3 || size.width <= 0 || size.height <= 0 || !(scale_x >= 1 && scale_y >= 1) || whole ||
        src.data == dst.data) {
        cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
        return;
    }
    const std::vector<Share> across = shares(src.cols, size.width, scale_x);
    const std::vector<Share> down = shares(src.rows, size.height, scale_y);
    // The preview copy's shrink of 1920x1080 to 1280x720 is one of three to two.
    const std::optional<ThreeToTwo> thirds = three_to_two(across, size.width);
    const int width = size.width * 3;

    thread_local std::vector<float> row_buffer;
    thread_local std::vector<float> sums_buffer;
    thread_local std::vector<float> total_buffer;
    row_buffer.resize(static_cast<size_t>(src.cols) * 3 + 1);
    sums_buffer.resize(static_cast<size_t>(width) + 1);
    total_buffer.resize(static_cast<size_t>(width));
    float* row = row_buffer.data();
    float* sums = sums_buffer.data();
    float* total = total_buffer.data();
    row[src.cols * 3] = 0.0f;

    dst.create(size, src.type());
    int summed_row = -1;
    auto share = down.begin();
    for (int y = 0; y < size.height; ++y) {
        std::fill(total, total + width, 0.0f);
        for (; share != down.end() && share->out == y; ++share) {
            // A source row reaching two output rows is summed across once.
            if (share->from != summed_row) {
                to_float(src.ptr<uchar>(share->from), src.cols * 3, row);
                if (thirds) row_sums_three_to_two(row, size.width, *thirds, sums);
                else row_sums(row, across, size.width, sums);
                summed_row = share->from;
            }
            const float w = share->weight;
            int t = 0;
#if CV_SIMD128
            const cv::v_float32x4 wv = cv::v_setall_f32(w);
            for (; t + 4 <= width; t += 4) {
                const cv::v_float32x4 product = cv::v_load(sums + t) * wv;
                cv::v_store(total + t, cv::v_load(total + t) + product);
            }
#endif
            for (; t < width; ++t) {
                const float product = sums[t] * w;
                total[t] = total[t] + product;
            }
        }
        uchar* out = dst.ptr<uchar>(y);
        int t = 0;
#if CV_SIMD128
        for (; t + 16 <= width; t += 16) {
            const cv::v_int32x4 q0 = cv::v_round(cv::v_load(total + t));
            const cv::v_int32x4 q1 = cv::v_round(cv::v_load(total + t + 4));
            const cv::v_int32x4 q2 = cv::v_round(cv::v_load(total + t + 8));
            const cv::v_int32x4 q3 = cv::v_round(cv::v_load(total + t + 12));
            cv::v_store(out + t, cv::v_pack_u(cv::v_pack(q0, q1), cv::v_pack(q2, q3)));
        }
#endif
        for (; t < width; ++t) out[t] = cv::saturate_cast<uchar>(total[t]);
    }
}

} // namespace veilmark::media
