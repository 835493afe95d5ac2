#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QtTest/QTest>

#include "review/face_list.h"
#include "review/face_list_probe.h"
#include "review/review_session.h"
#include "review/review_settings.h"
#include "review/review_page_fixture.h"
#include "review/track_row.h"
#include "review/video_canvas.h"
#include "support/face_analysis.h"
#include "support/shots.h"
#include "support/wheel.h"
#include "ui/badge.h"
#include "ui/switch.h"
#include "ui/theme.h"

namespace veilmark::review {
namespace {

using F = FaceListProbe;
using test::P;
using test::Page;

using Face = veilmark::test::FaceSpan;

// Each face at a place of its own along the top, by its id.
std::shared_ptr<AnalysisResult> faces_clip(int frame_count, const std::vector<Face>& faces,
                                           std::vector<ManualTrack> drawn = {}, std::vector<JoinRecord> joins = {})
{
    return veilmark::test::analysis_with_faces(frame_count, faces, std::move(drawn), std::move(joins), [](int id) {
        return Box{10 + (id % 10) * 30, 10, 40 + (id % 10) * 30, 40};
    });
}

// Ids and names of the listed rows, top to bottom.
std::vector<std::pair<int, QString>> listing(const ReviewPlayer& page)
{
    std::vector<std::pair<int, QString>> out;
    for (TrackRow* r : F::listed(page)) out.emplace_back(r->track_id, r->display_name);
    return out;
}

std::vector<int> shown_ids(const ReviewPlayer& page)
{
    std::vector<int> out;
    for (TrackRow* r : F::listed(page))
        if (!r->isHidden()) out.push_back(r->track_id);
    return out;
}

void press(TrackRow* row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {})
{
    QTest::mousePress(row, button, mods, QPoint(3, 3));
    QTest::mouseRelease(row, button, mods, QPoint(3, 3));
}

void choose_filter(ReviewPlayer& page, const QString& mode)
{
    const int i = page.faces()->list_filter->findData(mode);
    ASSERT_GE(i, 0) << mode.toStdString();
    page.faces()->list_filter->setCurrentIndex(i);
}

// Six faces first seen in order 1..6 on frames 0, 10, ..., 50, each with a long confident track.
// The tests that read rows build them all first: the page's first batch, built inside its
// constructor on a time budget, may hold only some of them on a loaded machine.
std::shared_ptr<AnalysisResult> six_faces()
{
    std::vector<Face> faces;
    for (int i = 1; i <= 6; ++i) faces.push_back({i, (i - 1) * 10, (i - 1) * 10 + 30});
    return faces_clip(100, faces);
}

TEST(FaceListPage, OrderNamesKindsAndHeader)
{
    // 7 and 3 first seen on frame 30, 5 on frame 10; -1 fixed, -2 followed, -3 fixed and late. 5 rests
    // on one unsure detection, so it carries the Check badge.
    auto analysis = faces_clip(200, {{7, 30, 60}, {3, 30, 60}, {5, 10, 10, 0.6}},
                               {ManualTrack(-1, 5, Box{1, 1, 20, 20}), ManualTrack(-2, 8, Box{1, 1, 20, 20}, true),
                                ManualTrack(-3, 190, Box{1, 1, 20, 20})},
                               {JoinRecord{7, 9, {0, 5}, {0, 0}}, JoinRecord{7, 8, {6, 9}, {0, 0}}});
    Page page(analysis);
    F::build_all(*page);
    const std::vector<std::pair<int, QString>> want{{-1, "Box 1"},   {-2, "Object 1"}, {-3, "Box 2"},
                                                    {5, "Face 1"},   {3, "Face 2"},    {7, "Face 3"}};
    EXPECT_EQ(listing(*page), want);
    EXPECT_NE(F::row(*page, -1)->remove_btn, nullptr);
    EXPECT_TRUE(F::row(*page, 5)->is_flagged());
    EXPECT_FALSE(F::row(*page, 3)->is_flagged());
    EXPECT_FALSE(F::row(*page, -1)->is_flagged());
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Faces and regions (6) \u00b7 1 to check"));
    // "To check" is offered once a flagged row is built.
    EXPECT_GE(page->faces()->list_filter->findData(QStringLiteral("check")), 0);
}

TEST(FaceListPage, DecisionsReachRowsWhenMade)
{
    auto analysis = faces_clip(100, {{1, 0, 40}, {2, 5, 40}});
    ReviewState state;
    state.tracks.emplace_back(2, TrackSettings{false, QStringLiteral("ellipse"), std::nullopt});
    Page page(analysis, false, state);
    F::build_all(*page);
    TrackRow* off = F::row(*page, 2);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->blur_check->isChecked());
    EXPECT_EQ(off->shape_combo->currentData().toString(), QStringLiteral("ellipse"));
    EXPECT_TRUE(F::row(*page, 1)->blur_check->isChecked());
}

TEST(FaceListPage, NoTracksNoRows)
{
    Page page(faces_clip(50, {}));
    EXPECT_TRUE(F::rows(*page).empty());
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (0)"));
    // No flagged row: the filter offers the three plain entries, "All faces" current.
    ASSERT_EQ(page->faces()->list_filter->count(), 3);
    EXPECT_EQ(F::filter_mode(*page), QStringLiteral("all"));
}

// A list with no face (detection skipped, or nothing found) says so, and the buttons that act on
// faces stay off until a box is drawn; they go off again when the last box is removed.
TEST(FaceListPage, EmptyListHintsAndHoldsTheFaceButtons)
{
    const test::ScopedTheme theme;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        veilmark::detail::set_dark(dark);
        Page page(faces_clip(50, {}));
        page->resize(1000, 800);
        page->show();
        QCoreApplication::processEvents();
        const auto face_buttons = [&] {
            return std::vector<QPushButton*>{page->faces()->blur_all_btn, page->faces()->blur_none_btn, page->faces()->shape_all_btn,
                                             page->faces()->join_btn};
        };
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("faces_tab_empty_") + scheme);
        EXPECT_TRUE(F::list(*page).empty_hint->isVisible());
        EXPECT_EQ(F::list(*page).empty_hint->text(), QStringLiteral("No faces yet. Draw a box over one with Add box."));
        for (QPushButton* b : face_buttons()) EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();

