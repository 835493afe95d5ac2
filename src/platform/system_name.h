#pragma once

#include <QString>
#include <QSysInfo>

namespace veilmark::platform {

// The name of the operating system as users know it, for texts such as the language menu's
// automatic entry ("as in Linux"). Not translated: it is a proper name.
inline QString system_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

} // namespace veilmark::platform
