#pragma once

#include <QString>

namespace cv {
class Mat;
}

// Photos as cameras store them: the pixels sideways and an EXIF orientation that tells a
// viewer how to turn them upright.
namespace veilmark::test {

// Writes `upright` (8-bit BGR) to `path` as a JPEG at quality 95 whose pixels are stored so
// that EXIF orientation `orientation` (1, 3, 6 or 8) shows them as `upright`, the tag in an
// APP1 segment right after the start of the image. False when it cannot be written.
bool save_tagged_jpeg(const cv::Mat& upright, int orientation, const QString& path);

} // namespace veilmark::test
