// The review page's hand-drawn boxes: draw modes, new rows, "Remove from here", Delete and Ctrl+Z.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "editing/manual_tracks.h"
#include "review/boxes_probe.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "support/toasts.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using B = BoxesProbe;
using C = VideoCanvasProbe;
using test::P;
using test::Page;
using veilmark::test::take_toasts;

// 200 frames at 25 fps with detected faces 1 and 2 on every frame, and the given drawn boxes.
std::shared_ptr<AnalysisResult> scene(std::vector<ManualTrack> drawn = {})
{
    FrameTracks frames(200);
    for (auto& f : frames) {
        f.push_back(TrackEntry{1, Box{10, 10, 40, 40}});
        f.push_back(TrackEntry{2, Box{60, 10, 90, 40}});
    }
    AnalysisResultArgs args;
    std::set<int> ids{1, 2};
    for (ManualTrack& t : drawn) {
        // The id is read here because the next line moves the track away. Drawn ids join face ids
        // 1 and 2 in one set, so scene({t}) with id -1 yields {-1, 1, 2}.
        ids.insert(t.id);
        args.manual_tracks.insert_or_assign(std::move(t));
    }
    auto a = std::make_shared<AnalysisResult>(25.0, 320, 240, 200, std::move(frames), std::move(ids), std::move(args));
    // The drawn boxes' per-frame entries, as a project would have them.
    for (ManualTrack t : a->manual_tracks) manual_tracks::restore_manual_track(*a, t);
    return a;
}

// Emits the canvas's own signal in place of a mouse drag, so the page's handler runs as it would
// for a real box. The tests read the outcome straight after the call, so they rely on that handler
// having finished by then.
void draw(ReviewPlayer& page, Box box) { Q_EMIT page.viewer()->canvas->manualBoxCreated(box); }

TEST(ReviewBoxes, DrawModesSwitchEachOtherOffAndTrackShowsTheRawPicture)
{
    Page page(scene());
    B::build_rows(*page);
    // Saved before any mode is on, because each mode replaces the hint and the last check needs
    // the original text to compare with.
    const QString legend = page->viewer()->hint->text();

    page->viewer()->add_face_btn->click();
    EXPECT_TRUE(page->viewer()->add_face_btn->isChecked());
    EXPECT_TRUE(C::create_mode(*page->viewer()->canvas));
    EXPECT_EQ(page->viewer()->hint->text(), "Drag a box over anything you want to hide.");
    EXPECT_FALSE(B::pending_follow(*page));
    EXPECT_TRUE(C::cover_ids(*page->viewer()->canvas).empty());

    // Straight to Track: Add box goes off, the next box is followed, and every face stays an
    // outline on the raw picture.
    page->viewer()->track_btn->click();
    EXPECT_FALSE(page->viewer()->add_face_btn->isChecked());
    EXPECT_TRUE(page->viewer()->track_btn->isChecked());
    EXPECT_TRUE(B::pending_follow(*page));
    EXPECT_EQ(page->viewer()->hint->text(),
              "Drag a box around the object to follow. The blur is off here, so the box is "
              "sized against the object itself.");
    EXPECT_TRUE(C::cover_ids(*page->viewer()->canvas).empty());

    // And back: the covered preview returns and the next box stays put.
    page->viewer()->add_face_btn->click();
    EXPECT_FALSE(page->viewer()->track_btn->isChecked());
    EXPECT_TRUE(page->viewer()->add_face_btn->isChecked());
    EXPECT_FALSE(B::pending_follow(*page));
    EXPECT_TRUE(C::cover_ids(*page->viewer()->canvas).empty());

    // Add box is still checked at this point, so this click turns it off and leaves no mode on,
    // which is when the legend returns.
    page->viewer()->add_face_btn->click();
    EXPECT_FALSE(C::create_mode(*page->viewer()->canvas));
    EXPECT_EQ(page->viewer()->hint->text(), legend);
}

TEST(ReviewBoxes, AModeStopsPlayback)
{
    Page page(scene());
    P::toggle_play(*page);
    // Playback has to be running first, otherwise the final check would pass even if the mode
    // stopped nothing.
    ASSERT_TRUE(P::playing(*page));
    page->viewer()->track_btn->click();
    EXPECT_FALSE(P::playing(*page));
}

