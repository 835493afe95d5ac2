// The review page's frame display and transport, its track scan and faces density, the coverage
// strip's lanes and the zoom pill over the canvas.
#include "review/review_player.h"
#include "review/review_session.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>

#include "core/i18n.h"
#include "core/pymath.h"
#include "editing/track_joins.h"
#include "review/look_panel.h"
#include "review/preview_renderer.h"
#include "review/review_page_state.h"
#include "review/review_playback.h"
#include "review/track_timeline.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace veilmark::review {

// ---- Frame display ------------------------------------------------------------------------------

void ReviewPlayer::show_frame(int idx)
{
    // Set before the redraw, which requests this index, and on_preview_ready() compares against it
    // to drop pictures of frames already left.
    frame_idx_ = idx;
    last_tracks_ = frame_tracks(*analysis, idx);
    // Moving the slider emits its value change. Without this flag on_slider_value_changed() would
    // take it for the user's hand and seek, which stops playback at the first frame shown.
    syncing_slider_ = true;
    viewer_->slider->setValue(idx);
    syncing_slider_ = false;
    viewer_->frame_label->setText(frame_caption(idx));
    viewer_->timeline->set_position(idx);
    redraw();
}

// Asks the renderer for the current frame and returns without waiting. render_busy_ stays set
// until on_preview_ready(), and advance() holds back new frames meanwhile.
void ReviewPlayer::redraw()
{
    render_busy_ = true;
    // The width to render at: a canvas 800 wide at zoom 1.5 gives 1200, cut to 1000 below if the
    // video is only 1000 wide. The floor of 320 covers a canvas that is still tiny.
    const int target = int(pymath::round_int(std::max(320, viewer_->canvas->width()) * viewer_->canvas->zoom()));
    const renderer::TrackSettingsMap settings(track_settings.begin(), track_settings.end());
    renderer_->request(frame_idx_, settings, look_->blur_slider->value(), margins(), std::min(target, analysis->width),
                       cover_, !placing_track_box());
}

void ReviewPlayer::on_preview_ready(int frame_idx, const QImage& image, const EnabledMap& enabled)
{
    // Cleared before the early returns. A late or empty picture would otherwise leave advance()
    // waiting for good.
    render_busy_ = false;
    // An answer for a frame the user has left: if 10 was requested and 50 is now current, the
    // picture of 10 is dropped.
    if (frame_idx != frame_idx_) return;
    // No picture could be had: the frame on screen stays, and playback goes on past it.
    if (image.isNull()) return;
    // The frame's own list, so that box edits made since the request show with it.
    last_tracks_ = frame_tracks(*analysis, frame_idx);
    viewer_->canvas->set_image(image, last_tracks_, enabled, hand_drawn_ids(*analysis));
}

// ---- Play, pause and speed ----------------------------------------------------------------------

void ReviewPlayer::toggle_play()
{
    // Playback is refused for a still, while a face is being followed, and once leave() has
    // released the workers.
    if (is_still_ || tracking_session_->tracked_id() || released_) return;
    playing_ = !playing_;
    viewer_->show_playing(playing_);
    if (playing_) {
        timer_->start(play_interval_ms(analysis->fps));
        if (audio_clock_wanted()) start_audio_clock();
    } else {
        timer_->stop();
        stop_audio_clock();
    }
}

void ReviewPlayer::on_speed_toggled(QPushButton* sender, bool on)
{
    if (on) {
        QPushButton* other = sender == viewer_->speed_btn ? viewer_->speed4_btn : viewer_->speed_btn;
        // Unchecking the other button with its signals on would call this method again with on
        // false, and could start the sound clock in the middle of the switch.
        other->blockSignals(true);
        other->setChecked(false);
        other->blockSignals(false);
    }
    // With neither button checked the step is 1, the only speed at which the sound clock is
    // started again.
    play_step_ = viewer_->speed4_btn->isChecked() ? 4 : viewer_->speed_btn->isChecked() ? 2 : 1;
    if (on)
        stop_audio_clock();
    else if (playing_ && audio_clock_wanted())
        start_audio_clock();
}

// One timer tick. While the sound clock runs it names the frame to show; otherwise the page counts
// on by play_step_.
void ReviewPlayer::advance()
{
    if (const std::optional<int> target = clock_frame()) {
        if (*target > analysis->frame_count - 1) {
            toggle_play();
            return;
        }
        // Done before the busy check, so muting and the voice notice follow the sound even when
        // the picture is late. A skipped tick is made up by the clock, whose next target is simply
        // further on.
        sync_clock_mute(*target);
        sync_voice_notice(*target);
        if (render_busy_ || *target == frame_idx_) return;
        show_frame(std::max(0, *target));
        return;
    }
    if (render_busy_) return;
    const int last = analysis->frame_count - 1;
    if (frame_idx_ >= last) {
        toggle_play();
        return;
    }
    // Clamped so the last frame is shown: from 97 of 100 frames, a step of 4 gives 99, and the
    // next tick stops playback.
    show_frame(std::min(last, frame_idx_ + play_step_));
}

void ReviewPlayer::step(int delta)
{
    if (playing_) toggle_play();
    show_frame(std::max(0, std::min(analysis->frame_count - 1, frame_idx_ + delta)));
}

void ReviewPlayer::on_slider_value_changed(int value)
{
    if (!syncing_slider_) seek(value);
}

// Stops playback first, then shows the value as given; unlike step(), it does not clamp it.
void ReviewPlayer::seek(int value)
{
    if (playing_) toggle_play();
    show_frame(value);
}

QString ReviewPlayer::timecode(int frame_idx) const { return review::timecode(frame_idx, analysis->fps); }

QString ReviewPlayer::frame_caption(int idx) const
{
    return review::frame_caption(idx, analysis->frame_count, analysis->fps);
}

// ---- Track scan, density and the strip's lanes ---------------------------------------------------

void ReviewPlayer::refresh_density()
{
    const std::vector<int>& density = session_->refresh_density();
    if (viewer_) viewer_->timeline->set_density(density);
}

} // namespace veilmark::review
