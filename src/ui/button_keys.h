#pragma once

#include <QObject>

class QApplication;

namespace veilmark {

// Return and Enter press the push button that has keyboard focus, as Space does, in every
// window of the program. Installed once on the application at start; Space keeps the toolkit's
// own handling.
class ButtonKeys : public QObject
{
    Q_OBJECT
public:
    // Installs the one filter on the application; a second call does nothing.
    static void install(QApplication& app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace veilmark
