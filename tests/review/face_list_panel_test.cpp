// The Faces tab on a session of its own, without a page: what the user switches in the list
// reaches the session's decisions and the rows show them, and what a follow pass or a lock
// holds off.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include "review/face_list_panel.h"
#include "review/face_list_probe.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "scan_entries.h"
#include "ui/switch.h"

namespace veilmark::review {
namespace {

using F = FaceListProbe;
using test::seen;

// Faces 1, 2 and 3 first seen on frames 0, 5 and 10 of a 30-frame clip, and a hand-drawn box -1.
std::unique_ptr<AnalysisResult> three_faces_and_a_box()
{
    // Each face is visible for ten frames: face 1 on 0 to 9, face 2 on 5 to 14, face 3 on 10 to
    // 19. Neighbours overlap by five frames, and frames 20 to 29 hold no face. The last index used
    // is 19, inside the 30 allocated.
    FrameTracks frames(30);
    for (int id : {1, 2, 3})
        for (int f = (id - 1) * 5; f < (id - 1) * 5 + 10; ++f) frames[std::size_t(f)].push_back(seen(id, 20 * id, 0.9));
    AnalysisResultArgs args;
    args.manual_tracks.insert_or_assign(ManualTrack(-1, 2, Box{1, 1, 20, 20}));
    return std::make_unique<AnalysisResult>(25.0, 320, 240, 30, std::move(frames), std::set<int>{1, 2, 3, -1},
                                            std::move(args));
}

// Returning the same session lets the scan run inside a member initializer, before the list that
// takes the session is constructed.
ReviewSession& scanned(ReviewSession& session)
{
    session.scan_tracks();
    return session;
}

// The list on a session whose face 3 wears a picture of its own; every row built, unless asked
// to leave them all still to build.
struct ListOnSession
{
    // Member order matters from here on. The session refers to *analysis, and host() hands out
    // pointers to page, analysis and thumbnails, so all of these must exist before list. In
    // reverse, list is destroyed before page, its parent widget, which therefore never tries to
    // delete it.
    std::unique_ptr<AnalysisResult> analysis = three_faces_and_a_box();
    // All four start switched on, and only face 3 differs in cover. That is why the bulk cover
    // cases below expect {3} alone, and Blur all expects no signal.
    ReviewSession session{*analysis,
                          {{1, {}},
                           {2, {}},
                           {3, TrackSettings{true, QStringLiteral("ellipse"), QStringLiteral("emoji:cat")}},
                           {-1, {}}}};
    QWidget page;
    std::map<int, QPixmap> thumbnails;
    bool following = false;
    FaceListPanel list{scanned(session), host(), &page};
    // Declared last, so signals from the scan or the list's construction go unrecorded. Rows are
    // built later, in the constructor body, so a decisionsChanged sent while building them would
    // show up in told().
    QSignalSpy changed{&session, &ReviewSession::decisionsChanged};

    explicit ListOnSession(bool build = true)
    {
        if (build) {
            list.start_building();
            F::build_all(list);
        }
    }

