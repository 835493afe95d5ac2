/*
 * Drives whole review pages step by step and checks what the user would see or hear. A seek or a
 * tick moves the frame and asks for a picture, render_busy stays up until an answer comes, and a
 * timer tick in between moves nothing. The sound tests put FakeSound in place before they build a
 * page, then move the fake's position and read the calls the page made. The last two tests work on
 * encoded clips, one with the Qt player and one with pictures the page renders itself.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include "core/log.h"
#include "review/preview_fakes.h"
#include "review/review_page_fixture.h"
#include "review/review_player_probe.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_videos.h"
#include "ui/switch.h"

namespace veilmark::review {
namespace {

using P = ReviewPlayerProbe;
using test::clip;
using test::filled;
using test::Page;

TEST(ReviewTransport, PlaysToTheLastFrameAt4xThenStops)
{
    Page page(clip(100));
    EXPECT_EQ(page->viewer()->play_btn->text(), QStringLiteral("Play"));
    // The picture asked for as the page opened has to be answered, or that request would hold back
    // later ticks.
    page.answer();
    P::seek(*page, 96);
    page.answer();
    P::toggle_play(*page);
    ASSERT_TRUE(P::playing(*page));
    EXPECT_EQ(page->viewer()->play_btn->text(), QStringLiteral("Pause"));
    EXPECT_EQ(P::timer(*page)->interval(), 40);
    page->viewer()->speed4_btn->click();
    EXPECT_EQ(P::play_step(*page), 4);

    // 96 + 4 is one past the last index, so the step is cut to 99. Playback ends on a later tick,
    // once the last frame has had its picture; ending here would leave that picture out of the
    // run.
    P::advance(*page);
    EXPECT_EQ(P::frame_idx(*page), 99) << "4x from three before the end shows the last frame";
    P::advance(*page);
    EXPECT_EQ(P::frame_idx(*page), 99) << "a tick while a picture is outstanding moves nothing";
    EXPECT_TRUE(P::playing(*page));
    page.answer();
    P::advance(*page);
    EXPECT_FALSE(P::playing(*page));
    EXPECT_EQ(P::frame_idx(*page), 99);
    EXPECT_EQ(page->viewer()->play_btn->text(), QStringLiteral("Play"));
    // 99 / 25 is 3.96 s, cut to 0:03, against a length of exactly 4 s.
    EXPECT_EQ(page->viewer()->frame_label->text(), QStringLiteral("Frame 100 / 100   \u00b7   0:03 / 0:04"));
    EXPECT_EQ(page->viewer()->slider->value(), 99);
    EXPECT_EQ(page->viewer()->timeline->position(), 99);
}

TEST(ReviewTransport, OnlyTheCurrentFramesAnswerReachesTheCanvas)
{
    Page page(clip(100));
    // centre() compares painted pixels, so the page gets a fixed size and is shown.
    page->resize(640, 480);
    page->show();
    page.answer(Qt::red);
    const auto centre = [&] {
        const QImage shot = page->viewer()->canvas->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    };
    EXPECT_EQ(centre(), QColor(Qt::red));
    // Two seeks with no answer between them: the blue picture below is for frame 10 while the page
    // is already on 11.
    P::seek(*page, 10);
    P::seek(*page, 11);
    P::answer(*page, 10, filled(Qt::blue));
    EXPECT_FALSE(P::render_busy(*page)) << "a stale answer still opens the gate";
    EXPECT_EQ(centre(), QColor(Qt::red));
    // A null image stands for a failed render. It has to open the gate as well, or playback would
    // stand still at the first frame that cannot be drawn.
    P::answer(*page, 11, QImage());
    EXPECT_FALSE(P::render_busy(*page));
    EXPECT_EQ(centre(), QColor(Qt::red)) << "the failure answer leaves the picture";
    P::toggle_play(*page);
    P::advance(*page);
    EXPECT_EQ(P::frame_idx(*page), 12) << "playback goes on past a frame that had no picture";
    page.answer(Qt::green);
    EXPECT_EQ(centre(), QColor(Qt::green));
}

TEST(ReviewTransport, SpeedButtonsExcludeEachOther)
{
    Page page(clip(100));
    // The one toggle counted is the click that turns 2x on. A second signal, when 4x unchecks it,
    // would let 2x's handler touch the step that 4x sets.
    QSignalSpy two(page->viewer()->speed_btn, &QPushButton::toggled);
    page->viewer()->speed_btn->click();
    EXPECT_EQ(P::play_step(*page), 2);
    page->viewer()->speed4_btn->click();
    EXPECT_FALSE(page->viewer()->speed_btn->isChecked());
    EXPECT_EQ(two.count(), 1) << "unchecking 2x ran no handler of its own";
    EXPECT_EQ(P::play_step(*page), 4);
    // A click on the active speed returns to 1x, which has no button here.
    page->viewer()->speed4_btn->click();
    EXPECT_EQ(P::play_step(*page), 1);
}

TEST(ReviewTransport, TheScrubberSeeksOnlyWhenTheUserMovesIt)
{
    Page page(clip(100));
    page.answer();
    P::toggle_play(*page);
    P::advance(*page);
    EXPECT_TRUE(P::playing(*page)) << "showing a frame moves the scrubber without a seek";
    EXPECT_EQ(page->viewer()->slider->value(), 1);
    page.answer();
    // A change from outside the page goes through the slider's own signal, as a drag does. The
    // move to 1 above was the page's own and must not be taken for one.
    page->viewer()->slider->setValue(50);
    EXPECT_FALSE(P::playing(*page)) << "the user's drag stops playback";
    EXPECT_EQ(P::frame_idx(*page), 50);

    P::step(*page, -1);
    EXPECT_EQ(P::frame_idx(*page), 49);
    P::seek(*page, 0);
    P::step(*page, -1);
    EXPECT_EQ(P::frame_idx(*page), 0);
}

TEST(ReviewTransport, IntervalsAndFilesWithoutAFrameRate)
{
    {
        Page page(clip(100, 80.0));
        P::toggle_play(*page);
        EXPECT_EQ(P::timer(*page)->interval(), 12);
    }
    {
        // A still needs both one frame and no rate. Ten frames without a rate play at the fallback
        // of 40 ms, with the clock staying at 0:00.
        Page page(clip(10, 0.0)); // several frames, no frame rate
        EXPECT_FALSE(P::is_still(*page));
        P::toggle_play(*page);
        EXPECT_TRUE(P::playing(*page));
        EXPECT_EQ(P::timer(*page)->interval(), 40);
        EXPECT_EQ(page->viewer()->frame_label->text(), QStringLiteral("Frame 1 / 10   \u00b7   0:00 / 0:00"));
    }
    {
        Page page(clip(1, 25.0)); // one frame with a frame rate: the first tick stops
        page.answer();
        P::toggle_play(*page);
        P::advance(*page);
        EXPECT_FALSE(P::playing(*page));
    }
    Page still(clip(1, 0.0));
    EXPECT_TRUE(P::is_still(*still));
    P::toggle_play(*still);
    EXPECT_FALSE(P::playing(*still));
    EXPECT_EQ(still->viewer()->play_btn->text(), QStringLiteral("Play"));
    // isHidden() asks whether the widget itself was hidden, so it works on a page that was not
    // shown, where isVisible() would be false anyway.
    EXPECT_TRUE(still->viewer()->transport_box->isHidden());
    EXPECT_TRUE(still->viewer()->timeline->isHidden());
}

TEST(ReviewZoomPill, PercentFitAndRequests)
{
    Page page(clip(100));
    auto* pill = page->viewer()->findChild<QFrame*>(QStringLiteral("zoomOverlay"));
    ASSERT_TRUE(pill);
    const auto buttons = pill->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // Taken by position among the pill's buttons; the text check below guards against a changed
    // order.
    QPushButton* zoom_in = buttons[1];
    EXPECT_EQ(zoom_in->text(), QStringLiteral("+"));
    EXPECT_EQ(page->viewer()->zoom_label->text(), QStringLiteral("100%"));
    EXPECT_FALSE(page->viewer()->zoom_fit_btn->isEnabled());
    page.answer();

    zoom_in->click();
    EXPECT_EQ(page->viewer()->zoom_label->text(), QStringLiteral("125%"));
    EXPECT_TRUE(page->viewer()->zoom_fit_btn->isEnabled());
    EXPECT_TRUE(P::render_busy(*page)) << "a sharper picture is asked for";
    page.answer();
    page->viewer()->zoom_fit_btn->click();
    EXPECT_EQ(page->viewer()->zoom_label->text(), QStringLiteral("100%"));
    EXPECT_FALSE(page->viewer()->zoom_fit_btn->isEnabled());

    // One press multiplies by 1.25, and 1.25 to the tenth is about 9.3, so twelve presses from
    // 100% run into the limit of 8.
    for (int i = 0; i < 12; ++i) page->viewer()->canvas->zoom_in();
    EXPECT_EQ(page->viewer()->zoom_label->text(), QStringLiteral("800%"));
    // Clears the request left by the zooming; otherwise the busy check would say nothing about the
    // next press.
    page.answer();
    zoom_in->click();
    EXPECT_FALSE(P::render_busy(*page)) << "no change at 800%, no request";

    P::toggle_play(*page);
    page->viewer()->canvas->zoom_out();
    EXPECT_EQ(page->viewer()->zoom_label->text(), QStringLiteral("640%"));
    EXPECT_FALSE(P::render_busy(*page)) << "while playing the next tick asks at the new zoom";
}

// ---- The audio clock --------------------------------------------------------------------------------

// A sound back end of stand-ins; the page's player is the last one made with a parent.
struct FakeSound
{
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    FakeClockPlayer* player = nullptr;
    int made = 0;
    // This and first_seekable are given to a player as it is made, so set them before the sound
    // first starts. A player already made is changed through become() and become_seekable().
    QMediaPlayer::MediaStatus first_status = QMediaPlayer::LoadedMedia;
    bool first_seekable = true;
    explicit FakeSound(bool device = true)
    {
        // The maker function captures this, so the object has to stay in place while the back end
        // is in use. The tests declare it ahead of the page, which is therefore destroyed first,
        // before the real back end returns.
        detail::set_audio_backend(AudioBackend{
            [device] { return device; },
            [this](QObject* parent) {
                auto p = std::make_unique<FakeClockPlayer>(parent, calls);
                // A player made without a parent is not the page's own, so it keeps the defaults
                // and does not count in made.
                if (parent) {
                    p->status = first_status;
                    p->seekable = first_seekable;
                    player = p.get();
                    ++made;
                }
                // The caller gets the ownership; the player field is a bare pointer, good while
                // the page keeps its player.
                return std::unique_ptr<ClockPlayer>(std::move(p));
            }});
    }
    ~FakeSound() { detail::set_audio_backend(qt_audio_backend()); }
    // The calls since the last look.
    QStringList take()
    {
        const QStringList out = *calls;
        calls->clear();
        return out;
    }
};

std::shared_ptr<AnalysisResult> trimmed_clip()
{
    // start_seconds puts frame 0 at 12500 ms, so frame n sits at 12500 + 40n. 313 / 25 would give
    // 12520; the positions expected below follow start_seconds.
    return clip(400, 25.0, {.start_frame = 313, .start_seconds = 12.5});
}

TEST(ReviewAudioClock, StartsAtTheFrameOnScreenOnceTheMediaIsReady)
{
    FakeSound sound;
    sound.first_status = QMediaPlayer::LoadingMedia;
    Page page(trimmed_clip(), true);
    ASSERT_FALSE(page->audio_panel()->play_audio_check->isHidden());
    P::seek(*page, 300);
    page.answer();
    P::toggle_play(*page);
    // While the media loads, the page hands over the source and asks for nothing more.
    EXPECT_EQ(sound.take(), QStringList{QStringLiteral("source clip.mp4")});
    EXPECT_EQ(P::clock_frame(*page), std::nullopt);

    sound.player->become(QMediaPlayer::LoadedMedia);
    // The mute comes first, so nothing is heard before a tick has checked whether the frame is in
    // a silenced stretch. Frame 300 is at 12500 + 12000 = 24500.
    EXPECT_EQ(sound.take(), (QStringList{"muted 1", "position 24500", "play"}));
    EXPECT_EQ(P::clock_frame(*page), 300);
    sound.player->pos = 24540;
    P::advance(*page);
    // (24540 - 12500) / 40 is 301, and this first tick also lifts the mute.
    EXPECT_EQ(sound.take(), QStringList{"muted 0"});
    EXPECT_EQ(P::frame_idx(*page), 301);

    // Pause, and Play again: the source stays loaded and the start applies at once.
    P::toggle_play(*page);
    EXPECT_EQ(sound.take(), QStringList{"stop"});
    P::toggle_play(*page);
    // Resumes from frame 301, the one on screen, at 12500 + 301 * 40.
    EXPECT_EQ(sound.take(), (QStringList{"muted 1", "position 24540", "play"}));
    EXPECT_EQ(sound.made, 1);
}

TEST(ReviewAudioClock, APauseBeforeTheMediaLoadsCancelsTheStart)
{
    FakeSound sound;
    sound.first_status = QMediaPlayer::LoadingMedia;
    Page page(clip(100), true);
    P::toggle_play(*page);
    P::toggle_play(*page);
    sound.take();
    // Buffered media is ready to play, so a start still waiting would go off here.
    sound.player->become(QMediaPlayer::BufferedMedia);
    EXPECT_EQ(sound.take(), QStringList{});
}

TEST(ReviewAudioClock, APositionThePlayerDroppedIsSetAgainOnceItCanSeek)
{
    FakeSound sound;
    sound.first_seekable = false;
    Page page(trimmed_clip(), true);
    P::seek(*page, 300);
    page.answer();
    P::toggle_play(*page);
    sound.take();
    // pos is still 0 after a request for 24500. Taken at face value it would lie far before the
    // clip and throw the picture back to the first frame.
    EXPECT_EQ(P::clock_frame(*page), std::nullopt) << "the player is not where it was asked to be";
    P::advance(*page);
    EXPECT_EQ(P::frame_idx(*page), 301) << "meanwhile the timer steps the picture";
    EXPECT_EQ(sound.take(), QStringList{}) << "and the sound stays muted";
    sound.player->become_seekable();
    // The position is that of frame 301, where the picture has got to meanwhile, not the 24500 of
    // the first try.
    EXPECT_EQ(sound.take(), QStringList{"position 24540"});
    EXPECT_EQ(P::clock_frame(*page), 301);
}

TEST(ReviewAudioClock, MutesInsideSilencedStretchesAndNamesDisguisedOnes)
{
    FakeSound sound;
    Page page(clip(400), true);
    // The ends are excluded: 199 and 349 are inside their stretches, 200 and 350 outside. The loop
    // visits both sides of each edge.
    P::set_ranges(*page, {{100, 200, std::nullopt}}, {{300, 350, QStringLiteral("lower")}});
    P::seek(*page, 99);
    page.answer();
    P::toggle_play(*page);
    sound.take();
    QStringList mutes;
    QStringList chips;
    for (int frame : {99, 100, 150, 199, 200, 299, 300, 349, 350}) {
        // This clip starts at 0, so at 25 fps a frame is 40 ms.
        sound.player->pos = frame * 40;
        P::advance(*page);
        page.answer();
        mutes << sound.take();
        chips << (page->viewer()->canvas->chip_text().isEmpty() ? QStringLiteral("-") : QStringLiteral("notice"));
    }
    // Nine ticks give three calls, because the player is told of a mute when it changes: lifted at
    // 99, set at 100, lifted again at 200. The disguised stretch is not muted but gets the notice.
    EXPECT_EQ(mutes, (QStringList{"muted 0", "muted 1", "muted 0"}));
    EXPECT_EQ(chips, (QStringList{"-", "-", "-", "-", "-", "-", "notice", "notice", "-"}));
    EXPECT_EQ(page->viewer()->canvas->chip_text(), QString());

    sound.player->pos = 320 * 40;
    P::advance(*page);
    EXPECT_EQ(page->viewer()->canvas->chip_text(), voice_notice());
    P::toggle_play(*page);
    EXPECT_EQ(page->viewer()->canvas->chip_text(), QString()) << "pausing takes the notice down";

    // Play starts on frame 320, inside the disguised stretch, so the notice is due just where the
    // prompt stands.
    page->viewer()->canvas->set_create_mode(true, QStringLiteral("Drag a box"));
    P::toggle_play(*page);
    P::advance(*page);
    EXPECT_EQ(page->viewer()->canvas->chip_text(), QStringLiteral("Drag a box")) << "a prompt is never covered";
}

TEST(ReviewAudioClock, TheSoundDrivesOnlyAtNormalSpeed)
{
    FakeSound sound;
    Page page(clip(100), true);
    page->viewer()->speed_btn->click();
    P::toggle_play(*page);
    EXPECT_EQ(sound.made, 0) << "2x: no player";
    // Going back to normal speed during playback makes the player and starts it at once, with no
    // new press of Play.
    page->viewer()->speed_btn->click();
    EXPECT_EQ(sound.made, 1);
    EXPECT_TRUE(sound.take().contains(QStringLiteral("play")));
    page->viewer()->speed4_btn->click();
    EXPECT_EQ(sound.take(), QStringList{"stop"});
}

TEST(ReviewAudioClock, TheSwitchIsRememberedAndStartsNothingWhilePaused)
{
    FakeSound sound;
    Page page(clip(100), false);
    page->audio_panel()->play_audio_check->setChecked(true);
    EXPECT_TRUE(QSettings().value(QStringLiteral("review/play_audio")).toBool());
    EXPECT_EQ(sound.made, 0);
    P::toggle_play(*page);
    EXPECT_EQ(sound.made, 1);
    page->audio_panel()->play_audio_check->setChecked(false);
    EXPECT_FALSE(QSettings().value(QStringLiteral("review/play_audio")).toBool());
    // With the switch off the sound gives no frame, although playback goes on.
    EXPECT_EQ(P::clock_frame(*page), std::nullopt);
}

TEST(ReviewAudioClock, PlaysTheExportsAudioStreamAndEndsWithTheVideo)
{
    FakeSound sound;
    Page page(trimmed_clip(), true);
    // The stream is chosen after the source is set and before the start. With a single stream, at
    // the end of this test, no track call is made.
    P::set_sound_tracks(*page, 2, 3);
    P::seek(*page, 25);
    page.answer();
    P::toggle_play(*page);
    EXPECT_EQ(sound.take(), (QStringList{"source clip.mp4", "track 2", "muted 1", "position 13500", "play"}));
    EXPECT_EQ(P::clock_frame(*page), 25);

    sound.player->pos = 12000; // before the analysed range: frame -12
    P::advance(*page);
    // A negative frame is raised to the first one.
    EXPECT_EQ(P::frame_idx(*page), 0);

    P::seek(*page, 390); // a seek pauses
    P::toggle_play(*page);
    EXPECT_EQ(P::clock_frame(*page), 390);
    // Frame 390 starts at 28100 ms, and 28540 is 440 ms or 11 frames later: 401, against a last
    // index of 399.
    sound.player->pos = 24540 + 4000; // frame 401, past the last
    P::advance(*page);
    EXPECT_FALSE(P::playing(*page)) << "even with a picture outstanding";

    P::set_sound_tracks(*page, 0, 1);
    sound.take();
    P::toggle_play(*page);
    EXPECT_FALSE(sound.take().join(',').contains(QStringLiteral("track")));
}

TEST(ReviewAudioClock, WithoutASoundDeviceThePageIsSilent)
{
    FakeSound sound(false);
    // Set up before the pages, because the warning is written as they are built; two pages share
    // one warning.
    log::Capture capture(log::Level::Info);
    Page first(clip(100), true);
    Page second(clip(100), true);
    EXPECT_TRUE(first->audio_panel()->play_audio_check->isHidden());
    EXPECT_TRUE(second->audio_panel()->play_audio_check->isHidden());
    EXPECT_EQ(capture.messages("review_player"),
              (std::vector<std::string>{"WARNING review_player: audio preview unavailable: no audio output device"}));
    first.answer();
    P::toggle_play(*first);
    P::advance(*first);
    // With no sound to follow, a tick moves the picture by one frame.
    EXPECT_EQ(P::frame_idx(*first), 1);
    EXPECT_EQ(sound.made, 0);
}

TEST(ReviewAudioClock, TheQtPlayerReachesTheAskedPosition)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.mp4"));
    ASSERT_TRUE(veilmark::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                              "-shortest", path}));
    // The device check is forced to true, so the Qt player can be tried on a machine without a
    // sound output.
    detail::set_audio_backend(AudioBackend{[] { return true; }, make_qt_player});
    {
        QSettings().setValue(QStringLiteral("review/play_audio"), true);
        auto analysis = clip(40, 10.0);
        ReviewPlayer page(path, analysis);
        if (page.audio_panel()->play_audio_check->isHidden()) GTEST_SKIP() << "no multimedia back end";
        P::seek(page, 15); // 1.5 s
        P::toggle_play(page);
        std::optional<int> frame;
        // qWaitFor keeps the event loop turning, which loading and seeking need. The assignment
        // keeps the frame that ended the wait; playback may have moved on by then, so the checks
        // below are lower bounds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(frame = P::clock_frame(page)); }, 15000));
        EXPECT_GE(*frame, 15);
        EXPECT_GE(P::clock_player(page)->position(), 1500);
        page.release();
    }
    detail::set_audio_backend(qt_audio_backend());
}

} // namespace
} // namespace veilmark::review

namespace veilmark::review {
namespace {

TEST(ReviewViewer, PictureOfTheViewerOnAClip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 120, .width = 640, .height = 360}));
    FrameTracks frames(120);
    for (int f = 0; f < 120; ++f) {
        TrackEntry face;
        face.id = 1;
        face.box = Box{330 + f, 200, 430 + f, 330};
        face.score = 0.9;
        // Frames 70 to 90 have no face, which leaves a gap of 21 frames in its lane.
        if (f < 70 || f > 90) frames[std::size_t(f)].push_back(face);
    }
    auto analysis = std::make_shared<AnalysisResult>(25.0, 640, 360, 120, std::move(frames), std::set<int>{1, -1});
    ManualTrack box(-1, 20, Box{40, 220, 140, 320}, true);
    box.upsert_checkpoint(80, Box{60, 220, 160, 320});
    // Tracked positions end at 59, while the box's entries below run from 20 to the last frame.
    for (int f = 20; f < 60; ++f) box.tracked[f] = Box{40, 220, 140, 320};
    analysis->manual_tracks.insert_or_assign(box);
    for (int f = 20; f < 120; ++f) {
        TrackEntry e;
        e.id = -1;
        e.box = Box{40, 220, 140, 320};
        e.has_score = false;
        analysis->frames[std::size_t(f)].push_back(e);
    }
    QSettings().setValue(QStringLiteral("review/play_audio"), false);
    ReviewPlayer page(path, analysis);
    page.viewer()->timeline->set_mute_ranges({{30, 55, std::nullopt}});
    P::refresh_timeline(page);
    page.resize(900, 620);
    page.show();
    // Frame 40 lies in the silenced stretch and has both the face and the box, so the saved
    // picture can show them together.
    P::seek(page, 40);
    // The page renders this picture itself, so the test waits for it instead of answering.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !P::render_busy(page); }, 10000));
    (void)QTest::qWaitFor([&] { return page.viewer()->timeline->height() == 29; });
    // The wait above drops its result; this check is the one that fails, and it reports the actual
    // height.
    EXPECT_EQ(page.viewer()->timeline->height(), 29) << "faces, one box and the silenced lane";
    // 4.8 s long: 0:05, as the file list says.
    EXPECT_EQ(page.viewer()->frame_label->text(), QStringLiteral("Frame 41 / 120   \u00b7   0:01 / 0:05"));
    veilmark::test::save_shot(&page, QStringLiteral("review_viewer"));
    page.release();
}

} // namespace
} // namespace veilmark::review
