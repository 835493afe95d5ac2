/*
 * Joins and separates faces on the review page through its buttons and row menus, then checks the
 * list, the decisions, the selection and the frames themselves. A test describes its faces as
 * frame spans, opens a page on them, has every row built, selects ids through the probe and
 * clicks. Looks are planted straight into the session's decisions, before a join to see which one
 * wins or after it to see what the pieces inherit. Menus are answered by a dialog script, which
 * has to exist before the click that opens the menu.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "core/fill.h"
#include "editing/track_joins.h"
#include "review/face_list_probe.h"
#include "review/review_player_probe.h"
#include "review/review_session.h"
#include "review/tracking_worker.h"
#include "review/review_page_fixture.h"
#include "review/track_row.h"
#include "ui/badge.h"
#include "ui/dialog_seam.h"
#include "ui/switch.h"
#include "ui/toast.h"
#include "support/face_analysis.h"
#include "support/shots.h"

namespace veilmark::review {
namespace {

using F = FaceListProbe;
using test::Page;

using Span = veilmark::test::FaceSpan;

// A span is an id with its first and last frame, both included, and may carry a score: {3, 200,
// 260} still has its face on frame 260.
std::shared_ptr<AnalysisResult> clip(int frame_count, const std::vector<Span>& faces,
                                     std::vector<ManualTrack> drawn = {}, std::vector<JoinRecord> joins = {})
{
    return veilmark::test::analysis_with_faces(frame_count, faces, std::move(drawn), std::move(joins));
}

// The ids come in list order, so comparing them checks the sorting as well as which faces are
// there.
std::vector<int> listed_ids(const ReviewPlayer& page)
{
    std::vector<int> out;
    for (TrackRow* r : F::listed(page)) out.push_back(r->track_id);
    return out;
}

// The texts of the toasts on the page, newest last.
std::vector<QString> toasts(const ReviewPlayer& page)
{
    std::vector<QString> out;
    for (Toast* t : page.findChildren<Toast*>())
        for (QLabel* l : t->findChildren<QLabel*>()) out.push_back(l->text());
    return out;
}

// Toasts hold rich text, with more around the sentence, so a part is looked for. A sentence that
// may contain markup characters has to be escaped by the caller first.
bool any_contains(const std::vector<QString>& texts, const QString& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
}

// An empty result means that the row shows no sign of being joined. Hidden badges are passed over,
// since a row can hold a badge without showing it.
QString joined_tip(const TrackRow* row)
{
    for (Badge* b : row->findChildren<Badge*>())
        if (!b->isHidden() && b->toolTip().contains(QStringLiteral("pieces"))) return b->toolTip();
    return {};
}

// The members not set here keep their defaults, so a result can be compared with a whole
// TrackSettings in one step.
TrackSettings look(bool enabled, const QString& shape, std::optional<QString> cover = std::nullopt)
{
    TrackSettings s;
    s.enabled = enabled;
    s.shape = shape;
    s.cover = std::move(cover);
    return s;
}

TEST(FaceJoins, SelectedFacesBecomeTheEarliestWithACoveredLook)
{
    // A on 100..150, B on 0..40, C on 200..260; only C covered, as an ellipse.
    Page page(clip(300, {{1, 100, 150}, {2, 0, 40}, {3, 200, 260}}));
    // The page builds its rows in batches, and a row that does not exist yet could not be looked
    // up below.
    F::build_all(*page);
    ReviewPlayerProbe::decisions(*page->session())[1] = look(false, "rect");
    ReviewPlayerProbe::decisions(*page->session())[2] = look(false, "eyes");
    ReviewPlayerProbe::decisions(*page->session())[3] = look(true, "ellipse", "smile");
    F::set_selection(*page, {1, 2, 3});
    ASSERT_EQ(page->faces()->join_btn->text(), QStringLiteral("Join 3"));
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);

    // 2 survives because it starts first, on frame 0, although 1 has the lower id.
    EXPECT_EQ(listed_ids(*page), std::vector<int>{2});
    EXPECT_EQ(page->session()->decisions().count(1) + page->session()->decisions().count(3), 0u);
    // 2 was uncovered with "eyes" of its own. 3 was the one covered piece, so its shape and its
    // picture both move to the surviving face.
    EXPECT_EQ(page->session()->decisions().at(2), look(true, "ellipse", "smile"));
    EXPECT_EQ(F::selected(*page), std::set<int>{2});
    EXPECT_EQ(F::anchor(*page), 2);
    TrackRow* row = F::row(*page, 2);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->blur_check->isChecked());
    EXPECT_TRUE(joined_tip(row).contains(QStringLiteral("3 pieces")));
    EXPECT_TRUE(page->faces()->separate_btn->isEnabled());
    // Every frame of the three pieces, and the gaps between them, now carry 2.
    for (int f : {0, 70, 120, 180, 260}) {
        const auto& frame = page->analysis->frames[std::size_t(f)];
        ASSERT_EQ(frame.size(), 1u) << f;
        EXPECT_EQ(frame.front().id, 2) << f;
    }
    QCoreApplication::processEvents(); // the reveal on the next turn finds its row
}

// The joined face is covered as soon as one piece was, so a join cannot expose anybody. It takes
// the look of the earliest covered piece, or of the earliest piece when none is covered. In the
// first case 4 is off with "eyes" and 5 is on with "ellipse", which gives on with "ellipse". A
// piece without a decision counts as covered with a rectangle.
TEST(FaceJoins, MergedDecisionNeverUncovers)
{
    struct Case
    {
        const char* name;
        std::optional<TrackSettings> early, late; // none: the piece has no decision
        TrackSettings want;
    };
    const std::vector<Case> cases{
        {"later one covered", look(false, "eyes"), look(true, "ellipse"), look(true, "ellipse")},
        {"both covered", look(true, "eyes"), look(true, "ellipse"), look(true, "eyes")},
        {"none covered", look(false, "eyes"), look(false, "ellipse"), look(false, "eyes")},
        {"no decision counts as covered", look(false, "eyes"), std::nullopt, look(true, "rect")},
    };
    for (const Case& c : cases) {
        Page page(clip(100, {{4, 0, 20}, {5, 40, 60}}));
        F::build_all(*page);
        // Both decisions are cleared first, so that a case without a value really leaves its piece
        // with none.
        ReviewPlayerProbe::decisions(*page->session()).erase(4);
        ReviewPlayerProbe::decisions(*page->session()).erase(5);
        if (c.early) ReviewPlayerProbe::decisions(*page->session())[4] = *c.early;
        if (c.late) ReviewPlayerProbe::decisions(*page->session())[5] = *c.late;
        F::set_selection(*page, {4, 5});
        QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
        ASSERT_EQ(page->session()->decisions().count(4), 1u) << c.name;
        EXPECT_EQ(page->session()->decisions().at(4), c.want) << c.name;
        // The absorbed id must not keep a decision, since no face in the list carries it any more.
        EXPECT_EQ(page->session()->decisions().count(5), 0u) << c.name;
    }
}

TEST(FaceJoins, RefusalsChangeNothingAndSayWhy)
{
    struct Case
    {
        const char* name;
        std::set<int> selection;
        QString sentence;
    };
    const std::vector<Case> cases{
        {"a hand-drawn box", {-1, 1, 2}, "Only faces the detector found can be joined."},
        {"on screen together", {1, 3}, "Some of these are on screen at the same time, so they are different faces."},
    };
    for (const Case& c : cases) {
        Page page(clip(100, {{1, 0, 20}, {2, 40, 60}, {3, 10, 30}}, {ManualTrack(-1, 5, Box{1, 1, 20, 20})}));
        F::build_all(*page);
        // Copies taken before the click. A refused join has to leave frames and decisions exactly
        // equal to them.
        const FrameTracks before = page->analysis->frames;
        const auto decisions = page->session()->decisions();
        F::set_selection(*page, c.selection);
        // The button offers the join even for a selection that will be refused; the reason comes
        // with the click.
        EXPECT_EQ(page->faces()->join_btn->text(), fill(QStringLiteral("Join {n}"), {{"n", int(c.selection.size())}}));
        QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
        const std::vector<QString> said = toasts(*page);
        EXPECT_TRUE(any_contains(said, QStringLiteral("These can't be joined"))) << c.name;
        EXPECT_TRUE(any_contains(said, c.sentence.toHtmlEscaped())) << c.name;
        EXPECT_EQ(page->analysis->frames, before) << c.name;
        EXPECT_EQ(page->session()->decisions(), decisions) << c.name;
        // The drawn box comes first, then the faces by first frame: 1 on 0, 3 on 10 and 2 on 40.
        EXPECT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 3, 2})) << c.name;
        EXPECT_EQ(F::selected(*page), c.selection) << c.name;
    }
}

TEST(FaceJoins, JoinWithNothingToAskAboutExplainsHow)
{
    Page page(clip(100, {{1, 0, 20}, {2, 40, 60}}));
    F::build_all(*page);
    // Nothing is selected, so there is neither a set to join nor a single face whose candidates
    // could be offered. The click answers with instructions instead.
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
    const std::vector<QString> said = toasts(*page);
    EXPECT_TRUE(any_contains(said, QStringLiteral("Pick the faces to join")));
    EXPECT_TRUE(any_contains(said, QStringLiteral("Ctrl+click the rows that are the same person")));
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{1, 2}));
}

TEST(FaceJoins, SeparatingGivesEachPieceTheJoinedLook)
{
    // 1 and 5 are each joined from two pieces; 3 never was.
    Page page(clip(300, {{1, 0, 20}, {2, 40, 60}, {3, 80, 90}, {5, 100, 120}, {6, 150, 170}}, {ManualTrack(-1, 5, Box{1, 1, 20, 20})}));
    F::build_all(*page);
    F::set_selection(*page, {1, 2});
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
    F::set_selection(*page, {5, 6});
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
    // Set after both joins, so these are the looks of the joined faces. 2 and 6 have no decision
    // of their own at this point and must receive a copy when they are split off.
    ReviewPlayerProbe::decisions(*page->session())[1] = look(false, "eyes");
    ReviewPlayerProbe::decisions(*page->session())[5] = look(true, "ellipse");
    ASSERT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 3, 5}));

    // Two joined faces and one that never was: both joins split, nothing selected afterwards.
    F::set_selection(*page, {1, 3, 5});
    // One joined face in the selection is enough to enable the button; 3 has nothing to separate
    // and is left as it is.
    ASSERT_TRUE(page->faces()->separate_btn->isEnabled());
    QTest::mouseClick(page->faces()->separate_btn, Qt::LeftButton);
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 2, 3, 5, 6}));
    EXPECT_EQ(page->session()->decisions().at(2), look(false, "eyes"));
    EXPECT_EQ(page->session()->decisions().at(6), look(true, "ellipse"));
    EXPECT_TRUE(F::selected(*page).empty());
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled());
    EXPECT_TRUE(joined_tip(F::row(*page, 1)).isEmpty());
    // Frame 50 belongs to the old span of 2 (40 to 60) and frame 160 to that of 6 (150 to 170), so
    // each piece has its own id back.
    for (int f : {50, 160}) EXPECT_EQ(page->analysis->frames[std::size_t(f)].front().id, f == 50 ? 2 : 6);
    EXPECT_TRUE(page->analysis->frames[30].empty()); // the bridge is gone
}

TEST(FaceJoins, SeparatingAReopenedJoinSelectsTheFace)
{
    // Reopened with 7 already joined from 9 (frames 0..5 were 9's).
    auto analysis = clip(100, {{9, 0, 5}, {7, 10, 20}});
    // The first id is the one kept, so 7 absorbs 9 although 9 starts earlier. The join is made
    // before the page exists, so separating has to work from what the analysis records and not
    // from a click made on this page.
    track_joins::join(*analysis, 7, 9);
    Page page(analysis);
    F::build_all(*page);
    ASSERT_EQ(listed_ids(*page), std::vector<int>{7});
    ReviewPlayerProbe::decisions(*page->session())[7] = look(false, "ellipse");
    // Selects the row the way a user does, with a press and a release on it, and not through the
    // probe.
    QTest::mousePress(F::row(*page, 7), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(F::row(*page, 7), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(page->faces()->separate_btn->isEnabled());
    QTest::mouseClick(page->faces()->separate_btn, Qt::LeftButton);
    // 9 goes back to frames 0 to 5 and therefore leads the list again.
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{9, 7}));
    EXPECT_EQ(page->session()->decisions().at(9), look(false, "ellipse"));
    // With a single joined face selected, that face stays selected after the split, whereas
    // separating several leaves nothing selected.
    EXPECT_EQ(F::selected(*page), std::set<int>{7});
    EXPECT_FALSE(page->faces()->separate_btn->isEnabled());
    // Names are numbered by place in the list and not by id, so the piece that now comes first is
    // Face 1.
    EXPECT_EQ(F::row(*page, 9)->display_name, QStringLiteral("Face 1"));
    EXPECT_EQ(F::row(*page, 7)->display_name, QStringLiteral("Face 2"));
}

// What a face's row shows of it: its time span, its badges and why it is to be checked.
struct RowLook
{
    QString span;
    QStringList badges;
    QString check;
};

// Badges are labels too, so they are sorted out first and the hidden ones skipped. Of the other
// labels, the one whose text starts with a digit is taken as the time span.
RowLook row_look(const TrackRow* row)
{
    RowLook out;
    for (const QLabel* label : row->findChildren<QLabel*>()) {
        if (const auto* badge = qobject_cast<const Badge*>(label)) {
            if (badge->isHidden()) continue;
            out.badges << badge->text();
            if (badge->text() == QStringLiteral("Check")) out.check = badge->toolTip();
        } else if (!label->text().isEmpty() && label->text().front().isDigit()) {
            out.span = label->text();
        }
    }
    return out;
}

// The check has to be worked out anew from all pieces together. In the first case 5 detections are
// too few, but with the other 100 the warning goes. In the second, 5 misshapen votes of 5 become 5
// of 105, so the shape is no longer the complaint and the low score is. In the third, two pieces
// with 3 votes each are too short to judge, but 6 of 6 is enough. The reason then comes from piece
// 2, though the joined face keeps id 1.
TEST(FaceJoins, AJoinedFaceShowsItsWholeSpanAndIsCheckedAsOneFace)
{
    const QString unsure = QStringLiteral("The detector was unsure about this one (60% on average) - worth a look");
    const QString misshapen = QStringLiteral("Doesn't look like a face - the nose isn't below the eyes");
    struct Case
    {
        const char* what;
        std::vector<Span> pieces;
        // Landmark votes (implausible, judged) and reasons by piece.
        std::map<int, std::pair<int, int>> votes;
        std::map<int, QString> reasons;
        QString first_check; // the first piece's before the join
        QString span;        // the joined face's
        QString check;       // the joined face's; empty: no badge
    };
    const Case cases[] = {
        {"a short piece and a long clear one", {{1, 100, 104}, {2, 150, 249}}, {}, {},
         QStringLiteral("Only 5 clear detections - worth checking this is a face"), QString::fromUtf8("0:04–0:09"),
         QString()},
        {"a misshapen piece and a well-shaped unsure one", {{1, 100, 104}, {2, 150, 249, 0.6}},
         {{1, {5, 5}}, {2, {0, 100}}}, {{1, QStringLiteral("the nose isn't below the eyes")}}, misshapen,
         QString::fromUtf8("0:04–0:09"), unsure},
        {"two pieces too short to judge, misshapen together", {{1, 100, 102}, {2, 150, 152}},
         {{1, {3, 3}}, {2, {3, 3}}}, {{2, QStringLiteral("the nose isn't below the eyes")}},
         QStringLiteral("Only 3 clear detections - worth checking this is a face"), QString::fromUtf8("0:04–0:06"),
         misshapen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto analysis = clip(250, c.pieces);
        analysis->shape_votes = c.votes;
        analysis->shape_reasons = c.reasons;
        Page page(analysis);
        F::build_all(*page);
        // Compared as std::string so that a failure prints readable text.
        ASSERT_EQ(row_look(F::row(*page, 1)).check.toStdString(), c.first_check.toStdString());

        F::set_selection(*page, {1, 2});
        QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
        ASSERT_EQ(listed_ids(*page), std::vector<int>{1});
        const RowLook joined = row_look(F::row(*page, 1));
        EXPECT_EQ(joined.span.toStdString(), c.span.toStdString());
        EXPECT_EQ(joined.check.toStdString(), c.check.toStdString());
        EXPECT_EQ(joined.badges.contains(QStringLiteral("Check")), !c.check.isEmpty());
        EXPECT_TRUE(joined.badges.contains(QStringLiteral("Joined")));
        if (c.pieces[1].score < 0.9) {
            // The case with the 0.6 score comes through here. The page has to be shown and its
            // events processed before the picture is taken, or the rows would not be laid out.
            page->resize(1100, 700);
            page->show();
            QCoreApplication::processEvents();
            veilmark::test::save_shot(page->faces(), QStringLiteral("joined_row_checked_as_one_face"));
        }

        // Separated again, each piece is judged on its own once more.
        QTest::mouseClick(page->faces()->separate_btn, Qt::LeftButton);
        ASSERT_EQ(listed_ids(*page), (std::vector<int>{1, 2}));
        EXPECT_EQ(row_look(F::row(*page, 1)).check.toStdString(), c.first_check.toStdString());
        // Runs what the clicks left for the next turn of the event loop while this page still
        // exists.
        QCoreApplication::processEvents();
    }
}

TEST(FaceJoins, JoinWhileRowsAreStillBuildingEndsWithEveryFaceOnce)
{
    std::vector<Span> faces;
    // Each face is on a single frame, and ids 100 apart share one: 1 and 101 are both on frame 0.
    // 1 and 2 do not overlap and can be joined.
    for (int i = 0; i < 200; ++i) faces.push_back({i + 1, i % 100, i % 100});
    std::vector<ManualTrack> drawn;
    for (int i = 1; i <= 3; ++i) drawn.emplace_back(-i, 2, Box{1, 1, 20, 20});
    Page page(clip(300, faces, drawn));
    // 1 is on frame 0, 2 on frame 1: both among the first rows built, most others not yet.
    ASSERT_TRUE(F::row(*page, 1) && F::row(*page, 2));
    // Not calling build_all is the point here. If all the rows were already built, the join would
    // not meet a half-filled list.
    ASSERT_GT(F::unbuilt(*page), 0u) << "rows still to build";
    F::set_selection(*page, {1, 2});
    ASSERT_EQ(F::selected(*page).size(), 2u);
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
    const std::vector<int> ids = listed_ids(*page);
    // Three boxes and the 199 faces left after the join. The ids are read from rows, so all 202
    // must have been built by the time the click returns.
    EXPECT_EQ(ids.size(), 3u + 199u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 3), (std::vector<int>{-1, -2, -3}));
    // A set drops duplicates, so equal sizes mean that no face was given two rows.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
    EXPECT_EQ(F::total_faces(*page), 202);
}

// A right-click on the row as the user makes it: the press, then the context-menu event.
void right_click(TrackRow* row)
{
    // The press has to come first: it selects the row, and the menu depends on the selection.
    QTest::mousePress(row, Qt::RightButton, {}, QPoint(3, 3));
    QTest::mouseRelease(row, Qt::RightButton, {}, QPoint(3, 3));
    // QTest's mouse events do not bring a context-menu event with them, so one is sent by hand.
    // sendEvent delivers it before returning, so the script has answered the menu when this
    // function ends.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), row->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(row, &event);
}

// The entries of a menu as the user reads them; a submenu as "title >", a separator as "--",
// a disabled entry in brackets.
std::vector<QString> entries(const QMenu& menu)
{
    std::vector<QString> out;
    for (QAction* a : menu.actions()) {
        QString text = a->isSeparator() ? QStringLiteral("--") : a->text();
        if (a->menu()) text += QStringLiteral(" >");
        // The brackets go on last and so enclose the submenu mark as well.
        if (!a->isEnabled()) text = QStringLiteral("[") + text + QStringLiteral("]");
        out.push_back(text);
    }
    return out;
}

// Picks the entry whose text starts with `start` in whatever menu the page opens (the first level
// or its "Join with…" submenu); records every menu opened.
struct MenuScript
{
    QString start;
    std::vector<std::vector<QString>> seen;
    // Declared after the text and the record it uses, so it is set up after them and taken down
    // before them. The callback holds this object's address, so a MenuScript has to stay where it
    // was made. An empty start picks nothing and just records.
    dialogs::ScopedDialogScript script{dialogs::DialogScript{.menu = [this](QMenu& m) -> QAction* {
        seen.push_back(entries(m));
        for (QAction* a : m.actions()) {
            // A submenu's entries are tried before its own title, so a face can be picked in one
            // step without opening the submenu.
            if (a->menu())
                for (QAction* b : a->menu()->actions())
                    if (!start.isEmpty() && b->text().startsWith(start)) return b;
            if (!start.isEmpty() && a->text().startsWith(start)) return a;
        }
        return nullptr;
    }}};
    explicit MenuScript(QString s = {}) : start(std::move(s)) {}
};

TEST(FaceRowMenu, FaceMenuListsCandidatesAndJoinsIntoTheClickedRow)
{
    // 1 on 0..20, 2 on 65..80, 3 from one frame after 2 ends, 5 ten frames after 3 ends; 4 shares
    // frames with every other face.
    Page page(clip(200, {{1, 0, 20}, {2, 65, 80}, {3, 81, 90}, {4, 0, 150}, {5, 100, 110}}));
    F::build_all(*page);
    MenuScript menu;
    right_click(F::row(*page, 3));
    ASSERT_EQ(menu.seen.size(), 1u);
    EXPECT_EQ(menu.seen[0], (std::vector<QString>{"Join with\u2026 >", "[Separate]"}));
    EXPECT_EQ(F::selected(*page), std::set<int>{3}); // the press made it the only selected row

    // Inside a selection of three: the whole selection first, then this face's own entries.
    F::set_selection(*page, {1, 2, 3});
    right_click(F::row(*page, 3));
    ASSERT_EQ(menu.seen.size(), 2u);
    EXPECT_EQ(menu.seen[1], (std::vector<QString>{"Join the 3 selected", "--", "Join with\u2026 >", "[Separate]"}));

    // 3's candidates, nearest in time first (all in the same place).
    QMenu* built = F::build_row_menu(*page, 3);
    ASSERT_NE(built, nullptr);
    // Entry 2, because the entry for the whole selection and a separator come before it while 3 is
    // part of the selection.
    QMenu* with = built->actions().at(2)->menu();
    ASSERT_NE(with, nullptr);
    // Names follow the order of appearance: 1 is Face 1, 4 is Face 2, 2 is Face 3, 3 is Face 4 and
    // 5 is Face 5. The gaps are 81 - 80 = 1 frame, 100 - 90 = 10 frames and 81 - 20 = 61 frames,
    // which is 2.4 s at 25 frames a second. 4 is left out because it overlaps.
    EXPECT_EQ(entries(*with), (std::vector<QString>{"Face 3   \u00b7  ended 1 frame before, close by",
                                                    "Face 5   \u00b7  10 frames later, close by",
                                                    "Face 1   \u00b7  ended 2.4 s before, close by"}));
    // The probe hands the menu over to the test, which has to delete it.
    delete built;

    // 4 is on screen with every other face.
    QMenu* lonely = F::build_row_menu(*page, 4);
    // 4 is outside the selection, so its menu starts with its own entries. The submenu holds one
    // disabled line saying why it is empty.
    EXPECT_EQ(entries(*lonely->actions().at(0)->menu()),
              std::vector<QString>{"[No face to join: every other one is on screen at the same time]"});
    delete lonely;

    // Picking 1 from 3's menu: 3 keeps its id though 1 came first, and now leads the list.
    F::set_selection(*page, {});
    // Takes over from the recording script above, which is still alive: the newest one answers.
    MenuScript pick(QStringLiteral("Face 1"));
    right_click(F::row(*page, 3));
    QCoreApplication::processEvents();
    // Rows removed by the join are deleted later through the event loop. processEvents leaves such
    // deletions waiting here, so they are sent explicitly before the rows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{3, 4, 2, 5}));
    EXPECT_EQ(F::row(*page, 3)->display_name, QStringLiteral("Face 1"));
    EXPECT_EQ(F::selected(*page), std::set<int>{3});
    EXPECT_EQ(F::rows(*page).size(), F::listed(*page).size()); // no row left behind
    // Joined now: Separate is offered, and candidates are measured from the joined span (2 lies
    // under its bridge).
    QMenu* after = F::build_row_menu(*page, 3);
    EXPECT_TRUE(after->actions().at(1)->isEnabled());
    // Face 4 is now id 5, since the joined face took the first place and the numbers moved up.
    EXPECT_EQ(entries(*after->actions().at(0)->menu()), std::vector<QString>{"Face 4   \u00b7  10 frames later, close by"});
    delete after;
}

TEST(FaceRowMenu, GapsAndNames)
{
    Page page(clip(100, {{1, 0, 10}, {2, 20, 30}, {3, 40, 50}}));
    F::build_all(*page);
    struct Case
    {
        int frames;
        const char* side;
        const char* want;
    };
    // From one second on a gap reads in seconds with one decimal, below that in frames: 25 gives
    // 1.0 s, 38 gives 1.5 s and 24 stays in frames. A single frame takes the singular.
    for (const Case& c : std::vector<Case>{{25, "after", "1.0 s later"},
                                           {1, "after", "1 frame later"},
                                           {24, "after", "24 frames later"},
                                           {38, "before", "ended 1.5 s before"}})
        EXPECT_EQ(F::gap_text(*page, c.frames, c.side), QString::fromUtf8(c.want)) << c.frames;
    EXPECT_EQ(F::face_name(*page, 2), QStringLiteral("Face 2"));
    // An id without a row has no number in the list, so its name falls back to the id itself,
    // marked with "#".
    EXPECT_EQ(F::face_name(*page, 77), QStringLiteral("Face #77"));

    // Without a frame rate every gap counts frames.
    auto still_rate = clip(100, {{1, 0, 10}});
    still_rate->fps = 0.0;
    Page no_rate(still_rate);
    EXPECT_EQ(F::gap_text(*no_rate, 60, "after"), QStringLiteral("60 frames later"));
}

TEST(FaceRowMenu, BoxMenuRemovesWhatTheSelectionHolds)
{
    std::vector<ManualTrack> drawn{ManualTrack(-1, 5, Box{1, 1, 20, 20}), ManualTrack(-2, 6, Box{1, 1, 20, 20}),
                                   ManualTrack(-3, 7, Box{1, 1, 20, 20})};
    Page page(clip(100, {{1, 0, 20}}, drawn));
    F::build_all(*page);
    const QString box3 = F::row(*page, -3)->display_name;
    QMenu* alone = F::build_row_menu(*page, -3);
    // A drawn box cannot be joined or separated, so removal is its one entry.
    ASSERT_EQ(alone->actions().size(), 1);
    EXPECT_EQ(alone->actions()[0]->text(), fill(QStringLiteral("Remove {name} completely"), {{"name", box3}}));
    EXPECT_FALSE(alone->actions()[0]->icon().isNull());
    delete alone;

    struct Case
    {
        std::set<int> selection;
        int clicked;
        std::vector<int> targets;
    };
    for (const Case& c : std::vector<Case>{{{-3, -1, 1}, -1, {-3, -1}},  // both boxes, ascending
                                           {{-2, 1}, -2, {-2}},          // one box and a face
                                           {{-2, 1}, -1, {-1}}})         // outside the selection
    {
        // A click inside the selection acts on every box in it and passes over the faces; a click
        // outside acts on the clicked box alone.
        F::set_selection(*page, c.selection);
        EXPECT_EQ(F::boxes_for_menu(*page, c.clicked), c.targets);
    }
    F::set_selection(*page, {-3, -1, 1});
    QMenu* both = F::build_row_menu(*page, -1);
    EXPECT_EQ(both->actions()[0]->text(), QStringLiteral("Remove the 2 selected completely"));
    delete both;
    // A selected box whose track is gone does not count.
    ManualTrack kept = *page->analysis->manual_tracks.find(-3);
    page->analysis->manual_tracks.erase(-3);
    // -3 is still selected, but without a track it is left out.
    EXPECT_EQ(F::boxes_for_menu(*page, -1), std::vector<int>{-1});
    page->analysis->manual_tracks.insert_or_assign(std::move(kept));

    // Picking the entry from a right-click removes both boxes from every frame.
    F::set_selection(*page, {-3, -1, 1});
    MenuScript pick(QStringLiteral("Remove"));
    right_click(F::row(*page, -1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(pick.seen.size(), 1u);
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-1));
    EXPECT_FALSE(page->analysis->manual_tracks.contains(-3));
    // -2 was not in the selection and has to survive.
    EXPECT_TRUE(page->analysis->manual_tracks.contains(-2));
}

TEST(FaceRowMenu, NoneOnAStillOrWhileFollowing)
{
    {
        Page page(clip(100, {{1, 0, 20}, {2, 40, 60}}));
        F::build_all(*page);
        // A worker that is never started stands for a follow pass holding the page.
        TrackingWorker worker(QStringLiteral("/media/clip.mp4"), *page->analysis, 0, 1);
        ReviewPlayerProbe::set_tracking(*page, &worker);
        MenuScript menu;
        right_click(F::row(*page, 1));
        EXPECT_TRUE(menu.seen.empty());
        // The worker is destroyed before the page, being declared after it, so the page must let
        // go of its pointer first. The second click then shows that the pass alone held the menu
        // back.
        ReviewPlayerProbe::set_tracking(*page, nullptr);
        right_click(F::row(*page, 1));
        EXPECT_EQ(menu.seen.size(), 1u);
    }
    // One frame and no frame rate make this a still picture.
    auto photo = clip(1, {{1, 0, 0}, {2, 0, 0}});
    photo->fps = 0.0;
    Page still(photo);
    F::build_all(*still);
    MenuScript menu;
    right_click(F::row(*still, 1));
    EXPECT_TRUE(menu.seen.empty());
    // The menu is refused when it is built, so asking for it directly gives null as well.
    EXPECT_EQ(F::build_row_menu(*still, 1), nullptr);
}

TEST(FaceRowMenu, JoinButtonOffersTheOneSelectedFacesCandidates)
{
    Page page(clip(200, {{1, 0, 20}, {2, 30, 50}}));
    F::build_all(*page);
    F::set_selection(*page, {2});
    MenuScript pick(QStringLiteral("Face 1"));
    // With one face selected the button opens the list of candidates straight away, without the
    // row menu around it. The gap is 30 - 20 = 10 frames.
    QTest::mouseClick(page->faces()->join_btn, Qt::LeftButton);
    ASSERT_EQ(pick.seen.size(), 1u);
    EXPECT_EQ(pick.seen[0], std::vector<QString>{"Face 1   \u00b7  ended 10 frames before, close by"});
    // 2 keeps its id though 1 came first.
    EXPECT_EQ(listed_ids(*page), std::vector<int>{2});
    EXPECT_EQ(F::selected(*page), std::set<int>{2});
    // Neither the instructions nor a refusal may show when a candidate was picked.
    EXPECT_TRUE(toasts(*page).empty());
}

TEST(FaceRowMenu, Picture)
{
    test::ScopedTheme theme;
    Page page(clip(200, {{1, 0, 20}, {2, 65, 80}, {3, 81, 90}, {5, 100, 110}}));
    F::build_all(*page);
    page->resize(1100, 700);
    page->show();
    std::vector<QString> seen;
    dialogs::ScopedDialogScript script{dialogs::DialogScript{.menu = [&](QMenu& m) -> QAction* {
        QMenu* with = m.actions().at(0)->menu();
        // The script stands in for running the menu, so the submenu does not open by itself. It is
        // popped up at the menu's right edge, and events are processed so that it is drawn before
        // the pictures are taken.
        with->popup(m.mapToGlobal(QPoint(m.width(), 0)));
        QCoreApplication::processEvents();
        veilmark::test::save_shot(&m, QStringLiteral("row_menu"));
        veilmark::test::save_shot(with, QStringLiteral("row_menu_join_with"));
        seen = entries(*with);
        // Closed again before the answer, so that the popup does not stay open over the page.
        with->hide();
        return nullptr;
    }}};
    right_click(F::row(*page, 3));
    // The three other faces; none of them shares a frame with 3.
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace
} // namespace veilmark::review
