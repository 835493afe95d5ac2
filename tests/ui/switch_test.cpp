/*
 * Tests a check box drawn as a sliding switch: where its knob stands between 0 and 1, how its size
 * follows the label, how it takes clicks and focus, and which colours it paints. Instead of
 * waiting for the animation, the tests set its current time by hand, which makes the knob's
 * position exact. A switch must be shown before its state changes if the knob is to run, as a
 * hidden one jumps to its end. Colours are read as single pixels of a grabbed picture, so those
 * checks depend on the exact places of track and knob.
 */
#include <QApplication>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "ui/switch.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// name() gives lower-case digits, while the expected colours are written in upper case. The alpha
// value is dropped.
QString hex(const QColor& c) { return c.name(QColor::HexRgb).toUpper(); }

// The colour at a point of the switch's own picture (device pixel ratio 1 offscreen).
QColor at(Switch& s, double x, double y)
{
    // grab() paints the widget afresh, so the picture shows its present state. The cast below cuts
    // off fractions: (24.5, 11.5) reads pixel (24, 11).
    const QImage img = s.grab().toImage();
    return img.pixelColor(static_cast<int>(x), static_cast<int>(y));
}

TEST(Switch, StateChangesPutTheKnobInPlaceUnlessAVisibleSwitchAnimates)
{
    Switch hidden(QStringLiteral("Hidden"));
    EXPECT_FALSE(hidden.isChecked());
    EXPECT_EQ(hidden.knob_position(), 0.0);
    hidden.setChecked(true);
    EXPECT_EQ(hidden.knob_position(), 1.0);
    EXPECT_NE(hidden.knob_animation()->state(), QAbstractAnimation::Running);

    Switch s(QStringLiteral("Visible"));
    s.show();
    QSignalSpy toggled(&s, &QCheckBox::toggled);
    s.setChecked(true);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(s.knob_animation()->state(), QAbstractAnimation::Running);
    // A full run lasts 120 ms, so this takes the animation to its end without waiting.
    s.knob_animation()->setCurrentTime(120);
    EXPECT_EQ(s.knob_position(), 1.0);

    s.setChecked(true); // no change: nothing emitted, the knob rests
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(s.knob_position(), 1.0);

    // With signals blocked even a visible switch puts its knob in place at once. A knob that moved
    // only on toggled() would stay at 1 here while the box is unchecked.
    s.blockSignals(true);
    s.setChecked(false);
    s.blockSignals(false);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(s.knob_position(), 0.0);
    EXPECT_NE(s.knob_animation()->state(), QAbstractAnimation::Running);
}