        Q_EMIT page->viewer()->canvas->manualBoxCreated(Box{40, 40, 90, 90});
        QCoreApplication::processEvents();
        ASSERT_EQ(F::rows(*page).size(), 1u);
        veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("faces_tab_one_box_") + scheme);
        EXPECT_FALSE(F::list(*page).empty_hint->isVisible());
        for (QPushButton* b : face_buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();

        TrackRow* drawn = F::rows(*page).begin()->second;
        ASSERT_TRUE(drawn->remove_btn);
        drawn->remove_btn->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(F::rows(*page).empty());
        EXPECT_TRUE(F::list(*page).empty_hint->isVisible());
        for (QPushButton* b : face_buttons()) EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        page->hide();
    }
}

// 2,000 faces over 400 frames.
std::shared_ptr<AnalysisResult> many_faces(int n = 2000)
{
    std::vector<Face> faces;
    for (int i = 0; i < n; ++i) faces.push_back({i, (i * 7) % 400, (i * 7) % 400 + 20});
    return faces_clip(420, faces);
}

// The row is built, shown and whole inside the list's view.
bool in_view(ReviewPlayer& page, int id)
{
    const auto row = F::rows(page).find(id);
    if (row == F::rows(page).end() || !row->second->isVisible()) return false;
    QWidget* viewport = page.faces()->rows_scroll->viewport();
    return viewport->rect().contains(QRect(row->second->mapTo(viewport, QPoint(0, 0)), row->second->size()));
}

