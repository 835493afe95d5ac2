// The review page's follow-tracking session: armed, running, paused and ended, stepping,
// re-tracking, keep, "Ends here" and "Discard", and the reports of passes that are no longer current.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QProcess>
#include <QRegularExpression>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/event.h"
#include "editing/manual_tracks.h"
#include "project/project_format.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "editing/scripted_tracker.h"
#include "review/boxes_probe.h"
#include "review/canvas_geometry.h"
#include "review/face_list_probe.h"
#include "review/preview_fakes.h"
#include "review/review_player_probe.h"
#include "review/track_timeline.h"
#include "review/tracking_bar.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using B = BoxesProbe;
using P = ReviewPlayerProbe;
using C = VideoCanvasProbe;
using follow_test::NumberedSequence;
using follow_test::World;
using object_tracking::BoxF;

const Box DRAWN{100, 60, 160, 120};

// A page on a numbered picture sequence whose passes run the scripted tracker. Its passes stand
// still after their first frame unless `flowing` (the pace's wait is held until the page goes).
// With `cut_at` the sequence's second shot begins on that frame.
struct Session
{
    explicit Session(int frames = 250, bool flowing = false,
                     const std::function<void(AnalysisResult&)>& before = {}, int cut_at = -1)
        : sequence(std::make_unique<NumberedSequence>(std::min(frames, 130), 320, 240, cut_at)), frame_count(frames)
    {
        QSettings().setValue(QStringLiteral("review/play_audio"), false);
        log->set_hold(true);
        FrameTracks tracks(static_cast<std::size_t>(frames));
        for (auto& f : tracks) {
            f.push_back(TrackEntry{1, Box{10, 10, 40, 40}});
            f.push_back(TrackEntry{2, Box{200, 150, 240, 190}});
        }
        auto analysis = std::make_shared<AnalysisResult>(25.0, 320, 240, frames, std::move(tracks), std::set<int>{1, 2});
        if (before) before(*analysis);
        auto source = log;
        PageServices services;
        services.make_renderer = [source](const QString& path, const AnalysisResult& a) {
            return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(source, a.frame_count, a.width,
                                                                                       a.height),
                                                     CopyOpener{});
        };
        services.read_source_audio = {};
        page = std::make_unique<ReviewPlayer>(sequence->path(), std::move(analysis), std::nullopt, QString(),
                                              std::nullopt, nullptr, std::move(services));
        world->object = [](int i) { return BoxF(DRAWN.x1 + i % 100, DRAWN.y1, DRAWN.x2 + i % 100, DRAWN.y2); };
        auto w = world;
        auto g = gate;
        B::on_new_worker(*page, [w, g, flowing](TrackingWorker& worker) {
            // The pass's thread may outlive the page: its trackers keep the world alive.
            worker.set_tracker_maker([w](const QString& engine) { return w->maker()(engine); });
            worker.set_pace(TrackingPace{[] { return 0.0; }, [g, flowing](double) {
                                             if (!flowing) g->wait();
                                         }});
        });
    }
    ~Session()
    {
        gate->set();
        log->set_hold(false);
        page->release();
        page.reset();
    }
    ReviewPlayer& operator*() { return *page; }
    ReviewPlayer* operator->() { return page.get(); }
    // Draws a followed box at the frame on screen.
    int draw_followed(Box box = DRAWN)
    {
        page->viewer()->track_btn->click();
        Q_EMIT page->viewer()->canvas->manualBoxCreated(box);
        return *B::tracking_tid(*page);
    }
    const ManualTrack& track(int id) { return *page->analysis->manual_tracks.find(id); }

    std::unique_ptr<NumberedSequence> sequence;
    int frame_count;
    std::shared_ptr<test::SourceLog> log = std::make_shared<test::SourceLog>();
    std::shared_ptr<World> world = std::make_shared<World>();
    EventPtr gate = std::make_shared<Event>();
    std::unique_ptr<ReviewPlayer> page;
};

// What the page looks like in a session state, as a user sees it.
struct Look
{
    bool bar;
    bool transport;
    QString pause_text;
    bool pause_enabled;
    bool steps_enabled; // back, forward, "Ends here"
    bool page_enabled;  // timeline, draw buttons, bulk buttons, confirm, panel, audio buttons
    bool locked;
};

Look look_of(ReviewPlayer& p)
{
    QWidget* panel = p.splitter->widget(1);
    const bool page_enabled = p.viewer()->timeline->isEnabled() && p.viewer()->add_face_btn->isEnabled() &&
                              p.viewer()->track_btn->isEnabled() && p.faces()->blur_all_btn->isEnabled() &&
                              p.continue_btn->isEnabled() && panel->isEnabled() && p.viewer()->mute_btn->isEnabled() &&
                              p.viewer()->voice_range_btn->isEnabled();
    const bool page_disabled = !p.viewer()->timeline->isEnabled() && !p.viewer()->add_face_btn->isEnabled() &&
                               !p.viewer()->track_btn->isEnabled() && !p.faces()->blur_all_btn->isEnabled() &&
                               !p.faces()->blur_none_btn->isEnabled() && !p.faces()->shape_all_btn->isEnabled() &&
                               !p.faces()->join_btn->isEnabled() && !p.faces()->separate_btn->isEnabled() &&
                               !p.continue_btn->isEnabled() && !panel->isEnabled() &&
                               !p.viewer()->mute_btn->isEnabled() && !p.viewer()->voice_range_btn->isEnabled();
    EXPECT_TRUE(page_enabled || page_disabled) << "the page's controls disagree";
    const bool steps = p.tracking_bar()->back_btn->isEnabled();
    EXPECT_EQ(p.tracking_bar()->fwd_btn->isEnabled(), steps);
    EXPECT_EQ(p.tracking_bar()->exit_btn->isEnabled(), steps);
    if (!p.tracking_bar()->isHidden()) {
        EXPECT_TRUE(p.tracking_bar()->keep_btn->isEnabled() && p.tracking_bar()->speed_btn->isEnabled() && p.tracking_bar()->discard_btn->isEnabled());
    }
    return Look{!p.tracking_bar()->isHidden(), !p.viewer()->transport_box->isHidden(), p.tracking_bar()->pause_btn->text(),
                p.tracking_bar()->pause_btn->isEnabled(), steps, page_enabled, C::locked(*p.viewer()->canvas)};
}

