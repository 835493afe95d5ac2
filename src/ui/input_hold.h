#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <initializer_list>
#include <vector>

class QWidget;

namespace veilmark {

// While it lives, the windows it holds take no user input of the chosen kinds and refuse to
// close, while the GUI thread goes on handling events (a wait for a work thread's report).
// Windows of their own, such as a dialog opened meanwhile, keep their input.
class InputHold : public QObject
{
public:
    enum class Held
    {
        // Clicks, the wheel, keys and shortcuts, context menus, touches, drops and closing.
        presses,
        // All of those, and the pointer's moves, the tablet and drags too.
        presses_and_pointer,
    };

    // Holds the window of each widget given (null ones are passed over).
    InputHold(std::initializer_list<QWidget*> widgets, Held held);
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Whether an event of this type is held under `held`.
    static bool holds(Held held, QEvent::Type type);

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    Held held_;
    std::vector<QPointer<QWidget>> windows_;
};

} // namespace veilmark
