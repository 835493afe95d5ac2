#pragma once

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace veilmark::test {

// Turns the wheel over the middle of the widget by `notches` (positive: away from the user, up
// a list), as the toolkit hands a turn to the widget under the pointer.
inline void turn_wheel(QWidget* widget, int notches)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent turn(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &turn);
}

} // namespace veilmark::test
