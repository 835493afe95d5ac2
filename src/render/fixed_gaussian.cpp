#include "render/fixed_gaussian.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "media/float_row.h"

namespace veilmark::blur::detail {
namespace {

// Every value below is a whole number (of 1/256ths after the pass along the rows, of 1/65536ths
// after the pass down the columns) no larger than 255 * 65536 < 2^24, so float sums and products
// of them are exact, whatever their order.

// The first pass's rows a thread keeps between blurs at most, in floats (4 MiB).
constexpr size_t KEPT_FLOATS = size_t{1} << 20;

// Grows a scratch buffer of this thread; the covering blurs regions of about the same size
// frame after frame.
float* scratch(std::vector<float>& buffer, size_t size)
{
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

// out[t] = w[r] * c[t] + sum over i < r of w[i] * (rows[i][t] + rows[2r-i][t]) for t in [0, n),
// c being rows[r]: one pass of the symmetric kernel over the k rows (or shifted row copies) given.
void weighted_sum(const float* const* rows, const float* w, int r, int n, float* out)
{
    int t = 0;
#if CV_SIMD128
    // Sixteen sums at a time, held in registers across every tap.
    for (; t + 16 <= n; t += 16) {
        const cv::v_float32x4 wc = cv::v_setall_f32(w[r]);
        const float* c = rows[r] + t;
        cv::v_float32x4 s0 = cv::v_load(c) * wc;
        cv::v_float32x4 s1 = cv::v_load(c + 4) * wc;
        cv::v_float32x4 s2 = cv::v_load(c + 8) * wc;
        cv::v_float32x4 s3 = cv::v_load(c + 12) * wc;
        for (int i = 0; i < r; ++i) {
            const cv::v_float32x4 wi = cv::v_setall_f32(w[i]);
            const float* a = rows[i] + t;
            const float* b = rows[2 * r - i] + t;
            s0 = s0 + (cv::v_load(a) + cv::v_load(b)) * wi;
            s1 = s1 + (cv::v_load(a + 4) + cv::v_load(b + 4)) * wi;
            s2 = s2 + (cv::v_load(a + 8) + cv::v_load(b + 8)) * wi;
            s3 = s3 + (cv::v_load(a + 12) + cv::v_load(b + 12)) * wi;
        }
        cv::v_store(out + t, s0);
        cv::v_store(out + t + 4, s1);
        cv::v_store(out + t + 8, s2);
        cv::v_store(out + t + 12, s3);
    }
#endif
    for (; t < n; ++t) {
        float acc = w[r] * rows[r][t];
        for (int i = 0; i < r; ++i) acc += w[i] * (rows[i][t] + rows[2 * r - i][t]);
        out[t] = acc;
    }
}

} // namespace

std::vector<int> fixed_gaussian_kernel(int k)
{
    CV_Assert(k >= 1 && k % 2 == 1);
    std::vector<double> exact(static_cast<size_t>(k));
    const int half = (k - 1) / 2;
    if (k == 1) {
        exact[0] = 1.0;
    } else if (k <= 7) {
        // The fixed small kernels a sigma of 0 stands for.
        static const double small[4][4] = {{1.0},
                                           {0.25, 0.5},
                                           {0.0625, 0.25, 0.375},
                                           {0.03125, 0.109375, 0.21875, 0.28125}};
        for (int i = 0; i <= half; ++i) exact[static_cast<size_t>(i)] = exact[static_cast<size_t>(k - 1 - i)] =
            small[half][i];
    } else {
        const double sigma = std::fma(static_cast<double>(k), 0.15, 0.35);
        const double scale = -0.125 / (sigma * sigma);
        std::vector<double> values(static_cast<size_t>(half));
        double sum = 0.0;
        for (int i = 0, x = 1 - k; i < half; ++i, x += 2) {
            values[static_cast<size_t>(i)] = std::exp(static_cast<double>(x * x) * scale);
            sum += values[static_cast<size_t>(i)];
        }
        sum *= 2.0;
        sum += 1.0;
        for (int i = 0; i < half; ++i)
            exact[static_cast<size_t>(i)] = exact[static_cast<size_t>(k - 1 - i)] = values[static_cast<size_t>(i)] / sum;
        exact[static_cast<size_t>(half)] = 1.0 / sum;
    }
    // Whole 1/256ths, each side's rounding error carried into the next weight, and the centre
    // weight taking what makes the sum exactly 256.
    std::vector<int> weights(static_cast<size_t>(k));
    double error = 0.0;
    int side = 0;
    for (int i = 0; i < half; ++i) {
        const double wanted = exact[static_cast<size_t>(i)] * 256.0 + error;
        const int v = static_cast<int>(std::nearbyint(wanted));
        error = wanted - v;
        weights[static_cast<size_t>(i)] = weights[static_cast<size_t>(k - 1 - i)] = v;
        side += v;
    }
    weights[static_cast<size_t>(half)] = 256 - 2 * side;
    return weights;
}

void fixed_gaussian_blur(const cv::Mat& src, cv::Mat& dst, int k)
{
    if (src.depth() != CV_8U || src.dims != 2 || k < 1 || k % 2 == 0) {
        cv::GaussianBlur(src, dst, cv::Size(k, k), 0, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
        return;
    }
    const int rows = src.rows;
    const int cols = src.cols;
    const int cn = src.channels();
    if (rows == 0 || cols == 0) {
        dst.release();
        return;
    }
    if (k == 1) {
        src.copyTo(dst);
        return;
    }
    const int r = k / 2;
    const int width = cols * cn;
    std::vector<float> w;
    for (const int v : fixed_gaussian_kernel(k)) w.push_back(static_cast<float>(v));

    thread_local std::vector<float> padded_buffer;
    thread_local std::vector<float> rows_buffer;
    float* padded = scratch(padded_buffer, static_cast<size_t>(cols + 2 * r) * cn);
    float* across = scratch(rows_buffer, static_cast<size_t>(rows) * width);
    std::vector<const float*> taps(static_cast<size_t>(k));

    // Along each row, the row's reflected border laid out around it first.
    std::vector<int> source_col(static_cast<size_t>(cols + 2 * r));
    for (int x = -r; x < cols + r; ++x)
        source_col[static_cast<size_t>(x + r)] = cv::borderInterpolate(x, cols, cv::BORDER_REFLECT_101);
    for (int y = 0; y < rows; ++y) {
        const uchar* line = src.ptr<uchar>(y);
        media::to_float(line, width, padded + r * cn);
        for (int x = 0; x < r; ++x) {
            const uchar* before = line + source_col[static_cast<size_t>(x)] * cn;
            const uchar* after = line + source_col[static_cast<size_t>(cols + r + x)] * cn;
            for (int c = 0; c < cn; ++c) {
                padded[x * cn + c] = before[c];
                padded[(cols + r + x) * cn + c] = after[c];
            }
        }
        for (int i = 0; i < k; ++i) taps[static_cast<size_t>(i)] = padded + i * cn;
        weighted_sum(taps.data(), w.data(), r, width, across + static_cast<size_t>(y) * width);
    }

    // Down each column, from the rows of the first pass, reflected the same way at the ends.
    dst.create(rows, cols, src.type());
    thread_local std::vector<float> sum_buffer;
    float* sums = scratch(sum_buffer, static_cast<size_t>(width));
    constexpr float ROUNDING = 32768.0f;
    constexpr float UNIT = 1.0f / 65536.0f;
    for (int y = 0; y < rows; ++y) {
        for (int i = 0; i < k; ++i)
            taps[static_cast<size_t>(i)] =
                across + static_cast<size_t>(cv::borderInterpolate(y + i - r, rows, cv::BORDER_REFLECT_101)) * width;
        weighted_sum(taps.data(), w.data(), r, width, sums);
        uchar* out = dst.ptr<uchar>(y);
        // The sums are never negative, so truncation is the floor of the rounded value.
        int t = 0;
#if CV_SIMD128
        const cv::v_float32x4 rounding = cv::v_setall_f32(ROUNDING);
        const cv::v_float32x4 unit = cv::v_setall_f32(UNIT);
        for (; t + 16 <= width; t += 16) {
            const cv::v_int32x4 q0 = cv::v_trunc((cv::v_load(sums + t) + rounding) * unit);
            const cv::v_int32x4 q1 = cv::v_trunc((cv::v_load(sums + t + 4) + rounding) * unit);
            const cv::v_int32x4 q2 = cv::v_trunc((cv::v_load(sums + t + 8) + rounding) * unit);
            const cv::v_int32x4 q3 = cv::v_trunc((cv::v_load(sums + t + 12) + rounding) * unit);
            cv::v_store(out + t, cv::v_pack_u(cv::v_pack(q0, q1), cv::v_pack(q2, q3)));
        }
#endif
        for (; t < width; ++t) out[t] = static_cast<uchar>(static_cast<int>((sums[t] + ROUNDING) * UNIT));
    }
    // A weak blur of a large region does not leave its rows held by the thread.
    if (rows_buffer.size() > KEPT_FLOATS) std::vector<float>().swap(rows_buffer);
}

} // namespace veilmark::blur::detail
