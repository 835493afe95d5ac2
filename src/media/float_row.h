#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace veilmark::media {

// dst[t] = src[t] for t in [0, n): 8-bit values widened to single precision, sixteen at a time
// where the processor allows.
inline void to_float(const uchar* src, int n, float* dst)
{
    int t = 0;
#if CV_SIMD128
    for (; t + 16 <= n; t += 16) {
        cv::v_uint16x8 lo, hi;
        cv::v_expand(cv::v_load(src + t), lo, hi);
        cv::v_uint32x4 a, b, c, d;
        cv::v_expand(lo, a, b);
        cv::v_expand(hi, c, d);
        cv::v_store(dst + t, cv::v_cvt_f32(cv::v_reinterpret_as_s32(a)));
        cv::v_store(dst + t + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(b)));
        cv::v_store(dst + t + 8, cv::v_cvt_f32(cv::v_reinterpret_as_s32(c)));
        cv::v_store(dst + t + 12, cv::v_cvt_f32(cv::v_reinterpret_as_s32(d)));
    }
#endif
    for (; t < n; ++t) dst[t] = src[t];
}

} // namespace veilmark::media
