#include "platform/user_data_dir.h"

#include <QDir>
#include <QStandardPaths>

namespace veilmark::platform {

QString user_data_dir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dir.isEmpty() ? QDir::homePath() : dir;
}

} // namespace veilmark::platform
