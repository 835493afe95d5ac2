#include <QApplication>

#include "app/main_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    veilmark::MainWindow window;
    window.show();
    return app.exec();
}