// A long list opens whole, its rows built as they come into view: the header counts every face at
// once, a decision made before a row is built shows on it once built, and the list scrolls down
// to its last row, whose change shows there.
TEST(FaceListPage, LongListBuildsRowsAsTheyComeIntoView)
{
    auto analysis = many_faces();
    Page page(analysis);
    page->resize(1000, 800);
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(F::total_faces(*page), 2000);
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (2000)"));
    const std::size_t built = F::rows(*page).size();
    EXPECT_GT(built, 0u);
    EXPECT_LT(built, 100u) << "only the rows in and near the view";

    // "Blur none" reaches every face; the last one, not built yet, is switched back on from its
    // box on the video, which selects nothing while its row is out of view... and then reveals it.
    const std::vector<std::pair<int, int>> order = ordered_ids(F::first_seen(*page));
    const int last = order.back().second;
    ASSERT_FALSE(F::rows(*page).count(last));
    page->faces()->blur_none_btn->click();
    QScrollBar* bar = page->faces()->rows_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    ASSERT_TRUE(in_view(*page, last)) << "the last row is reached";
    TrackRow* row = F::rows(*page).at(last);
    EXPECT_EQ(row->display_name, QStringLiteral("Face 2000"));
    EXPECT_FALSE(row->blur_check->isChecked()) << "a row built after Blur none shows it";
    Q_EMIT page->viewer()->canvas->boxClicked(last);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->session()->decisions().at(last).enabled);
    EXPECT_TRUE(row->blur_check->isChecked());
    EXPECT_TRUE(in_view(*page, last));
    EXPECT_EQ(F::selected(*page), (std::set<int>{last}));

    // Switched off from its own row, it shows the face left visible: the green bar down its left
    // (once not selected, which rings it).
    Q_EMIT page->viewer()->canvas->emptyClicked();
    row->blur_check->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->session()->decisions().at(last).enabled);
    QWidget* panel = page->panel_tabs->parentWidget();
    const QImage shot = panel->grab().toImage();
    veilmark::test::save_shot(shot, QStringLiteral("faces_tab_long_list_end"));
    const QRect r(row->mapTo(panel, QPoint(0, 0)), row->size());
    const QRect green_bar(r.left(), r.top() + 4, 3, r.height() - 8);
    EXPECT_EQ(veilmark::test::pixels_near(shot, green_bar, COLOR_BLUR_OFF, 16), green_bar.width() * green_bar.height());
    EXPECT_LT(F::rows(*page).size(), 200u) << "the rows scrolled over are not all built";

    // Built whole, the list runs in time order, numbered as it runs; every row shows "Blur none"
    // but the last one, switched back on and off again.
    const std::vector<TrackRow*> listed = F::listed(*page);
    ASSERT_EQ(listed.size(), 2000u);
    int prev_frame = -1;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const int frame = F::first_seen(*page).at(listed[i]->track_id).first;
        EXPECT_GE(frame, prev_frame);
        prev_frame = frame;
        EXPECT_EQ(listed[i]->display_name, QStringLiteral("Face %1").arg(i + 1));
        EXPECT_FALSE(listed[i]->blur_check->isChecked()) << listed[i]->track_id;
    }
    page->hide();
}

TEST(FaceListPage, RowOfATrackDroppedBehindTheListIsSkipped)
{
    auto analysis = many_faces(600);
    Page page(analysis);
    ASSERT_GT(F::unbuilt(*page), 2u);
    // Two tracks whose rows are not built lose their entries without the list being told:
    // neither reaches a row, and the count stays right.
    const std::vector<std::pair<int, int>> order = ordered_ids(F::first_seen(*page));
    std::vector<int> gone;
    for (auto it = order.rbegin(); it != order.rend() && gone.size() < 2; ++it)
        if (!F::rows(*page).count(it->second)) gone.push_back(it->second);
    ASSERT_EQ(gone.size(), 2u);
    for (int id : gone) {
        ReviewPlayerProbe::decisions(*page->session()).erase(id);
        F::first_seen(*page).erase(id);
    }
    // Scrolled to the end, where they were, and then built whole.
    page->resize(1000, 800);
    page->show();
    QScrollBar* bar = page->faces()->rows_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (598)"));
    F::build_all(*page);
    EXPECT_EQ(F::listed(*page).size(), 598u);
    for (int id : gone) EXPECT_FALSE(F::row(*page, id)) << id;
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (598)"));
}

