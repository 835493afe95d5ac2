/*
 * Blocks user input to chosen windows by filtering events on the application object from
 * construction to destruction. An event is first judged by its type in holds(), then by the
 * top-level window its target belongs to. Other events, such as painting and timers, pass through
 * untouched.
 */
#include "ui/input_hold.h"

#include <QCoreApplication>
#include <QWidget>

namespace veilmark {

InputHold::InputHold(std::initializer_list<QWidget*> widgets, Held held)
    : held_(held)
{
    // A guarded pointer turns null if its window is destroyed during the hold, so the comparison
    // in eventFilter() cannot meet a stale address.
    for (QWidget* w : widgets)
        if (w != nullptr) windows_.emplace_back(w->window());
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputHold::holds(Held held, QEvent::Type type)
{
    switch (type) {
    case QEvent::Close:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
        return true;
    case QEvent::MouseMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return held == Held::presses_and_pointer;
    default:
        return false;
    }
}

bool InputHold::eventFilter(QObject* target, QEvent* event)
{
    if (!holds(held_, event->type())) return false;
    QObject* o = target;
    while (o != nullptr && !o->isWidgetType()) o = o->parent(); // a shortcut's widget
    if (o == nullptr) return false;
    QWidget* top = static_cast<QWidget*>(o)->window();
    for (const auto& window : windows_)
        if (window == top) {
            // Returning true stops delivery, but a close event left accepted would still close the
            // window.
            event->ignore();
            return true;
        }
    return false;
}

} // namespace veilmark
