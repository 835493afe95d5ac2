#pragma once

#include <opencv2/core.hpp>

// A shrink of a picture (a face region before a large blur, a frame for the preview copy), bit for bit what cv::resize gives
// with INTER_AREA: the same table of source cells and weights, and every sum taken in the same
// order in single precision, with each source row's horizontal sums made once rather than once
// per output row it reaches, and three channels at a time.
namespace veilmark::media {

// dst = src shrunk to `size` as cv::resize(src, dst, size, 0, 0, cv::INTER_AREA) does. Anything
// but an 8-bit three-channel picture shrunk by a scale that is not whole on both axes goes to
// cv::resize itself.
void area_shrink(const cv::Mat& src, cv::Mat& dst, cv::Size size);

} // namespace veilmark::media
