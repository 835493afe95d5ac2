#pragma once

#include <QObject>

class QWidget;

namespace veilmark {

// Keeps a combo box or slider that sits in a scrolled list or panel from taking the wheel while
// the pointer merely passes over it: until the widget has keyboard focus (a click or Tab gives
// it), a wheel turn over it goes to what holds it, so the list scrolls and the value stays.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    // Guards the widget: the wheel no longer gives it focus, and without focus the wheel goes
    // up to its holders. The guard lives as the widget's child.
    static void guard(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace veilmark