    FaceListHost host()
    {
        FaceListHost h;
        h.page = &page;
        h.analysis = analysis.get();
        h.thumbnails = &thumbnails;
        h.range_text = [](int) { return QStringLiteral("0:00"); };
        h.check_reason = [](int) { return QString(); };
        h.follow_check_reason = [](int) { return QString(); };
        // Read through this at each call, so a test can flip following after the list has been
        // built.
        h.follow_running = [this] { return following; };
        h.cover_icon = [](const CoverKey&) { return QIcon(); };
        h.fitted_cover = [](const CoverKey&, const QSize&) { return QPixmap(); };
        h.choose_cover_file = [] { return std::optional<CoverKey>(); };
        return h;
    }
    TrackRow* row(int id) const { return F::row(list, id); }
    // The faces each decisionsChanged named, in order.
    std::vector<std::vector<int>> told() const
    {
        std::vector<std::vector<int>> out;
        for (const QList<QVariant>& args : changed) out.push_back(args.front().value<std::vector<int>>());
        return out;
    }
};

TEST(FaceListPanel, WhatTheUserSwitchesReachesTheSessionAndEveryRowShowsIt)
{
    struct Case
    {
        const char* what;
        std::set<int> selected;
        std::function<void(ListOnSession&)> act;
        std::vector<std::vector<int>> told;
    };
    // A shape the combo lacks makes findData return -1, which would leave the combo with no
    // current entry.
    const auto pick_shape = [](ListOnSession& s, int id, const char* shape) {
        QComboBox* combo = s.row(id)->shape_combo;
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(shape)));
    };
    // Finds the menu entry by its visible text. FAIL only leaves this lambda, so after a missing
    // entry the case still goes on to its checks.
    const auto bulk_entry = [](ListOnSession& s, const QString& text) {
        for (QAction* a : s.list.shape_all_btn->menu()->actions())
            if (a->text() == text) return a->trigger();
        FAIL() << text.toStdString();
    };
    // In told, each inner list is one signal and {} means none was sent. With 1 and 2 selected,
    // switching row 3 names {3} only, while switching row 2 names {1, 2}.
    const std::vector<Case> cases = {
        {"a row's switch outside the selection", {1, 2}, [](ListOnSession& s) { s.row(3)->blur_check->click(); }, {{3}}},
        {"a selected row's switch", {1, 2}, [](ListOnSession& s) { s.row(2)->blur_check->click(); }, {{1, 2}}},
        {"a box clicked on the canvas", {}, [](ListOnSession& s) { s.list.toggle_track(-1); }, {{-1}}},
        {"Blur none, twice", {},
         [](ListOnSession& s) {
             // The second click finds every face already off, so only the first one is announced.
             s.list.blur_none_btn->click();
             s.list.blur_none_btn->click();
         },
         {{-1, 1, 2, 3}}},
        {"Blur all with every face covered", {}, [](ListOnSession& s) { s.list.blur_all_btn->click(); }, {}},
        {"a selected row's cover type", {2, 3}, [&](ListOnSession& s) { pick_shape(s, 2, "eyes"); }, {{2, 3}}},
        {"one cover type for every face", {},
         [&](ListOnSession& s) { bulk_entry(s, BLUR_SHAPES().front().label); }, {{3}}},
        {"the same image on every face", {},
         [&](ListOnSession& s) { bulk_entry(s, QStringLiteral("Same image on every face")); }, {{3}}},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so neither decisions nor recorded signals carry over.
        ListOnSession s;
        s.list.set_selection(c.selected);
        c.act(s);
        EXPECT_EQ(s.told(), c.told) << c.what;
        for (const auto& [id, decision] : s.session.decisions()) {
            // Fatal, because the checks below dereference the row.
            ASSERT_TRUE(s.row(id)) << c.what << ": " << id;
            EXPECT_EQ(s.row(id)->blur_check->isChecked(), decision.enabled) << c.what << ": " << id;
            EXPECT_EQ(s.row(id)->shape_combo->currentData().toString(), decision.shape) << c.what << ": " << id;
        }
    }
}

TEST(FaceListPanel, TheBulkButtonsReachFacesWhoseRowsAreStillToBuild)
{
    ListOnSession s(false);
    ASSERT_EQ(F::row(s.list, 1), nullptr);
    // With no row to go through, the click has to work from the session's decisions, and still
    // names all four.
    s.list.blur_none_btn->click();
    EXPECT_EQ(s.told(), (std::vector<std::vector<int>>{{-1, 1, 2, 3}}));
    // A box clicked on the canvas with no decision behind it changes nothing and adds none.
    s.list.toggle_track(7);
    // Looked up with count, which cannot insert the entry it is testing for. The one signal still
    // recorded is that of Blur none.
    EXPECT_FALSE(s.session.decisions().count(7));
    EXPECT_EQ(s.told().size(), 1u);

    // The rows built afterwards show the decisions as they now are.
    s.list.start_building();
    F::build_all(s.list);
    for (int id : {-1, 1, 2, 3}) {
        ASSERT_TRUE(s.row(id)) << id;
        EXPECT_FALSE(s.row(id)->blur_check->isChecked()) << id;
    }
}

TEST(FaceListPanel, AFollowPassOrALockHoldsTheMenusAndBulkButtonsOff)
{
    ListOnSession s;
    s.list.set_selection({1});
    // Shows that a menu is available for this row first, so the null below can be put down to the
    // follow pass.
    EXPECT_NE(F::build_row_menu(s.list, 1), nullptr);
    s.following = true;
    s.list.sync_join_button();
    EXPECT_EQ(F::build_row_menu(s.list, 1), nullptr) << "no row menu while a follow pass runs";

    // Cleared before locking, so that the lock alone accounts for the disabled buttons.
    s.following = false;
    s.list.set_locked(true);
    for (QPushButton* b : {s.list.blur_all_btn, s.list.blur_none_btn, s.list.shape_all_btn, s.list.join_btn})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    // sync_join_button is not called again after following is cleared, so unlocking must itself
    // leave join_btn enabled, with face 1 still selected.
    s.list.set_locked(false);
    for (QPushButton* b : {s.list.blur_all_btn, s.list.blur_none_btn, s.list.shape_all_btn, s.list.join_btn})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
}

} // namespace
} // namespace veilmark::review
