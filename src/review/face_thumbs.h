#pragma once

#include <QImage>

#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/track_types.h"

// Cutting the face pictures of the face list out of a decoded frame.
namespace veilmark::review {

// One picture per (track id, box) of `faces`, cut from the BGR `frame` and THUMB_HEIGHT pixels
// high: each box scaled by `scale` to the frame's size (truncated) and clamped to it, its width in
// proportion and at most THUMB_MAX_WIDTH (a wider face is squeezed, never cut). A box with nothing
// inside the frame gives no picture.
std::map<int, QImage> crop_thumbnails(const cv::Mat& frame, const std::vector<std::pair<int, Box>>& faces,
                                      double scale);

} // namespace veilmark::review
