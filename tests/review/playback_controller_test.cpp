// The playback on a viewer column of its own, without a page: the frame on screen it owns and
// tells, play and its speeds, and which of the preview worker's answers reach the canvas.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <cstdlib>
#include <functional>

#include "review/playback_controller.h"
#include "review/review_page_fixture.h"
#include "review/review_playback.h"
#include "review/review_session.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "review/video_canvas_probe.h"
#include "review/viewer_column.h"

namespace veilmark::review {
namespace {

using test::P;

// No sound device: the picture keeps its own time and the Audio tab is never asked for.
struct NoSound
{
    // The backend is shared by the whole process, so the destructor puts the Qt one back for later
    // tests.
    NoSound()
    {
        detail::set_audio_backend(AudioBackend{[] { return false; }, [](QObject*) { return std::unique_ptr<ClockPlayer>(); }});
    }
    ~NoSound() { detail::set_audio_backend(qt_audio_backend()); }
};

// A controller on a 100-frame clip whose preview worker never answers by itself.
struct PlaybackOnColumn
{
    // Declared first, so the silent backend is in place before the controller is built and is
    // removed only after it is gone.
    NoSound quiet;
    // Must stay above playback, whose initializer calls host() and reads this flag.
    bool still;
    bool following = false;
    std::shared_ptr<AnalysisResult> analysis = test::clip(100, 25.0);
    ReviewSession session{*analysis, {}};
    std::shared_ptr<test::SourceLog> log = std::make_shared<test::SourceLog>();
    ViewerColumn viewer{*analysis, session.clock()};
    PlaybackController playback{*analysis, QStringLiteral("/media/clip.mp4"), &viewer, session, host()};
    // Comes after playback because it spies on it, and records only what is told from then on.
    QSignalSpy told{&playback, &PlaybackController::frameChanged};

    explicit PlaybackOnColumn(bool still_image = false) : still(still_image)
    {
        // The hold is set before the worker starts, so no picture can arrive except through
        // answer().
        log->set_hold(true);
        // The factory keeps its own shared pointer to the log instead of reaching back into this
        // struct.
        auto source = log;
        playback.start([source](const QString& path, const AnalysisResult& a) {
            return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(source, a.frame_count, a.width, a.height),
                                                     CopyOpener{});
        });
    }
    // The destructor body runs before the members are destroyed, so the hold is lifted while the
    // controller still exists.
    ~PlaybackOnColumn() { log->set_hold(false); }