TEST(Switch, AReversalStartsWhereTheKnobStandsAndTakesAFullRun)
{
    Switch s(QStringLiteral("Reverse"));
    s.show();
    s.setChecked(true);
    QVariantAnimation* anim = s.knob_animation();
    anim->setCurrentTime(60);
    EXPECT_DOUBLE_EQ(s.knob_position(), 0.5);
    s.setChecked(false);
    EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
    // The new run starts from the knob's present place, not from 1, so the knob does not jump when
    // the direction changes.
    EXPECT_DOUBLE_EQ(anim->startValue().toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(anim->endValue().toDouble(), 0.0);
    EXPECT_EQ(anim->duration(), 120);
    anim->setCurrentTime(60);
    // Half the distance still takes the full 120 ms, so 60 ms in the knob has gone half of the way
    // from 0.5 to 0.
    EXPECT_DOUBLE_EQ(s.knob_position(), 0.25);
    anim->setCurrentTime(120);
    EXPECT_DOUBLE_EQ(s.knob_position(), 0.0);
}

TEST(Switch, SizesFollowTheWrappedLabel)
{
    Switch s(QStringLiteral("Blur"));
    const QFontMetrics fm = s.fontMetrics();
    // The height is the text's plus 4 px, at least 22. A font taller than 18 px would push a
    // single line past 22 and upset the fixed numbers below.
    ASSERT_LE(fm.height(), 18);
    EXPECT_TRUE(s.hasHeightForWidth());
    EXPECT_EQ(s.heightForWidth(300), 22);
    // The label starts at x 44, and the size hint adds 2 px to the text's width beyond that.
    EXPECT_EQ(s.sizeHint().width(), fm.horizontalAdvance(QStringLiteral("Blur")) + 46);
    EXPECT_EQ(s.minimumSizeHint().width(), s.sizeHint().width());

    const QString long_text = QStringLiteral("Write an anonymisation record beside every exported file");
    s.setText(long_text);
    // A long label may be squeezed down to the width of eight capital Ms, whereas a short one such
    // as "Blur" keeps its full width as the minimum.
    EXPECT_EQ(s.minimumSizeHint().width(), 44 + fm.horizontalAdvance(QStringLiteral("MMMMMMMM")));
    const int two_lines = fm.boundingRect(QRect(0, 0, 200 - 44, 10000), Qt::TextWordWrap, long_text).height();
    ASSERT_GT(two_lines, fm.height());
    EXPECT_EQ(s.heightForWidth(200), std::max(22, two_lines + 4));
    // At 44 px nothing is left for the label, so the text is measured at 1 px instead of 0.
    EXPECT_EQ(s.heightForWidth(44), fm.boundingRect(QRect(0, 0, 1, 10000), Qt::TextWordWrap, long_text).height() + 4);
    s.resize(200, 30);
    s.show();
    // The minimum height follows each new width: it grows for the wrapped text at 200 px and must
    // fall back to 22 at 800 px, where one line is enough.
    EXPECT_EQ(s.minimumHeight(), s.heightForWidth(200));
    s.resize(800, 30);
    EXPECT_EQ(s.minimumHeight(), 22);
}

TEST(Switch, AClickAnywhereTogglesWithoutTakingFocus)
{
    QWidget host;
    auto* s = new Switch(QStringLiteral("On"), &host);
    auto* other = new QCheckBox(QStringLiteral("Other"), &host);
    s->setGeometry(0, 0, 300, 22);
    other->setGeometry(0, 40, 100, 22);
    host.show();
    // A widget has the keyboard focus only in the active window, so without this the focus checks
    // below would not hold.
    QApplication::setActiveWindow(&host);
    // The focus is placed elsewhere first, so a click that took it would show.
    other->setFocus();
    QSignalSpy clicked(s, &QCheckBox::clicked);
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(280, 11)); // empty space right of the label
    EXPECT_TRUE(s->isChecked());
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(s->hasFocus());
    EXPECT_TRUE(other->hasFocus());
}

