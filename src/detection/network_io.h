#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

// The face network's two inputs and the decoding of its raw outputs into face rows,
// the same padding, score, suppression and order as OpenCV's YuNet detector.
namespace veilmark {

// The faces of one frame: N rows of 15 CV_32F values, highest score first:
// x, y, w, h of the box, five landmark pairs (right eye, left eye, nose tip,
// right and left mouth corner), then the score; all in pixels of the frame.
using FaceRows = cv::Mat;

} // namespace veilmark

namespace veilmark::face_detector {

inline constexpr int PAD = 32;
inline constexpr std::array<int, 3> STRIDES{8, 16, 32};
inline constexpr double NMS_THRESHOLD = 0.3;
inline constexpr int TOP_K = 5000;
// How far the network looks around an anchor, rounded up to the padding: every output of an
// anchor depends on the pixels within 211 of it (and the stride's own cell) alone. A tile owns
// the anchors from its margin in, so a margin of 224 gives every output as one run of the whole
// frame gives it, bit for bit (192 does not).
inline constexpr int TILE_MARGIN = 224;
// Frames whose padded size holds more pixels than this are run in tiles: the network's working
// memory grows with the pixels it runs at once (about 43 bytes a pixel on the processor).
inline constexpr long long LARGEST_RUN = 4096LL * 3072;
// The same for the detector of an extra pass at another scale, whose enlarged copies are the
// largest frames a video's analysis runs: a 3840x2160 copy goes in eight tiles of 1312x1312
// (13.8 million pixels run in all, against 8.4 for one run), which hold about 100 MB of working
// memory instead of 330 MB for one run.
inline constexpr long long LARGEST_EXTRA_RUN = 1440LL * 1408;

// Rows and columns that pad a frame: begins of N, H, W, C, then their ends (rows added
// at the bottom at index 5, columns at the right at index 6).
using Pads = std::array<int64_t, 8>;

// The network's input "frame" (1 x 3 x padded height x padded width, uint8): the frame's
// blue, green and red planes one after the other, each padded with zeros at the bottom
// and right to multiples of 32. A detector keeps one and refills it for every frame.
struct Feed
{
    cv::Size size;   // the frame's
    cv::Size padded; // each plane's
    cv::Mat planes;  // 3 * padded.height x padded.width CV_8UC1, continuous
};

// Raw network outputs by name (cls_8 ... kps_32), each CV_32F of shape (1, A, k).
using Outputs = std::map<std::string, cv::Mat>;

namespace detail {

// (pads, padded width) for frames of `size`: each side up to a multiple of 32.
std::pair<Pads, int> pads(cv::Size size);

// Copies the planes of an 8-bit BGR frame into `feed`. Its buffer is reused while the
// frame size stays; a new size gets a new zeroed buffer, whose padding the copies never
// touch. Throws std::invalid_argument for anything but a non-empty 8-bit three-channel frame.
void fill_feed(Feed& feed, const cv::Mat& image);
// The 8-bit BGR frame the feed was last filled with, as a picture of its own.
cv::Mat frame_of(const Feed& feed);

// The faces in the raw outputs, laid out on anchors of a frame padded to `pad_w`
// columns; none when no face reaches `score_threshold`.
std::optional<FaceRows> decode(const Outputs& outputs, int pad_w, double score_threshold);

// One tile of a frame too large to run at once: where it lies in the frame's padded pixels and
// its size (a multiple of 32 each way), the anchors it answers for (those whose corner lies in
// `owned`; the tiles' owned parts share out the padded frame), and the frame's pixels under it.
struct Tile
{
    cv::Point origin;
    cv::Size size;
    cv::Rect owned;
    cv::Rect pixels;
};

// The tiles of a frame whose padded size holds more than `largest_run` pixels, none for a
// frame that runs at once. Every tile has the same size, at most `largest_run` pixels, and the
// fewest pixels are run in all. An anchor's outputs depend only on the pixels within
// TILE_MARGIN of it, and every anchor is owned by a tile that holds that much around it (or
// meets the frame's own edge there): the tiles' faces are the faces of the whole frame.
std::vector<Tile> tiles(cv::Size size, long long largest_run);

// A face the network placed on an anchor, before the suppression of overlapping ones.
struct Candidate
{
    int stride_at;      // into STRIDES
    long long anchor;   // on the whole frame's grid of that stride, row by row
    float score;
    std::array<float, 14> values; // box and landmarks, as they go into the rows
};
using Candidates = std::vector<Candidate>;

// Adds the candidates of raw outputs laid out on anchors of `pad_w` columns; those of a tile
// are placed on the grid of the whole frame, padded to `frame_pad_w` columns, and kept only
// where the tile owns them.
void collect(const Outputs& outputs, int pad_w, double score_threshold, Candidates& into, const Tile* tile = nullptr,
             int frame_pad_w = 0);
// The faces among the candidates of a frame, as decode gives them.
std::optional<FaceRows> faces_of(Candidates& candidates, double score_threshold);

} // namespace detail
} // namespace veilmark::face_detector
