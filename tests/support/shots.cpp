/*
 * Saves pictures for a person to look at and measures pixels for assertions; the measuring does
 * not depend on a picture folder being set.
 */
#include "support/shots.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace veilmark::test {

QString save_shot(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("VEILMARK_SHOTS");
    if (folder.isEmpty()) return {};
    // QImage::save does not create missing folders.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int tolerance)
{
    int n = 0;
    // Clipping keeps pixelColor within the image; an area wholly outside it gives an empty
    // rectangle and a count of 0. QRect's bottom() and right() are the last row and column inside,
    // hence the <= in the loops.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// Lightness ignores hue: pure red and pure blue both have 127, so one on the other gives 0.
int contrast(const QImage& image, const QRect& area, const QColor& background)
{
    int most = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            most = std::max(most, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
    return most;
}

QString save_shot(QWidget* widget, const QString& name)
{
    if (!widget) return {};
    // The grab is taken even when no folder is set; the overload for images checks that.
    return save_shot(widget->grab().toImage(), name);
}

} // namespace veilmark::test
