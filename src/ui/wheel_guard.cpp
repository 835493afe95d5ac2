#include "ui/wheel_guard.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace veilmark {

namespace {

// Offers the turn to the holders of `from`, nearest first, until one takes it, as the toolkit
// passes on a turn that a widget leaves; a synthesised event is not passed on by the toolkit,
// so the walk is done here for every event alike.
void pass_up(QWidget* from, const QWheelEvent& wheel)
{
    for (QWidget* w = from; !w->isWindow() && !w->testAttribute(Qt::WA_NoMousePropagation);) {
        QWidget* holder = w->parentWidget();
        if (!holder) return;
        QWheelEvent turn(from->mapTo(holder, wheel.position()), wheel.globalPosition(), wheel.pixelDelta(),
                         wheel.angleDelta(), wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                         wheel.source(), wheel.pointingDevice());
        turn.setTimestamp(wheel.timestamp());
        // Delivered taken, as the toolkit does: a handler that leaves the wheel says so.
        QCoreApplication::sendEvent(holder, &turn);
        if (turn.isAccepted()) return;
        w = holder;
    }
}

} // namespace

void WheelGuard::guard(QWidget* widget)
{
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new WheelGuard(widget));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->hasFocus()) return false;
    pass_up(widget, *static_cast<QWheelEvent*>(event));
    return true;
}

} // namespace veilmark