void expect_look(ReviewPlayer& p, const Look& want, const char* where)
{
    SCOPED_TRACE(where);
    const Look got = look_of(p);
    EXPECT_EQ(got.bar, want.bar);
    EXPECT_EQ(got.transport, want.transport);
    EXPECT_EQ(got.pause_text, want.pause_text);
    EXPECT_EQ(got.pause_enabled, want.pause_enabled);
    EXPECT_EQ(got.steps_enabled, want.steps_enabled);
    EXPECT_EQ(got.page_enabled, want.page_enabled);
    EXPECT_EQ(got.locked, want.locked);
}

std::vector<bool> signals_of(const QSignalSpy& spy)
{
    std::vector<bool> out;
    for (const auto& args : spy) out.push_back(args.at(0).toBool());
    return out;
}

TEST(ReviewTracking, EveryStateLooksAsItShouldAndTellsTheHub)
{
    Session s;
    QSignalSpy active(s.page.get(), &ReviewPlayer::trackingActiveChanged);
    const QString legend = s->viewer()->hint->text();
    EXPECT_TRUE(s->tracking_bar()->isHidden());

    const int id = s.draw_followed();
    expect_look(*s, {true, false, "Start", true, false, false, false}, "armed");
    EXPECT_TRUE(s->is_tracking());
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — adjust the box, then Start");
    EXPECT_EQ(s->viewer()->canvas->chip_text(), "Adjust the box, then press Start");
    EXPECT_EQ(s->viewer()->hint->text(),
              "Move and resize the box until it sits on the object, then press Start. Nothing is "
              "tracked until you do.");
    EXPECT_TRUE(C::cover_ids(*s->viewer()->canvas).empty()); // the other boxes are outlines on the raw picture
    EXPECT_EQ(B::worker(*s), nullptr); // nothing is tracked before Start

    s->tracking_bar()->pause_btn->click();
    expect_look(*s, {true, false, "Pause", true, true, false, true}, "running");
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — controls are here now");
    EXPECT_EQ(s->viewer()->canvas->chip_text(), "Tracking mode — normal playback is paused");
    EXPECT_EQ(C::cover_ids(*s->viewer()->canvas), (std::set<int>{1, 2}));
    B::frame(*s, 0, DRAWN);
    EXPECT_EQ(s->tracking_bar()->label->text(), "Frame 1 / 250  ·  0:00");

    s->tracking_bar()->pause_btn->click();
    expect_look(*s, {true, false, "Resume", true, true, false, false}, "paused");
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — paused. Nothing is decided yet.");
    EXPECT_EQ(s->viewer()->canvas->chip_text(), "Paused — you can move and resize the box");

    s->tracking_bar()->pause_btn->click();
    expect_look(*s, {true, false, "Pause", true, true, false, true}, "resumed");

    B::finished(*s, "end");
    expect_look(*s, {true, false, "Pause", false, true, false, false}, "ended");
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — Tracked to the end of the video.");
    EXPECT_TRUE(C::cover_ids(*s->viewer()->canvas).empty()) << "after the pass the other boxes are outlines again";

    s->tracking_bar()->keep_btn->click();
    expect_look(*s, {false, true, "Pause", false, false, true, false}, "closed");
    EXPECT_FALSE(s->is_tracking());
    EXPECT_TRUE(s->viewer()->canvas->chip_text().isEmpty());
    EXPECT_TRUE(C::cover_ids(*s->viewer()->canvas).empty());
    EXPECT_EQ(s->viewer()->hint->text(), legend);
    EXPECT_TRUE(s->analysis->manual_tracks.contains(id));
    EXPECT_EQ(signals_of(active), (std::vector<bool>{true, true, true, true, true, false}));
}

// The texts a row shows: its time range and, when set, the Check badge's reason.
std::pair<QString, QString> row_texts(ReviewPlayer& p, int id)
{
    TrackRow* row = B::row(p, id);
    if (!row) return {};
    QString range;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->text().contains(QChar(0x2013))) range = label->text();
    QString reason;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->text() == "Check" && !label->isHidden()) reason = label->toolTip();
    return {range, reason};
}