TEST(ReviewBoxes, DrawnBoxesGetRowsOnTopAndEndTheMode)
{
    Page page(scene());
    B::build_rows(*page);
    // A drawn box starts at the frame on show, so moving to 12 makes a start frame of 12
    // distinguishable from a default of 0.
    B::show_frame(*page, 12);

    page->viewer()->add_face_btn->click();
    draw(*page, Box{100, 100, 150, 150});
    EXPECT_FALSE(page->viewer()->add_face_btn->isChecked());
    // The scene has no drawn boxes, so the first one gets id -1 and the next -2. Counting down
    // from zero keeps them apart from the positive face ids.
    const int box = -1;
    const ManualTrack* fixed = page->analysis->manual_tracks.find(box);
    ASSERT_NE(fixed, nullptr);
    EXPECT_FALSE(fixed->follow);
    EXPECT_EQ(fixed->start_frame(), 12);
    EXPECT_EQ(page->session()->decisions().at(box), (TrackSettings{true, "rect", std::nullopt}));
    EXPECT_EQ(B::first_seen(*page).at(box), (std::pair<int, Box>{12, Box{100, 100, 150, 150}}));
    // A fixed box starts no tracking; the followed box below is the contrast.
    EXPECT_FALSE(page->is_tracking());

    page->viewer()->track_btn->click();
    draw(*page, Box{200, 100, 250, 150});
    EXPECT_FALSE(page->viewer()->track_btn->isChecked());
    const ManualTrack* followed = page->analysis->manual_tracks.find(-2);
    ASSERT_NE(followed, nullptr);
    EXPECT_TRUE(followed->follow);
    // The newest box comes first and the faces last. Boxes and objects are numbered separately, so
    // ids -1 and -2 are shown as "Box 1" and "Object 1".
    EXPECT_EQ(B::listed(*page), (QStringList{"Object 1", "Box 1", "Face 1", "Face 2"}));
    EXPECT_EQ(B::total_faces(*page), 4);
    EXPECT_EQ(B::selected(*page), (std::set<int>{-2})) << "the box just drawn is the chosen one";
    // The followed box waits armed for Start.
    EXPECT_TRUE(page->is_tracking());
    EXPECT_EQ(B::state(*page), QString("armed"));
}

TEST(ReviewBoxes, EscapeEndsTheModeFirstThenClearsTheSelection)
{
    Page page(scene());
    B::build_rows(*page);
    // Selected before the mode is switched on, so the first cancel also shows that entering the
    // mode leaves the selection alone.
    B::select(*page, {1, 2});
    page->viewer()->add_face_btn->click();

    // Escape and the chip's cancel mark reach the same slot.
    Q_EMIT page->viewer()->canvas->createCancelled();
    EXPECT_FALSE(page->viewer()->add_face_btn->isChecked());
    EXPECT_EQ(B::selected(*page), (std::set<int>{1, 2}));
    Q_EMIT page->viewer()->canvas->createCancelled();
    EXPECT_TRUE(B::selected(*page).empty());
    Q_EMIT page->viewer()->canvas->createCancelled(); // nothing on, nothing selected: nothing happens
    EXPECT_TRUE(B::selected(*page).empty());
}

TEST(ReviewBoxes, RemoveFromHereAtInsideAndAfterTheBox)
{
    struct Case
    {
        const char* name;
        int frame;
        bool gone;
        // Compared only when the box survives, so the rows where it is gone leave it empty.
        std::optional<int> end;
    };
    // The box runs from 50 and was already cut at 150.
    const Case cases[] = {{"before", 20, true, {}},
                          {"at its first frame", 50, true, {}},
                          {"inside", 80, false, 80},
                          {"at its end", 150, false, 150},
                          {"after", 170, false, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the removal changes or deletes the track held by the
        // analysis.
        ManualTrack t(-1, 50, Box{100, 100, 140, 140});
        t.removed_at = 150;
        Page page(scene({t}));
        B::build_rows(*page);
        B::show_frame(*page, c.frame);
        // The row may be destroyed by its own request, so the checks below look it up again by id
        // and keep no pointer to it.
        Q_EMIT B::row(*page, -1)->removeRequested(-1);
        const ManualTrack* left = page->analysis->manual_tracks.find(-1);
        // At or before the first frame (20 or 50) nothing would be left of the box, so its track,
        // row and decision all go together. Later, the cut can only move earlier: 80 shortens 150
        // to 80, while 170 leaves it at 150.
        EXPECT_EQ(left == nullptr, c.gone);
        EXPECT_EQ(B::row(*page, -1) == nullptr, c.gone);
        EXPECT_EQ(page->session()->decisions().count(-1) == 0, c.gone);
        if (left) { EXPECT_EQ(left->removed_at, c.end); }
        // No undo record: Ctrl+Z brings nothing back.
        B::undo(*page);
        EXPECT_EQ(page->analysis->manual_tracks.find(-1) == nullptr, c.gone);
    }
}

TEST(ReviewBoxes, DeleteTakesTheBoxesAndNamesThem)
{
    Page page(scene({ManualTrack(-1, 0, Box{100, 100, 140, 140}), ManualTrack(-2, 0, Box{150, 100, 190, 140}, true),
                     ManualTrack(-3, 0, Box{200, 100, 240, 140})}));
    B::build_rows(*page);

    // Faces only: they can only be switched off.
    B::select(*page, {1});
    B::delete_selected(*page);
    EXPECT_EQ(take_toasts(*page), QStringList{"Detected faces can't be deleted Switch their blur off instead."});
    // A refused deletion must leave no record, or the next Ctrl+Z would be spent on nothing.
    EXPECT_EQ(B::undo_size(*page), 0u);

    // In a mixed selection the face is passed over: it isn't counted in the message and stays
    // selected. Two faces and three drawn boxes, less the two deleted, leave a total of 3.
    B::select(*page, {1, -1, -3});
    B::delete_selected(*page);
    EXPECT_EQ(take_toasts(*page), QStringList{"Deleted 2 boxes Ctrl+Z puts it back."});
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-1));
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-3));
    EXPECT_TRUE(page->analysis->manual_tracks.contains(-2));
    EXPECT_EQ(B::selected(*page), (std::set<int>{1}));
    EXPECT_EQ(B::total_faces(*page), 3);

    // Copied before the deletion, because the row that holds the name goes with the box.
    const QString name = B::row(*page, -2)->display_name;
    B::select(*page, {-2});
    B::delete_selected(*page);
    EXPECT_EQ(take_toasts(*page), QStringList{"Deleted " + name + " Ctrl+Z puts it back."});

    // Nothing selected: nothing happens.
    B::delete_selected(*page);
    EXPECT_TRUE(take_toasts(*page).isEmpty());
}

