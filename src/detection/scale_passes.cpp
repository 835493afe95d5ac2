#include "detection/scale_passes.h"

#include <algorithm>
#include <cmath>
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

// How two rows' boxes (corner x, y, width, height) overlap.
struct Overlap
{
    float inter = 0.0f;
    float area_extra = 0.0f;
    float area_face = 0.0f;
    float iou = 0.0f;

    Overlap(const float* e, const float* f)
    {
        const float iw = std::max(0.0f, std::min(e[0] + e[2], f[0] + f[2]) - std::max(e[0], f[0]));
        const float ih = std::max(0.0f, std::min(e[1] + e[3], f[1] + f[3]) - std::max(e[1], f[1]));
        inter = iw * ih;
        area_extra = e[2] * e[3];
        area_face = f[2] * f[3];
        iou = inter / std::max(area_extra + area_face - inter, MIN_AREA);
    }
    // The share of the extra box, of the face's box, that lies inside the other.
    float extra_inside() const { return inter / std::max(area_extra, MIN_AREA); }
    float face_inside() const { return inter / std::max(area_face, MIN_AREA); }
};

// `faces` (raised where `match` says) followed by the rows of `extra` that match none.
FaceRows with_new_rows(const cv::Mat& faces, const FaceRows& extra, const std::vector<int>& match)
{
    std::vector<cv::Mat> parts{faces};
    for (int i = 0; i < extra.rows; ++i)
        if (match[i] < 0) parts.push_back(extra.row(i));
    if (parts.size() == 1) return faces;
    cv::Mat out;
    cv::vconcat(parts, out);
    return out;
}

void raise_score(cv::Mat& faces, int j, const float* extra)
{
    float& score = faces.at<float>(j, SCORE);
    score = std::max(score, extra[SCORE]);
}

// The rows of a pass that found something, in the pixels of the frame of `frame` size, and the
// copy's scale.
void merge_found(SeenRows& seen, ScalePass& pass, const cv::Mat& copy, cv::Size frame)
{
    if (std::optional<FaceRows> found = found_on(pass, copy, frame))
        merge_larger_faces(seen, *found, static_cast<float>(static_cast<double>(copy.cols) / frame.width));
}

SeenRows seen_on_frame(std::optional<FaceRows> rows)
{
    const size_t count = rows ? static_cast<size_t>(rows->rows) : 0;
    return {std::move(rows), std::vector<float>(count, 1.0f)};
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

std::vector<cv::Size> large_faces_sizes(int w, int h)
{
    const int shorter = std::min(w, h);
    if (shorter <= LARGE_FACES_SIDE) return {};
    const double ratio = static_cast<double>(shorter) / LARGE_FACES_SIDE;
    int count = 1;
    // A ratio of exactly a power of the step needs no copy more.
    for (double reach = LARGE_FACES_MAX_STEP; reach * (1.0 + 1e-9) < ratio; reach *= LARGE_FACES_MAX_STEP) ++count;
    std::vector<cv::Size> sizes;
    for (int k = 1; k <= count; ++k) {
        const double factor = std::pow(ratio, -static_cast<double>(k) / count);
        sizes.emplace_back(scaled_side(w, factor), scaled_side(h, factor));
    }
    return sizes;
}

} // namespace detail

std::optional<ScalePass> small_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory)
{
    return make_pass(detail::small_faces_size(w, h), confidence_threshold, use_gpu, factory);
}

std::vector<ScalePass> large_faces_passes(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory)
{
    std::vector<ScalePass> passes;
    for (const cv::Size& size : detail::large_faces_sizes(w, h))
        passes.push_back(*make_pass(size, confidence_threshold, use_gpu, factory));
    return passes;
}

