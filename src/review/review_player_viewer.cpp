// The review page's side of the viewer column (viewer_column.h): what its canvas, transport and
// rows ask of the page, and the follow-tracking bar with its session.
#include "review/review_player.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/review_playback.h"
#include "review/seek_slider.h"
#include "review/track_timeline.h"
#include "review/tracking_bar.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

void ReviewPlayer::build_viewer()
{
    viewer_ = new ViewerColumn(*analysis);
    default_hint_ = viewer_->hint->text();
    VideoCanvas* canvas = viewer_->canvas;
    // The face list is made after the canvas; these reach it once it is there.
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->toggle_track(id); });
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->reveal_row(id); });
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->select_only(id); });
    connect(canvas, &VideoCanvas::emptyClicked, this, [this] { faces_->set_selection({}); });
    connect(canvas, &VideoCanvas::manualBoxCreated, this, &ReviewPlayer::on_manual_box_created);
    connect(canvas, &VideoCanvas::manualBoxMoved, this, &ReviewPlayer::on_manual_box_moved);
    connect(canvas, &VideoCanvas::createCancelled, this, &ReviewPlayer::cancel_draw_mode);
    connect(canvas, &VideoCanvas::zoomChanged, this, [this] {
        if (!playing_) redraw();
    });

    connect(viewer_->prev_btn, &QPushButton::clicked, this, [this] { step(-1); });
    connect(viewer_->play_btn, &QPushButton::clicked, this, [this] { toggle_play(); });
    connect(viewer_->next_btn, &QPushButton::clicked, this, [this] { step(1); });
    play_step_ = 1;
    connect(viewer_->speed_btn, &QPushButton::toggled, this,
            [this](bool on) { on_speed_toggled(viewer_->speed_btn, on); });
    connect(viewer_->speed4_btn, &QPushButton::toggled, this,
            [this](bool on) { on_speed_toggled(viewer_->speed4_btn, on); });
    connect(viewer_->slider, &QSlider::valueChanged, this, &ReviewPlayer::on_slider_value_changed);
    refresh_density();
    connect(viewer_->timeline, &TrackTimeline::seekRequested, this, &ReviewPlayer::seek);

    connect(viewer_->add_face_btn, &QPushButton::toggled, this, &ReviewPlayer::on_add_face_toggled);
    connect(viewer_->track_btn, &QPushButton::toggled, this, &ReviewPlayer::on_track_toggled);
    connect(viewer_->mute_btn, &QPushButton::clicked, this, [this] { audio_->add_range(QStringLiteral("mute")); });
    connect(viewer_->voice_range_btn, &QPushButton::clicked, this,
            [this] { audio_->add_range(QStringLiteral("voice")); });
}

void ReviewPlayer::build_tracking_bar()
{
    auto* bar = new TrackingBar;
    tracking_bar = bar;
    TrackingSession::Page page;
    page.frame = [this] { return frame_idx_; };
    page.show_tracked = [this](int idx, const QImage& picture) { show_tracked_frame(idx, picture); };
    page.hold_frame = [this](int idx) { hold_frame(idx); };
    page.redraw = [this] { redraw(); };
    page.refresh_boxes = [this] { refresh_boxes(); };
    page.decided = [this] {
        std::set<int> ids;
        for (const auto& [id, settings] : track_settings) ids.insert(id);
        return ids;
    };
    page.hint = [this](const std::optional<QString>& text) { viewer_->hint->setText(text.value_or(default_hint_)); };
    page.lock = [this](bool active) { lock_for_tracking(active); };
    page.drop_row = [this](int track_id) { drop_track_row(track_id); };
    page.closed = [this](std::optional<int> track_id) { after_tracking(track_id); };
    tracking_session_ = new TrackingSession(analysis, input_path, bar, viewer_->canvas, std::move(page), this);
    connect(tracking_session_, &TrackingSession::activeChanged, this, &ReviewPlayer::trackingActiveChanged);
    tracking_label = bar->label;
    track_back_btn = bar->back_btn;
    track_fwd_btn = bar->fwd_btn;
    track_pause_btn = bar->pause_btn;
    track_exit_btn = bar->exit_btn;
    track_keep_btn = bar->keep_btn;
    track_speed_btn = bar->speed_btn;
    track_discard_btn = bar->discard_btn;
    viewer_->add_tracking_bar(tracking_bar);
}

} // namespace veilmark::review