TEST(ReviewTracking, APassCutOffByTheCloseIsSavedAsFarAsItGotAndComesBackMarked)
{
    std::optional<json_text::Json> saved;
    int id = 0;
    {
        Session s;
        id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        for (int i = 0; i <= 71; ++i) B::frame(*s, i, Box{DRAWN.x1 + i, DRAWN.y1, DRAWN.x2 + i, DRAWN.y2});
        // The window closes mid-pass: the project is written from the track as it stands.
        EXPECT_EQ(s.track(id).followed_to, 72);
        saved = project::detail::pack_manual(s.track(id));
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("followed_to", -1), 72);
    const ManualTrack reopened = project::detail::unpack_manual(*saved);
    EXPECT_EQ(reopened.followed_to, 72);

    Session s(250, false, [&](AnalysisResult& a) {
        AnalysisResult from = a.copy();
        from.manual_tracks.insert_or_assign(reopened);
        manual_tracks::carry_manual_tracks(from, a, 0);
    });
    B::build_rows(*s);
    const auto [range, reason] = row_texts(*s, id);
    EXPECT_EQ(range, QString::fromUtf8("0:00–0:09, followed to 0:02"));
    EXPECT_EQ(reason, "Followed only to 0:02: from there on the box stands still and may miss the object. Click the "
                      "row to see where it stopped.");
    veilmark::test::save_shot(B::row(*s, id), "tracking_row_cut_off");
    // Looking at it shows where the pass stopped and lifts the badge; the range still says it.
    Q_EMIT B::row(*s, id)->activated(id);
    EXPECT_EQ(P::frame_idx(*s), 72);
    EXPECT_FALSE(B::row(*s, id)->is_flagged());
    EXPECT_EQ(row_texts(*s, id).first, QString::fromUtf8("0:00–0:09, followed to 0:02"));
    // A decision closes it: kept from here on, the box is finished.
    Q_EMIT s->viewer()->canvas->manualBoxMoved(id, Box{171, 60, 231, 120});
    ASSERT_EQ(B::state(*s), QString("running"));
    s->tracking_bar()->keep_btn->click();
    EXPECT_FALSE(s.track(id).followed_to);
    EXPECT_EQ(row_texts(*s, id).first, QString::fromUtf8("0:00–0:09"));
    EXPECT_FALSE(project::detail::pack_manual(s.track(id)).contains("followed_to")) << "older readers see no change";
}

TEST(ReviewTracking, APassThatReachesTheEndOrEndsHereLeavesNothingUnfinished)
{
    for (const char* how : {"end", "exits"}) {
        Session s(40);
        const int id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        for (int i = 0; i < 40; ++i) B::frame(*s, i, DRAWN);
        if (QString(how) == "end")
            B::finished(*s, "end");
        else
            s->tracking_bar()->exit_btn->click();
        EXPECT_FALSE(s.track(id).followed_to) << how;
    }
}

TEST(ReviewTracking, LostPassAsksToMoveTheBoxAndMovingItArmsAgain)
{
    Session s;
    const int id = s.draw_followed();
    // Moving the box while armed only changes the status line.
    Q_EMIT s->viewer()->canvas->manualBoxMoved(id, Box{104, 60, 164, 120});
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — box moved - press Start when it is right");
    EXPECT_EQ(B::state(*s), QString("armed"));

    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    B::frame(*s, 1, DRAWN);
    B::finished(*s, "lost");
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — Lost the object here — move the box onto it to carry on, "
                                         "or keep what there is.");
    EXPECT_TRUE(s.track(id).tracked.count(1)); // what was tracked stays
    Q_EMIT s->viewer()->canvas->manualBoxMoved(id, Box{120, 60, 180, 120});
    EXPECT_EQ(B::state(*s), QString("armed"));
    EXPECT_EQ(s->tracking_bar()->pause_btn->text(), "Start");
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — box moved - press Start when it is right");
}

TEST(ReviewTracking, MovingAnotherFollowedBoxStartsAPassOnItAtOnce)
{
    Session s;
    manual_tracks::create_manual_track(*s->analysis, 0, Box{50, 50, 90, 90}, -5, true);
    ReviewPlayerProbe::decisions(*s->session())[-5] = TrackSettings{};
    ASSERT_FALSE(s->is_tracking());
    Q_EMIT s->viewer()->canvas->manualBoxMoved(-5, Box{52, 50, 92, 90});
    EXPECT_EQ(B::state(*s), QString("running"));
    EXPECT_EQ(B::tracking_tid(*s), -5);
    EXPECT_NE(B::worker(*s), nullptr);
}

TEST(ReviewTracking, TheCounterAndTheLanesFollowThePass)
{
    Session s;
    s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    s->viewer()->timeline->set_lanes({});
    for (int i = 0; i <= 30; ++i) {
        B::frame(*s, i, DRAWN);
        const bool rebuilt = !s->viewer()->timeline->lanes().empty();
        EXPECT_EQ(rebuilt, i % 15 == 0) << "frame " << i;
        s->viewer()->timeline->set_lanes({});
    }
    EXPECT_EQ(P::frame_idx(*s), 30);
    EXPECT_EQ(s->tracking_bar()->label->text(), "Frame 31 / 250  ·  0:01");
}

