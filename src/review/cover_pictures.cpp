/*
 * Turns the BGRA pictures that stickers::load gives into Qt pixmaps and icons. fitted scales what
 * picture keeps, and both remember only successes, so a cover that fails to load is tried again at
 * the next call.
 */
#include "review/cover_pictures.h"

#include <QImage>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/pymath.h"
#include "render/stickers.h"

namespace veilmark::review {

namespace {

// A BGRA picture as an RGBA image owning its pixels.
QImage rgba_image(const cv::Mat& bgra)
{
    cv::Mat rgba;
    cv::cvtColor(bgra, rgba, cv::COLOR_BGRA2RGBA);
    // The QImage only borrows rgba's buffer, which is freed on return, hence the copy.
    return QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888).copy();
}

} // namespace

QPixmap CoverPictures::picture(const CoverKey& key)
{
    if (const auto kept = cover_pixmaps_.find(key); kept != cover_pixmaps_.end()) return kept->second;
    const cv::Mat picture = stickers::load(key);
    if (picture.empty()) return QPixmap();
    return cover_pixmaps_[key] = QPixmap::fromImage(rgba_image(picture));
}

QPixmap CoverPictures::fitted(const CoverKey& key, const QSize& size)
{
    // Keyed by the size asked for, not the size reached: a 400 by 200 picture fitted to 100 by 100
    // becomes 100 by 50, kept under (100, 100).
    const auto at = std::make_pair(key, std::make_pair(size.width(), size.height()));
    if (const auto kept = fitted_covers_.find(at); kept != fitted_covers_.end()) return kept->second;
    const QPixmap full = picture(key);
    if (full.isNull()) return QPixmap();
    return fitted_covers_[at] = full.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void CoverPictures::draw_builtin()
{
    // Makes no QPixmap, which belongs to the GUI thread.
    for (const stickers::BuiltinCover& c : stickers::BUILTIN_COVERS) stickers::load(c.key);
}

QIcon CoverPictures::icon(const CoverKey& key)
{
    const cv::Mat picture = stickers::load(key);
    if (picture.empty()) return QIcon();
    // A 400 by 100 picture gives a scale of 0.05 and a 20 by 5 swatch; for 1000 by 10 the height
    // rounds to 0 and is raised to 1.
    const double scale = std::min(20.0 / picture.cols, 20.0 / picture.rows);
    const int w = std::max(1, int(pymath::round_half_even(picture.cols * scale)));
    const int h = std::max(1, int(pymath::round_half_even(picture.rows * scale)));
    cv::Mat swatch;
    cv::resize(picture, swatch, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return QIcon(QPixmap::fromImage(rgba_image(swatch)));
}

} // namespace veilmark::review
