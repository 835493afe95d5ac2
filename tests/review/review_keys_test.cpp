// The review page's keys, pressed as keys in an active window: Space plays and pauses, Escape ends
// a draw mode and then the selection, Delete takes the selected drawn boxes and Ctrl+Z brings them
// back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QtTest/QTest>

#include "editing/manual_tracks.h"
#include "review/boxes_probe.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "support/shots.h"
#include "ui/toast.h"

namespace veilmark::review {
namespace {

using B = BoxesProbe;
using C = VideoCanvasProbe;
using test::P;
using test::Page;

// 100 frames at 25 fps (one with none: a still) with detected face 1 on every frame and drawn
// box -1 from frame 0.
std::shared_ptr<AnalysisResult> scene(int frames = 100, double fps = 25.0)
{
    FrameTracks tracks(static_cast<std::size_t>(frames));
    for (auto& f : tracks) f.push_back(TrackEntry{1, Box{10, 10, 40, 40}});
    AnalysisResultArgs args;
    args.manual_tracks.insert_or_assign(ManualTrack(-1, 0, Box{100, 100, 140, 140}));
    args.next_manual_id = -1; // a new box gets the next id, as in a loaded project
    auto a = std::make_shared<AnalysisResult>(fps, 320, 240, frames, std::move(tracks), std::set<int>{1, -1},
                                              std::move(args));
    for (ManualTrack t : a->manual_tracks) manual_tracks::restore_manual_track(*a, t);
    return a;
}

// Shows the page as a window of its own and makes it the active one, as a user's click would; the
// keys then go where the keyboard focus is, as they do for a user.
void activate(ReviewPlayer& page)
{
    page.resize(1000, 700);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, 5000)) << "the page's window never became active";
    B::build_rows(page);
}

void press(ReviewPlayer& page, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target && target->window() == &page ? target : &page, Qt::Key(key), modifiers);
}

void drop_toasts(QWidget& page)
{
    for (Toast* t : page.findChildren<Toast*>()) delete t;
}

TEST(ReviewKeys, SpacePlaysAndPausesAVideoAndLeavesAStillAlone)
{
    {
        Page video(scene());
        ASSERT_NO_FATAL_FAILURE(activate(*video));
        ASSERT_FALSE(P::playing(*video));
        press(*video, Qt::Key_Space);
        EXPECT_TRUE(P::playing(*video));
        press(*video, Qt::Key_Space);
        EXPECT_FALSE(P::playing(*video));

        // With the focus on one of the panel's buttons the key still plays, and clicks nothing.
        video->faces()->blur_none_btn->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), video->faces()->blur_none_btn);
        const bool enabled = video->session()->decisions().at(1).enabled;
        press(*video, Qt::Key_Space);
        EXPECT_TRUE(P::playing(*video));
        EXPECT_EQ(video->session()->decisions().at(1).enabled, enabled) << "Space pressed no button";
        press(*video, Qt::Key_Space);
        EXPECT_FALSE(P::playing(*video));
    }
    Page still(scene(1, 0.0));
    ASSERT_NO_FATAL_FAILURE(activate(*still));
    press(*still, Qt::Key_Space);
    EXPECT_FALSE(P::playing(*still));
}

TEST(ReviewKeys, EscapeEndsTheDrawModeFirstThenTheSelection)
{
    Page page(scene());
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    B::select(*page, {1, -1});
    for (QPushButton* mode : {page->viewer()->add_face_btn, page->viewer()->track_btn}) {
        SCOPED_TRACE(mode->text().toStdString());
        mode->click();
        ASSERT_TRUE(mode->isChecked());
        press(*page, Qt::Key_Escape);
        EXPECT_FALSE(mode->isChecked());
        EXPECT_EQ(B::selected(*page), (std::set<int>{1, -1})) << "the first Escape ends the mode only";
    }
    press(*page, Qt::Key_Escape);
    EXPECT_TRUE(B::selected(*page).empty());
}

