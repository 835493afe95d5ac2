#include "detection/scale_passes.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/pymath.h"

namespace veilmark::analyzer {
namespace {

constexpr int COLS = 15;
constexpr int SCORE = 14;
constexpr float SAME_CONTAINED = 0.5f;
constexpr float MIN_AREA = 1e-6f;

int scaled_side(int side, double factor)
{
    return static_cast<int>(std::max<long long>(1, pymath::round_int(side * factor)));
}

std::optional<ScalePass> make_pass(std::optional<cv::Size> size, double threshold, bool use_gpu,
                                   const DetectorFactory& factory)
{
    if (!size) return std::nullopt;
    return ScalePass{create(factory, *size, threshold, use_gpu, /*optional=*/true), *size};
}

// What `pass` finds on `resized` (a frame brought to the pass's size), in the pixels of the
// frame of `frame` size it was made from: mapped back with the ratios of the two actual sizes.
std::optional<FaceRows> found_on(ScalePass& pass, const cv::Mat& resized, cv::Size frame)
{
    const std::optional<FaceRows> found = pass.detector->detect(resized);
    if (!found || found->rows == 0) return std::nullopt;

    CV_Assert(found->type() == CV_32F && found->cols == COLS);
    cv::Mat rows = found->clone();  // the detector's own rows stay as they are
    const float fx = static_cast<float>(static_cast<double>(frame.width) / resized.cols);
    const float fy = static_cast<float>(static_cast<double>(frame.height) / resized.rows);
    for (int r = 0; r < rows.rows; ++r) {
        float* row = rows.ptr<float>(r);
        for (int c = 0; c < SCORE; ++c) row[c] *= (c % 2 == 0) ? fx : fy;
    }
    return rows;
}

} // namespace

namespace detail {

std::optional<cv::Size> small_faces_size(int w, int h)
{
    const double long_side = std::max(w, h);
    double factor = std::max(SMALL_FACES_FACTOR, std::min(SMALL_FACES_MAX_FACTOR, SMALL_FACES_TARGET_LONG_SIDE / long_side));
    factor = std::min(factor, SMALL_FACES_MAX_LONG_SIDE / long_side);
    if (!(factor >= SMALL_FACES_MIN_FACTOR)) return std::nullopt;
    return cv::Size(scaled_side(w, factor), scaled_side(h, factor));
}

std::optional<cv::Size> large_faces_size(int w, int h)
{
    const cv::Size size(scaled_side(w, LARGE_FACES_FACTOR), scaled_side(h, LARGE_FACES_FACTOR));
    if (std::min(size.width, size.height) < LARGE_FACES_MIN_SIDE) return std::nullopt;
    return size;
}

std::vector<cv::Size> large_faces_sizes(int w, int h)
{
    std::vector<cv::Size> sizes;
    for (std::optional<cv::Size> next = large_faces_size(w, h); next;
         next = large_faces_size(next->width, next->height)) {
        sizes.push_back(*next);
        if (std::min(next->width, next->height) <= LARGE_FACES_MAX_SIDE) break;
    }
    return sizes;
}

} // namespace detail

std::optional<ScalePass> small_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory)
{
    return make_pass(detail::small_faces_size(w, h), confidence_threshold, use_gpu, factory);
}

std::optional<ScalePass> large_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory)
{
    return make_pass(detail::large_faces_size(w, h), confidence_threshold, use_gpu, factory);
}

