// The review page's playback: frame display and transport, and the audio clock that the picture
// follows while the video plays at normal speed.
#include "review/playback_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/pymath.h"
#include "detection/analysis_result.h"
#include "review/audio_panel.h"
#include "review/clock_player.h"
#include "review/preview_renderer.h"
#include "review/review_page_state.h"
#include "review/review_playback.h"
#include "review/review_player.h"
#include "review/review_session.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "review/viewer_column.h"
#include "ui/switch.h"

namespace veilmark::review {

namespace {
// Stretches are half-open: one from 10 to 20 holds frames 10 to 19. With no stretches the answer
// is false.
bool inside(const std::vector<AudioStretch>& ranges, int frame_idx)
{
    for (const AudioStretch& r : ranges)
        if (r.start <= frame_idx && frame_idx < r.end) return true;
    return false;
}
} // namespace

// Only wires the widgets. The timer and the preview worker stay null until start(), and redraw()
// uses the worker without a check, so start() must come before anything that shows a frame.
PlaybackController::PlaybackController(const AnalysisResult& analysis, QString input_path, ViewerColumn* viewer,
                                       const ReviewSession& session, Host host, QObject* parent)
    : QObject(parent), analysis_(analysis), input_path_(std::move(input_path)), viewer_(viewer), session_(session),
      host_(std::move(host))
{
    connect(viewer_->canvas, &VideoCanvas::zoomChanged, this, [this] {
        // While playing, no extra request is needed: the next frame shown is asked for at the new
        // zoom.
        if (!playing_) redraw();
    });
    connect(viewer_->prev_btn, &QPushButton::clicked, this, [this] { step(-1); });
    connect(viewer_->play_btn, &QPushButton::clicked, this, [this] { toggle_play(); });
    connect(viewer_->next_btn, &QPushButton::clicked, this, [this] { step(1); });
    connect(viewer_->speed_btn, &QPushButton::toggled, this,
            [this](bool on) { on_speed_toggled(viewer_->speed_btn, on); });
    connect(viewer_->speed4_btn, &QPushButton::toggled, this,
            [this](bool on) { on_speed_toggled(viewer_->speed4_btn, on); });
    connect(viewer_->slider, &QSlider::valueChanged, this, &PlaybackController::on_slider_value_changed);
    connect(viewer_->timeline, &TrackTimeline::seekRequested, this, &PlaybackController::seek);
}

// Defined here because the header only forward-declares PreviewRenderer, and unique_ptr needs the
// complete type to delete it.
PlaybackController::~PlaybackController() = default;

void PlaybackController::start(const RendererMaker& make_renderer)
{
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &PlaybackController::advance);
    const QString source = analysis_.video_path(input_path_);
    renderer_ = make_renderer ? make_renderer(source, analysis_) : std::make_unique<PreviewRenderer>(source, analysis_);
    // Queued, so an answer is handled from this object's event loop and not in the middle of the
    // worker's emit.
    connect(renderer_.get(), &PreviewRenderer::ready, this, &PlaybackController::on_preview_ready,
            Qt::QueuedConnection);
}

// ---- Frame display ------------------------------------------------------------------------------

void PlaybackController::set_frame(int idx)
{
    if (idx == frame_) return;
    frame_ = idx;
    Q_EMIT frameChanged(idx);
}

void PlaybackController::place(int idx)
{
    set_frame(idx);
    // setValue() emits valueChanged at once. Without this flag it would come back as a seek, and
    // every frame played would pause the playback.
    syncing_slider_ = true;
    viewer_->slider->setValue(idx);
    syncing_slider_ = false;
    viewer_->frame_label->setText(frame_caption(idx, analysis_.frame_count, session_.clock()));
    viewer_->timeline->set_position(idx);
}

void PlaybackController::show_frame(int idx)
{
    // The order matters: redraw() asks for whatever frame_ holds, and place() sets it.
    place(idx);
    redraw();
}

void PlaybackController::show_tracked(int idx, const QImage& picture)
{
    place(idx);
    // The strip is refreshed only at frames divisible by 15 (0, 15, 30 and so on), not with every
    // picture.
    if (idx % 15 == 0) viewer_->refresh_timeline();
    std::vector<TrackEntry> tracks = frame_tracks(analysis_, idx);
    // Worked out before the call below, which moves the track list away.
    EnabledMap enabled = boxes_enabled(tracks, session_.decisions());
    viewer_->canvas->set_image(picture, std::move(tracks), std::move(enabled), hand_drawn_ids(analysis_));
}

void PlaybackController::hold(int idx)
{
    // Unlike place(), this leaves the slider and the caption as they are.
    set_frame(idx);
    viewer_->timeline->set_position(idx);
    redraw();
}

