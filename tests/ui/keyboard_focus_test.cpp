/*
 * Checks that the program can be worked from the keyboard: Return and Enter press the focused push
 * button, focus is plainly visible on the tested controls in both schemes, and it moves to a
 * sensible place when a button disables itself. Each test first applies the program's theme and
 * key handling to the shared application. It then shows and activates a window, since focus cannot
 * be held without that, sets the focus and sends keys or compares pictures.
 */
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "ui/button_keys.h"
#include "ui/icons.h"
#include "ui/setup_fakes.h"
#include "ui/setup_page.h"
#include "ui/switch.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// The program's start-up: its look and its keys.
void start_like_the_program()
{
    // Every test here calls this, so when they share one process the keys are installed repeatedly
    // on the same application. One key press must still give one click.
    apply_theme(*qApp);
    ButtonKeys::install(*qApp);
}

// Shows the window and makes it the active one, which the offscreen platform does not do by
// itself; keyboard focus needs it.
void activate(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    // A failed assertion returns from this helper only and the test carries on, which is why the
    // tests mostly assert hasFocus() themselves before relying on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Goes back to light even when a failed assertion leaves the test early. Declared before the
// window, it outlives it, so the scheme does not change while the window still exists.
struct SchemeGuard
{
    explicit SchemeGuard(bool dark) { detail::set_dark(dark); }
    ~SchemeGuard() { detail::set_dark(false); }
};

TEST(ButtonKeys, ReturnAndEnterPressTheFocusedPushButtonOnly)
{
    start_like_the_program();
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool focus_on_button;
        // The clicks expected on the focused button; with the focus in the text field, no button
        // may be clicked.
        int clicks;
    };
    const Case cases[] = {
        {"return", Qt::Key_Return, Qt::NoModifier, true, 1},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, true, 1},
        {"space as before", Qt::Key_Space, Qt::NoModifier, true, 1},
        {"ctrl+return keeps its shortcut", Qt::Key_Return, Qt::ControlModifier, true, 0},
        {"return in a text field", Qt::Key_Return, Qt::NoModifier, false, 0},
    };
    for (const Case& c : cases) {
        // A new window for each case, so the checkable button starts unchecked and its final state
        // tells whether it was clicked in this case.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit;
        auto* plain = new QPushButton(QStringLiteral("Plain"));
        auto* primary = make_primary(new QPushButton(QStringLiteral("Find faces")));
        auto* preset = new QPushButton(QStringLiteral("Balanced"));
        preset->setCheckable(true);
        for (QWidget* w : std::initializer_list<QWidget*>{field, plain, primary, preset}) layout->addWidget(w);
        activate(window);
        for (QPushButton* button : {plain, primary, preset}) {
            QSignalSpy clicked(button, &QPushButton::clicked);
            // Watches a button that does not have the focus, to catch a key that also presses a
            // neighbour.
            QSignalSpy others(plain == button ? primary : plain, &QPushButton::clicked);
            QWidget* target = c.focus_on_button ? static_cast<QWidget*>(button) : field;
            target->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(target->hasFocus()) << c.name;
            QTest::keyClick(target, c.key, c.modifiers);
            EXPECT_EQ(clicked.count(), c.focus_on_button ? c.clicks : 0) << c.name << " " << button->text().toStdString();
            EXPECT_EQ(others.count(), 0) << c.name;
        }
        // The checkable button toggles as a click would.
        EXPECT_EQ(preset->isChecked(), c.clicks == 1) << c.name;
    }
}

TEST(ButtonKeys, AHeldReturnPressesOnce)
{
    start_like_the_program();
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    activate(window);
    button->setFocus(Qt::TabFocusReason);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::keyPress(button, Qt::Key_Return);
    // QTest sends no auto-repeat, so the event is built by hand; the last argument marks it as a
    // repeat.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &repeat);
    QTest::keyRelease(button, Qt::Key_Return);
    // Counted after the release, so a second click from either the repeat or the release would
    // show.
    EXPECT_EQ(clicked.count(), 1);
}

// How many pixels of the widget's picture changed strongly between two grabs.
int changed_pixels(const QImage& before, const QImage& after)
{
    // A pixel counts when its red, green and blue differences add up to 150 or more out of 765: a
    // grey that shifts by 50 in each channel counts, one that shifts by 49 (147) does not. Only
    // the area common to both pictures is compared, so a change of size cannot lead to reads
    // outside either of them.
    int n = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            const QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y);
            n += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) >= 150;
        }
    return n;
}

