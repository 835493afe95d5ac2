#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "core/fill.h"
#include "editing/track_joins.h"
#include "review/face_list_probe.h"
#include "review/review_page_fixture.h"
#include "review/track_row.h"
#include "ui/badge.h"
#include "ui/switch.h"
#include "ui/toast.h"

namespace veilmark::review {
namespace {

using F = FaceListProbe;
using test::Page;

struct Span
{
    int id;
    int first;
    int last;
};

std::shared_ptr<AnalysisResult> clip(int frame_count, const std::vector<Span>& faces,
                                     std::vector<ManualTrack> drawn = {}, std::vector<JoinRecord> joins = {})
{
    FrameTracks frames(static_cast<std::size_t>(frame_count));
    std::set<int> ids;
    for (const Span& f : faces) {
        ids.insert(f.id);
        for (int i = f.first; i <= f.last; ++i) {
            TrackEntry e;
            e.id = f.id;
            e.box = Box{20, 20, 60, 60};
            e.score = 0.9;
            frames[std::size_t(i)].push_back(e);
        }
    }
    AnalysisResultArgs args;
    for (ManualTrack& t : drawn) {
        ids.insert(t.id);
        args.manual_tracks.insert_or_assign(std::move(t));
    }
    args.joins = std::move(joins);
    return std::make_shared<AnalysisResult>(25.0, 320, 240, frame_count, std::move(frames), std::move(ids),
                                            std::move(args));
}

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

bool any_contains(const std::vector<QString>& texts, const QString& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
}

QString joined_tip(const TrackRow* row)
{
    for (Badge* b : row->findChildren<Badge*>())
        if (!b->isHidden() && b->toolTip().contains(QStringLiteral("pieces"))) return b->toolTip();
    return {};
}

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
    F::build_all(*page);
    page->track_settings[1] = look(false, "rect");
    page->track_settings[2] = look(false, "eyes");
    page->track_settings[3] = look(true, "ellipse", "smile");
    F::set_selection(*page, {1, 2, 3});
    ASSERT_EQ(page->join_btn->text(), QStringLiteral("Join 3"));
    QTest::mouseClick(page->join_btn, Qt::LeftButton);

    EXPECT_EQ(listed_ids(*page), std::vector<int>{2});
    EXPECT_EQ(page->track_settings.count(1) + page->track_settings.count(3), 0u);
    EXPECT_EQ(page->track_settings.at(2), look(true, "ellipse", "smile"));
    EXPECT_EQ(F::selected(*page), std::set<int>{2});
    EXPECT_EQ(F::anchor(*page), 2);
    TrackRow* row = F::row(*page, 2);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->blur_check->isChecked());
    EXPECT_TRUE(joined_tip(row).contains(QStringLiteral("3 pieces")));
    EXPECT_TRUE(page->separate_btn->isEnabled());
    // Every frame of the three pieces, and the gaps between them, now carry 2.
    for (int f : {0, 70, 120, 180, 260}) {
        const auto& frame = page->analysis->frames[std::size_t(f)];
        ASSERT_EQ(frame.size(), 1u) << f;
        EXPECT_EQ(frame.front().id, 2) << f;
    }
    QCoreApplication::processEvents(); // the reveal on the next turn finds its row
}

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
        page->track_settings.erase(4);
        page->track_settings.erase(5);
        if (c.early) page->track_settings[4] = *c.early;
        if (c.late) page->track_settings[5] = *c.late;
        F::set_selection(*page, {4, 5});
        QTest::mouseClick(page->join_btn, Qt::LeftButton);
        ASSERT_EQ(page->track_settings.count(4), 1u) << c.name;
        EXPECT_EQ(page->track_settings.at(4), c.want) << c.name;
        EXPECT_EQ(page->track_settings.count(5), 0u) << c.name;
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
        const FrameTracks before = page->analysis->frames;
        const auto decisions = page->track_settings;
        F::set_selection(*page, c.selection);
        EXPECT_EQ(page->join_btn->text(), fill(QStringLiteral("Join {n}"), {{"n", int(c.selection.size())}}));
        QTest::mouseClick(page->join_btn, Qt::LeftButton);
        const std::vector<QString> said = toasts(*page);
        EXPECT_TRUE(any_contains(said, QStringLiteral("These can't be joined"))) << c.name;
        EXPECT_TRUE(any_contains(said, c.sentence.toHtmlEscaped())) << c.name;
        EXPECT_EQ(page->analysis->frames, before) << c.name;
        EXPECT_EQ(page->track_settings, decisions) << c.name;
        EXPECT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 3, 2})) << c.name;
        EXPECT_EQ(F::selected(*page), c.selection) << c.name;
    }
}

