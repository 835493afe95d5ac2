// The review page's Audio tab: marking silenced and disguised stretches, the list of stretches,
// the source's sound line, the voice warning and Listen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include "core/event.h"
#include "detection/video_analysis.h"
#include "render/export_record.h"
#include "review/audio_panel.h"
#include "review/audio_range_row.h"
#include "review/boxes_probe.h"
#include "review/clock_player.h"
#include "review/face_list_probe.h"
#include "review/track_row.h"
#include "review/review_page_fixture.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_videos.h"
#include "support/toasts.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using B = BoxesProbe;
using test::P;
using test::Page;
using veilmark::test::take_toasts;

// The rows come in the order they were added to the list, which the tests take as the order on
// screen. The pointers hold only until the list is rebuilt, so callers fetch them again after a
// change.
std::vector<AudioRangeRow*> rows_of(ReviewPlayer& page)
{
    std::vector<AudioRangeRow*> out;
    // isHidden() and not isVisible(): many tests never show the page, and a child of an unshown
    // parent is not visible though nothing has hidden it.
    for (AudioRangeRow* r : page.audio_panel()->range_list->findChildren<AudioRangeRow*>(Qt::FindDirectChildrenOnly))
        if (!r->isHidden()) out.push_back(r);
    return out;
}

// Finds a button by its exact label at any depth in the row. A null result is an answer too: the
// tests use it to check that a row does not offer a button.
QPushButton* button(QWidget* row, const QString& text)
{
    for (QPushButton* b : row->findChildren<QPushButton*>())
        if (b->text() == text && !b->isHidden()) return b;
    return nullptr;
}

// A sound backend that is there, with a player that records what it is asked.
class ListenPlayer : public ClockPlayer
{
public:
    ListenPlayer(QObject* parent, std::shared_ptr<QStringList> calls) : ClockPlayer(parent), calls(std::move(calls)) {}
    bool isAvailable() const override { return true; }
    // Only the file name is logged, so the expected calls need no temporary folder. An empty URL,
    // which unloads the player, is logged as "source none".
    void setSource(const QUrl& source) override { *calls << (source.isEmpty() ? "source none" : "source " + source.fileName()); }
    // The media counts as loaded from the start, so the few bytes the tests write as an excerpt
    // never have to be decoded.
    QMediaPlayer::MediaStatus mediaStatus() const override { return QMediaPlayer::LoadedMedia; }
    void setActiveAudioTrack(int index) override { *calls << QStringLiteral("track %1").arg(index); }
    // Seeks are left out of the log, so the expected call lists hold sources, tracks, play and
    // stop only.
    void setPosition(qint64) override {}
    qint64 position() const override { return 0; }
    bool isSeekable() const override { return true; }
    // The state changes before the signal goes out, because the signal carries no value and a slot
    // has to ask playbackState() for the new one.
    void play() override
    {
        *calls << "play";
        state = QMediaPlayer::PlayingState;
        Q_EMIT playbackStateChanged();
    }
    void stop() override
    {
        *calls << "stop";
        state = QMediaPlayer::StoppedState;
        Q_EMIT playbackStateChanged();
    }
    QMediaPlayer::PlaybackState playbackState() const override { return state; }
    void setMuted(bool) override {}
    QString errorString() const override { return error; }
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    // A test sets this before it emits errorOccurred(), so that the words are there when the page
    // reports the failure.
    QString error;
    // Shared with SoundBackend, so a test can read the log whatever becomes of the player the page
    // owns.
    std::shared_ptr<QStringList> calls;
};

// Replaces the audio backend for as long as the object lives. The tests declare it before their
// Page, so it is in place when the page is built and is removed only after the page is gone.
struct SoundBackend
{
    explicit SoundBackend(bool present)
    {
        // The call log is already there although it is declared last, since member initialisers
        // run before this body. The factory captures the pointer by value, so every player it
        // makes writes to the same log.
        detail::set_audio_backend(AudioBackend{[present] { return present; },
                                               [c = calls](QObject* parent) -> std::unique_ptr<ClockPlayer> {
                                                   return std::make_unique<ListenPlayer>(parent, c);
                                               }});
    }
    // Puts back Qt's own backend, not whichever was set before, so two of these must not be
    // nested.
    ~SoundBackend() { detail::set_audio_backend(qt_audio_backend()); }
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
};

