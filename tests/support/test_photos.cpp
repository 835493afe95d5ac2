#include "support/test_photos.h"

#include <QByteArray>
#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace veilmark::test {

bool save_tagged_jpeg(const cv::Mat& upright, int orientation, const QString& path)
{
    // The stored pixels are the upright picture turned back against what the tag asks.
    cv::Mat stored;
    switch (orientation) {
    case 1: stored = upright; break;
    case 3: cv::rotate(upright, stored, cv::ROTATE_180); break;
    case 6: cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE); break; // shown turned clockwise
    case 8: cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE); break;
    default: return false;
    }
    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95})) return false;
    // "Exif\0\0", a big-endian TIFF header and one IFD holding Orientation (SHORT).
    const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                         0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, char(orientation), 0, 0, 0, 0, 0, 0};
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    bytes.insert(2, QByteArray(exif, sizeof exif));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace veilmark::test