std::optional<FaceRows> enlarged(ScalePass& pass, const cv::Mat& frame)
{
    cv::Mat resized;
    cv::resize(frame, resized, pass.size, 0, 0, pass.size.width > frame.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    return found_on(pass, resized, frame.size());
}

std::vector<cv::Mat> large_faces_copies(const std::vector<ScalePass>& passes, const cv::Mat& frame)
{
    std::vector<cv::Mat> copies;
    for (const ScalePass& pass : passes) {
        cv::Mat shrunk;
        cv::resize(copies.empty() ? frame : copies.back(), shrunk, pass.size, 0, 0, cv::INTER_AREA);
        copies.push_back(shrunk);
    }
    return copies;
}

LargeLooks look_larger(std::vector<ScalePass>& passes, const std::vector<cv::Mat>& copies, cv::Size frame)
{
    CV_Assert(copies.size() == passes.size());
    LargeLooks looks;
    for (size_t k = 0; k < passes.size(); ++k) looks.push_back(found_on(passes[k], copies[k], frame));
    return looks;
}

LargeLooks look_larger(std::vector<ScalePass>& passes, const cv::Mat& frame)
{
    return look_larger(passes, large_faces_copies(passes, frame), frame.size());
}

std::optional<FaceRows> with_large_faces(std::optional<FaceRows> rows, const LargeLooks& looks,
                                         const std::vector<cv::Size>& sizes, cv::Size frame)
{
    CV_Assert(looks.size() == sizes.size());
    SeenRows seen = seen_on_frame(std::move(rows));
    for (size_t k = 0; k < looks.size(); ++k)
        if (looks[k])
            merge_larger_faces(seen, *looks[k], static_cast<float>(static_cast<double>(sizes[k].width) / frame.width));
    return std::move(seen.rows);
}

LargeFacesRun large_faces(std::optional<FaceRows>& rows, const cv::Mat& frame, double confidence_threshold,
                          bool use_gpu, const DetectorFactory& factory)
{
    LargeFacesRun run;
    run.sizes = detail::large_faces_sizes(frame.cols, frame.rows);
    SeenRows seen = seen_on_frame(std::move(rows));
    // The copy the last pass looked at, which the next one shrinks further.
    cv::Mat copy = frame;
    for (const cv::Size& size : run.sizes) {
        ScalePass pass = *make_pass(size, confidence_threshold, use_gpu, factory);
        cv::Mat shrunk;
        cv::resize(copy, shrunk, size, 0, 0, cv::INTER_AREA);
        copy = shrunk;
        merge_found(seen, pass, copy, frame.size());
        run.fell_back = run.fell_back || pass.detector->fell_back();
    }
    rows = std::move(seen.rows);
    return run;
}

FaceRows merge_small_faces(const std::optional<FaceRows>& faces, const FaceRows& extra)
{
    if (!faces || faces->rows == 0) return extra;
    CV_Assert(faces->cols == COLS && extra.cols == COLS);
    CV_Assert(faces->type() == CV_32F && extra.type() == CV_32F);
    const cv::Mat& face_rows = *faces;

    // For every extra row, the face row it is the same face as (the closest one), or -1.
    std::vector<int> match(extra.rows, -1);
    bool any_same = false;
    for (int i = 0; i < extra.rows; ++i) {
        float best = 0.0f;
        for (int j = 0; j < face_rows.rows; ++j) {
            const Overlap o(extra.ptr<float>(i), face_rows.ptr<float>(j));
            const float contained = o.inter / std::max(std::min(o.area_extra, o.area_face), MIN_AREA);
            if (!(o.iou > SAME_FACE_IOU || contained > SAME_CONTAINED)) continue;
            const float closeness = std::max(o.iou, contained);
            if (match[i] < 0 || closeness > best) {
                match[i] = j;
                best = closeness;
            }
            any_same = true;
        }
    }

    cv::Mat merged = any_same ? face_rows.clone() : face_rows;
    for (int i = 0; i < extra.rows; ++i)
        if (match[i] >= 0) raise_score(merged, match[i], extra.ptr<float>(i));
    return with_new_rows(merged, extra, match);
}

void merge_larger_faces(SeenRows& seen, const FaceRows& extra, float scale)
{
    CV_Assert(extra.cols == COLS && extra.type() == CV_32F);
    if (!seen.rows || seen.rows->rows == 0) {
        seen.rows = extra;
        seen.scale.assign(static_cast<size_t>(extra.rows), scale);
        return;
    }
    const cv::Mat& face_rows = *seen.rows;
    CV_Assert(face_rows.cols == COLS && face_rows.type() == CV_32F);
    CV_Assert(seen.scale.size() == static_cast<size_t>(face_rows.rows));
    const int n = extra.rows;
    const int m = face_rows.rows;

    // For every row, the extra row that holds the whole face it is a part of (the one it lies
    // most inside), or -1. A row this copy finds again at its size is a face of its own.
    std::vector<int> holder(m, -1);
    for (int j = 0; j < m; ++j) {
        const float* f = face_rows.ptr<float>(j);
        if (f[2] * seen.scale[static_cast<size_t>(j)] < LARGE_FACES_PART_WIDTH) continue;
        bool found_again = false;
        for (int i = 0; i < n && !found_again; ++i) {
            const Overlap o(extra.ptr<float>(i), f);
            found_again = o.iou > SAME_FACE_IOU && o.area_extra < LARGE_FACES_WHOLE_AREA * o.area_face;
        }
        if (found_again) continue;
        float best = 0.0f;
        for (int i = 0; i < n; ++i) {
            const Overlap o(extra.ptr<float>(i), f);
            if (o.area_extra < LARGE_FACES_WHOLE_AREA * o.area_face || !(o.face_inside() > LARGE_FACES_PART_INSIDE))
                continue;
            if (holder[j] < 0 || o.face_inside() > best) {
                holder[j] = i;
                best = o.face_inside();
            }
        }
    }
    // For every extra row, the row that stands for its face from here on: the first part of it,
    // else the closest row it is the same face as; -1 for a face new to the frame.
    std::vector<int> match(n, -1);
    for (int j = m - 1; j >= 0; --j)
        if (holder[j] >= 0) match[holder[j]] = j;
    std::vector<int> kept(m);  // the row each row's face goes on in
    for (int j = 0; j < m; ++j) kept[j] = holder[j] >= 0 ? match[holder[j]] : j;
    for (int i = 0; i < n; ++i) {
        if (match[i] >= 0) continue;
        float best = 0.0f;
        for (int j = 0; j < m; ++j) {
            const Overlap o(extra.ptr<float>(i), face_rows.ptr<float>(j));
            if (!(o.iou > SAME_FACE_IOU || o.extra_inside() > SAME_CONTAINED)) continue;
            const float closeness = std::max(o.iou, o.extra_inside());
            if (match[i] < 0 || closeness > best) {
                match[i] = kept[j];
                best = closeness;
            }
        }
    }
    if (std::all_of(match.begin(), match.end(), [](int j) { return j < 0; })) {
        seen.rows = with_new_rows(face_rows, extra, match);
        seen.scale.resize(static_cast<size_t>(seen.rows->rows), scale);
        return;
    }

    cv::Mat merged = face_rows.clone();
    for (int j = 0; j < m; ++j)
        if (kept[j] != j) raise_score(merged, kept[j], face_rows.ptr<float>(j));
    for (int i = 0; i < n; ++i) {
        if (match[i] < 0) continue;
        const float* e = extra.ptr<float>(i);
        const int j = match[i];
        raise_score(merged, j, e);
        if (holder[j] != i) continue;
        // The whole face, as this coarser copy sees it.
        std::copy(e, e + SCORE, merged.ptr<float>(j));
        seen.scale[static_cast<size_t>(j)] = scale;
    }
    // The other parts of a face go; the rows after them move up.
    std::vector<cv::Mat> parts;
    std::vector<float> scales;
    for (int j = 0; j < m; ++j) {
        if (kept[j] != j) continue;
        parts.push_back(merged.row(j));
        scales.push_back(seen.scale[static_cast<size_t>(j)]);
    }
    cv::Mat rows;
    cv::vconcat(parts, rows);
    seen.rows = with_new_rows(rows, extra, match);
    seen.scale = std::move(scales);
    seen.scale.resize(static_cast<size_t>(seen.rows->rows), scale);
}

std::string small_faces_note(bool requested, const ScalePass* small)
{
    if (!requested) return {};
    return ", " + detail::small_faces_state(small);
}

std::string large_faces_note(const std::vector<cv::Size>& sizes)
{
    if (sizes.empty()) return {};
    std::vector<std::string> texts;
    for (const cv::Size& size : sizes) texts.push_back(fmt::format("{}x{}", size.width, size.height));
    return fmt::format(", large-faces {} at {}", sizes.size() == 1 ? "pass" : "passes", fmt::join(texts, ", "));
}

std::string detail::small_faces_state(const ScalePass* small)
{
    if (!small) return "small-faces pass skipped (frame already large enough)";
    return fmt::format("small-faces pass at {}x{}", small->size.width, small->size.height);
}

} // namespace veilmark::analyzer
