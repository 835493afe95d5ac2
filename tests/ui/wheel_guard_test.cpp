#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <functional>

#include "support/wheel.h"
#include "ui/wheel_guard.h"

namespace veilmark {
namespace {

// A short scrolled column whose middle holds a guarded combo box and slider; the keyboard focus
// is on a field above them.
struct Column
{
    QScrollArea area;
    QLineEdit* field = new QLineEdit;
    QComboBox* combo = new QComboBox;
    QSlider* slider = new QSlider(Qt::Horizontal);
    Column()
    {
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->addWidget(field);
        layout->addSpacing(400);
        for (int i = 0; i < 5; ++i) combo->addItem(QString::number(i));
        combo->setCurrentIndex(2);
        slider->setRange(0, 100);
        slider->setValue(50);
        layout->addWidget(combo);
        layout->addWidget(slider);
        layout->addSpacing(400);
        WheelGuard::guard(combo);
        WheelGuard::guard(slider);
        area.setWidget(holder);
        area.setWidgetResizable(true);
        area.resize(240, 300);
        area.show();
        QApplication::setActiveWindow(&area);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&area));
        field->setFocus();
        area.ensureWidgetVisible(combo);
    }
    int scrolled() const { return area.verticalScrollBar()->value(); }
};

// Without focus a turn over either control scrolls the column and leaves the value; with focus
// the control takes it and the column stays. The wheel never gives focus.
TEST(WheelGuard, TurnGoesToTheHolderUntilTheControlHasFocus)
{
    struct Case
    {
        const char* name;
        std::function<QWidget*(Column&)> control;
        std::function<int(Column&)> value;
    };
    const Case cases[] = {
        {"combo", [](Column& c) -> QWidget* { return c.combo; }, [](Column& c) { return c.combo->currentIndex(); }},
        {"slider", [](Column& c) -> QWidget* { return c.slider; }, [](Column& c) { return c.slider->value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column column;
        QWidget* control = c.control(column);
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        const int value = c.value(column);
        const int top = column.scrolled();
        ASSERT_GT(top, 0);

        test::turn_wheel(control, -1);
        EXPECT_EQ(c.value(column), value);
        EXPECT_GT(column.scrolled(), top);
        EXPECT_FALSE(control->hasFocus());

        const int scrolled = column.scrolled();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        test::turn_wheel(control, 1);
        EXPECT_NE(c.value(column), value);
        EXPECT_EQ(column.scrolled(), scrolled);
    }
}

// A guarded control with nothing above it that scrolls keeps its value and sends the turn nowhere.
TEST(WheelGuard, NothingToScrollLeavesTheValue)
{
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    WheelGuard::guard(combo);
    window.show();
    test::turn_wheel(combo, -1);
    EXPECT_EQ(combo->currentIndex(), 0);
}

} // namespace
} // namespace veilmark