void PlaybackController::redraw()
{
    // Stays set until on_preview_ready(); meanwhile advance() asks for no further frame, so
    // requests do not pile up during playback.
    render_busy_ = true;
    const VideoCanvas& canvas = *viewer_->canvas;
    // The width to render at: a canvas of 800 at zoom 1.5 gives 1200. A canvas narrower than 320
    // counts as 320, and the request below is capped at the video's own width, so zooming in never
    // asks for more than that.
    const int target = int(pymath::round_int(std::max(320, canvas.width()) * canvas.zoom()));
    const std::map<int, TrackSettings>& decisions = session_.decisions();
    const renderer::TrackSettingsMap settings(decisions.begin(), decisions.end());
    renderer_->request(frame_, settings, session_.blur_strength(), session_.margins(), std::min(target, analysis_.width),
                       session_.cover(), !host_.placing_track_box());
}

void PlaybackController::redraw_paused()
{
    // A resize can arrive before start() has made the worker or while the canvas has no width yet.
    if (renderer_ && viewer_->canvas->width() > 0 && !playing_) redraw();
}

void PlaybackController::on_preview_ready(int frame_idx, const QImage& image, const EnabledMap& enabled)
{
    // Cleared before the early returns: if a late or empty picture left it set, advance() would
    // wait for ever.
    render_busy_ = false;
    // An answer for a frame that has since been left is dropped, so it cannot replace the newer
    // frame's picture.
    if (frame_idx != frame_) return;
    // No picture could be had: the frame on screen stays, and playback goes on past it.
    if (image.isNull()) return;
    // The frame's own list, so that box edits made since the request show with it.
    viewer_->canvas->set_image(image, frame_tracks(analysis_, frame_idx), enabled, hand_drawn_ids(analysis_));
}

// ---- Play, pause and speed ----------------------------------------------------------------------

void PlaybackController::toggle_play()
{
    if (host_.is_still || host_.following() || stopped_) return;
    playing_ = !playing_;
    viewer_->show_playing(playing_);
    if (playing_) {
        timer_->start(play_interval_ms(analysis_.fps));
        if (audio_clock_wanted()) start_audio_clock();
    } else {
        // The timer and the clock stop together; advance() relies on this path when it reaches the
        // end.
        timer_->stop();
        stop_audio_clock();
    }
}

void PlaybackController::pause()
{
    if (playing_) toggle_play();
}

void PlaybackController::on_speed_toggled(QPushButton* sender, bool on)
{
    if (on) {
        QPushButton* other = sender == viewer_->speed_btn ? viewer_->speed4_btn : viewer_->speed_btn;
        // The two speed buttons exclude each other. Blocking signals keeps the other's release
        // from running this handler a second time.
        other->blockSignals(true);
        other->setChecked(false);
        other->blockSignals(false);
    }
    // Read back from the buttons, so releasing the active one gives normal speed, a step of 1.
    // Only at that step may the audio clock run.
    play_step_ = viewer_->speed4_btn->isChecked() ? 4 : viewer_->speed_btn->isChecked() ? 2 : 1;
    if (on)
        stop_audio_clock();
    else if (playing_ && audio_clock_wanted())
        start_audio_clock();
}

// One timer tick. With a running clock the sound decides the frame; without one, or until its
// start has been confirmed, frames are counted on by play_step_.
void PlaybackController::advance()
{
    const int frame = frame_;
    if (const std::optional<int> target = clock_frame()) {
        if (*target > analysis_.frame_count - 1) {
            toggle_play();
            return;
        }
        // Mute and notice follow the sound even while a picture is still being rendered, so they
        // come before the busy check.
        sync_clock_mute(*target);
        sync_voice_notice(*target);
        // A tick that finds the worker busy is skipped, and a later one takes the clock's frame of
        // that moment: the picture drops frames but does not fall behind the sound.
        if (render_busy_ || *target == frame) return;
        show_frame(std::max(0, *target));
        return;
    }
    if (render_busy_) return;
    const int last = analysis_.frame_count - 1;
    if (frame >= last) {
        toggle_play();
        return;
    }
    // Clamped so that a larger step still shows the last frame: with 100 frames, 4x goes from 97
    // to 99, and the next tick pauses.
    show_frame(std::min(last, frame + play_step_));
}

void PlaybackController::step(int delta)
{
    pause();
    show_frame(std::max(0, std::min(analysis_.frame_count - 1, frame_ + delta)));
}

void PlaybackController::on_slider_value_changed(int value)
{
    if (!syncing_slider_) seek(value);
}

void PlaybackController::seek(int value)
{
    // The value goes on unclamped, so callers must pass a frame of the video.
    pause();
    show_frame(value);
}

// ---- Audio clock --------------------------------------------------------------------------------

bool PlaybackController::audio_clock_wanted() const
{
    // Without a frame rate there is no clock to follow.
    return audio_available() && !host_.is_still && analysis_.fps > 0.0 && play_step_ == 1 &&
           host_.audio().play_audio_check->isChecked();
}

