#include "support/shots.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace veilmark::test {

QString save_shot(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("VEILMARK_SHOTS");
    if (folder.isEmpty()) return {};
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

QString save_shot(QWidget* widget, const QString& name)
{
    if (!widget) return {};
    return save_shot(widget->grab().toImage(), name);
}

} // namespace veilmark::test