// Knob and outline colours of each state at the documented places (light scheme, one-line label).
TEST(Switch, PaintsEachStateOfItsTable)
{
    struct Case
    {
        const char* name;
        bool checked;
        bool enabled;
        double pos; // < 0: at rest
        const char* outline;
        const char* knob;
        const char* label;
    };
    // The two moving cases are both checked, yet at 0.25 the switch still wears its off colours:
    // the colours go by the knob's position and have changed by 0.5. Disabled cases name no
    // outline, as blending leaves no fixed colour to expect.
    const Case cases[] = {
        {"off", false, true, -1, "#C6CDD6", "#0F172A", "#0F172A"},
        {"on", true, true, -1, "#078B9D", "#FFFFFF", "#0F172A"},
        {"moving-low", true, true, 0.25, "#C6CDD6", "#0F172A", "#0F172A"},
        {"moving-half", true, true, 0.5, "#078B9D", "#FFFFFF", "#0F172A"},
        {"disabled-off", false, false, -1, nullptr, "#C6CDD6", "#C6CDD6"},
        {"disabled-on", true, false, -1, nullptr, "#C6CDD6", "#C6CDD6"},
    };
    for (const Case& c : cases) {
        Switch s(QStringLiteral("MMMMMMMMMMMM"));
        s.resize(240, 22);
        s.setEnabled(c.enabled);
        s.show();
        s.setChecked(c.checked);
        double pos = c.checked ? 1.0 : 0.0;
        if (c.pos >= 0) {
            // A position becomes a time within the 120 ms run: 0.25 gives 30 ms.
            s.knob_animation()->setCurrentTime(static_cast<int>(c.pos * 120));
            pos = c.pos;
        } else if (s.knob_animation()->state() == QAbstractAnimation::Running) {
            // A case at rest may still have started a run by being checked while shown, so that
            // run is brought to its end before anything is painted.
            s.knob_animation()->setCurrentTime(120);
        }
        ASSERT_DOUBLE_EQ(s.knob_position(), pos) << c.name;
        // The knob's left edge goes from 4.5 to 19.5. At 0.25 it is 4.5 + 3.75 = 8.25, which puts
        // the knob's centre at 13.25.
        const double knob_x = 4.5 + 15 * pos;
        // Knob centre: (knob_x + 5, 11.5); outline: the track's top edge at y 2.5, x 17.
        EXPECT_EQ(hex(at(s, knob_x + 5, 11.5)), QString::fromLatin1(c.knob)) << c.name;
        if (c.outline) {
            EXPECT_EQ(hex(at(s, 17, 2)), QString::fromLatin1(c.outline)) << c.name;
        } else {
            // Disabled: drawn at alpha 110 over the window colour, so lighter than the plain colour.
            EXPECT_NE(hex(at(s, 17, 2)), QStringLiteral("#F1F4F8")) << c.name;
        }
        // Some pixel of the label has the label colour.
        const QImage img = s.grab(QRect(44, 0, 196, 22)).toImage();
        // Glyph edges blend with the background, so one pixel of the exact colour is enough. The
        // picture begins at x 44, beyond the knob's furthest edge at 29.5, so a knob of the same
        // colour cannot be taken for the label.
        bool found = false;
        for (int y = 0; y < img.height() && !found; ++y)
            for (int x = 0; x < img.width() && !found; ++x) found = hex(img.pixelColor(x, y)) == QString::fromLatin1(c.label);
        EXPECT_TRUE(found) << c.name;
        test::save_shot(&s, QStringLiteral("switch-") + QString::fromLatin1(c.name));
    }
}

TEST(Switch, AStateSetThroughACheckBoxPointerStillShows)
{
    Switch s(QStringLiteral("Via base"));
    s.resize(200, 22);
    s.show();
    // setChecked() is not virtual, so the pointer's type decides which one runs. With signals
    // blocked as well, toggled() does not announce the change either.
    QCheckBox* box = &s;
    box->blockSignals(true);
    box->setChecked(true); // QCheckBox's setter, which the switch's does not see
    box->blockSignals(false);
    // This is the knob's centre in the on position, 4.5 + 15 + 5. A knob left in the off position
    // would end at 14.5, and the pixel would not be white.
    EXPECT_EQ(hex(at(s, 19.5 + 5, 11.5)), QStringLiteral("#FFFFFF"));
}

TEST(Switch, TheFocusRingComesWithTheTabKey)
{
    QWidget host;
    auto* first = new QCheckBox(QStringLiteral("First"), &host);
    auto* s = new Switch(QStringLiteral("Ring"), &host);
    first->setGeometry(0, 0, 100, 22);
    s->setGeometry(0, 40, 200, 22);
    host.show();
    QApplication::setActiveWindow(&host);
    first->setFocus();
    // The point lies above the track's top edge at y 2.5, so the track does not colour it. It is
    // read while the other box has the focus, to compare with the ring later.
    const QColor before = at(*s, 17, 0.5);
    // Tab follows the order in which the children were created, so the focus goes from the check
    // box to the switch.
    QTest::keyClick(&host, Qt::Key_Tab);
    ASSERT_TRUE(s->hasFocus());
    const QColor ring = at(*s, 17, 0.5);
    EXPECT_NE(hex(ring), hex(before));
    EXPECT_GT(ring.blue(), ring.red()); // a tint of the accent
}

} // namespace
} // namespace veilmark
