// The follow-tracking session against a stand-in page: what it asks of the page as a session
// opens and closes, and which followed boxes it reports as unfinished.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>

#include "editing/manual_tracks.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"
#include "review/tracking_bar.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"

namespace veilmark::review {
namespace {

// A session on a 100-frame clip whose page notes every call ("lock 1", "hint -", "closed -1").
struct SessionOnPage
{
    // Members are built from top to bottom and destroyed in reverse, so the analysis, review, bar,
    // canvas and call list exist before the session takes them and are still there while it goes.
    std::shared_ptr<AnalysisResult> analysis = test::clip();
    TrackingBar bar;
    VideoCanvas canvas;
    QStringList calls;
    int frame = 10;
    ReviewSession review{*analysis, {{1, {}}, {2, {}}}};
    TrackingSession session{analysis, QStringLiteral("/media/clip.mp4"), review, &bar, &canvas, page()};
    // Declared after the session because the spy connects to it on construction; signals emitted
    // before that point would be missed.
    QSignalSpy active{&session, &TrackingSession::activeChanged};

    // The callbacks capture `this` and append to `calls`, so the fixture must stay where it was
    // built for as long as the session holds them.
    TrackingSession::Page page()
    {
        TrackingSession::Page p;
        p.frame = [this] { return frame; };
        p.show_tracked = [this](int idx, const QImage&) { calls << QStringLiteral("show %1").arg(idx); };
        p.hold_frame = [this](int idx) { calls << QStringLiteral("hold %1").arg(idx); };
        p.redraw = [this] { calls << QStringLiteral("redraw"); };
        p.refresh_boxes = [this] { calls << QStringLiteral("boxes"); };
        // The wording of a hint is not recorded, just whether there is one: an empty optional
        // becomes "hint -".
        p.hint = [this](const std::optional<QString>& text) { calls << (text ? "hint" : "hint -"); };
        p.lock = [this](bool on) { calls << QStringLiteral("lock %1").arg(on ? 1 : 0); };
        p.drop_row = [this](int id) { calls << QStringLiteral("drop %1").arg(id); };
        p.closed = [this](std::optional<int> id) {
            calls << (id ? QStringLiteral("closed %1").arg(*id) : QStringLiteral("closed -"));
        };
        p.follow_stopped = [this](int id) { calls << QStringLiteral("stopped %1").arg(id); };
        return p;
    }
    // The box goes straight into the analysis, past the session, so drawing adds nothing to
    // `calls`.
    int draw(bool follow = true)
    {
        const int id = manual_tracks::allocate_manual_track_id(*analysis);
        manual_tracks::create_manual_track(*analysis, frame, Box{100, 60, 160, 120}, id, follow);
        return id;
    }
};

TEST(TrackingSession, ArmedBoxLocksThePageAndDiscardGivesItBackWithoutTheBox)
{
    SessionOnPage s;
    const int id = s.draw();
    s.session.arm(id, s.frame);
    // The full list is compared, so an extra, missing or reordered call fails the test.
    EXPECT_EQ(s.calls, (QStringList{"lock 1", "hint", "boxes", "redraw"}));
    EXPECT_TRUE(s.session.is_open());
    EXPECT_TRUE(s.session.armed());
    EXPECT_EQ(s.session.tracked_id(), id);
    EXPECT_FALSE(s.bar.isHidden());
    EXPECT_EQ(s.bar.pause_btn->text(), QStringLiteral("Start"));
    EXPECT_FALSE(s.bar.keep_btn->isHidden());
    EXPECT_FALSE(s.bar.back_btn->isEnabled()) << "nothing to step back over before a pass";

    s.calls.clear();
    s.bar.discard_btn->click();
    EXPECT_EQ(s.calls, (QStringList{QStringLiteral("drop %1").arg(id), "lock 0", "hint -", QStringLiteral("closed %1").arg(id)}));
    EXPECT_FALSE(s.analysis->manual_tracks.contains(id));
    EXPECT_FALSE(s.session.is_open());
    EXPECT_TRUE(s.bar.isHidden());
    // A hard stop, because the two lines below index the recorded signals: true from arming, false
    // from closing.
    ASSERT_EQ(s.active.count(), 2);
    EXPECT_TRUE(s.active.at(0).at(0).toBool());
    EXPECT_FALSE(s.active.at(1).at(0).toBool());

    // Keep on a box deleted meanwhile only closes the session.
    const int gone = s.draw();
    s.session.arm(gone, s.frame);
    // The range runs from the frame the box was drawn on to the clip's end. With the box already
    // gone, the expected calls have no "drop".
    manual_tracks::remove_manual_track_from(*s.analysis, gone, s.frame, s.analysis->frame_count);
    s.calls.clear();
    s.bar.keep_btn->click();
    EXPECT_EQ(s.calls, (QStringList{"lock 0", "hint -", QStringLiteral("closed %1").arg(gone)}));
}

TEST(TrackingSession, TheDrawModeAsksForTheRawPictureOnlyWhileNoSessionIsOpen)
{
    SessionOnPage s;
    // Each of the three toggles asks for one redraw, including the middle one, which leaves the
    // flag set.
    s.session.on_track_toggled(true, false);
    EXPECT_TRUE(s.session.pending_follow());
    s.session.on_track_toggled(false, true);
    EXPECT_TRUE(s.session.pending_follow()) << "the Add box mode took over; its own toggle clears it";
    s.session.on_track_toggled(false, false);
    EXPECT_FALSE(s.session.pending_follow());
    EXPECT_EQ(s.calls, (QStringList{"redraw", "redraw", "redraw"}));

    s.session.arm(s.draw(), s.frame);
    s.calls.clear();
    s.session.on_track_toggled(true, false);
    EXPECT_TRUE(s.calls.isEmpty()) << "an open session owns the patches";
}

TEST(TrackingSession, AnUnfinishedPassIsReportedUntilLookedAtOrDecided)
{
    SessionOnPage s;
    const int followed = s.draw();
    const int still = s.draw(false);
    // Taken once both boxes exist, so adding the second cannot disturb this reference.
    ManualTrack& track = s.analysis->manual_tracks.at(followed);
    // `stop` is the expected answer for the `followed_to` beside it. A mark of 4 lies before the
    // box's first frame, 10, so 10 is reported; 100 equals the frame count, so nothing is left to
    // follow.
    struct Case
    {
        std::optional<int> followed_to;
        std::optional<int> stop;
    };
    // The pass got to frame 40 of a box from 10 to the end; it never began; it reached the end.
    for (const Case& c : {Case{40, 40}, Case{4, 10}, Case{std::nullopt, std::nullopt}, Case{100, std::nullopt}}) {
        track.followed_to = c.followed_to;
        EXPECT_EQ(s.session.unfinished_follow(followed), c.stop) << c.followed_to.value_or(-1);
        EXPECT_EQ(s.session.check_reason(followed).isEmpty(), !c.stop) << c.followed_to.value_or(-1);
    }
    // The same mark of 40 gave a stop for the followed box, so the follow flag makes the
    // difference here.
    s.analysis->manual_tracks.at(still).followed_to = 40;
    EXPECT_EQ(s.session.unfinished_follow(still), std::nullopt) << "a box that is not followed";

    track.followed_to = 40;
    EXPECT_TRUE(s.session.check_reason(followed).contains(QStringLiteral("0:01")));
    // Being seen silences check_reason() but leaves `followed_to` alone, which is why
    // unfinished_follow() still answers 40.
    s.session.mark_seen(followed);
    EXPECT_TRUE(s.session.check_reason(followed).isEmpty());
    EXPECT_EQ(s.session.unfinished_follow(followed), 40) << "looking at it decides nothing";

    // Keeping the box settles its pass.
    s.session.arm(followed, s.frame);
    s.bar.keep_btn->click();
    // Keep empties the optional, the state that the cases above report as having no stop.
    EXPECT_FALSE(s.analysis->manual_tracks.at(followed).followed_to);
}

} // namespace
} // namespace veilmark::review