TEST(ReviewBoxes, UndoBringsBackTheLastDeletionExactlyAndSelected)
{
    ManualTrack followed(-2, 10, Box{150, 100, 190, 140}, true);
    // Gives the track followed positions, a checkpoint and an end, so the equality check after the
    // undo fails if any of them is lost.
    followed.tracked = {{11, Box{152, 100, 192, 140}}, {12, Box{154, 100, 194, 140}}};
    followed.upsert_checkpoint(40, Box{160, 110, 200, 150});
    followed.removed_at = 120;
    Page page(scene({ManualTrack(-1, 0, Box{100, 100, 140, 140}), followed, ManualTrack(-3, 5, Box{1, 1, 30, 30})}));
    B::build_rows(*page);
    // Differs from the settings a newly drawn box gets (true, "rect", no key), so an undo that
    // merely recreated the defaults would be caught.
    ReviewPlayerProbe::decisions(*page->session())[-2] = TrackSettings{false, "ellipse", CoverKey{}};
    // Copies, not pointers, because the deletion removes the stored tracks.
    const ManualTrack kept2 = *page->analysis->manual_tracks.find(-2);
    const ManualTrack kept3 = *page->analysis->manual_tracks.find(-3);

    B::select(*page, {-1});
    B::delete_selected(*page);
    B::select(*page, {-2, -3});
    B::delete_selected(*page);
    // Clears the messages of both deletions, so the later check sees only what the undo itself
    // shows.
    take_toasts(*page);
    // One record per deletion, not per box: three boxes went in two steps.
    ASSERT_EQ(B::undo_size(*page), 2u);

    B::undo(*page);
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-1)); // the first deletion stays
    ASSERT_TRUE(page->analysis->manual_tracks.contains(-2));
    EXPECT_EQ(*page->analysis->manual_tracks.find(-2), kept2);
    EXPECT_EQ(*page->analysis->manual_tracks.find(-3), kept3);
    EXPECT_EQ(page->session()->decisions().at(-2), (TrackSettings{false, "ellipse", CoverKey{}}));
    EXPECT_EQ(B::selected(*page), (std::set<int>{-2, -3}));
    // One undo takes the count from 2 to 0: the older record is dropped too, so box -1 can't be
    // brought back.
    EXPECT_EQ(B::undo_size(*page), 0u);
    EXPECT_TRUE(take_toasts(*page).isEmpty());
    // Restored rows are built again on top, under the names they went with; the deletion went
    // newest first (-3, then -2), so -2 is restored last and listed first.
    const QStringList names = B::listed(*page);
    ASSERT_GE(names.size(), 2);
    // "Box 2" is -3, which keeps its number although "Box 1" (-1) is still deleted.
    EXPECT_EQ(names.mid(0, 2), (QStringList{"Object 1", "Box 2"}));

    // Holds 2 here, for -2 and -3; a further Ctrl+Z must neither restore -1 nor add a restored box
    // twice.
    const auto count = page->analysis->manual_tracks.size();
    B::undo(*page);
    EXPECT_EQ(page->analysis->manual_tracks.size(), count);
}

} // namespace
} // namespace veilmark::review
