/*
 * Prepares frames for the face network and turns its raw outputs back into face rows. A frame is
 * padded at the right and bottom and copied plane by plane into a Feed that is reused between
 * frames. Outputs then take two steps: collect turns anchors into scored candidates, and faces_of
 * sorts them, suppresses overlaps and builds the rows; decode does both for a frame run at once.
 * For a larger frame, tiles splits the padded area, collect adds each tile's candidates to one
 * list, and faces_of must wait for the last tile.
 */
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

// Checks an output before collect reads it through a bare pointer. With `anchors` at 0 the count
// check is skipped: collect does that for cls, whose own size then sets the count the other three
// must match. The reference points into the map and lasts as long as `outputs` does.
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
    // As a float, 2147483647 rounds up to 2147483648, the first value an int cannot hold, so >=
    // catches all that is too large. NaN would pass both tests and must be gone before this, as
    // collect sees to.
    if (v >= 2147483647.f) return 2147483647;
    if (v <= -2147483648.f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Without the clamp, two negative outputs such as -0.5 and -0.5 would multiply into a score of
// 0.5.
float clip01(float v)
{
    // NaN stays NaN and fails the threshold test below.
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

// The frame's part of each of the feed's three planes.
std::array<cv::Mat, 3> frame_planes(const Feed& feed)
{
    const cv::Rect frame_area({0, 0}, feed.size);
    std::array<cv::Mat, 3> views;
    // The planes lie one above the other: with a padded height of 1088 they start at rows 0, 1088
    // and 2176. The views share the feed's buffer, so writing to them fills the feed.
    for (int c = 0; c < 3; ++c)
        views[static_cast<size_t>(c)] = feed.planes.rowRange(c * feed.padded.height, (c + 1) * feed.padded.height)(frame_area);
    return views;
}

} // namespace

// Working from w - 1 leaves a side that already fits unchanged: 1920 stays 1920, while 1080 gives
// 33 * 32 + 32 = 1088, or 8 rows of padding. With nothing added at the top or left, pixel
// coordinates are the same in the padded and the plain frame.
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
    // The size alone is not enough: if an earlier allocation threw, the feed still has its old
    // size but no planes.
    if (size != feed.size || feed.planes.empty()) {
        const auto [p, pad_w] = pads(size);
        const cv::Size padded(pad_w, size.height + static_cast<int>(p[5]));
        feed.planes = cv::Mat(); // the old buffer goes before the new one is made
        feed.planes = cv::Mat::zeros(3 * padded.height, padded.width, CV_8UC1);
        feed.size = size;
        feed.padded = padded;
    }
    std::array<cv::Mat, 3> views = frame_planes(feed);
    // split writes into matrices whose size and type already match, as these views do. On a
    // mismatch it would allocate new ones and leave the feed unfilled.
    cv::split(image, views.data());
}

cv::Mat frame_of(const Feed& feed)
{
    const std::array<cv::Mat, 3> views = frame_planes(feed);
    cv::Mat frame;
    cv::merge(views.data(), views.size(), frame);
    return frame;
}

// Tries grids of up to 64 by 64 tiles and keeps the cheapest that fits. For 3840x2160 and a limit
// of 2027520 pixels, the padded frame is 3840x2176 and the choice falls on 4 by 2 tiles of
// 1312x1312.
std::vector<Tile> tiles(cv::Size size, long long largest_run)
{
    const auto [p, pad_w] = pads(size);
    const int pad_h = size.height + static_cast<int>(p[5]);
    if (static_cast<long long>(pad_w) * pad_h <= largest_run) return {};
    // Neighbours overlap by two margins, so the tiles together span the side plus 448 for each
    // join. Four tiles over 3840 span 3840 + 3 * 448 = 5184, or 1296 each, rounded up to 1312.
    const auto side = [](int padded, int count) {
        const long long spanned = padded + 2LL * TILE_MARGIN * (count - 1);
        return static_cast<int>(pymath::floordiv(pymath::floordiv(spanned + count - 1, count) + PAD - 1, PAD) * PAD);
    };
    // The fewest pixels run in all, of tiles that each fit the limit.
    long long best = -1;
    cv::Size tile;
    cv::Size count;
    for (int nx = 1; nx <= 64; ++nx) {
        for (int ny = 1; ny <= 64; ++ny) {
            const int tw = std::min(pad_w, side(pad_w, nx));
            const int th = std::min(pad_h, side(pad_h, ny));
            if (static_cast<long long>(tw) * th > largest_run) continue;
            // Origins advance by the tile's length minus 448, so a tile no longer than its two
            // margins would not move on.
            if ((nx > 1 && tw <= 2 * TILE_MARGIN) || (ny > 1 && th <= 2 * TILE_MARGIN)) continue;
            const long long run = static_cast<long long>(nx) * ny * tw * th;
            if (best < 0 || run < best) {
                best = run;
                tile = {tw, th};
                count = {nx, ny};
            }
        }
    }
    if (best < 0) throw std::invalid_argument(fmt::format("no tiles of at most {} pixels cover a frame of {}x{}",
                                                          largest_run, size.width, size.height));
    // Along one side: where each tile starts, and where the part it answers for starts.
    const auto starts = [](int padded, int length, int n) {
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < n; ++k) {
            // The last tile is pulled back to end at the padded edge: for 3840 and tiles of 1312
            // the origins are 0, 864, 1728 and 2528 instead of 2592. All terms are multiples of
            // 32, so each origin lies on the grid of all three strides.
            const int origin = std::min(k * (length - 2 * TILE_MARGIN), padded - length);
            out.emplace_back(origin, k == 0 ? 0 : origin + TILE_MARGIN);
        }
        return out;
    };
    const auto across = starts(pad_w, tile.width, count.width);
    const auto down = starts(pad_h, tile.height, count.height);
    std::vector<Tile> out;
    for (std::size_t y = 0; y < down.size(); ++y) {
        const int own_bottom = y + 1 < down.size() ? down[y + 1].second : pad_h;
        for (std::size_t x = 0; x < across.size(); ++x) {
            const int own_right = x + 1 < across.size() ? across[x + 1].second : pad_w;
            const cv::Point origin(across[x].first, down[y].first);
            const cv::Rect owned(cv::Point(across[x].second, down[y].second), cv::Point(own_right, own_bottom));
            // The frame's pixels under the tile; the network's padding fills the rest up to the tile's size.
            const cv::Rect pixels = cv::Rect(origin, tile) & cv::Rect({0, 0}, size);
            out.push_back(Tile{origin, tile, owned, pixels});
        }
    }
    return out;
}

