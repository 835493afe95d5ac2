#include <QApplication>

#include "app/main_window.h"
#include "core/i18n.h"

int main(int argc, char** argv)
{
    // The interface language comes first, so that every text built from here on is translated.
    veilmark::i18n::install_at_startup();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    veilmark::MainWindow window;
    window.show();
    return app.exec();
}