TEST(ReviewAudioTab, MarkingStretchesFillsTheListAndItsTitle)
{
    SoundBackend none(false);
    Page page(test::clip(1000, 25.0));
    EXPECT_EQ(page->audio_panel()->range_list_title->text(), "Audio stretches");
    EXPECT_FALSE(page->audio_panel()->range_empty->isHidden());

    B::show_frame(*page, 100);
    page->viewer()->mute_btn->click();
    // One press marks 50 frames from the playhead, 2 seconds at 25 fps. The end is exclusive:
    // frame 150 still sounds.
    EXPECT_EQ(B::mute(*page), (std::vector<AudioStretch>{{100, 150, std::nullopt}}));
    EXPECT_EQ(page->audio_panel()->range_list_title->text(), "Audio stretches (1)");
    EXPECT_EQ(page->viewer()->range_hint->text(), "1 stretch");
    EXPECT_TRUE(page->audio_panel()->range_empty->isHidden());
    // The selection is a kind and an index into that kind's list, not a pointer to a row, so it
    // survives a rebuild of the rows.
    EXPECT_EQ(B::selected_range(*page), (std::pair<QString, int>{"mute", 0}));

    // A touching stretch joins and stays selected.
    B::show_frame(*page, 150);
    page->viewer()->mute_btn->click();
    // The new stretch would be 150 to 200 and starts exactly where the first ends, so the two
    // become 100 to 200 at index 0.
    EXPECT_EQ(B::mute(*page), (std::vector<AudioStretch>{{100, 200, std::nullopt}}));
    EXPECT_EQ(B::selected_range(*page), (std::pair<QString, int>{"mute", 0}));

    // The first disguise says where it can be heard; this machine has no sound.
    B::show_frame(*page, 100);
    page->viewer()->voice_range_btn->click();
    // Taking the toasts also clears them, so the check after Whole track sees only messages that
    // came later.
    EXPECT_EQ(take_toasts(*page), QStringList{"Voice disguise added Playing the video still plays the original voice. "
                                              "You'll hear it in the exported video."});
    // Silenced before disguised on the same start; only the selected row has the second line.
    std::vector<AudioRangeRow*> rows = rows_of(*page);
    ASSERT_EQ(rows.size(), 2u);
    // The disguise was added last and is the selected one, so the silence in the first row has no
    // edge buttons.
    EXPECT_EQ(button(rows[0], "Start here"), nullptr);
    ASSERT_NE(button(rows[1], "Start here"), nullptr);
    EXPECT_EQ(button(rows[1], "▶"), nullptr); // no sound, no play button
    EXPECT_EQ(page->viewer()->range_hint->text(), "2 stretches");

    // Edges from the playhead: End here at 120 makes 120 the stretch's last frame.
    B::show_frame(*page, 120);
    button(rows[1], "End here")->click();
    // Frame 120 is to be inside the stretch and the end is exclusive, so 121 is stored.
    EXPECT_EQ(B::voice(*page).at(0).end, 121);

    // Whole track over what is there: one stretch and no second message.
    page->audio_panel()->whole_track_btn->click();
    // The disguise from 100 to 121 lies inside the new one from 0 to 1000 and is absorbed, not
    // kept beside it.
    EXPECT_EQ(B::voice(*page).size(), 1u);
    EXPECT_EQ(B::voice(*page)[0].start, 0);
    EXPECT_EQ(B::voice(*page)[0].end, 1000);
    EXPECT_TRUE(take_toasts(*page).isEmpty());
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "Irreversible. Whole track, every voice.");

    // The rows' own × removes; the list rebuilds after the handler returned.
    for (int n = 0; n < 2; ++n) {
        // Fetched again on each pass, because the rebuild after the last removal may have deleted
        // the rows found before.
        rows = rows_of(*page);
        ASSERT_FALSE(rows.empty());
        button(rows[0], "×")->click();
        // Runs the rebuild that the click left waiting. Without it the next pass would still find
        // the removed row.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(rows_of(*page).empty());
    EXPECT_EQ(page->audio_panel()->range_list_title->text(), "Audio stretches");
    EXPECT_FALSE(page->audio_panel()->range_empty->isHidden());
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "Untouched — a voice identifies too.");
}

