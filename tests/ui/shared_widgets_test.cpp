/*
 * Checks a label that raises its minimum height to fit its wrapped text, a coloured status badge,
 * and a toast that places itself on a parent and later deletes itself. Expected label heights are
 * measured with the label's own font, so they hold for other fonts too, while badge and toast
 * colours and positions are compared with fixed values. A toast belongs to the parent it is shown
 * on, so plain pointers to it are used only while that parent lives and its duration has not run
 * out.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "ui/badge.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

// Long enough that at 120 px it needs more than twice the height it needs at 1200 px, as the first
// test demands.
const QString LONG_TEXT = QStringLiteral(
    "Faces are found in every frame and followed as tracks; the review lets you decide what is covered.");

// The result is a height in pixels, not a number of lines. The very tall rectangle leaves the
// width as the only limit on the wrapping.
int lines_at(const QLabel& label, int width)
{
    return label.fontMetrics().boundingRect(QRect(0, 0, width, 1000000), Qt::TextWordWrap | label.alignment(),
                                            label.text()).height();
}

TEST(WrapLabel, MinimumHeightFollowsTheWidth)
{
    WrapLabel label;
    EXPECT_TRUE(label.wordWrap());
    // At width 0 a new text must leave the minimum height alone, since wrapping without any width
    // would ask for a very tall label.
    label.resize(0, 20);
    label.show();
    const int before = label.minimumHeight();
    label.setText(LONG_TEXT);
    EXPECT_EQ(label.minimumHeight(), before) << "not laid out yet: nothing to fit";

    label.resize(120, 20);
    const int narrow = label.minimumHeight();
    EXPECT_EQ(narrow, lines_at(label, 120));
    label.resize(1200, 20);
    const int wide = label.minimumHeight();
    EXPECT_EQ(wide, lines_at(label, 1200));
    EXPECT_GT(narrow, 2 * wide);

    label.setContentsMargins(5, 3, 5, 3);
    label.setMargin(2);
    label.setText(LONG_TEXT + QStringLiteral(" Again."));
    // Contents margins and margin add up: 5 + 5 + 2 * 2 = 14 px across and 3 + 3 + 2 * 2 = 10 px
    // down. The text is set after the margins, so the new height counts them. At a width of 10 the
    // room would be 10 - 14 = -4, hence the limit in the next check.
    EXPECT_EQ(label.minimumHeight(), lines_at(label, 1200 - 14) + 10);
    // Narrower than its margins, the text is measured at 1 px.
    label.resize(10, 20);
    EXPECT_EQ(label.minimumHeight(), lines_at(label, 1) + 10);
}

TEST(Badge, TakesTheLevelsColourWhenTheLevelIsSet)
{
    Badge badge(QStringLiteral("error"), StatusLevel::Error);
    EXPECT_EQ(badge.styleSheet(),
              QStringLiteral("background: #C42B1C; color: white; border-radius: 11px; padding: 0 10px; font-weight: 600;"));
    // The radius of 11 in the style sheet is half of this height, which rounds the ends into half
    // circles. A longer text must not change the height, or that shape is lost.
    EXPECT_EQ(badge.height(), 22);
    EXPECT_EQ(badge.alignment(), Qt::AlignCenter);
    badge.setText(QStringLiteral("a much longer badge text"));
    EXPECT_EQ(badge.sizeHint().height(), 22);
    badge.set_level(StatusLevel::Accent);
    EXPECT_TRUE(badge.styleSheet().startsWith(QStringLiteral("background: #078B9D;")));
    Badge info;
    EXPECT_TRUE(info.styleSheet().startsWith(QStringLiteral("background: #8A8A8A;")));
}

// findChild() gives null when there is no label, and the callers use the result unchecked.
QLabel* label_of(Toast* t) { return t->findChild<QLabel*>(); }

TEST(Toast, SitsCentredAtTheTopAtTheWidthItsParentAllows)
{
    struct Case
    {
        int parent_width;
        int width;
        int x;
    };
    // The width is the parent's less 24 px on each side, at most 420; a parent of 48 px or less is
    // filled whole. The left edge is half of what remains, rounded down: (1001 - 420) / 2 = 290.
    const Case cases[] = {{1000, 420, 290}, {1001, 420, 290}, {468, 420, 24}, {467, 419, 24},
                          {400, 352, 24},   {49, 1, 24},      {48, 48, 0},    {20, 20, 0}};
    for (const Case& c : cases) {
        QWidget parent;
        parent.resize(c.parent_width, 300);
        Toast* t = show_toast(&parent, QStringLiteral("Settings restored"));
        EXPECT_EQ(t->width(), c.width) << c.parent_width;
        EXPECT_EQ(t->pos(), QPoint(c.x, 16)) << c.parent_width;
        // The parent is never shown, so isVisible() would be false here; isVisibleTo() asks
        // whether the toast would show along with its parent.
        EXPECT_TRUE(t->isVisibleTo(&parent));
    }
}

TEST(Toast, ShowsItsTitleInBoldAndItsLevelsColours)
{
    QWidget parent;
    parent.resize(1000, 300);
    Toast* plain = show_toast(&parent, QStringLiteral("Settings restored"));
    EXPECT_EQ(label_of(plain)->text(), QStringLiteral("<b>Settings restored</b>"));
    EXPECT_TRUE(plain->styleSheet().contains(QStringLiteral("background: #DFF6DD;")));
    Toast* full = show_toast(&parent, QStringLiteral("Can't open this project"), QStringLiteral("It is damaged."),
                             ToastLevel::Error);
    EXPECT_EQ(label_of(full)->text(), QStringLiteral("<b>Can't open this project</b> &nbsp; It is damaged."));
    EXPECT_EQ(full->styleSheet(), QStringLiteral("QFrame { background: #FDE7E9; border-radius: 8px; } QLabel { color: "
                                                 "#C42B1C; background: transparent; }"));
    EXPECT_TRUE(label_of(full)->wordWrap());
    // The newest lies on top, at the same place.
    EXPECT_EQ(full->pos(), plain->pos());
    // childAt() finds the deepest widget at the point, which may be the toast's label, so the loop
    // climbs to the parent's direct child.
    QWidget* top = parent.childAt(full->geometry().center());
    while (top && top->parentWidget() != &parent) top = top->parentWidget();
    EXPECT_EQ(top, full);
    // Placed once: resizing the parent leaves it where it is.
    parent.resize(500, 300);
    // Centred anew in 500 px, it would stand at x = (500 - 420) / 2 = 40.
    EXPECT_EQ(full->pos(), QPoint(290, 16));
    EXPECT_EQ(full->width(), 420);
    // Its height is what the wrapped text needs at its width.
    EXPECT_EQ(full->height(), label_of(full)->heightForWidth(420 - 28) + 20);
    test::save_shot(full, QStringLiteral("toast-error"));
}

TEST(Toast, DeletesItselfAfterItsOwnDuration)
{
    QWidget parent;
    parent.resize(600, 200);
    // A QPointer turns null when its object is destroyed, so it can still be asked after the toast
    // is gone. The far longer duration of the second toast shows that one running out does not
    // take the other along.
    QPointer<Toast> first = show_toast(&parent, QStringLiteral("First"), QString(), ToastLevel::Warning, 20);
    QPointer<Toast> second = show_toast(&parent, QStringLiteral("Second"), QString(), ToastLevel::Success, 60000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    EXPECT_FALSE(second.isNull());
    // A toast whose parent goes first is gone with it, and its timer touches nothing.
    {
        // The parent deletes the toast at the end of this block, before any event loop has run, so
        // the 1 ms timer cannot fire first.
        QWidget short_lived;
        show_toast(&short_lived, QStringLiteral("Gone"), QString(), ToastLevel::Success, 1);
    }
    // A timer started after the toast's own comes due after it.
    bool later = false;
    QTimer::singleShot(1, [&later] { later = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return later; }));
}

} // namespace
} // namespace veilmark