TEST(ReviewTracking, StepsBackFromAPauseAndResumeTracksAgainFromThere)
{
    Session s;
    B::show_frame(*s, 40);
    const int id = s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    for (int i = 40; i <= 100; ++i) B::frame(*s, i, Box{DRAWN.x1 + i, DRAWN.y1, DRAWN.x2 + i, DRAWN.y2});
    s->tracking_bar()->pause_btn->click(); // pause at 100
    for (int n = 0; n < 3; ++n) s->tracking_bar()->back_btn->click();
    EXPECT_EQ(P::frame_idx(*s), 97);
    EXPECT_EQ(s->tracking_bar()->label->text(), "Paused — frame 98 / 250  ·  0:03");
    EXPECT_TRUE(C::cover_ids(*s->viewer()->canvas).empty()); // the real covered preview
    EXPECT_EQ(s->viewer()->canvas->chip_text(), "Paused — 'Cover to end' or 'Ends here' stops the box at this frame");
    // Forward stops at the furthest frame delivered.
    for (int n = 0; n < 5; ++n) s->tracking_bar()->fwd_btn->click();
    EXPECT_EQ(P::frame_idx(*s), 100);
    for (int n = 0; n < 3; ++n) s->tracking_bar()->back_btn->click();

    TrackingWorker* first = B::worker(*s);
    s->tracking_bar()->pause_btn->click(); // Resume from before the furthest frame: a new pass
    EXPECT_NE(B::worker(*s), first);
    EXPECT_EQ(B::tracking_start(*s), 97);
    EXPECT_EQ(B::state(*s), QString("running"));
    const ManualTrack& t = s.track(id);
    EXPECT_TRUE(t.tracked.count(97) || std::any_of(t.checkpoints.begin(), t.checkpoints.end(),
                                                    [](const Checkpoint& c) { return c.frame == 97; }));
    EXPECT_EQ(t.tracked.count(98), 0u);
    EXPECT_EQ(t.tracked.count(100), 0u);
    // Stepping is now bounded by the new start.
    for (int n = 0; n < 4; ++n) s->tracking_bar()->back_btn->click();
    EXPECT_EQ(P::frame_idx(*s), 97);
}

TEST(ReviewTracking, PauseThenResumeWithoutAStepKeepsTheSameWorker)
{
    Session s;
    s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    TrackingWorker* worker = B::worker(*s);
    s->tracking_bar()->pause_btn->click();
    s->tracking_bar()->pause_btn->click();
    EXPECT_EQ(B::worker(*s), worker);
    // Back at the first frame of the pass: it pauses and moves nothing.
    s->tracking_bar()->back_btn->click();
    EXPECT_EQ(B::state(*s), QString("paused"));
    EXPECT_EQ(P::frame_idx(*s), 0);
}

TEST(ReviewTracking, KeepEndsHereAndDiscardDecideWhereTheBoxEnds)
{
    {
        SCOPED_TRACE("keep");
        Session s;
        const int id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        for (int i = 0; i <= 20; ++i) B::frame(*s, i, Box{DRAWN.x1 + i, DRAWN.y1, DRAWN.x2 + i, DRAWN.y2});
        s->tracking_bar()->pause_btn->click();
        for (int n = 0; n < 5; ++n) s->tracking_bar()->back_btn->click();
        s->tracking_bar()->keep_btn->click();
        const ManualTrack& t = s.track(id);
        EXPECT_EQ(t.box_at(15), (Box{DRAWN.x1 + 15, DRAWN.y1, DRAWN.x2 + 15, DRAWN.y2}));
        EXPECT_EQ(t.box_at(200), t.box_at(15)); // held still to the end
        EXPECT_FALSE(t.removed_at.has_value());
    }
    {
        SCOPED_TRACE("ends here, then at the first frame");
        Session s;
        B::show_frame(*s, 10);
        const int id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        for (int i = 10; i <= 30; ++i) B::frame(*s, i, DRAWN);
        s->tracking_bar()->exit_btn->click();
        EXPECT_EQ(s.track(id).removed_at, 30);
        EXPECT_NE(B::row(*s, id), nullptr);

        B::show_frame(*s, 10);
        const int second = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        B::frame(*s, 10, DRAWN);
        s->tracking_bar()->exit_btn->click();
        EXPECT_FALSE(s->analysis->manual_tracks.contains(second));
        EXPECT_EQ(B::row(*s, second), nullptr);
        EXPECT_FALSE(s->is_tracking());
    }
    {
        SCOPED_TRACE("discard");
        Session s;
        const int id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        for (int i = 0; i <= 5; ++i) B::frame(*s, i, DRAWN);
        s->tracking_bar()->discard_btn->click();
        EXPECT_FALSE(s->analysis->manual_tracks.contains(id));
        EXPECT_EQ(B::row(*s, id), nullptr);
        EXPECT_EQ(s->session()->decisions().count(id), 0u);
        B::undo(*s); // no undo record
        EXPECT_FALSE(s->analysis->manual_tracks.contains(id));
    }
}

TEST(ReviewTracking, ReportsOfOtherPassesAndFramesAfterAPauseDoNotMoveTheBox)
{
    Session s;
    B::show_frame(*s, 40);
    const int id = s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    const int old_serial = B::worker(*s)->serial();
    for (int i = 40; i <= 60; ++i) B::frame(*s, i, DRAWN);
    s->tracking_bar()->pause_btn->click();
    for (int n = 0; n < 10; ++n) s->tracking_bar()->back_btn->click();
    s->tracking_bar()->pause_btn->click(); // a new pass from 50

    // The replaced pass's late frames and its end land nowhere.
    B::frame(*s, 58, Box{1, 1, 30, 30}, old_serial);
    B::finished(*s, "end", old_serial);
    EXPECT_EQ(s.track(id).tracked.count(58), 0u);
    EXPECT_EQ(B::state(*s), QString("running"));

    // A frame of the current pass that was on its way when the user paused is kept but not shown.
    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 51, Box{140, 60, 200, 120});
    EXPECT_EQ(s.track(id).box_at(51), (Box{140, 60, 200, 120}));
    EXPECT_EQ(P::frame_idx(*s), 50);
}

