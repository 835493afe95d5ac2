#include "ui/button_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace veilmark {

void ButtonKeys::install(QApplication& app)
{
    if (app.findChild<ButtonKeys*>(QString(), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new ButtonKeys(&app));
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Only the bare key: Ctrl+Return and the like keep their shortcuts. Enter comes with the
    // keypad flag.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // A held key presses once, as Space does.
    if (key->isAutoRepeat()) return true;
    button->click();
    return true;
}

} // namespace veilmark
