#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "media/yuv420.h"
#include "render/covering.h"

// Covers laid on a picture kept as its 4:2:0 planes. Only what a cover touches (its reach,
// widened to whole 2x2 blocks) is turned into BGR, by the picture's own matrix in the limited
// range, covered there, and turned back the same way; a block the cover left as it was keeps
// its samples, and every sample outside the covers is never touched.
namespace veilmark::renderer {

// The luma weights of red and blue of a YUV matrix; green's is the rest.
struct YuvMatrix
{
    double kr = 0.299;
    double kb = 0.114;
    bool operator==(const YuvMatrix&) const = default;
};
// The weights of a matrix by ffmpeg's name ("bt709", "smpte170m", "bt470bg", "bt2020nc", ...);
// BT.601's for a name it does not know.
YuvMatrix yuv_matrix(const QString& name);

// Covers the enabled entries of one picture in place, in list order, as cover_frame covers a
// BGR frame of the same size. `scratch` is a BGR picture of the frame's size kept from frame to
// frame; only the reaches of the covers are written in it.
void cover_planes(media::Yuv420& picture, const std::vector<TrackEntry>& entries,
                  const TrackSettingsMap& track_settings, int blur_strength, const blur::Margin& margin,
                  const std::optional<CoverKey>& default_cover, const YuvMatrix& matrix, cv::Mat& scratch);

// The picture made even (each odd side one longer) by repeating its last column and row of luma;
// the chroma planes of 4:2:0 already hold the blocks of the even size. An even picture is handed on.
const media::Yuv420& evened(const media::Yuv420& picture, media::Yuv420& out);

namespace detail {

// `box` widened to whole 2x2 blocks and clamped to `size`.
cv::Rect whole_blocks(const Box& box, cv::Size size);
// The pixels of `area` (whole blocks) of the planes into the same place of `bgr`.
void planes_to_bgr(const media::Yuv420& picture, const cv::Rect& area, const YuvMatrix& m, cv::Mat& bgr);
// The blocks of `area` whose pixels in `bgr` differ from `before` (what planes_to_bgr gave for
// `area`, at its origin) back into the planes; the pixels of such a block that did not change keep
// their luma.
void bgr_to_planes(const cv::Mat& bgr, const cv::Mat& before, const cv::Rect& area, const YuvMatrix& m,
                   media::Yuv420& picture);

} // namespace detail
} // namespace veilmark::renderer
