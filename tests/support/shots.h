#pragma once

#include <QString>

class QWidget;
class QImage;

namespace veilmark::test {

// Writes a grab of the widget as "<name>.png" into the folder named by VEILMARK_SHOTS, so the
// pictures a test produces can be looked at. Does nothing when the variable is unset.
// Returns the file written, or an empty text.
QString save_shot(QWidget* widget, const QString& name);
QString save_shot(const QImage& image, const QString& name);

} // namespace veilmark::test
