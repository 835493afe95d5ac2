#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QWidget;
class QImage;

namespace veilmark::test {

// Writes a grab of the widget as "<name>.png" into the folder named by VEILMARK_SHOTS, so the
// pictures a test produces can be looked at. Does nothing when the variable is unset.
// Returns the file written, or an empty text.
QString save_shot(QWidget* widget, const QString& name);
QString save_shot(const QImage& image, const QString& name);

// What a test asserts of a picture it takes. The pixels of `area` within `tolerance` of the
// colour on each channel (the cores of glyphs drawn in it, a filled shape...).
int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24);
// The largest difference in lightness (0-255) between a pixel of `area` and the background
// colour: how strongly what is drawn there stands out.
int contrast(const QImage& image, const QRect& area, const QColor& background);

} // namespace veilmark::test
