#pragma once

#include <QMainWindow>

namespace veilmark {

// The program's main window. For now an empty frame with the program's title.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace veilmark
