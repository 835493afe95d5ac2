#include "detection/network_io.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "core/pymath.h"

namespace veilmark::face_detector::detail {
namespace {

const cv::Mat& output(const Outputs& outputs, const char* prefix, int stride, size_t per_anchor, size_t anchors)
{
    const std::string name = fmt::format("{}{}", prefix, stride);
    auto it = outputs.find(name);
    if (it == outputs.end()) throw std::runtime_error(fmt::format("network output {} is missing", name));
    const cv::Mat& m = it->second;
    if (m.depth() != CV_32F || !m.isContinuous())
        throw std::runtime_error(fmt::format("network output {} is not a continuous float array", name));
    if (anchors && m.total() * m.channels() != anchors * per_anchor)
        throw std::runtime_error(fmt::format("network output {} holds {} values, expected {}", name,
                                             m.total() * m.channels(), anchors * per_anchor));
    return m;
}

// Truncation toward zero into a 32-bit integer; values beyond its range saturate
// instead of being undefined.
int to_int(float v)
{
    if (v >= 2147483647.f) return 2147483647;
    if (v <= -2147483648.f) return -2147483647 - 1;
    return static_cast<int>(v);
}

float clip01(float v)
{
    // NaN stays NaN and fails the threshold test below.
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

} // namespace

std::pair<Pads, int> pads(cv::Size size)
{
    const long long w = size.width, h = size.height;
    const long long pad_w = pymath::floordiv(w - 1, PAD) * PAD + PAD;
    const long long pad_h = pymath::floordiv(h - 1, PAD) * PAD + PAD;
    return {Pads{0, 0, 0, 0, 0, pad_h - h, pad_w - w, 0}, static_cast<int>(pad_w)};
}

void fill_feed(Feed& feed, const cv::Mat& image)
{
    if (image.type() != CV_8UC3 || image.dims != 2 || image.empty())
        throw std::invalid_argument("a frame must be a non-empty 8-bit image with three channels");
    const cv::Size size = image.size();
    if (size != feed.size || feed.planes.empty()) {
        const auto [p, pad_w] = pads(size);
        const cv::Size padded(pad_w, size.height + static_cast<int>(p[5]));
        feed.planes = cv::Mat(); // the old buffer goes before the new one is made
        feed.planes = cv::Mat::zeros(3 * padded.height, padded.width, CV_8UC1);
        feed.size = size;
        feed.padded = padded;
    }
    const cv::Rect frame_area({0, 0}, size);
    std::array<cv::Mat, 3> views;
    for (int c = 0; c < 3; ++c)
        views[static_cast<size_t>(c)] = feed.planes.rowRange(c * feed.padded.height, (c + 1) * feed.padded.height)(frame_area);
    cv::split(image, views.data());
}

std::optional<FaceRows> decode(const Outputs& outputs, int pad_w, double score_threshold)
{
    const float threshold = static_cast<float>(score_threshold);
    std::vector<cv::Rect> rects;
    std::vector<float> scores;
    std::vector<std::array<float, 14>> values; // box and landmarks, as they go into the rows

    for (int s : STRIDES) {
        const int cols = static_cast<int>(pymath::floordiv(pad_w, s));
        if (cols < 1) throw std::invalid_argument(fmt::format("padded width {} holds no anchor of stride {}", pad_w, s));
        const cv::Mat& cls_m = output(outputs, "cls_", s, 1, 0);
        const size_t anchors = cls_m.total() * cls_m.channels();
        const cv::Mat& obj_m = output(outputs, "obj_", s, 1, anchors);
        const cv::Mat& bbox_m = output(outputs, "bbox_", s, 4, anchors);
        const cv::Mat& kps_m = output(outputs, "kps_", s, 10, anchors);
        const float* cls = cls_m.ptr<float>();
        const float* obj = obj_m.ptr<float>();
        const float* bbox = bbox_m.ptr<float>();
        const float* kps = kps_m.ptr<float>();

        for (size_t i = 0; i < anchors; ++i) {
            const float score = std::sqrt(clip01(cls[i]) * clip01(obj[i]));
            if (!(score >= threshold)) continue;
            const long long row = static_cast<long long>(i) / cols;
            const long long col = static_cast<long long>(i) % cols;
            const float* b = bbox + i * 4;
            const float* k = kps + i * 10;
            const double cx = (static_cast<double>(col) + b[0]) * s;
            const double cy = (static_cast<double>(row) + b[1]) * s;
            const float w = std::exp(b[2]) * static_cast<float>(s);
            const float h = std::exp(b[3]) * static_cast<float>(s);
            std::array<float, 14> v{};
            v[0] = static_cast<float>(cx - static_cast<double>(w) / 2);
            v[1] = static_cast<float>(cy - static_cast<double>(h) / 2);
            v[2] = w;
            v[3] = h;
            for (int j = 0; j < 5; ++j) {
                v[4 + 2 * j] = static_cast<float>((static_cast<double>(k[2 * j]) + col) * s);
                v[5 + 2 * j] = static_cast<float>((static_cast<double>(k[2 * j + 1]) + row) * s);
            }
            // A candidate with an infinite or undefined value cannot be placed, and
            // turning it into integer rectangles would be undefined: leave it out.
            if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) continue;
            rects.emplace_back(to_int(v[0]), to_int(v[1]), to_int(v[2]), to_int(v[3]));
            scores.push_back(score);
            values.push_back(v);
        }
    }
    if (rects.empty()) return std::nullopt;

    std::vector<int> keep;
    cv::dnn::NMSBoxes(rects, scores, threshold, static_cast<float>(NMS_THRESHOLD), keep, 1.f, TOP_K);
    if (keep.empty()) return std::nullopt;

    FaceRows rows(static_cast<int>(keep.size()), 15, CV_32F);
    for (int r = 0; r < rows.rows; ++r) {
        float* out = rows.ptr<float>(r);
        const auto& v = values[static_cast<size_t>(keep[static_cast<size_t>(r)])];
        std::copy(v.begin(), v.end(), out);
        out[14] = scores[static_cast<size_t>(keep[static_cast<size_t>(r)])];
    }
    return rows;
}

} // namespace veilmark::face_detector::detail