TEST(ReviewTracking, DeleteAndUndoWaitWhileASessionIsOpenAndClosingOnAGoneTrackOnlyCloses)
{
    Session s;
    manual_tracks::create_manual_track(*s->analysis, 0, Box{50, 50, 90, 90}, -9);
    ReviewPlayerProbe::decisions(*s->session())[-9] = TrackSettings{};
    const int id = s.draw_followed();
    B::select(*s, {id});
    B::delete_selected(*s);
    EXPECT_TRUE(s->analysis->manual_tracks.contains(id)); // armed: refused

    // The track went some other way: Start, keep, "Ends here" and "Discard" only close.
    for (const char* how : {"start", "keep", "ends", "discard"}) {
        SCOPED_TRACE(how);
        if (!s->is_tracking()) s.draw_followed();
        const int tid = *B::tracking_tid(*s);
        manual_tracks::remove_manual_track_from(*s->analysis, tid, 0, s->analysis->frame_count);
        const std::size_t left = s->analysis->manual_tracks.size();
        QPushButton* button = std::string(how) == "start"  ? s->tracking_bar()->pause_btn
                              : std::string(how) == "keep" ? s->tracking_bar()->keep_btn
                              : std::string(how) == "ends" ? s->tracking_bar()->exit_btn
                                                           : s->tracking_bar()->discard_btn;
        if (!button->isEnabled()) {
            s->tracking_bar()->exit_btn->setEnabled(true); // armed: reached the same way once a pass ran
        }
        button->click();
        EXPECT_FALSE(s->is_tracking());
        EXPECT_EQ(s->analysis->manual_tracks.size(), left);
        EXPECT_TRUE(s->analysis->manual_tracks.contains(-9));
    }
}

TEST(ReviewTracking, UndoWaitsForTheSessionAndItsRecordSurvives)
{
    Session s;
    s->viewer()->add_face_btn->click();
    Q_EMIT s->viewer()->canvas->manualBoxCreated(Box{50, 50, 90, 90});
    const int fixed = -1;
    B::select(*s, {fixed});
    B::delete_selected(*s);
    ASSERT_FALSE(s->analysis->manual_tracks.contains(fixed));
    s.draw_followed();
    B::undo(*s);
    EXPECT_FALSE(s->analysis->manual_tracks.contains(fixed)); // armed: refused
    s->tracking_bar()->discard_btn->click();
    B::undo(*s);
    EXPECT_TRUE(s->analysis->manual_tracks.contains(fixed));
}

TEST(ReviewTracking, APassThroughTheWorkerFillsTheTrackToTheEnd)
{
    Session s(60, /*flowing=*/true);
    QSignalSpy active(s.page.get(), &ReviewPlayer::trackingActiveChanged);
    const int id = s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    QTest::qWaitFor([&] { return B::state(*s) == QString("ended"); }, 30000);
    ASSERT_EQ(B::state(*s), QString("ended"));
    EXPECT_EQ(s->tracking_bar()->label->text(), "<b>Tracking</b> — Tracked to the end of the video.");
    EXPECT_EQ(B::last_idx(*s), 59);
    const ManualTrack& t = s.track(id);
    EXPECT_EQ(t.box_at(59), (Box{DRAWN.x1 + 59, DRAWN.y1, DRAWN.x2 + 59, DRAWN.y2}));
    s->tracking_bar()->keep_btn->click();
    EXPECT_FALSE(s->is_tracking());
    EXPECT_EQ(signals_of(active).back(), false);
}

// The scripted tracker would follow the object into the next shot; the pass ends on the last frame
// before the cut, the bar says why, and the row says how far the box was followed, as for a pass
// cut off by the close.
TEST(ReviewTracking, APassEndsAtAHardCutAndTheRowSaysWhere)
{
    Session s(100, /*flowing=*/true, {}, /*cut_at=*/60);
    s->resize(1100, 700);
    s->show();
    const int id = s.draw_followed();
    B::build_rows(*s);
    s->tracking_bar()->pause_btn->click();
    QTest::qWaitFor([&] { return B::state(*s) == QString("ended"); }, 30000);
    ASSERT_EQ(B::state(*s), QString("ended"));
    veilmark::test::settle_events();
    veilmark::test::save_shot(s.page.get(), "tracking_ended_at_cut");
    EXPECT_EQ(B::last_idx(*s), 59);
    EXPECT_EQ(s.track(id).followed_to, 60);
    EXPECT_EQ(s->tracking_bar()->label->text(),
              "<b>Tracking</b> — The shot changes here, so the box stops. Keep it or end it here; to go on in the next "
              "shot, draw a new box there.");
    EXPECT_TRUE(C::cover_ids(*s->viewer()->canvas).empty());
    const auto [range, reason] = row_texts(*s, id);
    EXPECT_EQ(range, QString::fromUtf8("0:00–0:03, followed to 0:02"));
    EXPECT_EQ(reason, "Followed only to 0:02, where the shot changes: from there on the box stands still and may "
                      "miss the object. Click the row to see where it stopped.");
    veilmark::test::save_shot(B::row(*s, id), "tracking_row_ended_at_cut");
}

