#include <QApplication>

#include "app/main_window.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/version.h"
#include "project/project.h"

int main(int argc, char** argv)
{
    using namespace veilmark;
    // The interface language comes first, so that every text built from here on is translated.
    i18n::install_at_startup();
    project::setup();
    const std::optional<QString> log_path = log::setup_logging();
    log::install_excepthook();
    log::get("app").info("Veilmark {} starting; log file {}", APP_VERSION,
                         log_path ? *log_path : QStringLiteral("(none)"));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    MainWindow window;
    window.show();
    return app.exec();
}
