/*
 * Checks the header of a window: the four-step bar that shows where the user is, and the icon and
 * name beside it. The step tests set a position, sometimes with a further reachable step, and
 * compare which buttons are enabled and which is bold. Clicks are watched through a signal,
 * because the bar itself does not move on a click. The other tests swap the program folder or the
 * colour scheme, which the whole process shares, and put them back before they end.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/header_bar.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// What a user can tell from the bar. Here bold is the index of the one bold step, -1 when there is
// none and -2 when there are several, so a comparison with an expected index fails in both odd
// cases.
struct StepState
{
    std::vector<bool> enabled;
    int bold;
};

StepState state_of(const StepperBar& s)
{
    StepState st{{}, -1};
    for (int i = 0; i < 4; ++i) {
        // A step inside a disabled header counts as disabled as well, because isEnabled also takes
        // the parents into account.
        st.enabled.push_back(s.button(i)->isEnabledTo(s.button(i)->parentWidget()) && s.button(i)->isEnabled());
        if (s.button(i)->font().bold()) st.bold = st.bold == -1 ? i : -2;
    }
    return st;
}

TEST(Stepper, CurrentAndReachableStepsAreTheOnesEnabled)
{
    struct Case
    {
        int index;
        std::optional<int> reachable;
        std::vector<bool> enabled;
    };
    // Steps up to the current one are enabled, and a reachable step is added to them without those
    // in between: current 0 with 2 reachable gives steps 0 and 2, but not 1. A reachable step
    // below the current one, as with 3 and 2, adds nothing.
    const Case cases[] = {
        {0, std::nullopt, {true, false, false, false}},
        {2, std::nullopt, {true, true, true, false}},
        {0, 2, {true, false, true, false}},
        {3, 2, {true, true, true, true}},
        {1, 3, {true, true, false, true}},
    };
    StepperBar stepper;
    // A new bar has to look as if set_current(0) had been called, which is the first case.
    EXPECT_EQ(state_of(stepper).enabled, cases[0].enabled) << "the state after construction";
    for (const Case& c : cases) {
        stepper.set_current(2, 3); // an earlier state that the call replaces
        stepper.set_current(c.index, c.reachable);
        const StepState st = state_of(stepper);
        EXPECT_EQ(st.enabled, c.enabled) << c.index;
        EXPECT_EQ(st.bold, c.index) << c.index;
    }
}

TEST(Stepper, StepsReadInOrderAndAClickIsOnlyARequest)
{
    HeaderBar header;
    const QStringList want{QStringLiteral("① Add files"), QStringLiteral("② Find faces"), QStringLiteral("③ Review"),
                           QStringLiteral("④ Export")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(header.stepper->button(i)->text(), want[i]);
        EXPECT_TRUE(header.stepper->button(i)->isFlat());
        EXPECT_TRUE(header.stepper->button(i)->icon().isNull());
    }
    // The search goes through all levels below the stepper. The steps are buttons, so the labels
    // found are the dashes between them: three for four steps.
    const QList<QLabel*> separators = header.stepper->findChildren<QLabel*>();
    ASSERT_EQ(separators.size(), 3);
    for (QLabel* s : separators) {
        EXPECT_EQ(s->text(), QStringLiteral("—"));
        EXPECT_FALSE(s->isEnabled());
    }
    // Step 2 without a reachable one leaves step 3 disabled, and click() on a disabled button does
    // nothing. That is why three clicks below give two signals.
    header.set_step(2);
    QSignalSpy clicked(&header, &HeaderBar::stepClicked);
    header.stepper->button(2)->click();
    header.stepper->button(0)->click();
    header.stepper->button(3)->click(); // disabled: nothing
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[0][0].toInt(), 2);
    EXPECT_EQ(clicked[1][0].toInt(), 0);
    EXPECT_EQ(state_of(*header.stepper).bold, 2) << "a click changes nothing by itself";
}

// Disabling a parent in Qt overrides its children without erasing their own disabled state. Steps
// 1 and 3 must therefore still be off once the header is enabled again.
TEST(Stepper, DisablingTheHeaderAndEnablingItAgainRestoresTheLastState)
{
    HeaderBar header;
    header.set_step(0, 2);
    header.setEnabled(false);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(header.stepper->button(i)->isEnabled());
    header.setEnabled(true);
    EXPECT_EQ(state_of(*header.stepper).enabled, (std::vector<bool>{true, false, true, false}));
}

TEST(Header, ShowsTheIconBesideTheNameWhenThereIsOne)
{
    // Restricted to direct children, so the dashes inside the stepper are left out. A label with a
    // picture is listed by its size, one without by its text.
    auto labels = [](HeaderBar& h) {
        QStringList out;
        for (QLabel* l : h.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            out << (l->pixmap().isNull() ? l->text() : QStringLiteral("[%1x%2]").arg(l->pixmap().width()).arg(l->pixmap().height()));
        return out;
    };
    HeaderBar installed;
    // Without the installed icon the check below would fail for a reason that has nothing to do
    // with the header.
    ASSERT_TRUE(QFile::exists(QDir(test::program_dir()).filePath(QStringLiteral("assets/icon.png"))));
    EXPECT_EQ(labels(installed), (QStringList{QStringLiteral("[24x24]"), QStringLiteral("Veilmark")}));

    QTemporaryDir program;
    QDir(program.path()).mkpath(QStringLiteral("assets"));
    QFile broken(QDir(program.path()).filePath(QStringLiteral("assets/icon.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    // The order matters: one header is built while the unreadable file is there, the other after
    // it has been removed. The real folder is restored before the checks, and both cases must
    // leave the name alone, with no empty picture label beside it.
    paths::set_program_dir(program.path());
    HeaderBar unreadable;
    QFile::remove(broken.fileName());
    HeaderBar missing;
    paths::set_program_dir(test::program_dir());
    EXPECT_EQ(labels(unreadable), (QStringList{QStringLiteral("Veilmark")}));
    EXPECT_EQ(labels(missing), (QStringList{QStringLiteral("Veilmark")}));
    const QLabel* name = missing.findChild<QLabel*>();
    EXPECT_EQ(name->styleSheet(), QStringLiteral("font-size: 16px; font-weight: 600; font-family: 'Sora', 'Inter', sans-serif;"));
}

// Where a child widget stands in the picture of the window it is in.
QRect in_window(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// The header at step ③ in both schemes: the brand at the left, the stepper centred in the room
// right of it, the steps that can be reached drawn strongly and ④ faintly.
TEST(Header, Pictures)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The scheme is set before the window is built, so the header's widgets start out in it.
        detail::set_dark(dark);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* header = new HeaderBar(&window);
        header->set_step(2);
        window.resize(900, header->sizeHint().height());
        header->resize(window.size());
        window.show();
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        test::save_shot(shot, QStringLiteral("header-") + QString::fromLatin1(dark ? "dark" : "light"));

        ASSERT_EQ(shot.size(), QSize(900, header->sizeHint().height()));
        const QColor background = shot.pixelColor(2, 2);
        EXPECT_EQ(background, window.palette().color(QPalette::Window));
        if (dark)
            EXPECT_LT(background.lightness(), 80);
        else
            EXPECT_GT(background.lightness(), 180);

        // The icon is a direct label of the header too, so the name has to be picked out by its
        // text.
        QLabel* name = nullptr;
        for (QLabel* l : header->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->text() == QLatin1String("Veilmark")) name = l;
        ASSERT_TRUE(name);
        const QRect brand = in_window(name, &window);
        EXPECT_GT(test::contrast(shot, brand, background), 100) << "the name reads clearly";
        const QRect stepper = in_window(header->stepper, &window);
        EXPECT_GT(stepper.left(), brand.right());
        // The two stretches either side are equal; the left side also holds the layout's spacing
        // after the name.
        const int spacing = header->layout()->spacing();
        // QRect::right() is the last column inside, hence the + 1 on both sides. The room ends 16
        // pixels before the window's edge, at 884 of 900. One pixel of difference is allowed
        // because an odd remainder cannot be halved: 101 splits into 50 and 51.
        EXPECT_NEAR(stepper.left() - (brand.right() + 1) - spacing, (window.width() - 16) - (stepper.right() + 1), 1)
            << "centred in the room right of the name";

        // The text of a step against its own button: reachable ones strong, ④ faint.
        std::vector<int> strength;
        // The button's own face is sampled 4 pixels in from its left edge. The measured area is
        // drawn in by 6 and 4 pixels, so that a border does not count as text.
        for (int i = 0; i < 4; ++i) {
            const QRect r = in_window(header->step_button(i), &window);
            const QColor face = shot.pixelColor(r.left() + 4, r.center().y());
            strength.push_back(test::contrast(shot, r.adjusted(6, 4, -6, -4), face));
        }
        for (int i : {0, 1, 2}) EXPECT_GT(strength[i], 100) << i;
        // Compared with the first step rather than with a fixed number, so the same check holds in
        // both schemes.
        EXPECT_LT(strength[3], strength[0] / 2) << "④ cannot be reached yet and is drawn faintly";
    }
    detail::set_dark(false);
}

} // namespace
} // namespace veilmark
