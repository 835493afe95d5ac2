#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

// The colours of an export's frames, on the way in and out. The decoder turns a source's 8-bit
// 4:2:0 pictures into BGR with fast integer arithmetic that rounds every term down: encoded
// again as they are, the frames come out darker than the source (a grey level and more on
// coloured pictures). The conversion is measured here once for each frame width, through the
// decoder itself, and the way out is its nearest inverse: for each 2x2 block the 4:2:0 picture
// that the decoder turns into the nearest BGR, so that outside the covers the encoder is handed
// the source's own pictures for nearly every block and pictures near them for the rest
// (a few blocks decode alike, or no picture decodes to a block exactly).
namespace veilmark::renderer {

namespace detail {
struct NearestTerms;
} // namespace detail

// The decoder's conversion as tables: each channel of a pixel is the luma term of its own Y
// plus the chroma terms of the U and V of its 2x2 block, clipped to 0..255.
struct DecoderColour
{
    std::array<int, 256> y{};
    std::array<int, 256> ub{}; // blue from U
    std::array<int, 256> ug{}; // green from U
    std::array<int, 256> vg{}; // green from V
    std::array<int, 256> vr{}; // red from V

    // The BGR pixel this decoder makes of (y, u, v).
    cv::Vec3b decode(int y, int u, int v) const;

    // The way back, made by finish() once the tables are filled: for each value from NEAR_LOW
    // to NEAR_HIGH, the Y (the U, the V) whose term lies nearest to it.
    static constexpr int NEAR_LOW = -768;
    static constexpr int NEAR_HIGH = 1023;
    std::vector<std::uint8_t> y_near, ub_near, vr_near;
    // The terms of those nearest entries as the way back reads them, made once by finish().
    std::shared_ptr<const detail::NearestTerms> nearest;
    void finish();
};

// What the encoder is told of the colours it is given, and the conversion that makes them.
struct PipeColour
{
    // Frames go to the encoder as the 4:2:0 pictures that decode to them; none: as BGR, which
    // ffmpeg converts itself.
    std::shared_ptr<const DecoderColour> decoder;
    // The stream's colour description (ffmpeg's names): the matrix is always written, BT.601
    // where nothing else is known (the matrix of ffmpeg's conversion of BGR).
    QString matrix = QStringLiteral("smpte170m");
    std::optional<QString> primaries;
    std::optional<QString> transfer;

    // The output arguments that state the description, and the limited range of yuv420p.
    QStringList tag_args() const;
};

// The colour description of a source from its listing (as listing() gives it): the matrix,
// primaries and transfer its first video stream states, whether it is 8-bit 4:2:0 of the
// limited range, whose frames the measured inverse fits, and whether its pictures are RGB.
struct SourceColour
{
    std::optional<QString> matrix;
    std::optional<QString> primaries;
    std::optional<QString> transfer;
    bool limited_yuv420p = false;
    // RGB pictures (or a palette of RGB colours): no matrix of the source's made them.
    bool rgb = false;
};
SourceColour source_colour_in(const std::optional<QString>& listing);

// The matrix players take for a YUV picture of `size` that states none: BT.709 ("bt709") for a
// picture 1280 wide or more or taller than 576, BT.601 ("smpte170m") for a smaller one.
QString assumed_matrix(cv::Size size);

// The way out for the frames of a source described by `source`, stored `stored` in size (before
// any turn: the decoder converts a frame at its stored width): the measured inverse where it
// fits (measured for each width until a measurement succeeds, none where it fails), and the
// description of the copy's planes. The decoder and ffmpeg's conversion of BGR both use BT.601,
// so that either way a YUV source's planes come back as they were: the copy states what the
// source states, and where the source states no matrix, the one players take for its size, so
// that the two show alike. An RGB source's copy holds ffmpeg's BT.601 planes and says so.
PipeColour pipe_colour_for(const SourceColour& source, cv::Size stored);

// The 4:2:0 picture (the Y plane, then U and V of ceil(w/2) x ceil(h/2)) that `c` decodes to
// `bgr`, or as near as there is one; `out` is resized to hold it.
void to_yuv420(const cv::Mat& bgr, const DecoderColour& c, std::vector<std::uint8_t>& out);

namespace detail {

// Measures the decoder's conversion of frames `width` wide: a small clip of known pictures is
// written losslessly and read back through the decoder. None when the clip cannot be made or
// read, or the decoder's pixels do not follow the tables (another conversion path).
std::optional<DecoderColour> measure_decoder_colour(int width);

// The picture to_yuv420 gives, with every block worked out the general way (that of a block at
// the last column or row, or of one with a clipped channel): no short way for the plain full
// blocks and nothing carried from one block to the next. The short way must give the same bytes.
void to_yuv420_the_general_way(const cv::Mat& bgr, const DecoderColour& c, std::vector<std::uint8_t>& out);

} // namespace detail
} // namespace veilmark::renderer
