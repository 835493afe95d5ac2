#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "ui/common.h"
#include "ui/progress_page.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

const QString SEP = QString::fromUtf8("  \u00B7  ");

// Ticks the page's clock by hand, `n` active seconds.
void ticks(ProgressPage& page, int n)
{
    for (int i = 0; i < n; ++i) page.tick();
}

TEST(ProgressTime, TheLineFollowsActiveSecondsAndPercent)
{
    struct Case
    {
        int percent;
        int seconds;
        QString line;
    };
    // How the figure itself moves is the time-left tests' matter.
    const Case cases[] = {
        {50, 1, QStringLiteral("Elapsed 0:01")},
        {50, 2, QStringLiteral("Elapsed 0:02") + SEP + QStringLiteral("~0:02 left")},
        {0, 500, QStringLiteral("Elapsed 8:20")},
        {100, 3600, QStringLiteral("Elapsed 1:00:00")},
    };
    for (const Case& c : cases) {
        ProgressPage page;
        page.reset();
        EXPECT_EQ(page.time_label->text(), QString());
        page.set_progress(c.percent);
        EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:00"));
        ticks(page, c.seconds);
        if (c.percent >= 100) page.set_progress(c.percent);
        EXPECT_EQ(page.time_label->text(), c.line) << c.percent << "% " << c.seconds << " s";
    }
}

TEST(ProgressTime, PausedTimeIsNotCounted)
{
    ProgressPage page;
    page.reset();
    page.set_progress(40);
    ticks(page, 10);
    const QString before = page.time_label->text();
    ASSERT_TRUE(before.endsWith(QStringLiteral(" left")));
    page.set_paused(true);
    EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:10") + SEP + QStringLiteral("paused"));
    // While paused the button offers to go on, with the play glyph.
    EXPECT_EQ(page.pause_btn->text(), QStringLiteral("Resume"));
    EXPECT_EQ(page.pause_btn->property("iconRole").toString(), QStringLiteral("play"));
    ticks(page, 30);
    EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:10") + SEP + QStringLiteral("paused"));
    page.set_paused(false);
    EXPECT_EQ(page.time_label->text(), before) << "the pause moved neither figure";
    EXPECT_EQ(page.pause_btn->text(), QStringLiteral("Pause"));
    page.stop_timing();
    EXPECT_FALSE(page.timer()->isActive());
}

// A new stretch of work is worked out afresh: nothing of the last one's figure is left.
TEST(ProgressTime, AResetForgetsTheFigure)
{
    ProgressPage page;
    page.reset();
    for (int second = 1; second <= 60; ++second) {
        page.tick();
        page.set_progress(second / 2);
    }
    ASSERT_TRUE(page.time_label->text().endsWith(QStringLiteral(" left")));
    page.reset();
    page.set_progress(50);
    ticks(page, 1);
    EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:01"));
    ticks(page, 1);
    EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:02") + SEP + QStringLiteral("~0:02 left"));
}

TEST(ProgressTime, TheClockRunsFromResetAndStopsAtTheEnd)
{
    ProgressPage page;
    EXPECT_FALSE(page.timer()->isActive());
    EXPECT_EQ(page.timer()->interval(), 1000);
    page.reset();
    EXPECT_TRUE(page.timer()->isActive());
    page.set_progress(60);
    ticks(page, 5);
    page.set_progress(100);
    EXPECT_FALSE(page.timer()->isActive());
    EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 0:05"));
    EXPECT_EQ(page.progress->value(), 100);
    page.set_progress(150); // out of range: the bar keeps its value
    EXPECT_EQ(page.progress->value(), 100);

    page.pause_btn->setText(QStringLiteral("Resume"));
    page.set_stalled(true);
    page.set_title(QStringLiteral("Finding faces"));
    page.reset();
    EXPECT_EQ(page.time_label->text(), QString());
    EXPECT_EQ(page.pause_btn->text(), QStringLiteral("Pause"));
    EXPECT_EQ(page.progress->value(), 0);
    EXPECT_TRUE(page.stall_banner->isHidden());
    EXPECT_EQ(page.title_label->text(), QStringLiteral("Finding faces"));
    EXPECT_TRUE(page.timer()->isActive());
}

// The seconds of "~m:ss left" on the time line, or -1.
int seconds_left(const QString& line)
{
    const qsizetype tilde = line.indexOf(QLatin1Char('~'));
    const qsizetype colon = line.indexOf(QLatin1Char(':'), tilde);
    if (tilde < 0 || colon < 0 || !line.endsWith(QStringLiteral(" left"))) return -1;
    return line.mid(tilde + 1, colon - tilde - 1).toInt() * 60 + line.mid(colon + 1, 2).toInt();
}

