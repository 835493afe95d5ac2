// A program that starts the way Veilmark starts, with a stand-in window: it prints the
// interface language the start chose, the desktop file name it gave the application and the
// start's exit status. The start-up tests run it
// once per case, each in a process of its own.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <stdexcept>

#include "app/startup.h"
#include "core/i18n.h"
#include "core/paths.h"

int main(int argc, char** argv)
{
    using namespace veilmark;
    const QString dir = qEnvironmentVariable("VEILMARK_PROBE_PROGRAM_DIR");
    if (!dir.isEmpty()) paths::set_program_dir(dir);
    const bool refuse = qEnvironmentVariable("VEILMARK_PROBE_WINDOW") == QLatin1String("throw");
    const int status = startup::run(argc, argv, [refuse]() -> std::unique_ptr<QWidget> {
        if (refuse) throw std::runtime_error("the window refused to be built");
        std::printf("language=%s\n", qPrintable(i18n::current()));
        std::printf("desktop_file=%s\n", qPrintable(QGuiApplication::desktopFileName()));
        const QString stub = qEnvironmentVariable("VEILMARK_PROBE_RELAUNCH");
        if (!stub.isEmpty()) std::printf("relaunched=%d\n", startup::relaunch(stub) ? 1 : 0);
        std::fflush(stdout);
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        return std::make_unique<QWidget>();
    });
    std::printf("status=%d\n", status);
    return status;
}