TEST(ReviewAudioTab, TheSelectedRowsButtonsMoveEdgesAndRetune)
{
    struct Case
    {
        const char* button;
        int playhead;
        AudioStretch want;
    };
    // An edge that would cross the other one stops where a single frame is left. From 40 to 60,
    // Start here at 70 gives 59 to 60 and End here at 10 gives 40 to 41. End here at 80 crosses
    // nothing and stretches the range to 81.
    const Case cases[] = {{"Start here", 70, {59, 60, std::nullopt}},
                          {"End here", 10, {40, 41, std::nullopt}},
                          {"End here", 80, {40, 81, std::nullopt}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(c.playhead));
        Page page(test::clip(1000, 25.0));
        P::set_ranges(*page, {{40, 60, std::nullopt}}, {});
        B::refresh_ranges(*page);
        QTest::mouseClick(rows_of(*page).at(0), Qt::LeftButton, {}, QPoint(4, 4)); // choose it: seeks to 40
        EXPECT_EQ(P::frame_idx(*page), 40);
        // Choosing the row moved the playhead to 40, so the case's own position has to be set
        // after that click.
        B::show_frame(*page, c.playhead);
        // The button is looked up only now, because a row has its edge buttons only while it is
        // selected.
        button(rows_of(*page).at(0), c.button)->click();
        EXPECT_EQ(B::mute(*page), std::vector<AudioStretch>{c.want});
        EXPECT_EQ(B::selected_range(*page), (std::pair<QString, int>{"mute", 0}));
    }

    Page page(test::clip(1000, 25.0));
    // These stretches touch at 50 but stay apart because their tones differ. Once the second is
    // also "lower" they join into 0 to 100, and the selection moves from index 1 to index 0 with
    // them.
    P::set_ranges(*page, {}, {{0, 50, "lower"}, {50, 100, "higher"}});
    B::refresh_ranges(*page);
    QTest::mouseClick(rows_of(*page).at(1), Qt::LeftButton, {}, QPoint(4, 4));
    auto* tones = rows_of(*page).at(1)->findChild<QComboBox*>();
    ASSERT_NE(tones, nullptr);
    // The tone is looked up by its stored key, so the wording shown in the box can change without
    // breaking the test.
    tones->setCurrentIndex(tones->findData(QString("lower")));
    QCoreApplication::processEvents();
    EXPECT_EQ(B::voice(*page), (std::vector<AudioStretch>{{0, 100, "lower"}}));
    EXPECT_EQ(B::selected_range(*page), (std::pair<QString, int>{"voice", 0}));
    // The tone chosen last is also written to the settings, outside the page's own data.
    EXPECT_EQ(QSettings().value("review/voice_tone").toString(), "lower");
}

// The job is held until the page has given up waiting for it, and only then writes its file.
// Nobody is left to play the excerpt, yet it must still be removed.
TEST(ReviewAudioTab, AnExcerptFinishingAfterTheReleaseLeavesNoFile)
{
    SoundBackend sound(true);
    Page page(test::clip(250, 25.0));
    auto gate = std::make_shared<Event>();
    auto done = std::make_shared<Event>();
    // The events are captured by value, as shared pointers, because the job is still running after
    // the page's release.
    B::listen_job(*page, [gate, done](const QString&, const QString& output, double, double,
                                      const renderer::ListenOptions&) {
        gate->wait();
        QFile f(output);
        if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
        done->set();
        return true;
    });
    page->audio_panel()->listen_btn->click();
    // The path is fixed at the click, before the job has written anything, so it can be read while
    // the job is held.
    ASSERT_TRUE(B::audio_path(*page));
    const QString path = *B::audio_path(*page);
    // Kept short because the gate opens only after release() returns: a longer wait could not
    // succeed and would only slow the test.
    P::set_release_wait(*page, 0.05);
    page->release();
    gate->set();
    ASSERT_TRUE(done->wait_for(5.0));
    // Polled, because the job sets done just before it returns and the file is removed some time
    // after that.
    QTest::qWaitFor([&] { return !QFile::exists(path); }, 5000);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(sound.calls->isEmpty()); // nothing played
}