std::optional<FaceRows> enlarged(ScalePass& pass, const cv::Mat& frame)
{
    cv::Mat resized;
    cv::resize(frame, resized, pass.size, 0, 0, pass.size.width > frame.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    return found_on(pass, resized, frame.size());
}

LargeFacesRun large_faces(std::optional<FaceRows>& rows, const cv::Mat& frame, double confidence_threshold,
                          bool use_gpu, const DetectorFactory& factory)
{
    LargeFacesRun run;
    run.sizes = detail::large_faces_sizes(frame.cols, frame.rows);
    // The copy the last pass looked at, which the next one shrinks further.
    cv::Mat copy;
    for (const cv::Size& size : run.sizes) {
        const bool first = copy.empty();
        ScalePass pass = *make_pass(size, confidence_threshold, use_gpu, factory);
        cv::Mat shrunk;
        cv::resize(first ? frame : copy, shrunk, size, 0, 0, cv::INTER_AREA);
        copy = shrunk;
        const float same_iou = first ? SAME_FACE_IOU : SAME_COARSER_FACE_IOU;
        if (std::optional<FaceRows> found = found_on(pass, copy, frame.size()))
            rows = merge_small_faces(rows, *found, /*larger=*/true, same_iou);
        run.fell_back = run.fell_back || pass.detector->fell_back();
    }
    return run;
}

FaceRows merge_small_faces(const std::optional<FaceRows>& faces, const FaceRows& extra, bool larger, float same_iou)
{
    if (!faces || faces->rows == 0) return extra;
    CV_Assert(faces->cols == COLS && extra.cols == COLS);

    CV_Assert(faces->type() == CV_32F && extra.type() == CV_32F);
    const cv::Mat& face_rows = *faces;
    const cv::Mat& extra_rows = extra;
    const int n = extra_rows.rows;
    const int m = face_rows.rows;

    // For every extra row, the face row it is the same face as (the closest one), or -1.
    std::vector<int> match(n, -1);
    bool any_same = false;
    for (int i = 0; i < n; ++i) {
        const float* e = extra_rows.ptr<float>(i);
        const float ex2 = e[0] + e[2];
        const float ey2 = e[1] + e[3];
        const float area_extra = e[2] * e[3];
        float best = 0.0f;
        for (int j = 0; j < m; ++j) {
            const float* f = face_rows.ptr<float>(j);
            const float iw = std::max(0.0f, std::min(ex2, f[0] + f[2]) - std::max(e[0], f[0]));
            const float ih = std::max(0.0f, std::min(ey2, f[1] + f[3]) - std::max(e[1], f[1]));
            const float inter = iw * ih;
            const float area_face = f[2] * f[3];
            const float iou = inter / std::max(area_extra + area_face - inter, MIN_AREA);
            const float inside = larger ? area_extra : std::min(area_extra, area_face);
            const float contained = inter / std::max(inside, MIN_AREA);
            if (!(iou > same_iou || contained > SAME_CONTAINED)) continue;
            const float closeness = std::max(iou, contained);
            if (match[i] < 0 || closeness > best) {
                match[i] = j;
                best = closeness;
            }
            any_same = true;
        }
    }

    cv::Mat merged = any_same ? face_rows.clone() : face_rows;
    for (int i = 0; i < n; ++i) {
        if (match[i] < 0) continue;
        float& score = merged.at<float>(match[i], SCORE);
        score = std::max(score, extra_rows.at<float>(i, SCORE));
    }

    std::vector<cv::Mat> parts{merged};
    for (int i = 0; i < n; ++i)
        if (match[i] < 0) parts.push_back(extra_rows.row(i));
    if (parts.size() == 1) return merged;
    cv::Mat out;
    cv::vconcat(parts, out);
    return out;
}

std::string small_faces_note(bool requested, const ScalePass* small)
{
    if (!requested) return {};
    return ", " + detail::small_faces_state(small);
}

std::string large_faces_note(const LargeFacesRun& run)
{
    if (run.sizes.empty()) return {};
    std::vector<std::string> sizes;
    for (const cv::Size& size : run.sizes) sizes.push_back(fmt::format("{}x{}", size.width, size.height));
    return fmt::format(", large-faces {} at {}", run.sizes.size() == 1 ? "pass" : "passes", fmt::join(sizes, ", "));
}

std::string detail::small_faces_state(const ScalePass* small)
{
    if (!small) return "small-faces pass skipped (frame already large enough)";
    return fmt::format("small-faces pass at {}x{}", small->size.width, small->size.height);
}

} // namespace veilmark::analyzer
