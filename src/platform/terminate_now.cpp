/*
 * Syncs the settings and flushes stdout and stderr by hand, because `_exit` skips the exit
 * handlers and stream flushing of a normal exit.
 */
#include "platform/terminate_now.h"

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#include <unistd.h>

namespace veilmark::platform {

void terminate_now(int code)
{
    if (QCoreApplication::instance()) QSettings().sync();
    QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")).sync();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace veilmark::platform
