/*
 * Follows the /proc/self/exe link to the program file and takes its folder, or the current folder
 * when the link gives no target.
 */
#include "platform/program_location.h"

#include <QDir>
#include <QFileInfo>

namespace veilmark::platform {

QString executable_dir()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    return target.isEmpty() ? QDir::currentPath() : QFileInfo(target).absolutePath();
}

} // namespace veilmark::platform
