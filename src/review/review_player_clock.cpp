// The review page's audio clock: the source's sound plays while the video plays at normal speed,
// and the picture follows it.
#include "review/review_player.h"

#include <QUrl>

#include <cmath>
#include <cstdlib>

#include "review/clock_player.h"
#include "review/review_playback.h"
#include "review/video_canvas.h"
#include "ui/switch.h"

namespace veilmark::review {

namespace {
bool inside(const std::vector<AudioStretch>& ranges, int frame_idx)
{
    for (const AudioStretch& r : ranges)
        if (r.start <= frame_idx && frame_idx < r.end) return true;
    return false;
}
} // namespace

bool ReviewPlayer::audio_clock_wanted() const
{
    // Without a frame rate there is no clock to follow.
    return audio_available() && !is_still_ && analysis->fps > 0.0 && play_step_ == 1 && audio_->play_audio_check->isChecked();
}

void ReviewPlayer::start_audio_clock()
{
    if (!clock_player_) {
        const AudioBackend& backend = audio_backend();
        if (!backend.make_player) return;
        clock_player_ = backend.make_player(this).release(); // a child of the page
        if (!clock_player_) return;
        connect(clock_player_, &ClockPlayer::errorOccurred, this, [this] { stop_audio_clock(); });
        connect(clock_player_, &ClockPlayer::mediaStatusChanged, this, [this] { apply_clock_start(); });
        connect(clock_player_, &ClockPlayer::seekableChanged, this, &ReviewPlayer::on_clock_seekable);
        clock_player_->setSource(QUrl::fromLocalFile(input_path));
    }
    clock_start_pending_ = true;
    apply_clock_start();
}

void ReviewPlayer::apply_clock_start()
{
    if (!clock_player_ || !clock_start_pending_) return;
    switch (clock_player_->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::EndOfMedia:
        break;
    default:
        return;
    }
    clock_start_pending_ = false;
    audio_->pick_track(*clock_player_);
    // Silent until the player is where it was asked to be: a start inside a silenced stretch is
    // never heard, and a position the player dropped never plays the file's start.
    clock_player_->setMuted(true);
    clock_muted_ = true;
    clock_asked_ms_ = clock_start_ms(analysis->start_seconds(), frame_idx_, analysis->fps);
    clock_player_->setPosition(*clock_asked_ms_);
    clock_player_->play();
}

void ReviewPlayer::on_clock_seekable(bool seekable)
{
    // A position set before the media could seek is dropped: set it again, from the frame on screen.
    if (!seekable || !clock_player_ || !clock_asked_ms_) return;
    clock_asked_ms_ = clock_start_ms(analysis->start_seconds(), frame_idx_, analysis->fps);
    clock_player_->setPosition(*clock_asked_ms_);
}

void ReviewPlayer::stop_audio_clock()
{
    clock_start_pending_ = false;
    clock_asked_ms_.reset();
    if (clock_player_) clock_player_->stop();
    sync_voice_notice(std::nullopt);
}

std::optional<int> ReviewPlayer::clock_frame()
{
    if (!clock_player_ || clock_player_->playbackState() != QMediaPlayer::PlayingState) return std::nullopt;
    const std::int64_t position = clock_player_->position();
    if (clock_asked_ms_) {
        const double frame_ms = 1000.0 / analysis->fps;
        if (std::abs(double(position - *clock_asked_ms_)) > frame_ms) return std::nullopt;
        clock_asked_ms_.reset(); // the start is done
    }
    return clock_frame_at(position, analysis->start_seconds(), analysis->fps);
}

void ReviewPlayer::sync_clock_mute(int frame_idx)
{
    if (!clock_player_) return;
    const bool in = inside(audio_->stretches().mute(), frame_idx);
    if (clock_muted_ != in) {
        clock_player_->setMuted(in);
        clock_muted_ = in;
    }
}

void ReviewPlayer::sync_voice_notice(std::optional<int> frame_idx)
{
    if (!viewer_) return;
    const bool in = frame_idx && inside(audio_->stretches().voice(), *frame_idx);
    const QString want = in ? voice_notice() : QString();
    const QString current = viewer_->canvas->chip_text();
    if (current != want && (current.isEmpty() || current == voice_notice())) viewer_->canvas->set_notice(want);
}

void ReviewPlayer::on_play_audio_toggled(bool on)
{
    settings_.setValue(QStringLiteral("review/play_audio"), on);
    if (!on)
        stop_audio_clock();
    else if (playing_ && audio_clock_wanted())
        start_audio_clock();
}

} // namespace veilmark::review