TEST(ReviewKeys, DeleteTakesTheSelectedBoxAndCtrlZBringsItBack)
{
    Page page(scene());
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    const ManualTrack kept = *page->analysis->manual_tracks.find(-1);

    // A detected face is never deleted: the key warns instead.
    B::select(*page, {1});
    press(*page, Qt::Key_Delete);
    EXPECT_EQ(B::undo_size(*page), 0u);
    EXPECT_EQ(page->findChildren<Toast*>().size(), 1);
    drop_toasts(*page);

    ASSERT_NE(B::row(*page, -1), nullptr);
    const QString name = B::row(*page, -1)->display_name;
    B::select(*page, {-1});
    press(*page, Qt::Key_Delete);
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-1));
    EXPECT_EQ(B::row(*page, -1), nullptr);
    EXPECT_EQ(B::undo_size(*page), 1u);
    drop_toasts(*page);

    press(*page, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(page->analysis->manual_tracks.contains(-1));
    EXPECT_EQ(*page->analysis->manual_tracks.find(-1), kept);
    ASSERT_NE(B::row(*page, -1), nullptr);
    EXPECT_EQ(B::row(*page, -1)->display_name.toStdString(), name.toStdString()) << "it comes back under the name it went with";
    EXPECT_EQ(B::selected(*page), (std::set<int>{-1}));
    EXPECT_EQ(B::undo_size(*page), 0u);

    // Nothing left to bring back: a second Ctrl+Z changes nothing.
    press(*page, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(page->analysis->manual_tracks.size(), 1u);
}

// Delete right after Add box takes the box just drawn, with no click on its row first, and leaves
// what was chosen before alone; Ctrl+Z brings it back.
TEST(ReviewKeys, DeleteTakesTheBoxJustDrawnAndCtrlZBringsItBack)
{
    Page page(scene());
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    QImage picture(320, 240, QImage::Format_RGB888);
    picture.fill(QColor(70, 90, 110));
    P::answer(*page, P::frame_idx(*page), picture);
    QApplication::processEvents();
    B::select(*page, {-1}); // the older box was chosen before

    QTest::mouseClick(page->viewer()->add_face_btn, Qt::LeftButton);
    ASSERT_TRUE(page->viewer()->add_face_btn->isChecked());
    const QRect shown = C::draw_rect(*page->viewer()->canvas);
    ASSERT_FALSE(shown.isEmpty()) << "no picture to draw on";
    // Low on the left, clear of the prompt chip and its cancel mark.
    const QPoint from = shown.topLeft() + QPoint(shown.width() / 5, shown.height() * 3 / 5), to = from + QPoint(50, 40);
    QTest::mousePress(page->viewer()->canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(page->viewer()->canvas, to);
    QTest::mouseRelease(page->viewer()->canvas, Qt::LeftButton, {}, to);
    ASSERT_EQ(page->analysis->manual_tracks.size(), 2u) << "the drag drew no box";
    int drawn = 0;
    for (const ManualTrack& t : page->analysis->manual_tracks)
        if (t.id != -1) drawn = t.id;
    const ManualTrack made = *page->analysis->manual_tracks.find(drawn);
    QApplication::processEvents();
    veilmark::test::save_shot(&*page, "box_just_drawn");

    press(*page, Qt::Key_Delete);
    EXPECT_FALSE(page->analysis->manual_tracks.contains(drawn));
    EXPECT_EQ(B::row(*page, drawn), nullptr);
    EXPECT_TRUE(page->analysis->manual_tracks.contains(-1)) << "the box chosen before the drawing stays";
    EXPECT_TRUE(page->session()->decisions().at(1).enabled);
    EXPECT_EQ(B::undo_size(*page), 1u);
    drop_toasts(*page);

    press(*page, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(page->analysis->manual_tracks.contains(drawn));
    EXPECT_EQ(*page->analysis->manual_tracks.find(drawn), made);
    EXPECT_NE(B::row(*page, drawn), nullptr);
    EXPECT_EQ(B::selected(*page), (std::set<int>{drawn}));
}

} // namespace
} // namespace veilmark::review
