/*
 * Measures how far a graphics-card session drifts from a processor session when both run on one
 * generated image. self_test builds the image, takes the processor's outputs as the reference,
 * then passes both lists to compare_outputs, which finds the limit for each output by its kind. A
 * drift in values comes back as text, while outputs that cannot be compared raise an exception.
 */
#include "detection/self_test.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace veilmark::face_detector {

// Keyed by the part of an output's name before its first underscore; a kind missing here makes the
// lookup in compare_outputs throw.
const std::map<std::string, double>& self_test_tolerance()
{
    static const std::map<std::string, double> t{{"cls", 0.001}, {"obj", 0.001}, {"bbox", 0.01}, {"kps", 0.01}};
    return t;
}

namespace detail {

cv::Mat test_pattern()
{
    // A local engine with a constant seed restarts the same sequence on each call, so adding,
    // removing or reordering draws changes the pattern.
    std::mt19937 rng(20260923u);
    const int w = TEST_SIZE.width, h = TEST_SIZE.height;
    cv::Mat values(h, w, CV_64FC3);
    for (int y = 0; y < h; ++y) {
        auto* row = values.ptr<cv::Vec3d>(y);
        for (int x = 0; x < w; ++x) {
            row[x][0] = 255.0 * x / w;
            row[x][1] = 255.0 * y / h;
            row[x][2] = 127.0 * (x + y) / (w + h);
        }
    }
    const auto draw = [&](int lo, int hi_exclusive) {
        return std::uniform_int_distribution<int>(lo, hi_exclusive - 1)(rng);
    };
    for (int disc = 0; disc < 12; ++disc) {
        const int cx = draw(0, w);
        const int cy = draw(0, h);
        const int r = draw(8, 60);
        const int c0 = draw(0, 256);
        const int c1 = draw(0, 256);
        const int c2 = draw(0, 256);
        for (int y = 0; y < h; ++y) {
            auto* row = values.ptr<cv::Vec3d>(y);
            for (int x = 0; x < w; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) row[x] = cv::Vec3d(c0, c1, c2);
            }
        }
    }
    std::normal_distribution<double> noise(0.0, 12.0);
    cv::Mat pattern(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        const auto* in = values.ptr<cv::Vec3d>(y);
        auto* out = pattern.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Noise can push a value outside 0 to 255, and converting such a double to uchar
                // is undefined, hence the clamp before the cast.
                const double v = std::clamp(in[x][c] + noise(rng), 0.0, 255.0);
                out[x][c] = static_cast<uchar>(v); // drops the fraction
            }
        }
    }
    return pattern;
}

std::optional<QString> compare_outputs(const std::vector<std::string>& names, const std::vector<cv::Mat>& expected,
                                       const std::vector<cv::Mat>& got)
{
    if (expected.size() < names.size() || got.size() < names.size())
        throw std::runtime_error("a session returned fewer outputs than it lists");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // "cls_8" gives "cls", so its limit is 0.001; a name without an underscore is looked up
        // whole.
        const std::string kind = name.substr(0, name.find('_'));
        const double tolerance = self_test_tolerance().at(kind);
        const cv::Mat& e = expected[i];
        const cv::Mat& g = got[i];
        if (e.total() != g.total() || e.type() != CV_32F || g.type() != CV_32F || !e.isContinuous() ||
            !g.isContinuous())
            throw std::runtime_error(fmt::format("output {} differs in shape or type", name));
        const float* a = e.ptr<float>();
        const float* b = g.ptr<float>();
        double drift = 0;
        for (size_t k = 0; k < e.total(); ++k) {
            const double d = std::fabs(static_cast<double>(a[k] - b[k]));
            // std::max(drift, NaN) would return drift and lose the NaN, so it is stored directly
            // and ends the scan.
            if (std::isnan(d)) {
                drift = d;
                break;
            }
            drift = std::max(drift, d);
        }
        if (!std::isfinite(drift) || drift > tolerance)
            return QString::fromStdString(fmt::format("{} differs by {:.2e}", name, drift));
    }
    return std::nullopt;
}

std::optional<QString> self_test(InferenceSession& gpu_session, InferenceSession& cpu_session)
{
    Feed f;
    fill_feed(f, test_pattern());
    // The processor session's names label both lists, which are matched by position.
    const std::vector<std::string> names = cpu_session.output_names();
    const std::vector<cv::Mat> expected = cpu_session.run(f);
    const std::vector<cv::Mat> got = gpu_session.run(f);
    return compare_outputs(names, expected, got);
}

} // namespace detail
} // namespace veilmark::face_detector
