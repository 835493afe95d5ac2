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
    frame_idx_ = idx;
    last_tracks_ = frame_tracks(*analysis, idx);
    syncing_slider_ = true;
    slider->setValue(idx);
    syncing_slider_ = false;
    frame_label->setText(frame_caption(idx));
    timeline->set_position(idx);
    redraw();
}

void ReviewPlayer::redraw()
{
    render_busy_ = true;
    const int target = int(pymath::round_int(std::max(320, canvas->width()) * canvas->zoom()));
    const auto& decisions = session_->decisions();
    const renderer::TrackSettingsMap settings(decisions.begin(), decisions.end());
    renderer_->request(frame_idx_, settings, session_->blur_strength(), session_->margins(),
                       std::min(target, analysis->width), session_->cover(), !placing_track_box());
}

void ReviewPlayer::on_preview_ready(int frame_idx, const QImage& image, const EnabledMap& enabled)
{
    render_busy_ = false;
    if (frame_idx != frame_idx_) return;
    // No picture could be had: the frame on screen stays, and playback goes on past it.
    if (image.isNull()) return;
    // The frame's own list, so that box edits made since the request show with it.
    last_tracks_ = frame_tracks(*analysis, frame_idx);
    canvas->set_image(image, last_tracks_, enabled, hand_drawn_ids(*analysis));
}

// ---- Play, pause and speed ----------------------------------------------------------------------

void ReviewPlayer::toggle_play()
{
    if (is_still_ || tracking_session_->tracked_id() || released_) return;
    playing_ = !playing_;
    play_btn->setText(playing_ ? _("Pause") : _("Play"));
    play_btn->setIcon(icon(playing_ ? QStringLiteral("pause") : QStringLiteral("play")));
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
        QPushButton* other = sender == speed_btn ? speed4_btn : speed_btn;
        other->blockSignals(true);
        other->setChecked(false);
        other->blockSignals(false);
    }
    play_step_ = speed4_btn->isChecked() ? 4 : speed_btn->isChecked() ? 2 : 1;
    if (on)
        stop_audio_clock();
    else if (playing_ && audio_clock_wanted())
        start_audio_clock();
}

void ReviewPlayer::advance()
{
    if (const std::optional<int> target = clock_frame()) {
        if (*target > analysis->frame_count - 1) {
            toggle_play();
            return;
        }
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
    if (timeline) timeline->set_density(density);
}

void ReviewPlayer::refresh_timeline()
{
    const QColor follow(is_dark() ? ACCENT_DARK : ACCENT_LIGHT);
    timeline->set_manual_tracks(&analysis->manual_tracks);
    timeline->set_lanes(timeline_lanes(*analysis, follow));
    timeline->set_bridges(track_joins::bridge_spans(*analysis));
}

// ---- Zoom pill ------------------------------------------------------------------------------------

void ReviewPlayer::build_zoom_overlay()
{
    auto* pill = new QFrame(canvas);
    pill->setObjectName(QStringLiteral("zoomOverlay"));
    pill->setStyleSheet(QStringLiteral(
        "QFrame#zoomOverlay { background: rgba(20,20,24,160); border-radius: 8px; }"
        "QFrame#zoomOverlay QPushButton { background: rgba(255,255,255,32); color: white; border: none; "
        "border-radius: 5px; font-weight: 600; padding: 0px; }"
        "QFrame#zoomOverlay QPushButton:hover { background: rgba(255,255,255,64); }"
        "QFrame#zoomOverlay QPushButton:disabled { color: rgba(255,255,255,90); }"
        "QFrame#zoomOverlay QLabel { color: white; }"));
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);

    auto* out = new QPushButton(QStringLiteral("\u2212"), pill);
    out->setFixedSize(26, 22);
    out->setToolTip(_("Zoom out"));
    connect(out, &QPushButton::clicked, canvas, &VideoCanvas::zoom_out);
    zoom_label = new QLabel(QStringLiteral("100%"), pill);
    zoom_label->setAlignment(Qt::AlignCenter);
    zoom_label->setFixedWidth(42);
    zoom_label->setToolTip(_("Scroll to zoom, drag to move around"));
    auto* in = new QPushButton(QStringLiteral("+"), pill);
    in->setFixedSize(26, 22);
    in->setToolTip(_("Zoom in"));
    connect(in, &QPushButton::clicked, canvas, &VideoCanvas::zoom_in);
    zoom_fit_btn = new QPushButton(_("Fit"), pill);
    zoom_fit_btn->setFixedSize(36, 22);
    zoom_fit_btn->setToolTip(_("Show the whole frame"));
    connect(zoom_fit_btn, &QPushButton::clicked, canvas, &VideoCanvas::reset_view);
    row->addWidget(out);
    row->addWidget(zoom_label);
    row->addWidget(in);
    row->addWidget(zoom_fit_btn);
    zoom_fit_btn->setEnabled(false);
    zoom_fit_btn->ensurePolished();
    zoom_fit_btn->setFixedWidth(std::max(36, zoom_fit_btn->sizeHint().width() + 8));
    canvas->set_overlay(pill);
}

void ReviewPlayer::on_zoom_changed(double zoom)
{
    zoom_label->setText(QStringLiteral("%1%").arg(pymath::round_int(zoom * 100)));
    zoom_fit_btn->setEnabled(zoom > ZOOM_MIN + 0.001);
    if (!playing_) redraw();
}

} // namespace veilmark::review