TEST(ReviewAudioTab, TheVoiceWarningMeasuresTheUnionOfDisguises)
{
    Page page(test::clip(250, 25.0));
    // The two overlap: together they cover frames 0 to 200 of 250. Adding their lengths would give
    // 300 and wrongly pass for the whole track.
    P::set_ranges(*page, {}, {{0, 200, "lower"}, {0, 100, "higher"}});
    B::refresh_ranges(*page);
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "Irreversible where marked. The rest is the original voice.");
}

// A file without sound has no voice to warn about; the warning comes back with a sound track.
TEST(ReviewAudioTab, TheVoiceWarningOfAFileWithoutSound)
{
    Page page(test::clip(250, 25.0));
    // Until the probe has answered, the page warns as if there were a voice.
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "Untouched — a voice identifies too.");
    // An empty codec with no channels is a probe that found no sound. A probe that failed is
    // std::nullopt instead.
    B::source_audio(*page, SourceAudio{std::make_pair(QString(), 0), 0, 0});
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "No sound, so no voice to give anyone away.");
    B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 0, 1});
    EXPECT_EQ(page->audio_panel()->voice_warning->text(), "Untouched — a voice identifies too.");
}

TEST(ReviewAudioTab, TheSoundLineFollowsTheProbeAndTheStretches)
{
    Page page(test::clip(250, 25.0));
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "Checking the sound…");
    // Stretches before the answer leave the line waiting.
    page->viewer()->mute_btn->click();
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "Checking the sound…");

    B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 0, 1});
    // Any stretch means the sound has to be encoded again; with the last one removed, the line
    // says it is kept as it is.
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "Sound: AAC, stereo. The export encodes it again, with your stretches.");
    // Here the label's enabled state is its look: greyed for plain information, enabled and in the
    // warning colour when the export will be silent.
    EXPECT_FALSE(page->audio_panel()->source_audio_label->isEnabled());
    button(rows_of(*page).at(0), "×")->click();
    // This line is up to date as soon as the click returns, so no events are processed first,
    // unlike for the list of rows.
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "Sound: AAC, stereo. The export keeps it as it is.");

    B::source_audio(*page, SourceAudio{std::make_pair(QString(), 0), 0, 0});
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "No sound in this file: the export will be silent.");
    EXPECT_TRUE(page->audio_panel()->source_audio_label->isEnabled());
    EXPECT_TRUE(page->audio_panel()->source_audio_label->styleSheet().contains(warning_color()));
    // Nothing to silence or disguise: the buttons that would mark it are greyed.
    const auto marking = [&] {
        return std::vector<bool>{page->viewer()->mute_btn->isEnabled(), page->viewer()->voice_range_btn->isEnabled(),
                                 page->audio_panel()->whole_track_btn->isEnabled()};
    };
    EXPECT_EQ(marking(), (std::vector<bool>{false, false, false}));
    // The page is laid out and shown only when pictures are asked for; the checks themselves do
    // not need it on screen.
    if (!qEnvironmentVariableIsEmpty("VEILMARK_SHOTS")) {
        page->resize(1100, 640);
        page->panel_tabs->setCurrentWidget(page->audio_panel());
        page->show();
        QApplication::processEvents();
        veilmark::test::save_shot(page.page.get(), "review_audio_no_sound");
    }

    B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 1, 3});
    // A later answer with sound must undo everything the silent one did: the buttons come back and
    // the warning colour goes.
    EXPECT_EQ(marking(), (std::vector<bool>{true, true, true}));
    // The track index counts from 0 and the text from 1, so index 1 of 3 reads "Track 2 of 3."
    EXPECT_TRUE(page->audio_panel()->source_audio_label->text().endsWith("Track 2 of 3."));
    EXPECT_TRUE(page->audio_panel()->source_audio_label->styleSheet().isEmpty());

    // With no answer at all the line must not claim that the file is silent, so it sends the user
    // to Listen.
    B::source_audio(*page, SourceAudio{std::nullopt, 0, 0});
    EXPECT_EQ(page->audio_panel()->source_audio_label->text(), "The sound could not be read. Use Listen to check it.");
}