TEST(FocusMark, EveryControlShowsWhereFocusIsInBothSchemes)
{
    start_like_the_program();
    for (const bool dark : {false, true}) {
        SchemeGuard scheme(dark);
        QWidget window;
        window.resize(360, 380);
        auto* layout = new QVBoxLayout(&window);
        auto* elsewhere = new QLineEdit;
        auto* plain = new QPushButton(QStringLiteral("Trim…"));
        auto* primary = make_primary(new QPushButton(QStringLiteral("Find faces (2 files)")));
        auto* preset = new QPushButton(QStringLiteral("Balanced"));
        preset->setCheckable(true);
        // Checked from the start, so the focus mark has to stand out against the button's checked
        // look.
        preset->setChecked(true);
        auto* list = new QListWidget;
        list->addItems({QStringLiteral("a.mp4"), QStringLiteral("b.jpg")});
        // The current row is set before either picture is taken, so choosing it is not counted as
        // part of the focus mark.
        list->setCurrentRow(0);
        auto* toggle = new Switch(QStringLiteral("Blur faces that are small"));
        for (QWidget* w : std::initializer_list<QWidget*>{elsewhere, plain, primary, preset, list, toggle})
            layout->addWidget(w);
        activate(window);
        const std::string scheme_name = dark ? "dark" : "light";
        struct Mark
        {
            const char* name;
            QWidget* widget;
        };
        for (const Mark& m : {Mark{"button", plain}, Mark{"primary", primary}, Mark{"checked-preset", preset},
                              Mark{"file-list", list}, Mark{"switch", toggle}}) {
            // Focus is parked on the text field first, so that the first picture shows the control
            // without it.
            elsewhere->setFocus(Qt::TabFocusReason);
            const QImage before = m.widget->grab().toImage();
            m.widget->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(m.widget->hasFocus()) << m.name;
            const QImage after = m.widget->grab().toImage();
            // A mark all round the control, not a faint pixel here and there: at least half its
            // outline changes strongly.
            const int outline = m.widget->width() + m.widget->height();
            // Width plus height is half the perimeter: a button of 120 by 30 has an outline of 300
            // pixels and needs 150 changed ones. Changes anywhere in the control count, not just
            // those at its edge.
            EXPECT_GE(changed_pixels(before, after), outline) << m.name << " " << scheme_name;
            // The mark takes no room: the control keeps its size.
            EXPECT_EQ(after.size(), before.size()) << m.name;
        }
        toggle->setFocus(Qt::TabFocusReason);
        test::save_shot(&window, QStringLiteral("focus-switch-") + QString::fromStdString(scheme_name));
        primary->setFocus(Qt::TabFocusReason);
        test::save_shot(&window, QStringLiteral("focus-primary-") + QString::fromStdString(scheme_name));
        preset->setFocus(Qt::TabFocusReason);
        test::save_shot(&window, QStringLiteral("focus-preset-") + QString::fromStdString(scheme_name));
        list->setFocus(Qt::TabFocusReason);
        test::save_shot(&window, QStringLiteral("focus-list-") + QString::fromStdString(scheme_name));
    }
}

TEST(SetupKeys, ReviewAgainPressedByReturnHandsFocusToTheFileList)
{
    start_like_the_program();
    {
        // Cleared before the page is built, so that settings stored by an earlier run cannot reach
        // it. The scope ends the object, whose destructor writes out pending changes.
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.clear();
    }
    auto fakes = test::fake_probes();
    SetupPage page(fakes->make(fakes));
    page.resize(1100, 760);
    for (const char* name : {"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"}) {
        const int i = page.files()->add_missing_item(QString::fromLatin1(name), QString());
        // Review again is offered for finished rows, so every row is marked done before one is
        // chosen.
        page.files()->set_status(i, QueueStatus::done);
    }
    activate(page);
    // The row comes first, because a disabled button cannot take the focus.
    page.files()->queue_list->setCurrentRow(1);
    page.files()->btn_review_again->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(page.files()->btn_review_again->hasFocus());
    QTest::keyClick(page.files()->btn_review_again, Qt::Key_Return);

    EXPECT_EQ(page.files()->item(1).status, QueueStatus::pending);
    // Qt passes the focus on to the next widget in the tab order when the focused one is disabled,
    // so the page has to place it deliberately.
    EXPECT_FALSE(page.files()->btn_review_again->isEnabled());
    // Not on Remove, where a second Return would drop the file just put back.
    EXPECT_FALSE(page.files()->btn_remove->hasFocus());
    EXPECT_TRUE(page.files()->queue_list->hasFocus());
    EXPECT_EQ(page.files()->queue_list->currentRow(), 1);
    test::save_shot(&page, QStringLiteral("focus-after-review-again"));
    // Sent to whichever widget has the focus, as a user's second Return would be, and all three
    // files must still be there afterwards.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(page.files()->queue_count(), 3);
    // The arrow keys go on from the row just put back; another finished row offers the button again.
    QTest::keyClick(page.files()->queue_list, Qt::Key_Down);
    // The list kept row 1 as its current row, so Down reaches row 2, which is still marked done.
    EXPECT_EQ(page.files()->queue_list->currentRow(), 2);
    EXPECT_TRUE(page.files()->btn_review_again->isEnabled());
}

} // namespace
} // namespace veilmark
