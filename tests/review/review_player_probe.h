/*
 * Gives tests a direct hand on a review page, through static functions that read, write or call
 * the members behind it, and through a sound player that plays nothing. A test moves the page a
 * tick at a time with advance, plays the renderer's part with answer, and sets the fake's position
 * to say how far the sound has got. Plain writes to fields skip what the page would do on such a
 * change, so the test triggers any follow-up itself.
 */
#pragma once

#include <QStringList>

#include <memory>
#include <optional>

#include "review/clock_player.h"
#include "review/face_thumb_loader.h"
#include "review/tracking_session.h"
#include "review/review_player.h"
#include "review/review_session.h"

// Reaches the review page's private state and steps from tests, and a recording stand-in for its
// sound player. Every review test that needs them includes this one definition.
namespace veilmark::review {

struct ReviewPlayerProbe
{
    // The session's decisions, written in place as a test sets up a page: no signal follows.
    static std::map<int, TrackSettings>& decisions(ReviewSession& s) { return s.decisions_; }
    static int frame_idx(const ReviewPlayer& p) { return p.playback_->frame(); }
    static bool playing(const ReviewPlayer& p) { return p.playback_->playing_; }
    static int play_step(const ReviewPlayer& p) { return p.playback_->play_step_; }
    static bool render_busy(const ReviewPlayer& p) { return p.playback_->render_busy_; }
    static bool is_still(const ReviewPlayer& p) { return p.is_still_; }
    static QTimer* timer(const ReviewPlayer& p) { return p.playback_->timer_; }
    static const std::vector<int>& density(const ReviewPlayer& p) { return p.session_->density_; }
    // Runs one tick of playback at once, so tests need not wait for the timer.
    static void advance(PlaybackController& c) { c.advance(); }
    static void advance(ReviewPlayer& p) { advance(*p.playback_); }
    static void toggle_play(ReviewPlayer& p) { p.playback_->toggle_play(); }
    static void step(ReviewPlayer& p, int delta) { p.playback_->step(delta); }
    static void seek(ReviewPlayer& p, int value) { p.playback_->seek(value); }
    // Plays the renderer's reply. frame_idx may differ from the frame on screen, for a late
    // answer, and a null image plays a failed render.
    static void answer(PlaybackController& c, int frame_idx, const QImage& image, const EnabledMap& enabled = {})
    {
        c.on_preview_ready(frame_idx, image, enabled);
    }
    static void answer(ReviewPlayer& p, int frame_idx, const QImage& image, const EnabledMap& enabled = {})
    {
        answer(*p.playback_, frame_idx, image, enabled);
    }
    // Empty while the sound does not set the pace, for instance before its media has loaded.
    static std::optional<int> clock_frame(ReviewPlayer& p) { return p.playback_->clock_frame(); }
    static ClockPlayer* clock_player(const ReviewPlayer& p) { return p.playback_->clock_player_; }
    static void set_sound_tracks(ReviewPlayer& p, int track, int tracks)
    {
        p.audio_->audio_track_ = track;
        p.audio_->audio_tracks_ = tracks;
    }
    // The two lists as given, unsorted and unmerged; the selection stays.
    static void set_ranges(ReviewPlayer& p, std::vector<AudioStretch> mute, std::vector<AudioStretch> voice)
    {
        AudioStretches& kept = p.audio_->stretches_;
        AudioStretches given(p.preferences_, p.analysis->frame_count, p.analysis->fps, std::move(mute), std::move(voice));
        // Has to come before kept is overwritten below. The selection is carried over by kind and
        // index, so it means whatever stretch has that index in the new list.
        if (const auto chosen = kept.selected()) given.select(chosen->kind, chosen->index);
        // Assigned into the existing object, so a pointer to it held elsewhere stays good.
        kept = std::move(given);
    }
    static void refresh_timeline(ReviewPlayer& p) { p.viewer()->refresh_timeline(); }
    // Leaving the page.
    static void set_release_wait(ReviewPlayer& p, double seconds) { p.release_wait_ = seconds; }
    // Stores the pointer and no more: the worker held before is not stopped here, nor the new one
    // started.
    static void set_tracking(ReviewPlayer& p, TrackingWorker* worker) { p.tracking_session_->worker_ = worker; }
    static TrackingWorker* tracking(const ReviewPlayer& p) { return p.tracking_session_->worker_; }
    static void set_tracking_state(ReviewPlayer& p, std::optional<QString> state)
    {
        p.tracking_session_->state_ = state;
    }
    // Puts a player and a path in place without calling the player.
    static void set_listen(ReviewPlayer& p, ClockPlayer* player, std::optional<QString> path)
    {
        p.audio_->audio_player_ = player;
        p.audio_->audio_path_ = std::move(path);
    }
    static const std::optional<QString>& audio_path(const ReviewPlayer& p) { return p.audio_->audio_path_; }
    static bool thumbs_cancelled(const ReviewPlayer& p) { return p.thumb_loader_->cancel_->is_set(); }
};

// What the page asked of its player, in order: "source <file>", "position 24500", "play", "stop",
// "muted 1", "track 2". The test sets what the player reports.
class FakeClockPlayer : public ClockPlayer
{
public:
    // calls must not be null, since the recording methods write through it unchecked.
    explicit FakeClockPlayer(QObject* parent, std::shared_ptr<QStringList> calls) : ClockPlayer(parent), calls_(calls) {}
    bool available = true;
    QMediaPlayer::MediaStatus status = QMediaPlayer::LoadedMedia;
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    // Does not move with time: play() and stop() leave it alone, so the test decides exactly which
    // frame the clock reads.
    qint64 pos = 0;
    bool seekable = true;

    bool isAvailable() const override { return available; }
    // Records the file name alone, so expectations hold whatever folder the clip is in. The status
    // does not change; loading ends when the test calls become().
    void setSource(const QUrl& source) override
    {
        *calls_ << (source.isEmpty() ? QStringLiteral("source none") : QStringLiteral("source ") + source.fileName());
    }
    QMediaPlayer::MediaStatus mediaStatus() const override { return status; }
    void setActiveAudioTrack(int index) override { *calls_ << QStringLiteral("track %1").arg(index); }
    // A dropped request is recorded too, so a test can tell what was asked from where the player
    // is.
    void setPosition(qint64 ms) override
    {
        *calls_ << QStringLiteral("position %1").arg(ms);
        if (seekable) pos = ms; // a player that cannot seek yet drops the position
    }
    qint64 position() const override { return pos; }
    bool isSeekable() const override { return seekable; }
    void play() override
    {
        *calls_ << QStringLiteral("play");
        state = QMediaPlayer::PlayingState;
    }
    void stop() override
    {
        *calls_ << QStringLiteral("stop");
        state = QMediaPlayer::StoppedState;
    }
    QMediaPlayer::PlaybackState playbackState() const override { return state; }
    void setMuted(bool muted) override { *calls_ << QStringLiteral("muted %1").arg(muted ? 1 : 0); }

    void become(QMediaPlayer::MediaStatus s)
    {
        // Set before the signal, because a slot that answers it by calling mediaStatus() must see
        // the new value.
        status = s;
        Q_EMIT mediaStatusChanged();
    }
    // A position dropped earlier is not replayed; the page has to ask again in answer to this
    // signal.
    void become_seekable()
    {
        seekable = true;
        Q_EMIT seekableChanged(true);
    }

private:
    // Shared with the test, so the record outlives the player and can take in the calls of a later
    // one.
    std::shared_ptr<QStringList> calls_;
};

} // namespace veilmark::review