// One page goes through a good excerpt, a player error and a job that fails, in that order; each
// part relies on the state the one before it left.
TEST(ReviewAudioTab, ListenPreparesPlaysStopsAndReportsFailures)
{
    SoundBackend sound(true);
    Page page(test::clip(250, 25.0));
    ASSERT_FALSE(page->audio_panel()->listen_btn->isHidden());
    auto gate = std::make_shared<Event>();
    bool write_ok = true;
    // Stands in for the excerpt's rendering. write_ok is captured by reference so the test can
    // make a later run fail; it is changed only while no job is running. The gate stays open once
    // set, so the second run does not stop at it.
    B::listen_job(*page, [gate, &write_ok](const QString&, const QString& output, double, double,
                                           const renderer::ListenOptions&) {
        gate->wait();
        QFile f(output);
        if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
        return write_ok;
    });
    // Rows get their play button when sound can be played.
    page->viewer()->voice_range_btn->click();
    // Drops the message about the first disguise, which would otherwise turn up in the toasts
    // compared further down.
    take_toasts(*page);
    EXPECT_NE(button(rows_of(*page).at(0), "▶"), nullptr);

    page->audio_panel()->listen_btn->click();
    // The job is still held at the gate, so the button can be checked while the excerpt is being
    // prepared.
    EXPECT_FALSE(page->audio_panel()->listen_btn->isEnabled());
    EXPECT_EQ(page->audio_panel()->listen_btn->text(), "Preparing…");
    ASSERT_TRUE(B::audio_path(*page));
    const QString path = *B::audio_path(*page);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("veilmark_listen_"));
    EXPECT_TRUE(path.endsWith(".wav"));
    gate->set();
    QTest::qWaitFor([&] { return page->audio_panel()->listen_btn->isEnabled(); }, 10000);
    // The old source is unloaded before the new file is set. The log is compared before Stop is
    // pressed, so it ends with "play".
    EXPECT_EQ(*sound.calls, (QStringList{"source none", "source " + QFileInfo(path).fileName(), "play"}));
    EXPECT_EQ(page->audio_panel()->listen_btn->text(), "Stop");
    page->audio_panel()->listen_btn->click();
    EXPECT_EQ(page->audio_panel()->listen_btn->text(), "Listen");

    // The player's own words when it fails.
    auto* player = static_cast<ListenPlayer*>(B::listen_player(*page));
    player->error = "no device";
    Q_EMIT player->errorOccurred();
    EXPECT_EQ(take_toasts(*page), QStringList{"Could not play the audio no device"});
    EXPECT_TRUE(page->audio_panel()->listen_btn->isEnabled());

    // Nothing written: nothing to play.
    write_ok = false;
    // The job still creates its file this time and only returns false, so the page has to go by
    // the result and not by whether a file exists.
    page->audio_panel()->listen_btn->click();
    QTest::qWaitFor([&] { return page->audio_panel()->listen_btn->isEnabled(); }, 10000);
    EXPECT_EQ(take_toasts(*page),
              QStringList{"No audio to play This video has no audio track, or it could not be decoded."});

    // The excerpt file goes with the page (the held preview is not waited for).
    P::set_release_wait(*page, 0.05);
    page->release();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ReviewAudioTab, WithoutASoundOutputTheTabSaysSoAndListenIsGreyed)
{
    const QString sentence = QStringLiteral("No sound output was found, so the sound can't be played here.");
    for (const bool output : {false, true}) {
        SCOPED_TRACE(output ? "an output" : "no output");
        SoundBackend sound(output);
        Page page(test::clip(1000, 25.0), true);
        page->resize(1100, 700);
        // This test asks isVisible(), which is true only for widgets really on screen, so the page
        // has to be shown with the Audio tab in front.
        page->show();
        page->panel_tabs->setCurrentWidget(page->audio_panel());
        B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 0, 1});
        QCoreApplication::processEvents();
        AudioPanel* tab = page->audio_panel();
        ASSERT_TRUE(tab);
        QStringList shown;
        for (QLabel* label : tab->findChildren<QLabel*>())
            if (label->isVisible()) shown << label->text();
        // The sentence must appear when there is no output and be gone when there is one, so both
        // runs share this check.
        EXPECT_EQ(shown.contains(sentence), !output);
        EXPECT_TRUE(page->audio_panel()->listen_btn->isVisible());
        // Without an output Listen stays in view but greyed, next to the sentence that explains
        // it, while the play checkbox is hidden altogether.
        EXPECT_EQ(page->audio_panel()->listen_btn->isEnabled(), output);
        EXPECT_EQ(page->audio_panel()->play_audio_check->isVisible(), output);
        veilmark::test::settle_events();
        veilmark::test::save_shot(page->panel_tabs, output ? "audio_tab_with_output" : "audio_tab_without_output");
    }
}