// "Ends here" once a pass has stopped at a hard cut, on the last frame of its shot, where the object
// still is: the box ends with that frame, at the cut. Stepped back into the shot, it ends at the
// frame shown, as anywhere else.
TEST(ReviewTracking, EndingAPassStoppedByAHardCutKeepsTheShotsLastFrameCovered)
{
    const struct
    {
        const char* name;
        int back_steps;
        int removed_at;
    } cases[] = {{"on the shot's last frame", 0, 60}, {"stepped back into the shot", 4, 55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(100, /*flowing=*/true, {}, /*cut_at=*/60);
        s->resize(1100, 700);
        s->show();
        const int id = s.draw_followed();
        s->tracking_bar()->pause_btn->click();
        QTest::qWaitFor([&] { return B::state(*s) == QString("ended"); }, 30000);
        ASSERT_EQ(B::state(*s), QString("ended"));
        ASSERT_EQ(P::frame_idx(*s), 59);
        for (int n = 0; n < c.back_steps; ++n) s->tracking_bar()->back_btn->click();
        s->tracking_bar()->exit_btn->click();
        EXPECT_FALSE(s->is_tracking());
        const ManualTrack& t = s.track(id);
        EXPECT_EQ(t.removed_at, c.removed_at);
        EXPECT_EQ(t.box_at(c.removed_at - 1), (Box{DRAWN.x1 + c.removed_at - 1, DRAWN.y1, DRAWN.x2 + c.removed_at - 1, DRAWN.y2}));
        EXPECT_EQ(t.box_at(c.removed_at), std::nullopt);
        EXPECT_FALSE(t.followed_to);
        if (c.back_steps == 0) {
            veilmark::test::settle_events();
            veilmark::test::save_shot(s.page.get(), "tracking_ended_with_the_shot");
        }
    }
}

TEST(ReviewTracking, PicturesOfAnArmedAndARunningSession)
{
    Session s;
    s->resize(1100, 700);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.page.get()));
    s.draw_followed();
    // The preview without covers the armed session asked for.
    QImage raw(320, 240, QImage::Format_RGB888);
    raw.fill(QColor(70, 90, 110));
    P::answer(*s, P::frame_idx(*s), raw);
    veilmark::test::settle_events();
    veilmark::test::save_shot(s.page.get(), "tracking_armed");
    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    B::frame(*s, 1, Box{DRAWN.x1 + 1, DRAWN.y1, DRAWN.x2 + 1, DRAWN.y2});
    veilmark::test::settle_events();
    veilmark::test::save_shot(s.page.get(), "tracking_running");
    EXPECT_TRUE(s->tracking_bar()->isVisible());
}

// The other boxes while a followed box is placed: the picture on screen is raw so that the box
// can be sized against the object, and a box over or beside it must not hide it.
TEST(ReviewTracking, PlacingAFollowedBoxOutlinesTheOtherBoxesOverTheRawPicture)
{
    Session s;
    s->resize(1100, 700);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.page.get()));
    // A striped raw picture: what lies under a box must show through it, not a flat fill.
    QImage raw(320, 240, QImage::Format_RGB888);
    for (int y = 0; y < raw.height(); ++y)
        for (int x = 0; x < raw.width(); ++x)
            raw.setPixelColor(x, y, (x / 8) % 2 ? QColor(230, 200, 40) : QColor(40, 150, 230));
    const QColor patch(30, 30, 34);

    // Where the source pixel (x, y) lands on the canvas, and its colour in the raw picture.
    const auto on_canvas = [&](int x, int y) {
        const QRect r = C::draw_rect(*s->viewer()->canvas);
        const double k = double(r.width()) / raw.width();
        return QPoint(r.x() + int((x + 0.5) * k), r.y() + int((y + 0.5) * k));
    };
    // `dimmed`: the draw mode darkens the whole picture a little.
    const auto check = [&](const char* where, const QString& shot, bool dimmed) {
        SCOPED_TRACE(where);
        P::answer(*s, P::frame_idx(*s), raw);
        veilmark::test::settle_events();
        const QImage seen = s->viewer()->canvas->grab().toImage();
        veilmark::test::save_shot(seen, shot);
        // Inside each detected face's box the picture shows; its edge carries the red outline.
        for (const Box b : {Box{10, 10, 40, 40}, Box{200, 150, 240, 190}}) {
            for (const QPoint p : {QPoint(b.x1 + 9, b.y1 + 9), QPoint(b.x1 + 20, b.y1 + 20), QPoint(b.x2 - 6, b.y2 - 6)}) {
                const QPoint c = on_canvas(p.x(), p.y());
                QColor want = raw.pixelColor(p);
                if (dimmed) want = QColor(want.red() * 185 / 255, want.green() * 185 / 255, want.blue() * 185 / 255);
                EXPECT_EQ(veilmark::test::pixels_near(seen, QRect(c, QSize(1, 1)), want), 1)
                    << "box at " << b.x1 << "," << b.y1 << " hides the picture at " << p.x() << "," << p.y();
                EXPECT_EQ(veilmark::test::pixels_near(seen, QRect(c, QSize(1, 1)), patch, 8), 0);
            }
            // The left edge's pen, three pixels wide about the box's first column.
            const QRect r = C::draw_rect(*s->viewer()->canvas);
            const int left = r.x() + int(b.x1 * double(r.width()) / raw.width());
            const QRect edge(left - 1, on_canvas(b.x1, b.y1).y() + 6, 3, 20);
            EXPECT_GE(veilmark::test::pixels_near(seen, edge, QColor(220, 50, 50)), 50) << "no outline";
        }
    };

    s->viewer()->track_btn->click();
    EXPECT_TRUE(s->viewer()->hint->text().contains("The blur is off here"));
    check("Track mode", "tracking_placing", true);

    Q_EMIT s->viewer()->canvas->manualBoxCreated(DRAWN);
    ASSERT_EQ(B::state(*s), QString("armed"));
    check("armed", "tracking_armed_outlines", false);

    // Once the pass runs, its pictures are the tracker's and the other faces are patched again.
    s->tracking_bar()->pause_btn->click();
    EXPECT_EQ(C::cover_ids(*s->viewer()->canvas), (std::set<int>{1, 2}));
}

