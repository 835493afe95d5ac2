/*
 * Asks Qt for the user's generic data and cache locations, and falls back to the home folder or
 * its .cache subfolder when Qt gives an empty path.
 */
#include "platform/user_data_dir.h"

#include <QDir>
#include <QStandardPaths>

namespace veilmark::platform {

QString user_data_dir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dir.isEmpty() ? QDir::homePath() : dir;
}

QString user_cache_dir(const QString& app)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) base = QDir(QDir::homePath()).filePath(QStringLiteral(".cache"));
    return QDir(base).filePath(app);
}

} // namespace veilmark::platform