TEST(ReviewAudioTab, PictureOfTheAudioTabWithThreeStretches)
{
    Page page(test::clip(1000, 25.0));
    page->resize(1100, 700);
    page->show();
    page->panel_tabs->setCurrentWidget(page->audio_panel());
    B::source_audio(*page, SourceAudio{std::make_pair(QString("aac"), 2), 0, 1});
    // The marks lie far enough apart not to join: silences from 100 and from 400, 50 frames each,
    // and a disguise from 250 make three rows.
    for (int f : {100, 400}) {
        B::show_frame(*page, f);
        page->viewer()->mute_btn->click();
    }
    B::show_frame(*page, 250);
    page->viewer()->voice_range_btn->click();
    // Clears the message about the disguise so that it does not cover part of the picture.
    take_toasts(*page);
    veilmark::test::settle_events();
    veilmark::test::save_shot(page.page.get(), "audio_tab");
    EXPECT_EQ(rows_of(*page).size(), 3u);
}

// "0:03" as the page shows a time: whole seconds.
QString whole_seconds(double seconds)
{
    // The cast cuts the fraction off and does not round: 3.9 becomes "0:03" and 65.2 becomes
    // "1:05".
    const int s = static_cast<int>(seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A clip at 30 fps for 3 s and then 10 fps for about 4 s: a silence marked at 2 s, reaching into
// the slow part, a face seen from there on, and the record of the export. Every time the page
// shows and the record writes is the frames' own, not their count at the clip's average rate
// (18.8 fps, at which frame 60 would be 0:03.2).
TEST(ReviewAudioTab, OnAClipWhoseRateChangesTimesAreTheFramesOwn)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("phone.mp4");
    // Both parts are put on a clock of 1/1000 s before they are joined, and passthrough keeps each
    // frame's time. A constant output rate would even the frames out and leave nothing to test.
    ASSERT_TRUE(veilmark::test::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=3", "-f", "lavfi", "-i",
         "testsrc2=size=64x48:rate=10:duration=4", "-filter_complex",
         "[0:v]settb=1/1000[a];[1:v]settb=1/1000[b];[a][b]concat=n=2:v=1:a=0,format=yuv420p[v]", "-map", "[v]",
         "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-video_track_timescale", "1000",
         source}));
    // The times read back from the written file are the measure for everything below, not times
    // worked out from the two rates.
    const std::vector<double> shown = veilmark::test::probed_times(source);
    ASSERT_GE(shown.size(), 125u);
    analyzer::VideoOptions options;
    // The test adds its own face further down, so only the frames and their times are needed from
    // the analysis.
    options.skip_detection = true;
    std::optional<AnalysisResult> measured = analyzer::analyze_video(source, options);
    ASSERT_TRUE(measured);
    // Both must count the same frames, because the page's frame numbers are used as indexes into
    // the probed times.
    ASSERT_EQ(measured->frame_count, static_cast<int>(shown.size()));
    const int first = 60;
    ASSERT_NEAR(shown[first], 2.0, 0.001);
    // A face on screen from the silence's first frame to the clip's last but one.
    auto analysis = std::make_shared<AnalysisResult>(std::move(*measured));
    for (int f = first; f < 128; ++f) analysis->frames[static_cast<size_t>(f)].push_back(TrackEntry{1, {5, 5, 20, 20}, {}, 0.9});
    // Detection was skipped, so the id of the face added by hand has to be listed by hand too.
    analysis->track_ids = {1};

    SoundBackend none(false);
    Page page(analysis);
    B::show_frame(*page, first);
    // The page counts frames from 1, so index 60 reads "Frame 61", and its time must be the probed
    // one.
    EXPECT_TRUE(page->viewer()->frame_label->text().startsWith(
        QStringLiteral("Frame 61 / %1   \u00b7   %2 / ").arg(shown.size()).arg(whole_seconds(shown[first]))))
        << page->viewer()->frame_label->text().toStdString();
    page->viewer()->mute_btn->click();
    ASSERT_EQ(B::mute(*page).size(), 1u);
    const int end = B::mute(*page)[0].end;
    // An exclusive end may equal the frame count, which would index past the probed times below.
    ASSERT_LT(end, static_cast<int>(shown.size()));
    std::vector<AudioRangeRow*> rows = rows_of(*page);
    ASSERT_EQ(rows.size(), 1u);
    QStringList row_texts;
    for (QLabel* l : rows[0]->findChildren<QLabel*>()) row_texts << l->text();
    // The end shown is the time of the first frame after the stretch, which is the moment the
    // sound returns.
    const QString span = whole_seconds(shown[first]) + QStringLiteral(" – ") + whole_seconds(shown[end]);
    EXPECT_TRUE(row_texts.contains(span)) << span.toStdString() << " in " << row_texts.join(" | ").toStdString();
    // The length is the difference of the two frames' times; a number of frames divided by one
    // rate would be wrong across the change of rate.
    EXPECT_TRUE(row_texts.contains(QString::number(shown[end] - shown[first], 'f', 1) + "s"))
        << row_texts.join(" | ").toStdString();

    FaceListProbe::build_all(*page);
    TrackRow* face = FaceListProbe::row(*page, 1);
    ASSERT_NE(face, nullptr);
    QStringList face_texts;
    for (QLabel* l : face->findChildren<QLabel*>()) face_texts << l->text();
    // The face's span ends at the time of frame 127, the last one it was put on, and not at the
    // frame after it.
    const QString seen = whole_seconds(shown[first]) + QChar(0x2013) + whole_seconds(shown[127]);
    EXPECT_TRUE(face_texts.contains(seen)) << seen.toStdString() << " in " << face_texts.join(" | ").toStdString();

    page->resize(1100, 700);
    page->show();
    page->panel_tabs->setCurrentWidget(page->audio_panel());
    veilmark::test::settle_events();
    veilmark::test::save_shot(page.page.get(), "audio_tab_variable_rate");

    // The record of an export of this review: the silence where its frames are, within a frame.
    export_record::ReportOptions report;
    report.mute_ranges = {MuteRange{first, end}};
    const QString record = export_record::build_report(source, source, *analysis, {}, 35, 0.2, "1.0", report);
    // Captures minutes and seconds of the start, then of the end. The seconds have two decimals,
    // enough to compare to within a frame.
    const QRegularExpressionMatch m =
        QRegularExpression(R"(Audio silenced\s+.*?(\d+):(\d\d\.\d\d)-(\d+):(\d\d\.\d\d))").match(record);
    ASSERT_TRUE(m.hasMatch()) << record.toStdString();
    const double from = m.captured(1).toInt() * 60 + m.captured(2).toDouble();
    const double to = m.captured(3).toInt() * 60 + m.captured(4).toDouble();
    // The tolerance is the gap before the end frame. A start worked out from the average rate
    // would be more than a second late and fail.
    const double frame = shown[end] - shown[end - 1];
    EXPECT_NEAR(from, shown[first], frame) << record.toStdString();
    EXPECT_NEAR(to, shown[end], frame) << record.toStdString();
}

} // namespace
} // namespace veilmark::review
