#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <map>
#include <utility>

#include "model/review_state.h"

// The cover pictures as the review page shows them: each cover loaded once at full size, each
// fitted to a row preview's size once per size (a large picture is scaled once per size, not
// once per row), and the small swatch the menus and the default-picture list show.
namespace veilmark::review {

class CoverPictures
{
public:
    // The cover's full-size picture, kept per key; null when it does not load.
    QPixmap picture(const CoverKey& key);
    // The picture scaled to fit inside `size`, kept per key and size; null when it does not load.
    QPixmap fitted(const CoverKey& key, const QSize& size);
    // A swatch of the cover within 20 by 20 pixels, made anew each time; null when it does not load.
    static QIcon icon(const CoverKey& key);
    // Draws the built-in covers into the process-wide cache of cover pictures, so that the pages
    // built later find them drawn; called on a work thread before a review opens.
    static void draw_builtin();

private:
    std::map<CoverKey, QPixmap> cover_pixmaps_;
    std::map<std::pair<CoverKey, std::pair<int, int>>, QPixmap> fitted_covers_;
};

} // namespace veilmark::review
