/*
 * Gives the empty main window its title and starting size.
 */
#include "app/main_window.h"

namespace veilmark {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Veilmark"));
    resize(1280, 800);
}

} // namespace veilmark