TEST(FaceJoins, JoinWithNothingToAskAboutExplainsHow)
{
    Page page(clip(100, {{1, 0, 20}, {2, 40, 60}}));
    F::build_all(*page);
    QTest::mouseClick(page->join_btn, Qt::LeftButton);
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
    QTest::mouseClick(page->join_btn, Qt::LeftButton);
    F::set_selection(*page, {5, 6});
    QTest::mouseClick(page->join_btn, Qt::LeftButton);
    page->track_settings[1] = look(false, "eyes");
    page->track_settings[5] = look(true, "ellipse");
    ASSERT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 3, 5}));

    // Two joined faces and one that never was: both joins split, nothing selected afterwards.
    F::set_selection(*page, {1, 3, 5});
    ASSERT_TRUE(page->separate_btn->isEnabled());
    QTest::mouseClick(page->separate_btn, Qt::LeftButton);
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{-1, 1, 2, 3, 5, 6}));
    EXPECT_EQ(page->track_settings.at(2), look(false, "eyes"));
    EXPECT_EQ(page->track_settings.at(6), look(true, "ellipse"));
    EXPECT_TRUE(F::selected(*page).empty());
    EXPECT_FALSE(page->separate_btn->isEnabled());
    EXPECT_TRUE(joined_tip(F::row(*page, 1)).isEmpty());
    for (int f : {50, 160}) EXPECT_EQ(page->analysis->frames[std::size_t(f)].front().id, f == 50 ? 2 : 6);
    EXPECT_TRUE(page->analysis->frames[30].empty()); // the bridge is gone
}

TEST(FaceJoins, SeparatingAReopenedJoinSelectsTheFace)
{
    // Reopened with 7 already joined from 9 (frames 0..5 were 9's).
    auto analysis = clip(100, {{9, 0, 5}, {7, 10, 20}});
    track_joins::join(*analysis, 7, 9);
    Page page(analysis);
    F::build_all(*page);
    ASSERT_EQ(listed_ids(*page), std::vector<int>{7});
    page->track_settings[7] = look(false, "ellipse");
    QTest::mousePress(F::row(*page, 7), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(F::row(*page, 7), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(page->separate_btn->isEnabled());
    QTest::mouseClick(page->separate_btn, Qt::LeftButton);
    EXPECT_EQ(listed_ids(*page), (std::vector<int>{9, 7}));
    EXPECT_EQ(page->track_settings.at(9), look(false, "ellipse"));
    EXPECT_EQ(F::selected(*page), std::set<int>{7});
    EXPECT_FALSE(page->separate_btn->isEnabled());
    EXPECT_EQ(F::row(*page, 9)->display_name, QStringLiteral("Face 1"));
    EXPECT_EQ(F::row(*page, 7)->display_name, QStringLiteral("Face 2"));
}

TEST(FaceJoins, JoinWhileRowsAreStillBuildingEndsWithEveryFaceOnce)
{
    std::vector<Span> faces;
    for (int i = 0; i < 200; ++i) faces.push_back({i + 1, i % 100, i % 100});
    std::vector<ManualTrack> drawn;
    for (int i = 1; i <= 3; ++i) drawn.emplace_back(-i, 2, Box{1, 1, 20, 20});
    Page page(clip(300, faces, drawn));
    ASSERT_GT(F::pending(*page), 0u) << "one batch built so far";
    // 1 is on frame 0, 2 on frame 1: both among the first rows built.
    F::set_selection(*page, {1, 2});
    ASSERT_EQ(F::selected(*page).size(), 2u);
    QTest::mouseClick(page->join_btn, Qt::LeftButton);
    EXPECT_EQ(F::pending(*page), 0u);
    EXPECT_FALSE(F::row_timer(*page)->isActive());
    const std::vector<int> ids = listed_ids(*page);
    EXPECT_EQ(ids.size(), 3u + 199u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 3), (std::vector<int>{-1, -2, -3}));
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
    EXPECT_EQ(F::total_faces(*page), 202);
}

} // namespace
} // namespace veilmark::review