// With a tile, `pad_w` is the tile's own width and `frame_pad_w` must be given too, because anchor
// numbers are computed from it.
void collect(const Outputs& outputs, int pad_w, double score_threshold, Candidates& into, const Tile* tile,
             int frame_pad_w)
{
    const float threshold = static_cast<float>(score_threshold);
    for (std::size_t at = 0; at < STRIDES.size(); ++at) {
        const int s = STRIDES[at];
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
        // A tile's anchors, placed on the whole frame's grid.
        const long long col_shift = tile ? tile->origin.x / s : 0;
        const long long row_shift = tile ? tile->origin.y / s : 0;
        const long long frame_cols = tile ? pymath::floordiv(frame_pad_w, s) : cols;

        for (size_t i = 0; i < anchors; ++i) {
            const float score = std::sqrt(clip01(cls[i]) * clip01(obj[i]));
            if (!(score >= threshold)) continue;
            const long long row = static_cast<long long>(i) / cols + row_shift;
            const long long col = static_cast<long long>(i) % cols + col_shift;
            if (tile && !tile->owned.contains(cv::Point(static_cast<int>(col * s), static_cast<int>(row * s))))
                continue;
            const float* b = bbox + i * 4;
            const float* k = kps + i * 10;
            // Offsets count in strides and sizes are logarithms. At stride 16, column 10 with b[0]
            // = 0.5 and b[2] = 0 gives a centre at 168 and a width of 16, so the left edge is at
            // 160.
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
            // For a tile of 1312 at (864, 864) in a frame padded to 3840, stride 32 gives 41
            // columns in the tile, 120 in the frame and a shift of 27. Anchor 300 is row 7, column
            // 13 of the tile, so row 34, column 40 of the frame: 34 * 120 + 40 = 4120.
            into.push_back(Candidate{static_cast<int>(at), row * frame_cols + col, score, v});
        }
    }
}

// Sorts the caller's list in place. The rectangles and scores are built after the sort and in the
// same order, so the indices that suppression returns can be used on `candidates` directly.
std::optional<FaceRows> faces_of(Candidates& candidates, double score_threshold)
{
    if (candidates.empty()) return std::nullopt;
    // In the order one pass over the whole frame finds them: by stride, then anchor.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.stride_at != b.stride_at ? a.stride_at < b.stride_at : a.anchor < b.anchor;
    });
    std::vector<cv::Rect> rects;
    std::vector<float> scores;
    rects.reserve(candidates.size());
    scores.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        // Suppression compares boxes cut to whole pixels, 12.9 to 12 and -3.7 to -3, while the
        // rows further down keep the fractions.
        rects.emplace_back(to_int(c.values[0]), to_int(c.values[1]), to_int(c.values[2]), to_int(c.values[3]));
        scores.push_back(c.score);
    }

    std::vector<int> keep;
    cv::dnn::NMSBoxes(rects, scores, static_cast<float>(score_threshold), static_cast<float>(NMS_THRESHOLD), keep, 1.f,
                      TOP_K);
    if (keep.empty()) return std::nullopt;

    FaceRows rows(static_cast<int>(keep.size()), 15, CV_32F);
    for (int r = 0; r < rows.rows; ++r) {
        float* out = rows.ptr<float>(r);
        const Candidate& c = candidates[static_cast<size_t>(keep[static_cast<size_t>(r)])];
        std::copy(c.values.begin(), c.values.end(), out);
        out[14] = c.score;
    }
    return rows;
}

std::optional<FaceRows> decode(const Outputs& outputs, int pad_w, double score_threshold)
{
    Candidates candidates;
    collect(outputs, pad_w, score_threshold, candidates);
    return faces_of(candidates, score_threshold);
}

} // namespace veilmark::face_detector::detail