void PlaybackController::start_audio_clock()
{
    // The player is made on the first start and reused. If none can be made, playback goes on by
    // the timer alone.
    if (!clock_player_) {
        const AudioBackend& backend = audio_backend();
        if (!backend.make_player) return;
        clock_player_ = backend.make_player(parent()).release(); // a child of the page
        if (!clock_player_) return;
        // Connected before setSource(), so that no status change from loading is missed.
        connect(clock_player_, &ClockPlayer::errorOccurred, this, [this] { stop_audio_clock(); });
        connect(clock_player_, &ClockPlayer::mediaStatusChanged, this, [this] { apply_clock_start(); });
        connect(clock_player_, &ClockPlayer::seekableChanged, this, &PlaybackController::on_clock_seekable);
        clock_player_->setSource(QUrl::fromLocalFile(input_path_));
    }
    // Tried at once because a reused player may have its media loaded already and report no new
    // status. Otherwise the flag stays set and a later mediaStatusChanged finishes the start.
    clock_start_pending_ = true;
    apply_clock_start();
}

void PlaybackController::apply_clock_start()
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
    // Cleared before the player is touched: the calls below can change its status, which leads
    // back into this method.
    clock_start_pending_ = false;
    host_.audio().pick_track(*clock_player_);
    // Silent until the player is where it was asked to be: a start inside a silenced stretch is
    // never heard, and a position the player dropped never plays the file's start.
    clock_player_->setMuted(true);
    clock_muted_ = true;
    // Uses the frame on screen now, since the timer may have moved the picture on while the media
    // was loading.
    clock_asked_ms_ = clock_start_ms(analysis_.start_seconds(), frame_, session_.clock());
    clock_player_->setPosition(*clock_asked_ms_);
    clock_player_->play();
}

void PlaybackController::on_clock_seekable(bool seekable)
{
    // A position set before the media could seek is dropped: set it again, from the frame on screen.
    if (!seekable || !clock_player_ || !clock_asked_ms_) return;
    clock_asked_ms_ = clock_start_ms(analysis_.start_seconds(), frame_, session_.clock());
    clock_player_->setPosition(*clock_asked_ms_);
}

void PlaybackController::stop_audio_clock()
{
    // Without this, media that finishes loading after the stop would still start to play.
    clock_start_pending_ = false;
    clock_asked_ms_.reset();
    if (clock_player_) clock_player_->stop();
    sync_voice_notice(std::nullopt);
}

std::optional<int> PlaybackController::clock_frame()
{
    if (!clock_player_ || clock_player_->playbackState() != QMediaPlayer::PlayingState) return std::nullopt;
    const std::int64_t position = clock_player_->position();
    if (clock_asked_ms_) {
        const double frame_ms = 1000.0 / analysis_.fps;
        // The clock counts only once the player is within one frame of the position asked for. At
        // 25 fps a frame is 40 ms: with 2000 asked, 1900 is refused and 2030 accepted. Starts go
        // through audio_clock_wanted(), which requires a frame rate above zero, so the division
        // holds.
        if (std::abs(double(position - *clock_asked_ms_)) > frame_ms) return std::nullopt;
        clock_asked_ms_.reset(); // the start is done
    }
    return clock_frame_at(position, analysis_.start_seconds(), session_.clock());
}

void PlaybackController::sync_clock_mute(int frame_idx)
{
    if (!clock_player_) return;
    const bool in = inside(host_.audio().stretches().mute(), frame_idx);
    // The player is called only on a change. After a start the recorded state is muted, so the
    // first confirmed frame outside a silenced stretch turns the sound on.
    if (clock_muted_ != in) {
        clock_player_->setMuted(in);
        clock_muted_ = in;
    }
}

void PlaybackController::sync_voice_notice(std::optional<int> frame_idx)
{
    const bool in = frame_idx && inside(host_.audio().stretches().voice(), *frame_idx);
    const QString want = in ? voice_notice() : QString();
    const QString current = viewer_->canvas->chip_text();
    // The canvas has one notice text. It is changed only when empty or showing the voice notice,
    // so another message is left alone.
    if (current != want && (current.isEmpty() || current == voice_notice())) viewer_->canvas->set_notice(want);
}

void PlaybackController::on_play_audio_toggled(bool on)
{
    if (!on)
        stop_audio_clock();
    else if (playing_ && audio_clock_wanted())
        start_audio_clock();
}

// ---- Leaving the page ---------------------------------------------------------------------------

void PlaybackController::request_stop()
{
    // Sets the state directly instead of through toggle_play(), so the play button is not updated.
    // A sound already playing goes on until close_clock().
    if (timer_) timer_->stop();
    playing_ = false;
    stopped_ = true;
    clock_start_pending_ = false;
}

void PlaybackController::wait(double limit)
{
    if (renderer_) renderer_->stop(limit);
}

// Also true when start() was never called, as there is no worker to wait for.
bool PlaybackController::worker_ended() const { return !renderer_ || renderer_->finished(); }

void PlaybackController::close_clock()
{
    if (!clock_player_) return;
    clock_player_->stop();
    // The empty source comes after the stop; the player object itself is kept.
    clock_player_->setSource(QUrl());
}

} // namespace veilmark::review
