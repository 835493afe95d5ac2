#pragma once

#include <QString>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

// Photos as cameras store them: the pixels sideways and an EXIF orientation that tells a
// viewer how to turn them upright.
namespace veilmark::test {

// Writes `upright` (8-bit BGR) to `path` as a JPEG at quality 95 whose pixels are stored so
// that EXIF orientation `orientation` (1, 3, 6 or 8) shows them as `upright`, the tag in an
// APP1 segment right after the start of the image. False when it cannot be written.
bool save_tagged_jpeg(const cv::Mat& upright, int orientation, const QString& path);

} // namespace veilmark::test

namespace veilmark::test {

// A head cut square from a portrait fixture, its face `share` of the picture's width, at
// `side` pixels, with where its face lies (the face the engine finds on the fixture itself,
// at a size the network sees true).
struct Head
{
    cv::Mat picture;
    cv::Rect2d face;
};
Head head(const QString& portrait, double share, int side);

// Lays a fine checker of 4-pixel squares over `picture` (8-bit BGR), a little lighter and
// darker by turns: any cover over it changes every part of what it covers, however plain the
// picture is there, and the encoder keeps it.
void add_texture(cv::Mat& picture);

// The cells of a `grid` x `grid` division of `face` (clipped to the pictures) where the two
// pictures differ by more than `threshold` on average: how much of the face a copy changed.
int changed_cells(const cv::Mat& before, const cv::Mat& after, const cv::Rect2d& face, int grid = 6,
                  double threshold = 8.0);

} // namespace veilmark::test