// The analysis of a whole 1080p file: the bar moves 3.2 % a second from the start, each percent
// coming in when it is reached, most of them late in their second. The page counts each from
// when it came in within the second, so its first figure is what is really left and it counts
// down from there; counted from the second's start, the first percents read the pace up to
// twice too fast: "~0:15 left" with 29 s to go, and 0:20 at the fifth second with 26 s to go.
TEST(ProgressTime, TheTimeLeftCountsEachPercentFromWhenItCameIn)
{
    constexpr double SECONDS_A_PERCENT = 1.0 / 3.2;
    constexpr double RUN = 100 * SECONDS_A_PERCENT;
    ProgressPage page;
    page.resize(760, 420);
    page.set_title(QStringLiteral("Finding faces"));
    page.set_status_text(QStringLiteral("Video 1 of 1: whole.mp4"));
    page.reset();
    page.stop_timing();  // the test's seconds only
    double part = 0.0;
    page.part_of_second = [&] { return part; };
    page.estimate_from_here();
    int percent = 0;
    for (int second = 1; second < 28; ++second) {
        for (; (percent + 1) * SECONDS_A_PERCENT < second; ++percent) {
            part = (percent + 1) * SECONDS_A_PERCENT - (second - 1);
            page.set_progress(percent + 1);
        }
        part = 0.0;
        page.tick();
        if (second < 2) continue;
        const int left = seconds_left(page.time_label->text());
        const double really_left = RUN - second;
        EXPECT_NEAR(left, really_left, 0.1 * really_left + 1.0) << second << " s: " << page.time_label->text().toStdString();
        if (second == 5) {
            page.show();
            QApplication::processEvents();
            test::save_shot(&page, QStringLiteral("progress-time-left-at-the-fifth-second"));
        }
    }
}

TEST(ProgressPage, TheEngineLineShowsTextAsWrittenAfterItsDot)
{
    ProgressPage page;
    page.show();
    page.set_engine_text(QStringLiteral("a<b & 'c'"), true);
    EXPECT_TRUE(page.engine_label->isVisible());
    EXPECT_EQ(page.engine_label->text(),
              QStringLiteral("<span style=\"color:#0F7B0F\">\u25CF</span>&nbsp; a&lt;b &amp; &#x27;c&#x27;"));
    const QImage shot = page.engine_label->grab().toImage();
    bool green = false;
    for (int y = 0; y < shot.height() && !green; ++y)
        for (int x = 0; x < shot.width() && !green; ++x) green = shot.pixelColor(x, y) == QColor(QStringLiteral("#0F7B0F"));
    EXPECT_TRUE(green);
    page.set_engine_text(QStringLiteral("Processor"));
    EXPECT_TRUE(page.engine_label->text().startsWith(QStringLiteral("<span style=\"color:#8A8A8A\">")));
    page.set_engine_text(QString());
    EXPECT_FALSE(page.engine_label->isVisible());
    EXPECT_EQ(page.engine_label->text(), QString());
    // Titles and status lines are plain text.
    page.set_title(QStringLiteral("<b>a.mp4"));
    EXPECT_EQ(page.title_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.status_label->textFormat(), Qt::PlainText);
}

TEST(ProgressPage, TheStallBannerTakesTheWarningColours)
{
    ProgressPage page;
    EXPECT_TRUE(page.stall_banner->isHidden());
    EXPECT_EQ(page.stall_banner->styleSheet(), QString());
    page.set_stalled(true);
    EXPECT_FALSE(page.stall_banner->isHidden());
    EXPECT_EQ(page.stall_banner->styleSheet(),
              QStringLiteral("QFrame#stallBanner { background: #FFF4CE; border: 1px solid #9D5D00; border-radius: 8px; } "
                             "QFrame#stallBanner QLabel { color: #9D5D00; background: transparent; }"));
    detail::set_dark(true);
    page.set_stalled(true);
    EXPECT_TRUE(page.stall_banner->styleSheet().startsWith(QStringLiteral("QFrame#stallBanner { background: #433519;")));
    detail::set_dark(false);
    const QString sheet = page.stall_banner->styleSheet();
    page.set_stalled(false);
    EXPECT_TRUE(page.stall_banner->isHidden());
    EXPECT_EQ(page.stall_banner->styleSheet(), sheet);
    EXPECT_TRUE(page.stall_text->wordWrap());
    EXPECT_TRUE(page.stall_text->text().startsWith(QStringLiteral("<b>The analysis has stopped moving.</b>")));
}

