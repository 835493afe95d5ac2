/*
 * Builds whole review pages on made-up clips and checks the column that shows the video: the order
 * of its widgets, their texts, their sizes and their pixels. Structure and texts can be read from
 * a page that was never shown, but geometry is measured only after the page is shown and its
 * events have run. The scrubber is driven with real mouse and key events, and the page's frame
 * index is compared with the slider's value. Language and colour scheme are process-wide and are
 * read while a page is built, so tests set them before building one and must not leave them
 * changed.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QFrame>
#include <QPalette>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "core/i18n.h"
#include "review/face_list_probe.h"
#include "review/review_page_fixture.h"
#include "review/review_playback.h"
#include "review/seek_slider.h"
#include "review/track_timeline.h"
#include "review/tracking_bar.h"
#include "review/video_canvas.h"
#include "review/viewer_column.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "ui/common.h"
#include "ui/fitting_buttons.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using test::clip;
using test::Page;
using test::P;

// What a layout holds, in order: "stretch", "layout", or the widget itself.
std::vector<std::variant<QWidget*, QString>> items(QLayout* layout)
{
    std::vector<std::variant<QWidget*, QString>> out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // An item that is neither a widget nor a layout counts as a stretch, so a spacer of fixed
        // size would read the same.
        if (item->widget()) out.emplace_back(item->widget());
        else if (item->layout()) out.emplace_back(QStringLiteral("layout"));
        else out.emplace_back(QStringLiteral("stretch"));
    }
    return out;
}

// Reaches the column through the canvas's parent. The cast gives null when that layout is not a
// vertical box, so the caller asserts on the result.
QVBoxLayout* column_of(ReviewPlayer& page)
{
    return qobject_cast<QVBoxLayout*>(page.viewer()->canvas->parentWidget()->layout());
}

TEST(ReviewViewerColumn, ItemsInOrder)
{
    Page page(clip(100));
    QVBoxLayout* left = column_of(*page);
    ASSERT_TRUE(left);
    const auto column = items(left);
    ASSERT_EQ(column.size(), 3u);
    // Wrapping the pointer in the variant lets a layout or a stretch in this place fail the
    // comparison like a wrong widget does.
    EXPECT_EQ(column[0], (std::variant<QWidget*, QString>(page->viewer()->hint)));
    EXPECT_EQ(column[1], (std::variant<QWidget*, QString>(page->viewer()->canvas)));
    // Item 1 is the canvas; its stretch factor lets it take the spare height.
    EXPECT_EQ(left->stretch(1), 1);
    // Everything under the canvas is in the dock, whose height does not follow what it shows.
    EXPECT_EQ(column[2], (std::variant<QWidget*, QString>(page->viewer()->dock)));
    auto* dock = qobject_cast<QVBoxLayout*>(page->viewer()->dock->layout());
    ASSERT_TRUE(dock);
    const auto lower = items(dock);
    // Five items are checked by position, and at least one more has to follow them.
    ASSERT_GE(lower.size(), 6u);
    EXPECT_EQ(lower[0], (std::variant<QWidget*, QString>(page->tracking_bar())));
    // The page was never shown, so isVisible() would be false for its widgets anyway; isHidden()
    // tells whether the bar itself was hidden.
    EXPECT_TRUE(page->tracking_bar()->isHidden());
    EXPECT_EQ(lower[1], (std::variant<QWidget*, QString>(page->viewer()->transport_box)));
    EXPECT_EQ(lower[2], (std::variant<QWidget*, QString>(page->viewer()->timeline_room)));
    // The dock holds the scroll area and the timeline sits inside it, which is what lets extra
    // lanes scroll.
    EXPECT_EQ(page->viewer()->timeline_room->widget(), page->viewer()->timeline);
    EXPECT_EQ(lower[3], (std::variant<QWidget*, QString>(QStringLiteral("layout"))));
    EXPECT_EQ(lower[4], (std::variant<QWidget*, QString>(QStringLiteral("layout"))));

    auto* draw_row = dock->itemAt(3)->layout();
    EXPECT_EQ(items(draw_row),
              (std::vector<std::variant<QWidget*, QString>>{page->viewer()->add_face_btn, page->viewer()->track_btn,
                                                            QStringLiteral("stretch"), page->viewer()->zoom_pill}));
    // The stretch factors checked below belong to QBoxLayout, not to the plain QLayout that
    // itemAt() gives.
    auto* mark_row = qobject_cast<QBoxLayout*>(dock->itemAt(4)->layout());
    EXPECT_EQ(items(mark_row),
              (std::vector<std::variant<QWidget*, QString>>{page->viewer()->mute_btn, page->viewer()->voice_range_btn,
                                                            page->viewer()->range_hint}));
    // Item 2, the hint, takes the spare width of the row, so the two buttons keep their own.
    EXPECT_EQ(mark_row->stretch(2), 1);

    auto* transport = page->viewer()->transport_box->layout();
    ASSERT_EQ(transport->count(), 2);
    EXPECT_EQ(transport->itemAt(1)->widget(), page->viewer()->slider);
    // The two stretches keep the frame buttons off the left edge and push the caption to the right
    // end.
    EXPECT_EQ(items(transport->itemAt(0)->layout()),
              (std::vector<std::variant<QWidget*, QString>>{QStringLiteral("stretch"), page->viewer()->prev_btn,
                                                            page->viewer()->play_btn, page->viewer()->next_btn,
                                                            page->viewer()->speed_btn, page->viewer()->speed4_btn,
                                                            QStringLiteral("stretch"), page->viewer()->frame_label}));

    // The bar's status line above its row of buttons.
    auto* bar = page->tracking_bar()->layout();
    // The row of buttons is reached through the concrete class, hence the cast.
    auto* tracking = static_cast<TrackingBar*>(page->tracking_bar());
    EXPECT_EQ(items(bar), (std::vector<std::variant<QWidget*, QString>>{page->tracking_bar()->label, tracking->buttons}));
    // The order matters here as well as the set: a button moved within the bar fails the
    // comparison.
    EXPECT_EQ(tracking->buttons->buttons(),
              (std::vector<QPushButton*>{page->tracking_bar()->back_btn, page->tracking_bar()->pause_btn, page->tracking_bar()->fwd_btn,
                                         page->tracking_bar()->speed_btn, page->tracking_bar()->exit_btn, page->tracking_bar()->keep_btn,
                                         page->tracking_bar()->discard_btn}));
}

TEST(ReviewViewerColumn, TextsAndTooltips)
{
    Page page(clip(100));
    const QString nbsp(QChar(0x00A0));
    // Spaces inside a phrase become no-break spaces before the phrases are joined with ordinary
    // ones. A wrapped legend can therefore break between two phrases but not inside one.
    const QString legend = QStringList{"Click a box to include or exclude it.", "Solid red = will be blurred",
                                       "\u2715 green = excluded", "dashed = added by you"}
                               .replaceInStrings(QStringLiteral(" "), nbsp)
                               .join(QStringLiteral("    "));
    EXPECT_EQ(page->viewer()->hint->text(), legend);
    // Tooltips marked as wrapped are expected in the form tip() gives them; the short ones are
    // compared as plain text.
    struct Tip { QPushButton* button; const char* text; bool wrapped; };
    for (const Tip& t : {
             Tip{page->viewer()->prev_btn, "Previous frame  (Left arrow)", false},
             Tip{page->viewer()->play_btn, "Play / Pause  (Space)", false},
             Tip{page->viewer()->next_btn, "Next frame  (Right arrow)", false},
             Tip{page->viewer()->speed_btn,
                 "Play at double speed, showing every other frame. The exported video always uses every frame.", true},
             Tip{page->viewer()->add_face_btn, "Draw a box over anything that was missed. It stays where you put it.",
                 true},
             Tip{page->tracking_bar()->discard_btn, "Throw this box away.", true},
         }) {
        const QString text = QString::fromUtf8(t.text);
        EXPECT_EQ(t.button->toolTip(), t.wrapped ? tip(text) : text) << t.text;
    }
    EXPECT_EQ(page->viewer()->slider->toolTip(), QStringLiteral("Drag to move through the video."));
    EXPECT_EQ(page->viewer()->play_btn->text(), QStringLiteral("Play"));
    EXPECT_EQ(page->viewer()->add_face_btn->text(), QStringLiteral("Add box"));
    EXPECT_EQ(page->viewer()->mute_btn->text(), QStringLiteral("Add silence"));
    EXPECT_EQ(page->viewer()->voice_range_btn->text(), QStringLiteral("Add voice disguise"));
    EXPECT_EQ(page->tracking_bar()->exit_btn->text(), QStringLiteral("Ends here"));
    EXPECT_EQ(page->viewer()->prev_btn->property("iconRole").toString(), QStringLiteral("prev-frame"));
    EXPECT_EQ(page->tracking_bar()->exit_btn->property("iconRole").toString(), QStringLiteral("remove-from-here"));
    // With no stretch marked, the hint is empty and disabled but keeps its place in the row.
    EXPECT_TRUE(page->viewer()->range_hint->text().isEmpty());
    EXPECT_FALSE(page->viewer()->range_hint->isEnabled());

    // Auto-repeat: the transport's own rate, the bar's the toolkit's.
    EXPECT_EQ(page->viewer()->prev_btn->autoRepeatDelay(), 300);
    EXPECT_EQ(page->viewer()->next_btn->autoRepeatInterval(), 60);
    // An untouched button supplies the toolkit's own delay and interval, so no numbers for them
    // are fixed here.
    QPushButton plain;
    EXPECT_TRUE(page->tracking_bar()->back_btn->autoRepeat());
    EXPECT_EQ(page->tracking_bar()->back_btn->autoRepeatDelay(), plain.autoRepeatDelay());
    EXPECT_EQ(page->tracking_bar()->fwd_btn->autoRepeatInterval(), plain.autoRepeatInterval());
}

TEST(ReviewViewerColumn, EveryTextButTheSpeedsIsTranslated)
{
    // The language has to be in place before the page is built. The inner block then destroys that
    // page before the language is reset.
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    {
        Page page(clip(100));
        for (QPushButton* b : {page->viewer()->play_btn, page->viewer()->add_face_btn, page->viewer()->track_btn,
                               page->viewer()->mute_btn, page->viewer()->voice_range_btn, page->tracking_bar()->pause_btn,
                               page->tracking_bar()->exit_btn, page->tracking_bar()->discard_btn}) {
            EXPECT_NE(b->text(), QString());
            EXPECT_NE(b->toolTip(), QString());
        }
        EXPECT_NE(page->viewer()->play_btn->text(), QStringLiteral("Play"));
        EXPECT_NE(page->viewer()->add_face_btn->text(), QStringLiteral("Add box"));
        EXPECT_NE(page->viewer()->slider->toolTip(), QStringLiteral("Drag to move through the video."));
        EXPECT_FALSE(page->viewer()->hint->text().contains(QStringLiteral("Click")));
        // The speeds are symbols rather than words and stay the same in any language.
        EXPECT_EQ(page->viewer()->speed_btn->text(), QStringLiteral("2x"));
        EXPECT_EQ(page->viewer()->speed4_btn->text(), QStringLiteral("4x"));
        EXPECT_EQ(page->tracking_bar()->speed_btn->text(), QStringLiteral("2x"));
        // The Play button is as wide as its wider label.
        QPushButton probe(_("Pause"));
        // The icon counts towards the size hint, so the probe needs the same one as the real
        // button.
        probe.setIcon(page->viewer()->play_btn->icon());
        // Polishing applies the style's font and padding; a hint taken before that could be too
        // small.
        probe.ensurePolished();
        const int pause_w = probe.sizeHint().width();
        probe.setText(_("Play"));
        // The largest of 96, the "Pause" width and the "Play" width. Switching between the two
        // labels then never resizes the button or moves its neighbours.
        EXPECT_EQ(page->viewer()->play_btn->width(), std::max({96, pause_w, probe.sizeHint().width()}));
    }
    i18n::detail::reset();
    Page page(clip(100));
    // Equal limits mean a fixed width, and 96 remains the floor for the short English labels.
    EXPECT_EQ(page->viewer()->play_btn->minimumWidth(), page->viewer()->play_btn->maximumWidth());
    EXPECT_GE(page->viewer()->play_btn->width(), 96);
}

TEST(ReviewViewerColumn, TheFrameLabelFitsTheWidestCaption)
{
    struct Case { int frames; double fps; const char* widest; };
    // Each digit is written as an 8, with as many digits as the last frame and the length need.
    // 2700 frames at 30 a second last 90 s, so 1:30 becomes 8:88; 100000 at 25 last 4000 s, so
    // 1:06:40 becomes 8:88:88. No frames or no rate still give the shortest form.
    for (const Case& c : {Case{2700, 30, "Frame 8888 / 8888   \u00b7   8:88 / 8:88"},
                          Case{100000, 25, "Frame 888888 / 888888   \u00b7   8:88:88 / 8:88:88"},
                          Case{1, 0, "Frame 8 / 8   \u00b7   8:88 / 8:88"}, Case{0, 25, "Frame 8 / 8   \u00b7   8:88 / 8:88"}}) {
        EXPECT_EQ(widest_caption(c.frames, c.fps), QString::fromUtf8(c.widest)) << c.frames;
        Page page(clip(c.frames, c.fps));
        const QFontMetrics metrics(page->viewer()->frame_label->font());
        // The label is sized once for the widest text plus 8 pixels, so it stays put while the
        // numbers change.
        EXPECT_EQ(page->viewer()->frame_label->width(), metrics.horizontalAdvance(QString::fromUtf8(c.widest)) + 8)
            << c.frames;
        // Frames count from 0, so the last is one less than their number; an empty clip stops at 0
        // instead of -1.
        EXPECT_EQ(page->viewer()->slider->maximum(), std::max(0, c.frames - 1));
    }
}

TEST(ReviewViewerColumn, OnlyTheStretchCountWidens)
{
    Page page(clip(100));
    page->resize(700, 600);
    page->show();
    // Resizing only posts the layout work, so the events have to run before a width is read.
    QCoreApplication::processEvents();
    const int add_w = page->viewer()->add_face_btn->width();
    const int mute_w = page->viewer()->mute_btn->width();
    const int hint_w = page->viewer()->range_hint->width();
    EXPECT_EQ(add_w, page->viewer()->add_face_btn->sizeHint().width());
    page->resize(1100, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->viewer()->add_face_btn->width(), add_w);
    EXPECT_EQ(page->viewer()->mute_btn->width(), mute_w);
    // The page grows from 700 to 1100, and the whole 400 has to end up in the hint.
    EXPECT_EQ(page->viewer()->range_hint->width(), hint_w + 400);
}

// The zoom pill stays off the picture, for a video and for a still, and the caption shows
// whole: on a line of its own at a 900-pixel page, beside the frame buttons where they leave it room.
TEST(ReviewViewerColumn, TheZoomStaysOffThePictureAndTheCaptionIsWhole)
{
    const test::ScopedTheme theme;
    struct Case { const char* name; int frames; double fps; int width; };
    for (const Case& c : {Case{"video at 900", 120, 25.0, 900}, Case{"video at 1400", 120, 25.0, 1400},
                          Case{"still at 900", 1, 0.0, 900}}) {
        SCOPED_TRACE(c.name);
        Page page(clip(c.frames, c.fps));
        page->resize(c.width, 640);
        page->show();
        page.answer();
        // Positions and sizes are final only once the window is really up, and the checks below
        // depend on them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.page.get()));
        QWidget* top = page.page.get();
        ViewerColumn* viewer = page->viewer();
        // Widgets under different parents have geometries that cannot be compared directly, so
        // rectangles are mapped to the page first.
        const auto rect_in = [top](const QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
        veilmark::test::save_shot(
            top, QStringLiteral("zoom_and_caption_%1").arg(QString::fromLatin1(c.name).replace(' ', '_')));

        ASSERT_TRUE(viewer->zoom_pill->isVisible());
        EXPECT_FALSE(rect_in(viewer->zoom_pill).intersects(rect_in(viewer->canvas))) << "the pill covers the picture";
        EXPECT_TRUE(rect_in(viewer).contains(rect_in(viewer->zoom_pill)));
        for (QPushButton* b : viewer->zoom_pill->findChildren<QPushButton*>()) {
            EXPECT_GE(b->height(), viewer->add_face_btn->height()) << b->text().toStdString() << " is squashed";
            // The text alone would fit in its own width; the extra 16 pixels are the room left
            // around it.
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 16) << b->text().toStdString();
        }
        // A still ends here, as the checks below expect the caption of a 120-frame video.
        if (c.frames == 1) continue;

        QLabel* caption = viewer->frame_label;
        ASSERT_TRUE(caption->isVisible());
        EXPECT_TRUE(caption->text().startsWith(QStringLiteral("Frame 1 / 120"))) << caption->text().toStdString();
        // Measured against the contents rectangle, because the frame and margins of the label
        // leave no room for text.
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->contentsRect().width());
        EXPECT_TRUE(rect_in(viewer).contains(rect_in(caption))) << "the caption runs out of the column";
        for (QPushButton* b : {viewer->prev_btn, viewer->play_btn, viewer->next_btn, viewer->speed_btn,
                               viewer->speed4_btn})
            EXPECT_FALSE(rect_in(b).intersects(rect_in(caption))) << b->text().toStdString();
        // The same vertical centre means the same line. That is expected at 1400 and not at 900,
        // where the caption has a line to itself.
        const bool beside = rect_in(caption).center().y() == rect_in(viewer->play_btn).center().y();
        EXPECT_EQ(beside, c.width > 900) << "beside the buttons only where they leave it room";
    }
}

// More lanes than the strip keeps room for: the canvas stays put and the strip scrolls to its
// last lane.
TEST(ReviewViewerColumn, AStripWithMoreLanesThanItsRoomScrolls)
{
    Page page(clip(100));
    page->resize(900, 640);
    page->show();
    QApplication::processEvents();
    ViewerColumn* viewer = page->viewer();
    // Taken before the lanes are added, to show later that the canvas neither moved nor shrank.
    const QRect canvas(viewer->canvas->mapTo(page.page.get(), QPoint(0, 0)), viewer->canvas->size());
    std::vector<TimelineLane> lanes;
    for (int i = 0; i < 6; ++i) lanes.push_back(TimelineLane{0, 50, -1 - i, {}, Qt::blue});
    viewer->timeline->set_lanes(lanes);
    // A new timeline height reaches the scroll area through posted events that can post further
    // ones, so one round may not be enough.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(QRect(viewer->canvas->mapTo(page.page.get(), QPoint(0, 0)), viewer->canvas->size()), canvas);
    QScrollBar* bar = viewer->timeline_room->verticalScrollBar();
    // A maximum above 0 means the strip is taller than its room; otherwise there would be nothing
    // to scroll and the last check would say little.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const QWidget* view = viewer->timeline_room->viewport();
    // At the end of the scroll range the timeline's bottom edge has to meet the bottom of the
    // viewport, with nothing cut off and no gap below.
    EXPECT_EQ(viewer->timeline->mapTo(view, QPoint(0, viewer->timeline->height())).y(), view->height())
        << "the last lane is reached";
}

TEST(ReviewTrackingBar, HiddenCheckableAndStyledForTheScheme)
{
    for (bool dark : {true, false}) {
        // Set before the page is built, since the bar's style is expected to match the scheme from
        // the start.
        veilmark::detail::set_dark(dark);
        Page page(clip(100));
        EXPECT_TRUE(page->tracking_bar()->isHidden());
        EXPECT_EQ(page->tracking_bar()->objectName(), QStringLiteral("trackingBar"));
        EXPECT_TRUE(page->tracking_bar()->speed_btn->isCheckable());
        EXPECT_EQ(page->tracking_bar()->speed_btn->width(), 46);
        EXPECT_TRUE(page->tracking_bar()->speed_btn->icon().isNull());
        // The hints name the keep button by its text, so it carries one beside its icon.
        EXPECT_EQ(page->tracking_bar()->keep_btn->text(), QStringLiteral("Cover to end"));
        EXPECT_FALSE(page->tracking_bar()->keep_btn->icon().isNull());
        // The whole style text is compared, so any change to it has to be repeated here. The tint
        // is the accent at low opacity: #17A2B8 is 23, 162, 184 in decimal, and #078B9D is 7, 139,
        // 157.
        EXPECT_EQ(page->tracking_bar()->styleSheet(),
                  dark ? QStringLiteral("QFrame#trackingBar { border-left: 3px solid #17A2B8; background: rgba(23, "
                                        "162, 184, 28); border-radius: 4px; }")
                       : QStringLiteral("QFrame#trackingBar { border-left: 3px solid #078B9D; background: rgba(7, "
                                        "139, 157, 28); border-radius: 4px; }"));
    }
    // Drops the forced scheme; without this, later tests would inherit the light one from the last
    // round.
    veilmark::detail::set_dark(std::nullopt);
}

TEST(ReviewScrubber, AGrooveClickJumpsWhereItLandsAndPageKeysStepAShareOfTheVideo)
{
    // A ten-minute video at 25 frames a second.
    Page page(clip(15000, 25.0));
    page->resize(900, 640);
    page->show();
    QApplication::processEvents();
    // The cast gives access to value_at(), which a plain slider does not have.
    auto* slider = qobject_cast<SeekSlider*>(page->viewer()->slider);
    ASSERT_TRUE(slider);
    const int last = 14999;

    // Clicks anywhere on the groove: the frame is the one under the pointer, and it is shown.
    for (const double share : {0.75, 0.2, 0.5, 0.98}) {
        const int x = static_cast<int>(share * slider->width());
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
        // The whole-number division drops its remainder, so 1 is added to round up. At a width of
        // 800 this gives 14999 / 800 + 1 = 19 frames per pixel.
        const int frames_per_pixel = last / slider->width() + 1;
        // The handle travels less than the full width, so a share of the width is only roughly the
        // same share of the video. Twelve pixels' worth of frames are allowed for that; the next
        // check is exact.
        EXPECT_NEAR(slider->value(), share * last, 12 * frames_per_pixel) << share;
        EXPECT_EQ(slider->value(), slider->value_at(x)) << share;
        // The page has to follow as well: a slider that moved without changing the frame would
        // pass the two checks above.
        EXPECT_EQ(P::frame_idx(*page), slider->value()) << share;
        if (share == 0.75)
            veilmark::test::save_shot(page->viewer()->transport_box,
                                      QStringLiteral("scrubber_after_click_at_three_quarters"));
    }
    // A press on the groove takes hold of the handle: dragging on carries the frame along.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, slider->height() / 2));
    // A move event changes no button, so the first button argument is none. The second lists the
    // buttons held down, and without the left one there the slider would not see a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(slider->width() / 2, slider->height() / 2),
                     QPointF(slider->mapToGlobal(QPoint(slider->width() / 2, slider->height() / 2))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    EXPECT_EQ(slider->value(), slider->value_at(slider->width() / 2));

    // Page keys step a twentieth of the video (30 s here); arrows one frame.
    slider->setFocus();
    // Starting from the middle leaves room on both sides, so neither page step is cut short at an
    // end of the video.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
    const int middle = slider->value();
    QTest::keyClick(slider, Qt::Key_PageUp);
    // Only the distance is checked, not the direction: 15000 / 20 = 750 frames, which is 30 s at
    // 25 a second. Page Down then has to lead back to the same frame.
    EXPECT_EQ(std::abs(slider->value() - middle), 750);
    QTest::keyClick(slider, Qt::Key_PageDown);
    EXPECT_EQ(slider->value(), middle);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), middle + 1);
    EXPECT_EQ(P::frame_idx(*page), middle + 1);

    struct Step { int frames; int step; };
    // A twentieth of the frames, rounded down, but at least 10: 100 frames would give 5 and get
    // 10, while 250 give 12.5 and get 12.
    for (const Step& c : {Step{0, 10}, Step{100, 10}, Step{250, 12}, Step{15000, 750}, Step{180000, 9000}})
        EXPECT_EQ(seek_page_step(c.frames), c.step) << c.frames;
}

// The viewer column as the user sees it, playing and following a box, in both schemes: the page
// in its scheme's colours, the frame filling the canvas, the caption whole, and the bar that
// stands in for the transport marked by its accent edge.
TEST(ReviewViewerColumn, PicturesInBothSchemes)
{
    const test::ScopedTheme theme;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        veilmark::detail::set_dark(dark);
        Page page(clip(250, 25.0));
        page->resize(900, 640);
        page->show();
        const QColor frame_colour(90, 110, 140);
        // The frame handed to the page is filled with one known colour, so the canvas can be
        // checked pixel by pixel.
        page.answer(frame_colour);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.page.get()));
        QWidget* top = page.page.get();
        const auto rect_in = [top](QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
        const QImage shot = top->grab().toImage();
        veilmark::test::save_shot(shot, QStringLiteral("viewer_column_") + scheme);
        // Widget rectangles are used below as pixel positions in the picture, which works only
        // when one unit is one pixel. On a scaled display the size would differ and the test stops
        // here.
        ASSERT_EQ(shot.size(), QSize(900, 640));
        // A point close to the corner, where only the page's own background is expected.
        const QColor background = shot.pixelColor(2, 2);
        EXPECT_EQ(background, top->palette().color(QPalette::Window));
        if (dark)
            EXPECT_LT(background.lightness(), 80);
        else
            EXPECT_GT(background.lightness(), 180);
        // The middle of the canvas is the frame's own colour, unmixed.
        const QRect canvas = rect_in(page->viewer()->canvas);
        // An 80 by 60 rectangle around the centre: half of each size is subtracted from the middle
        // point.
        const QRect middle(canvas.center() - QPoint(40, 30), QSize(80, 60));
        // Each of the 4800 pixels has to match within 6, so anything drawn over the middle of the
        // picture fails.
        EXPECT_EQ(veilmark::test::pixels_near(shot, middle, frame_colour, 6), 80 * 60);
        EXPECT_TRUE(page->viewer()->frame_label->text().startsWith(QStringLiteral("Frame 1 / 250")))
            << page->viewer()->frame_label->text().toStdString();
        EXPECT_GT(veilmark::test::contrast(shot, rect_in(page->viewer()->frame_label), background), 100)
            << "the caption reads";

        // The bar and the transport are swapped by hand, so the look of the bar is tested without
        // following a box.
        page->tracking_bar()->show();
        page->viewer()->transport_box->hide();
        page->tracking_bar()->label->setText(QStringLiteral("Following <b>Object 1</b> · frame 12"));
        // The swap changes the layout, so the bar has its final place only after the events have
        // run.
        veilmark::test::settle_events();
        const QImage bar_shot = top->grab().toImage();
        veilmark::test::save_shot(bar_shot, QStringLiteral("viewer_column_bar_") + scheme);
        EXPECT_TRUE(page->viewer()->transport_box->isHidden());
        const QRect bar = rect_in(page->tracking_bar());
        const QColor accent(dark ? ACCENT_DARK : ACCENT_LIGHT);
        // As wide as the 3-pixel border. Five pixels are left out at the top and bottom because
        // the corners are rounded with a radius of 4.
        const QRect edge(bar.left(), bar.top() + 5, 3, bar.height() - 10);
        EXPECT_EQ(veilmark::test::pixels_near(bar_shot, edge, accent, 16), edge.width() * edge.height())
            << "the accent edge down the bar's left";
        // Six pixels in lies past the 3-pixel edge, so this reads the tinted background. An
        // opacity of 28 out of 255, about 11 percent, has to be visible yet stay close to the
        // page's lightness.
        const QColor inside = bar_shot.pixelColor(bar.left() + 6, bar.center().y());
        EXPECT_NE(inside, background) << "the bar is tinted";
        EXPECT_LT(std::abs(inside.lightness() - background.lightness()), 40) << "but only faintly";
    }
}

} // namespace
} // namespace veilmark::review
