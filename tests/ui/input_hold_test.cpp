/*
 * Checks which events an InputHold keeps from a window and for how long. The first test asks the
 * static rule about single event types under both kinds of hold; the second sends real presses to
 * widgets inside and outside the held window, and again once the hold is destroyed.
 */
#include "ui/input_hold.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace veilmark {
namespace {

using Held = InputHold::Held;

TEST(InputHold, PressesAreHeldUnderBothKindsAndThePointerOnlyUnderTheWiderOne)
{
    struct Case
    {
        QEvent::Type type;
        bool by_presses;
        bool by_pointer;
    };
    // Whatever the narrower hold stops, the wider one stops too. Paint, timer and show events pass
    // under both, so a held window can still be redrawn.
    const Case cases[] = {
        {QEvent::MouseButtonPress, true, true}, {QEvent::MouseButtonDblClick, true, true},
        {QEvent::KeyPress, true, true},         {QEvent::Wheel, true, true},
        {QEvent::Shortcut, true, true},         {QEvent::ContextMenu, true, true},
        {QEvent::TouchBegin, true, true},       {QEvent::Drop, true, true},
        {QEvent::Close, true, true},            {QEvent::MouseMove, false, true},
        {QEvent::TabletPress, false, true},     {QEvent::TabletRelease, false, true},
        {QEvent::DragEnter, false, true},       {QEvent::DragMove, false, true},
        {QEvent::Paint, false, false},          {QEvent::Timer, false, false},
        {QEvent::Show, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InputHold::holds(Held::presses, c.type), c.by_presses) << c.type;
        EXPECT_EQ(InputHold::holds(Held::presses_and_pointer, c.type), c.by_pointer) << c.type;
    }
}

// A widget that counts the presses that reach it.
class Counter : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Compares the count before and after, so one widget can be asked repeatedly. The event is sent
// directly through the application, which works although no window is shown.
bool press_reaches(Counter& widget)
{
    const int before = widget.presses;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    return widget.presses > before;
}

TEST(InputHold, OnlyTheHeldWindowsLoseTheirInputAndOnlyWhileTheHoldLasts)
{
    QWidget window;
    // Each child is declared after its parent and so destroyed first; otherwise the parent would
    // delete an object on the stack.
    Counter inside(&window);
    QDialog dialog(&window); // a window of its own, opened over the held one
    Counter in_dialog(&dialog);
    QWidget other;
    Counter elsewhere(&other);
    {
        // The hold is given a widget inside the window, and a null entry in the list is accepted.
        InputHold hold({&inside, nullptr}, Held::presses);
        EXPECT_FALSE(press_reaches(inside));
        EXPECT_TRUE(press_reaches(in_dialog));
        EXPECT_TRUE(press_reaches(elsewhere));
    }
    EXPECT_TRUE(press_reaches(inside));
}

} // namespace
} // namespace veilmark