TEST(FaceListPage, ClicksSelectRows)
{
    Page page(six_faces());
    F::build_all(*page);
    auto row = [&](int id) { return F::row(*page, id); };
    using Sel = std::set<int>;

    press(row(3));
    EXPECT_EQ(F::selected(*page), Sel({3}));
    EXPECT_EQ(F::anchor(*page), 3);
    EXPECT_EQ(P::frame_idx(*page), 20); // a plain click shows the face's first frame
    EXPECT_TRUE(row(3)->selected());

    press(row(5), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(F::selected(*page), Sel({3, 4, 5}));
    EXPECT_EQ(F::anchor(*page), 3);
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (6) \u00b7 3 selected"));
    // A second Shift range from the same anchor replaces the first, upwards too.
    press(row(1), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(F::selected(*page), Sel({1, 2, 3}));
    press(row(6), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(F::selected(*page), Sel({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(P::frame_idx(*page), 20); // selecting with keys never seeks

    // Right presses: inside the selection it stays, outside it the row alone.
    press(row(2), Qt::RightButton);
    EXPECT_EQ(F::selected(*page).size(), 6u);
    press(row(4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(F::selected(*page), Sel({1, 2, 3, 5, 6}));
    EXPECT_EQ(F::anchor(*page), 4);
    press(row(4), Qt::RightButton);
    EXPECT_EQ(F::selected(*page), Sel({4}));

    // Ctrl on the only selected row empties the selection and drops the anchor, so Shift then
    // toggles like Ctrl.
    press(row(4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(F::selected(*page).empty());
    EXPECT_EQ(F::anchor(*page), std::nullopt);
    press(row(6), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(F::selected(*page), Sel({6}));
    EXPECT_EQ(F::anchor(*page), 6);

    // A click on the video outside every box clears it.
    Q_EMIT page->viewer()->canvas->emptyClicked();
    EXPECT_TRUE(F::selected(*page).empty());
    EXPECT_FALSE(row(6)->selected());
}

TEST(FaceListPage, PlainClickStopsPlayback)
{
    Page page(six_faces());
    F::build_all(*page);
    P::toggle_play(*page);
    ASSERT_TRUE(P::playing(*page));
    press(F::row(*page, 4));
    EXPECT_FALSE(P::playing(*page));
    EXPECT_EQ(P::frame_idx(*page), 30);
}

TEST(FaceListPage, SwitchesReachTheirTargets)
{
    Page page(six_faces());
    F::build_all(*page);
    F::set_selection(*page, {5, 2, 3});
    EXPECT_EQ(F::targets(*page, 5), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(F::targets(*page, 1), (std::vector<int>{1}));

    auto enabled = [&](int id) { return page->session()->decisions().at(id).enabled; };
    F::row(*page, 3)->blur_check->click();
    for (int id : {2, 3, 5}) {
        EXPECT_FALSE(enabled(id)) << id;
        EXPECT_FALSE(F::row(*page, id)->blur_check->isChecked()) << id;
    }
    EXPECT_TRUE(enabled(1));
    // A row outside the selection switches its face alone, and the selection stays.
    F::row(*page, 1)->blur_check->click();
    EXPECT_FALSE(enabled(1));
    EXPECT_TRUE(enabled(4));
    EXPECT_EQ(F::selected(*page), (std::set<int>{2, 3, 5}));
    // The faces lane counts only faces still covered: frame 25 holds faces 1 to 3, all off now.
    EXPECT_EQ(F::density(*page)[25], 0);

    // A click on the box of one of the three selected faces switches that face alone and then
    // selects it alone.
    Q_EMIT page->viewer()->canvas->boxClicked(2);
    EXPECT_TRUE(enabled(2));
    EXPECT_FALSE(enabled(3));
    EXPECT_EQ(F::selected(*page), (std::set<int>{2}));
    EXPECT_EQ(F::anchor(*page), 2);
    EXPECT_TRUE(F::row(*page, 2)->blur_check->isChecked());
}

TEST(FaceListPage, FilterShowsAndHidesRows)
{
    Page page(six_faces());
    F::build_all(*page);
    // "Blur all" under "Left visible" empties the list and the selection.
    ReviewPlayerProbe::decisions(*page->session()).at(2).enabled = false;
    F::row(*page, 2)->set_blur_checked(false);
    choose_filter(*page, QStringLiteral("visible"));
    EXPECT_EQ(shown_ids(*page), (std::vector<int>{2}));
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (6) \u00b7 showing 1 of 6"));
    F::set_selection(*page, {2});
    page->faces()->blur_all_btn->click();
    EXPECT_TRUE(shown_ids(*page).empty());
    EXPECT_TRUE(F::selected(*page).empty());

    // Under "Blurred" a row switched off leaves on the next turn of the event loop, and the
    // selection with it; the others stay selected.
    choose_filter(*page, QStringLiteral("blurred"));
    EXPECT_EQ(shown_ids(*page).size(), 6u);
    F::set_selection(*page, {4, 5});
    F::row(*page, 1)->blur_check->click();
    EXPECT_FALSE(F::row(*page, 1)->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return F::row(*page, 1)->isHidden(); }, 2000));
    F::row(*page, 4)->blur_check->click(); // a selected row: its whole selection goes off
    EXPECT_TRUE(QTest::qWaitFor([&] { return F::row(*page, 5)->isHidden(); }, 2000));
    EXPECT_TRUE(F::selected(*page).empty());
    EXPECT_EQ(shown_ids(*page), (std::vector<int>{2, 3, 6}));

    // Applying again changes nothing and emits nothing.
    QSignalSpy changed(page->faces()->list_filter, &QComboBox::currentIndexChanged);
    const int items = page->faces()->list_filter->count();
    F::apply_row_filter(*page);
    F::apply_row_filter(*page);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(page->faces()->list_filter->count(), items);

    // Under "All faces" a switched-off row stays.
    choose_filter(*page, QStringLiteral("all"));
    F::row(*page, 6)->blur_check->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(F::row(*page, 6)->isHidden());
}

TEST(FaceListPage, ToCheckOfferedOnlyWithFlaggedRows)
{
    // Face 2 rests on three detections: flagged.
    Page page(faces_clip(100, {{1, 0, 40}, {2, 0, 2}}));
    F::build_all(*page);
    choose_filter(*page, QStringLiteral("check"));
    EXPECT_EQ(shown_ids(*page), (std::vector<int>{2}));
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (2) \u00b7 showing 1 of 2"));
    // Once no built row carries the badge the entry goes and the list falls back to every row.
    F::row(*page, 2)->set_check_flag(QString());
    F::apply_row_filter(*page);
    EXPECT_EQ(page->faces()->list_filter->findData(QStringLiteral("check")), -1);
    EXPECT_EQ(F::filter_mode(*page), QStringLiteral("all"));
    EXPECT_EQ(shown_ids(*page), (std::vector<int>{1, 2}));

    // Without any detector scores nothing is flagged, so the entry is never offered.
    auto unscored = faces_clip(100, {{1, 0, 2}});
    for (auto& frame : unscored->frames)
        for (TrackEntry& e : frame) e.score.reset();
    Page plain(unscored);
    F::build_all(*plain);
    EXPECT_FALSE(F::row(*plain, 1)->is_flagged());
    EXPECT_EQ(plain->faces()->list_filter->findData(QStringLiteral("check")), -1);
}

TEST(FaceListPage, AStillsClearFacesCarryNoBadge)
{
    // A photo: one frame without a frame rate, seven faces each detected once. Only the unsure
    // one is marked, and the header counts it alone.
    FrameTracks frames(1);
    std::set<int> ids;
    for (int id = 1; id <= 7; ++id) {
        TrackEntry e{id, Box{10 + id * 40, 10, 40 + id * 40, 40}};
        e.score = id == 5 ? 0.6 : 0.92;
        frames[0].push_back(e);
        ids.insert(id);
    }
    Page page(std::make_shared<AnalysisResult>(0.0, 400, 100, 1, std::move(frames), std::move(ids)));
    F::build_all(*page);
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(F::row(*page, id)->is_flagged(), id == 5) << "face " << id;
    EXPECT_EQ(page->faces()->faces_label->text(), QStringLiteral("Detected faces (7) \u00b7 1 to check"));
}

TEST(FaceListPage, BoxClickRevealsItsRow)
{
    Page page(six_faces());
    F::build_all(*page);
    choose_filter(*page, QStringLiteral("blurred"));
    F::set_selection(*page, {1, 3});
    const QString plain = F::row(*page, 4)->styleSheet();
    // The click switches face 4 off, which the filter then hides: the list goes back to every
    // face, the row flashes and is the one selected.
    Q_EMIT page->viewer()->canvas->boxClicked(4);
    EXPECT_FALSE(page->session()->decisions().at(4).enabled);
    EXPECT_EQ(F::filter_mode(*page), QStringLiteral("all"));
    EXPECT_FALSE(F::row(*page, 4)->isHidden());
    EXPECT_EQ(shown_ids(*page), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(F::selected(*page), (std::set<int>{4}));
    EXPECT_NE(F::row(*page, 4)->styleSheet(), plain);
    EXPECT_TRUE(F::row(*page, 4)->styleSheet().contains(QStringLiteral("rgba(")));
}

// The rows are mostly their cover box: a wheel turned over one scrolls the list and leaves every
// cover as it was (a turn used to weaken it to Oval, then to the eye strip).
TEST(FaceListPage, WheelOverACoverBoxScrollsTheList)
{
    std::vector<Face> faces;
    for (int i = 1; i <= 12; ++i) faces.push_back({i, i * 5, i * 5 + 30});
    Page page(faces_clip(120, faces));
    page->resize(1000, 520);
    page->show();
    F::build_all(*page);
    QCoreApplication::processEvents();
    QScrollBar* bar = page->faces()->rows_scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto covers = [&] {
        std::vector<QString> out;
        for (TrackRow* r : F::listed(*page)) out.push_back(r->shape_combo->currentData().toString());
        return out;
    };
    const std::vector<QString> before = covers();
    const QString decided = page->session()->decisions().at(2).shape;
    veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("faces_wheel_before"));

    // One notch: from Oval a second would reach Emoji, whose picture menu opens by itself.
    veilmark::test::turn_wheel(F::row(*page, 2)->shape_combo, -1);
    QCoreApplication::processEvents();
    veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("faces_wheel_after"));
    EXPECT_EQ(covers(), before);
    EXPECT_EQ(page->session()->decisions().at(2).shape, decided);
    EXPECT_GT(bar->value(), 0);
    page->hide();
}

// Where a widget sits in a grab of `top`.
QRect rect_in(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// Every kind of row in the Faces tab, in both schemes: each badge wears its level's colour, the
// selected row is ringed in the accent, and only the face left visible has the green bar and tint.
TEST(FaceListPage, Picture)
{
    auto analysis = faces_clip(200, {{1, 0, 60}, {2, 20, 22}, {3, 40, 120}, {4, 50, 140}},
                               {ManualTrack(-1, 5, Box{1, 1, 20, 20}), ManualTrack(-2, 8, Box{1, 1, 20, 20}, true)},
                               {JoinRecord{3, 9, {0, 5}, {0, 0}}});
    ReviewState state;
    state.tracks.emplace_back(4, TrackSettings{false, QStringLiteral("sticker"), std::nullopt});
    const test::ScopedTheme theme;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        veilmark::detail::set_dark(dark);
        Page page(analysis, false, state);
        F::build_all(*page);
        F::set_selection(*page, {1});
        page->resize(1000, 800);
        page->show();
        QCoreApplication::processEvents();
        QWidget* panel = page->panel_tabs->parentWidget();
        const QImage shot = panel->grab().toImage();
        veilmark::test::save_shot(shot, dark ? QStringLiteral("faces_tab_dark") : QStringLiteral("faces_tab_light"));

        QStringList headers;
        for (QLabel* l : panel->findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("Faces and regions"))) headers << l->text();
        EXPECT_EQ(headers, QStringList{QStringLiteral("Faces and regions (6) \u00b7 1 to check \u00b7 1 selected")});

        // Each row's badges by their words, and the colour of each.
        const std::map<QString, StatusLevel> levels{{QStringLiteral("Manual"), StatusLevel::Info},
                                                    {QStringLiteral("Tracked"), StatusLevel::Accent},
                                                    {QStringLiteral("Check"), StatusLevel::Warning},
                                                    {QStringLiteral("Joined"), StatusLevel::Info}};
        const std::map<int, QStringList> badges{{-1, {"Manual"}}, {-2, {"Tracked"}}, {1, {}},
                                                {2, {"Check"}},   {3, {"Joined"}},   {4, {}}};
        for (const auto& [id, expected] : badges) {
            TrackRow* row = F::row(*page, id);
            ASSERT_TRUE(row && row->isVisible()) << id;
            QStringList shown;
            for (Badge* b : row->findChildren<Badge*>()) {
                if (!b->isVisible()) continue;
                shown << b->text();
                const QRect r = rect_in(b, panel);
                const QColor fill(badge_color(levels.at(b->text())));
                EXPECT_GT(veilmark::test::pixels_near(shot, r.adjusted(3, 3, -3, -3), fill, 16), r.width() * r.height() / 3)
                    << id << " " << b->text().toStdString();
            }
            EXPECT_EQ(shown, expected) << id;
        }

        // Along a row's top edge: the accent ring where selected, and nothing of it elsewhere.
        const QColor accent(dark ? ACCENT_DARK : ACCENT_LIGHT);
        for (int id : {1, 2, -1}) {
            const QRect r = rect_in(F::row(*page, id), panel);
            const QRect top(r.left() + 10, r.top(), r.width() - 20, 2);
            if (id == 1)
                EXPECT_GT(veilmark::test::pixels_near(shot, top, accent, 16), top.width()) << "the selected row's ring";
            else
                EXPECT_EQ(veilmark::test::pixels_near(shot, top, accent, 16), 0) << id;
        }
        // The face left visible: the green bar down its left edge and a green tint behind it.
        for (int id : {4, 3}) {
            const QRect r = rect_in(F::row(*page, id), panel);
            const QRect bar(r.left(), r.top() + 4, 3, r.height() - 8);
            const int green = veilmark::test::pixels_near(shot, bar, COLOR_BLUR_OFF, 16);
            if (id == 4) {
                EXPECT_EQ(green, bar.width() * bar.height()) << "the bar of the face left visible";
                const QColor tint = shot.pixelColor(r.right() - 4, r.bottom() - 4);
                EXPECT_GT(tint.green(), tint.red() + 8) << "the tint behind it";
            } else {
                EXPECT_EQ(green, 0) << "no bar on a blurred face";
            }
        }
    }
}

} // namespace
} // namespace veilmark::review

namespace veilmark::review {
namespace {

TEST(JoinButtons, FollowTheSelection)
{
    // 3 was joined from 9; 1 and 2 never were.
    Page page(faces_clip(100, {{1, 0, 20}, {2, 30, 50}, {3, 60, 90}}, {}, {JoinRecord{3, 9, {0, 5}, {0, 0}}}));
    F::build_all(*page);
    EXPECT_EQ(page->faces()->join_btn->text(), QStringLiteral("Join\u2026"));
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled());
    F::set_selection(*page, {1, 2});
    EXPECT_EQ(page->faces()->join_btn->text(), QStringLiteral("Join 2"));
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled());
    press(F::row(*page, 3), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(page->faces()->join_btn->text(), QStringLiteral("Join 3"));
    EXPECT_TRUE(page->faces()->separate_btn->isEnabled());
    // With nothing selected the row last clicked decides.
    press(F::row(*page, 3));
    press(F::row(*page, 3), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(F::selected(*page).empty());
    EXPECT_EQ(page->faces()->join_btn->text(), QStringLiteral("Join\u2026"));
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled()); // the anchor went with the emptied selection
    press(F::row(*page, 3));
    EXPECT_TRUE(page->faces()->separate_btn->isEnabled());
}

} // namespace
} // namespace veilmark::review