TEST(ProgressPage, EachButtonAsksOnce)
{
    ProgressPage page;
    QSignalSpy pause(&page, &ProgressPage::pauseToggled), stop(&page, &ProgressPage::stopRequested),
        restart(&page, &ProgressPage::restartOnProcessorRequested);
    page.pause_btn->click();
    page.stop_btn->click();
    page.restart_btn->click();
    for (QSignalSpy* s : {&pause, &stop, &restart}) {
        ASSERT_EQ(s->count(), 1);
        EXPECT_TRUE(s->at(0).isEmpty());
    }
    EXPECT_EQ(page.pause_btn->property("iconRole").toString(), QStringLiteral("pause"));
    EXPECT_EQ(page.stop_btn->property("iconRole").toString(), QStringLiteral("stop"));
    EXPECT_EQ(page.pause_btn->minimumWidth(), 140);
}

// Where a child widget stands in the picture of the page.
QRect in_page(const QWidget* w, const QWidget* page) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); }

// A stalled analysis on the graphics card a quarter through, in both schemes: every line whole on
// the page, the engine's dot green, the banner in the warning colours.
TEST(ProgressPage, Pictures)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        detail::set_dark(dark);
        ProgressPage page;
        page.resize(760, 420);
        page.set_title(QStringLiteral("Finding faces"));
        page.set_status_text(QStringLiteral("File 2 of 5: <b>street.mkv"));
        page.reset();
        page.set_engine_text(QStringLiteral("Graphics card (DirectML) - NVIDIA & co"), true);
        page.set_stalled(true);
        for (int second = 1; second <= 90; ++second) {
            page.tick();
            page.set_progress(second * 25 / 90);
        }
        page.show();
        QApplication::processEvents();
        const QImage shot = page.grab().toImage();
        test::save_shot(shot, QStringLiteral("progress-") + QString::fromLatin1(dark ? "dark" : "light"));

        EXPECT_EQ(page.title_label->text(), QStringLiteral("Finding faces"));
        EXPECT_EQ(page.status_label->text(), QStringLiteral("File 2 of 5: <b>street.mkv")) << "shown as it is";
        // 4:30 at the steady pace; the figure is never counted down below the fresh working-out.
        EXPECT_EQ(page.time_label->text(), QStringLiteral("Elapsed 1:30") + SEP + QStringLiteral("~4:31 left"));
        EXPECT_EQ(page.progress->text(), QStringLiteral("25%"));

        // Everything fits the page, and the banner's text is not cut.
        EXPECT_LE(in_page(page.stop_btn, &page).bottom(), page.height() - 24);
        EXPECT_GE(page.stall_text->height(), page.stall_text->heightForWidth(page.stall_text->width()));

        // The dot before the engine is green on the graphics card, never the processor's grey.
        const QRect engine = in_page(page.engine_label, &page);
        const QRect dot(engine.left(), engine.top(), engine.height() / 2 + 2, engine.height());
        EXPECT_GT(test::pixels_near(shot, dot, QColor(badge_color(StatusLevel::Success)), 12), 10);
        EXPECT_EQ(test::pixels_near(shot, dot, QColor(badge_color(StatusLevel::Info)), 12), 0);
        EXPECT_GT(test::contrast(shot, engine.adjusted(engine.height(), 0, 0, 0), shot.pixelColor(engine.topRight())), 100)
            << "the engine's name reads clearly after the dot";

        // The banner: the warning background, its text and border in the warning text colour.
        const StatusColors warning = status_colors(ToastLevel::Warning);
        const QRect banner = in_page(page.stall_banner, &page);
        EXPECT_EQ(shot.pixelColor(banner.right() - 12, banner.bottom() - 6), QColor(warning.background));
        EXPECT_EQ(shot.pixelColor(banner.center().x(), banner.top()), QColor(warning.text)) << "the border";
        EXPECT_GT(test::pixels_near(shot, in_page(page.stall_text, &page), QColor(warning.text), 12), 100);

        // A quarter of the bar is filled: its colour stands at 20% and not at 30%.
        const QRect bar = in_page(page.progress, &page);
        const int y = bar.center().y() - 4;
        const QColor filled = shot.pixelColor(bar.left() + bar.width() / 10, y);
        EXPECT_EQ(shot.pixelColor(bar.left() + bar.width() / 5, y), filled);
        EXPECT_NE(shot.pixelColor(bar.left() + bar.width() * 3 / 10, y), filled);
        page.set_paused(true);
        test::save_shot(&page, QStringLiteral("progress-paused-") + QString::fromLatin1(dark ? "dark" : "light"));
    }
    detail::set_dark(false);
}

} // namespace
} // namespace veilmark