// The bar at the width the page has in a first window (1069 px less the file row's margins), in
// the house theme: whatever the state, its status line keeps to two lines and no text of it or of
// its buttons is cut.
TEST(ReviewTracking, TheBarShowsItsTextsWholeAtTheFirstWindowsWidth)
{
    const test::ScopedTheme theme;
    Session s(60);
    s->resize(1021, 640);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.page.get()));
    QLabel* label = s->tracking_bar()->label;
    QWidget* bar = s->tracking_bar();
    const auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        veilmark::test::save_shot(bar, QStringLiteral("tracking_bar_") + QString::fromLatin1(state));
        ASSERT_TRUE(label->isVisible());
        QLabel measure(label->text()); // the height the text needs at this width, measured afresh
        measure.setWordWrap(true);
        measure.setFont(label->font());
        const int need = measure.heightForWidth(label->width());
        EXPECT_LE(need / label->fontMetrics().lineSpacing(), 2) << label->text().toStdString() << " at "
                                                                << label->width() << " px";
        EXPECT_GE(label->height(), need) << "a line is cut";
        const auto in_bar = [&](const QWidget* w) { return QRect(w->mapTo(bar, QPoint(0, 0)), w->size()); };
        for (QPushButton* b : bar->findChildren<QPushButton*>()) {
            SCOPED_TRACE(b->text().toStdString());
            ASSERT_TRUE(b->isVisible());
            EXPECT_TRUE(bar->rect().contains(in_bar(b))) << "the button runs out of the bar";
            EXPECT_FALSE(in_bar(label).intersects(in_bar(b)));
            if (b->minimumWidth() != b->maximumWidth()) { // the icon-only and speed buttons are set narrow
                EXPECT_GE(b->width(), b->sizeHint().width());
            }
        }
    };
    s.draw_followed();
    check("armed");
    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    B::frame(*s, 1, Box{DRAWN.x1 + 1, DRAWN.y1, DRAWN.x2 + 1, DRAWN.y2});
    check("running");
    s->tracking_bar()->back_btn->click();
    check("stepped");
}

void canvas_keeps_its_size(int width)
{
    SCOPED_TRACE(width);
    const test::ScopedTheme theme;
    Session s(60);
    s->resize(width, 640);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.page.get()));
    VideoCanvas* canvas = s->viewer()->canvas;
    WrapLabel* hint = s->viewer()->hint;
    QWidget* top = s.page.get();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    const auto rect_in = [top](const QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
    settle();
    const QRect start = rect_in(canvas);
    std::set<int> hint_heights;
    const auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        settle();
        // Painted now, so the canvas's chip is laid out as the user sees it.
        veilmark::test::save_shot(top->grab().toImage(),
                                  QStringLiteral("canvas_kept_%1_%2").arg(width).arg(QString::fromLatin1(state)));
        EXPECT_EQ(rect_in(canvas), start) << "the canvas moved or changed its size";

        // The hint's every line lies within the label, with nothing cut off.
        const QRect room = hint->contentsRect();
        const QRect ink = hint->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                           Qt::TextWordWrap, hint->text());
        EXPECT_LE(ink.height(), room.height()) << hint->text().toStdString();
        EXPECT_FALSE(static_cast<QLabel*>(hint)->text().contains(QChar(0x2026)));
        hint_heights.insert(ink.height());

        // The notice on the canvas: the whole text, its wrapped lines inside the chip, the chip
        // inside the canvas.
        if (const QString notice = canvas->chip_text(); !notice.isEmpty()) {
            const QFontMetrics fm(canvas->font());
            const canvas_geometry::ChipLayout chip =
                canvas_geometry::chip_layout(fm, notice, C::cancel_rect(*canvas).isValid(), canvas->width());
            EXPECT_EQ(chip.shown_text, notice);
            const QRect lines = fm.boundingRect(chip.text_rect, canvas_geometry::CHIP_TEXT_FLAGS, notice);
            EXPECT_TRUE(chip.text_rect.contains(lines)) << notice.toStdString();
            EXPECT_TRUE(canvas->rect().contains(chip.chip));
        }

        // The following bar's buttons keep their words, inside the bar.
        QWidget* bar = s->tracking_bar();
        if (bar->isVisible()) {
            const auto in_bar = [bar](const QWidget* w) { return QRect(w->mapTo(bar, QPoint(0, 0)), w->size()); };
            for (QPushButton* b : bar->findChildren<QPushButton*>()) {
                SCOPED_TRACE(b->text().toStdString());
                EXPECT_TRUE(bar->rect().contains(in_bar(b))) << "the button runs out of the bar";
                if (b->minimumWidth() != b->maximumWidth()) { EXPECT_GE(b->width(), b->sizeHint().width()); }
            }
        }
    };
    check("legend");

    const int strip = s->viewer()->timeline->height();
    s->viewer()->mute_btn->click();
    EXPECT_GT(s->viewer()->timeline->height(), strip) << "the silenced stretch has its lane";
    check("silence_lane");

    s->viewer()->add_face_btn->click();
    check("add_box");
    s->viewer()->add_face_btn->click();

    s->viewer()->track_btn->click();
    check("track_mode");
    Q_EMIT canvas->manualBoxCreated(DRAWN);
    ASSERT_TRUE(s->tracking_bar()->isVisible());
    EXPECT_TRUE(s->viewer()->transport_box->isHidden());
    check("armed");

    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    B::frame(*s, 1, Box{DRAWN.x1 + 1, DRAWN.y1, DRAWN.x2 + 1, DRAWN.y2});
    check("running");
    s->tracking_bar()->back_btn->click();
    check("stepped");

    s->tracking_bar()->keep_btn->click();
    ASSERT_FALSE(s->is_tracking());
    EXPECT_FALSE(s->viewer()->transport_box->isHidden());
    check("kept");
    EXPECT_GE(hint_heights.size(), 2u) << "the hint changed its number of lines";
}

