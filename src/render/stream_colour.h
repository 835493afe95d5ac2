#pragma once

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <optional>

// The colours of an export's stream: what the source's listing says of them, and what the
// copy's stream states. The copy's planes are the source's own (or, for a source that is not
// 8-bit limited-range 4:2:0, ffmpeg's scaler's, which keeps the matrix), so the copy states
// what the source states and nothing where the source states nothing.
namespace veilmark::renderer {

// What the encoder is told of the pictures it is given.
struct PipeColour
{
    // The pictures go to the encoder as 4:2:0 planes; otherwise as BGR, which ffmpeg converts
    // itself by BT.601.
    bool planes = false;
    // The stream's colour description (ffmpeg's names); a matrix of none is not stated.
    std::optional<QString> matrix;
    std::optional<QString> primaries;
    std::optional<QString> transfer;

    // The output arguments that state the description, and the limited range of yuv420p.
    QStringList tag_args() const;
};

// The colour description of a source from its listing (as listing() gives it): the matrix,
// primaries and transfer its first video stream states, whether it is 8-bit 4:2:0 of the
// limited range (its planes go to the copy as they are), and whether its pictures are RGB.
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

// The matrix the copy's planes bear, as players read them, for a source stored `stored` in size:
// the one it states, else the one players take for its size; BT.601 for an RGB source, whose
// planes ffmpeg's scaler makes by it.
QString planes_matrix(const SourceColour& source, cv::Size stored);

// What the copy's stream states, for a source stored `stored` whose copy is `copy` in size (turned
// and made even): the source's own description; the matrix where the source states none only
// when players would take another for the copy's size than for the source's, and BT.601 for an
// RGB source's planes.
PipeColour pipe_colour_for(const SourceColour& source, cv::Size stored, cv::Size copy);

} // namespace veilmark::renderer
