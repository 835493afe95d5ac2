/*
 * Prepares still pictures for tests and measures how far a processed copy differs from its source.
 * A photo is stored turned with a hand-built EXIF segment put into the encoded JPEG, or a square
 * is cut around the face the analyzer finds in a fixture. The face rectangle returned with that
 * cut is in the cut's own pixels, so it can go straight to the cell count, which compares two
 * pictures of equal size.
 */
#include "support/test_photos.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detection/image_analysis.h"
#include "support/test_env.h"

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
    // Offset 2 is just past the JPEG's two-byte start marker. The segment's length, 34, counts its
    // own two bytes and the 32 after them but not FF E1, so a further tag entry needs a new length
    // as well.
    bytes.insert(2, QByteArray(exif, sizeof exif));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace veilmark::test

namespace veilmark::test {

Head head(const QString& portrait, double share, int side)
{
    const AnalysisResult found = analyzer::analyze_image(fixture(portrait), {.use_gpu = false, .extra_passes = false});
    Head h;
    // Any other count leaves no single face to centre on: the test is marked failed but runs on,
    // and the caller gets an empty picture.
    if (found.frames[0].size() != 1) {
        ADD_FAILURE() << portrait.toStdString() << ": " << found.frames[0].size() << " faces";
        return h;
    }
    const Box f = found.frames[0].front().box;
    const cv::Mat source = *analyzer::load_image(fixture(portrait));
    // A face 100 pixels wide at share 0.5 gives a 200-pixel square; at side 400 k is then 2 and
    // the face comes out 200 wide.
    const double cut = f.width() / share;
    const cv::Point2d origin((f.x1 + f.x2) / 2.0 - cut / 2, (f.y1 + f.y2) / 2.0 - cut / 2);
    constexpr int PAD = 256;
    cv::Mat padded;
    // The square may reach past the source, so the edge pixels are repeated 256 deep on each side,
    // and every source coordinate shifts by PAD from here on.
    cv::copyMakeBorder(source, padded, PAD, PAD, PAD, PAD, cv::BORDER_REPLICATE);
    const cv::Rect part(cvRound(origin.x) + PAD, cvRound(origin.y) + PAD, cvRound(cut), cvRound(cut));
    cv::resize(padded(part), h.picture, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
    const double k = side / static_cast<double>(part.width);
    h.face = cv::Rect2d((f.x1 + PAD - part.x) * k, (f.y1 + PAD - part.y) * k, f.width() * k, f.height() * k);
    return h;
}

void add_texture(cv::Mat& picture)
{
    CV_Assert(picture.type() == CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x) {
            // Neighbouring squares differ by 44 levels, less where saturate_cast stops at 0 or
            // 255.
            const int d = ((x / 4 + y / 4) % 2) ? 22 : -22;
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] + d);
        }
    }
}

int changed_cells(const cv::Mat& before, const cv::Mat& after, const cv::Rect2d& face, int grid, double threshold)
{
    const cv::Rect2d bounds(0, 0, before.cols, before.rows);
    int changed = 0;
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j) {
            const cv::Rect2d cell(face.x + face.width * j / grid, face.y + face.height * i / grid, face.width / grid,
                                  face.height / grid);
            const cv::Rect2d inside = cell & bounds;
            // A cell mostly outside the picture holds nothing to cover; counted as changed.
            if (inside.area() < cell.area() / 4) {
                ++changed;
                continue;
            }
            // Rounding could shrink a thin cell to nothing, so each side keeps at least one pixel.
            const cv::Rect r(cvRound(inside.x), cvRound(inside.y), std::max(1, cvRound(inside.width)),
                             std::max(1, cvRound(inside.height)));
            cv::Mat diff;
            cv::absdiff(before(r), after(r), diff);
            const cv::Scalar m = cv::mean(diff);
            if ((m[0] + m[1] + m[2]) / 3.0 > threshold) ++changed;
        }
    return changed;
}

} // namespace veilmark::test
