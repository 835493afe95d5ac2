// The review page's side of follow tracking: what the session (tracking_session.h) asks of the
// page while it owns it, and what the page does when it gives the page back.
#include "review/review_player.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>

#include "review/review_page_state.h"
#include "review/track_row.h"
#include "review/track_timeline.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"

namespace veilmark::review {

void ReviewPlayer::show_tracked_frame(int idx, const QImage& picture)
{
    frame_idx_ = idx;
    last_tracks_ = frame_tracks(*analysis, idx);
    syncing_slider_ = true;
    viewer_->slider->setValue(idx);
    syncing_slider_ = false;
    viewer_->frame_label->setText(frame_caption(idx));
    viewer_->timeline->set_position(idx);
    if (idx % 15 == 0) viewer_->refresh_timeline();

    viewer_->canvas->set_image(picture, last_tracks_, boxes_enabled(last_tracks_, track_settings),
                               hand_drawn_ids(*analysis));
}

void ReviewPlayer::hold_frame(int idx)
{
    frame_idx_ = idx;
    last_tracks_ = frame_tracks(*analysis, idx);
    viewer_->timeline->set_position(idx);
    redraw();
}

void ReviewPlayer::lock_for_tracking(bool active)
{
    viewer_->transport_box->setVisible(!active);
    QWidget* panel = splitter && splitter->count() > 1 ? splitter->widget(1) : nullptr;
    for (QWidget* w : {static_cast<QWidget*>(viewer_->timeline), static_cast<QWidget*>(viewer_->add_face_btn),
                       static_cast<QWidget*>(viewer_->track_btn), static_cast<QWidget*>(continue_btn), panel,
                       static_cast<QWidget*>(viewer_->mute_btn), static_cast<QWidget*>(viewer_->voice_range_btn)})
        if (w) w->setEnabled(!active);
    faces_->set_locked(active);
}

void ReviewPlayer::after_tracking(std::optional<int> track_id)
{
    if (track_id && analysis->manual_tracks.contains(*track_id))
        faces_->show_follow_result(*track_id, range_text(*track_id), tracking_session_->check_reason(*track_id));
    viewer_->refresh_timeline();
    refresh_boxes();
    resmooth();
    redraw();
}

bool ReviewPlayer::is_tracking() const { return tracking_session_->is_open(); }

} // namespace veilmark::review