    PlaybackController::Host host()
    {
        PlaybackController::Host h;
        // Copied once at construction, whereas following is read through this on each call, so a
        // test can switch it later.
        h.is_still = still;
        h.placing_track_box = [] { return false; };
        h.following = [this] { return following; };
        h.audio = []() -> AudioPanel& {
            ADD_FAILURE() << "the Audio tab was asked for without a sound device";
            // The function must return a reference and there is no panel to give, so it records
            // the failure and ends the process.
            std::abort();
        };
        return h;
    }
    std::vector<int> frames_told() const
    {
        std::vector<int> out;
        for (const QList<QVariant>& args : told) out.push_back(args.front().toInt());
        return out;
    }
    // Plays the worker's part by delivering a plain picture for whichever frame is on screen now.
    void answer(QColor color = Qt::darkGray) { P::answer(playback, playback.frame(), test::filled(color)); }
};

TEST(PlaybackController, TheFrameOnScreenMovesWithTheTransportAndIsToldWhenItChanges)
{
    struct Case
    {
        const char* what;
        std::function<void(PlaybackOnColumn&)> act;
        int frame;
        std::vector<int> told;
        // False for the held follow pass, where only the frame and the signal are checked, not the
        // slider or the caption.
        bool slider_follows = true;
    };
    const std::vector<Case> cases = {
        {"Next twice",
         [](PlaybackOnColumn& s) {
             s.viewer.next_btn->click();
             s.viewer.next_btn->click();
         },
         2, {1, 2}},
        {"Previous on the first frame", [](PlaybackOnColumn& s) { s.viewer.prev_btn->click(); }, 0, {}},
        {"the slider dragged", [](PlaybackOnColumn& s) { s.viewer.slider->setValue(40); }, 40, {40}},
        {"the strip clicked", [](PlaybackOnColumn& s) { Q_EMIT s.viewer.timeline->seekRequested(70); }, 70, {70}},
        {"Next on the last frame",
         [](PlaybackOnColumn& s) {
             // The seek tells 99, the last index of 100 frames. The click after it has nowhere to
             // go, so nothing more is told.
             s.playback.seek(99);
             s.viewer.next_btn->click();
         },
         99, {99}},
        {"the frame on screen shown again", [](PlaybackOnColumn& s) { s.playback.show_frame(0); }, 0, {}},
        {"a follow pass held on a frame", [](PlaybackOnColumn& s) { s.playback.hold(30); }, 30, {30}, false},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so every one starts on frame 0 with an empty signal record.
        PlaybackOnColumn s;
        c.act(s);
        EXPECT_EQ(s.playback.frame(), c.frame) << c.what;
        EXPECT_EQ(s.frames_told(), c.told) << c.what;
        if (!c.slider_follows) continue;
        EXPECT_EQ(s.viewer.slider->value(), c.frame) << c.what;
        EXPECT_EQ(s.viewer.frame_label->text(), frame_caption(c.frame, 100, 25.0)) << c.what;
    }
}

TEST(PlaybackController, PlayWaitsForEachPictureStepsAtItsSpeedAndStopsOnTheLastFrame)
{
    PlaybackOnColumn s;
    s.playback.seek(90);
    // Frame 90 needs its picture first, since the first step of play waits for it too.
    s.answer();
    s.viewer.play_btn->click();
    ASSERT_TRUE(s.playback.playing());
    P::advance(s.playback);
    EXPECT_EQ(s.playback.frame(), 91);
    // Frame 91 has had no answer yet, so this step must change nothing.
    P::advance(s.playback);
    EXPECT_EQ(s.playback.frame(), 91) << "the next frame waits for this one's picture";

    s.answer();
    // The first speed button steps 2 frames, from 91 to 93, and the second steps 4, from 93 to 97.
    s.viewer.speed_btn->setChecked(true);
    P::advance(s.playback);
    EXPECT_EQ(s.playback.frame(), 93);
    s.answer();
    s.viewer.speed4_btn->setChecked(true);
    EXPECT_FALSE(s.viewer.speed_btn->isChecked()) << "one speed at a time";
    P::advance(s.playback);
    EXPECT_EQ(s.playback.frame(), 97);
    s.answer();
    // From 97 a step of 4 would give 101, so it is cut to 99. Play ends only on the following
    // step, once it is already on the last frame.
    P::advance(s.playback);
    EXPECT_EQ(s.playback.frame(), 99) << "the last step stops on the last frame";
    s.answer();
    P::advance(s.playback);
    EXPECT_FALSE(s.playback.playing());
    EXPECT_EQ(s.playback.frame(), 99);
}

TEST(PlaybackController, PlayDoesNothingOnAStillDuringAFollowPassOrOnceStopped)
{
    struct Case
    {
        const char* what;
        bool still;
        std::function<void(PlaybackOnColumn&)> before;
    };
    const std::vector<Case> cases = {
        {"a still", true, [](PlaybackOnColumn&) {}},
        {"a follow pass", false, [](PlaybackOnColumn& s) { s.following = true; }},
        {"a page being left", false, [](PlaybackOnColumn& s) { s.playback.request_stop(); }},
    };
    for (const Case& c : cases) {
        PlaybackOnColumn s(c.still);
        // The state is set up before the click, because the test is about play refusing to begin,
        // not about stopping it.
        c.before(s);
        s.viewer.play_btn->click();
        EXPECT_FALSE(s.playback.playing()) << c.what;
    }
}

TEST(PlaybackController, OnlyThePictureOfTheFrameOnScreenReachesTheCanvas)
{
    PlaybackOnColumn s;
    // Two seeks without an answer leave frame 5 outdated, so its late picture must be dropped
    // while that of frame 6 is shown.
    s.playback.seek(5);
    s.playback.seek(6);
    P::answer(s.playback, 5, test::filled(Qt::red));
    EXPECT_TRUE(VideoCanvasProbe::image(*s.viewer.canvas).isNull()) << "frame 5 is no longer on screen";
    P::answer(s.playback, 6, test::filled(Qt::blue));
    // An assertion that ends the test, since reading a pixel of a null image below would tell
    // nothing.
    ASSERT_FALSE(VideoCanvasProbe::image(*s.viewer.canvas).isNull());
    EXPECT_EQ(VideoCanvasProbe::image(*s.viewer.canvas).pixelColor(1, 1), QColor(Qt::blue));
    // No picture could be had: the one on screen stays.
    P::answer(s.playback, 6, QImage());
    // The null image was for the right frame, so it is its emptiness, not its frame number, that
    // keeps it off the canvas.
    EXPECT_EQ(VideoCanvasProbe::image(*s.viewer.canvas).pixelColor(1, 1), QColor(Qt::blue));
}

} // namespace
} // namespace veilmark::review