// The canvas keeps its place and size whatever appears around it: a silenced stretch's lane on
// the strip, a hint of another length in each drawing mode, the following bar standing in for
// the transport, and the box's own lane once it is kept. Every hint and every notice on the
// canvas is shown whole, and so are the bar's buttons. At a 900-pixel page, where the bar takes
// two lines of buttons, and at the first window's width.
TEST(ReviewTracking, TheCanvasKeepsItsSizeWhateverAppearsAroundIt)
{
    for (const int width : {900, 1021})
        canvas_keeps_its_size(width);
}

// The names a hint or a notice quotes for the bar's buttons are the texts those buttons carry.
TEST(ReviewTracking, TheButtonsTheHintsNameAreOnTheBar)
{
    Session s;
    s->resize(1100, 700);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.page.get()));
    s.draw_followed();
    s->tracking_bar()->pause_btn->click();
    B::frame(*s, 0, DRAWN);
    B::frame(*s, 1, Box{DRAWN.x1 + 1, DRAWN.y1, DRAWN.x2 + 1, DRAWN.y2});
    const QString watching = s->viewer()->hint->text();
    s->tracking_bar()->back_btn->click();
    const QString stepped = s->viewer()->canvas->chip_text();
    veilmark::test::save_shot(s.page.get(), "tracking_stepped");

    QStringList on_bar;
    for (QPushButton* b : s->tracking_bar()->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled()) on_bar << b->text();
    for (const QString& text : {watching, stepped}) {
        SCOPED_TRACE(text.toStdString());
        QStringList named;
        for (const auto& m : QRegularExpression("'([^']+)'").globalMatch(text)) named << m.captured(1);
        EXPECT_EQ(named, (QStringList{"Cover to end", "Ends here"}));
        for (const QString& name : named) EXPECT_TRUE(on_bar.contains(name)) << name.toStdString() << " is on no button";
    }
    // The named button is the one that keeps the box to the end.
    s->tracking_bar()->keep_btn->click();
    EXPECT_FALSE(s->is_tracking());
}

} // namespace
} // namespace veilmark::review

namespace veilmark::review {
namespace {

// A real pass: the tracker follows a patterned square that moves right by 2.4 px a frame.
TEST(ReviewTracking, TheTrackerFollowsAMovingSquareOnARealClip)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("square.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x240:d=1:r=25", "-f",
                            "lavfi", "-i", "testsrc2=s=50x50:d=1:r=25", "-filter_complex",
                            "[0][1]overlay=x='40+t*60':y=80", "-frames:v", "25", "-pix_fmt", "yuv420p", "-c:v",
                            "libx264", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);

    auto log = std::make_shared<test::SourceLog>();
    log->set_hold(true);
    PageServices services;
    services.make_renderer = [log](const QString& path, const AnalysisResult& a) {
        return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(log, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    services.read_source_audio = {};
    auto analysis = std::make_shared<AnalysisResult>(25.0, 320, 240, 25, FrameTracks(25), std::set<int>{});
    auto page = std::make_unique<ReviewPlayer>(clip, analysis, std::nullopt, QString(), std::nullopt, nullptr,
                                               std::move(services));
    page->tracking_bar()->speed_btn->setChecked(true);
    page->viewer()->track_btn->click();
    Q_EMIT page->viewer()->canvas->manualBoxCreated(Box{40, 80, 90, 130});
    const int id = *B::tracking_tid(*page);
    page->tracking_bar()->pause_btn->click();
    QTest::qWaitFor([&] { return B::state(*page) != QString("running"); }, 30000);
    EXPECT_EQ(B::state(*page), QString("ended"));
    const std::optional<Box> late = page->analysis->manual_tracks.find(id)->box_at(20);
    ASSERT_TRUE(late);
    // Frame 20 is 0.8 s in: the square has moved 48 px.
    EXPECT_NEAR((late->x1 + late->x2) / 2.0, 65 + 48, 15);
    page->tracking_bar()->keep_btn->click();
    EXPECT_FALSE(page->is_tracking());
    log->set_hold(false);
    P::set_release_wait(*page, 0.05);
    page->release();
}

} // namespace
} // namespace veilmark::review
