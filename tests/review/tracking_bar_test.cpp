// The follow-tracking bar on its own: which buttons a session's state offers, and the room the
// bar asks for at a width.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "review/tracking_bar.h"
#include "support/shots.h"

namespace veilmark::review {
namespace {

// Hidden until a session owns the page; while a box is armed it offers Start and nothing to
// step over yet; once a pass ran every button is there, and a paused pass offers Resume.
TEST(TrackingBar, EachStateOffersItsButtons)
{
    struct Case
    {
        const char* name;
        bool active;
        bool starting;
        bool resume;
        bool shown;
        const char* pause_text;
        bool pause;
        bool stepping; // back, forward and "Ends here"
    };
    const Case cases[] = {
        {"no session", false, false, false, false, "Pause", false, false},
        {"armed", true, true, false, true, "Start", true, false},
        {"following", true, false, false, true, "Pause", true, true},
        {"paused", true, false, true, true, "Resume", true, true},
        {"armed again after a pass", true, true, false, true, "Start", true, false},
    };
    QWidget page;
    TrackingBar bar(&page);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar.show_state(c.active, c.starting);
        if (c.resume) bar.offer_resume();
        EXPECT_EQ(bar.isVisibleTo(&page), c.shown);
        EXPECT_EQ(bar.pause_btn->text().toStdString(), c.pause_text);
        EXPECT_EQ(bar.pause_btn->isEnabled(), c.pause);
        for (QPushButton* b : {bar.back_btn, bar.fwd_btn, bar.exit_btn}) EXPECT_EQ(b->isEnabled(), c.stepping);
        for (QPushButton* b : {bar.keep_btn, bar.discard_btn, bar.speed_btn}) EXPECT_TRUE(b->isEnabled());
    }
}

// Given the height it asks for, the bar shows its status line and all seven buttons whole, at
// a wide page and at one so narrow that the buttons take a second line.
TEST(TrackingBar, TheHeightItAsksForHoldsEveryButton)
{
    QWidget page;
    TrackingBar bar(&page);
    bar.show_state(true, false);
    bar.label->setText(QStringLiteral("Following the box: frame 120 of 400"));
    page.show();
    int wide_height = 0;
    for (const int width : {900, 260}) {
        SCOPED_TRACE(width);
        const int height = bar.height_for(width);
        bar.setGeometry(0, 0, width, height);
        page.resize(width, height);
        QCoreApplication::processEvents();
        for (QPushButton* b : {bar.back_btn, bar.pause_btn, bar.fwd_btn, bar.speed_btn, bar.exit_btn, bar.keep_btn,
                               bar.discard_btn}) {
            EXPECT_TRUE(b->isVisibleTo(&page)) << b->text().toStdString();
            EXPECT_TRUE(bar.rect().contains(b->mapTo(&bar, b->rect().bottomRight()))) << b->text().toStdString();
        }
        if (width == 900) {
            wide_height = height;
            test::save_shot(&bar, "tracking_bar_wide");
        } else {
            EXPECT_GT(height, wide_height) << "the buttons wrap on to a second line";
            test::save_shot(&bar, "tracking_bar_narrow");
        }
    }
}

} // namespace
} // namespace veilmark::review
