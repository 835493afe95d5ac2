/*
 * Gives Qt the desktop entry's name as the application's desktop file name.
 */
#include "platform/taskbar_identity.h"

#include <QGuiApplication>

namespace veilmark::platform {

void set_taskbar_identity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_FILE_NAME));
}

} // namespace veilmark::platform
