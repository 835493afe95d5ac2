// The review page's side of follow tracking: what the session (tracking_session.h) asks of the
// page while it owns it, and what the page does when it gives the page back.
#include "review/review_player.h"

#include <QLabel>
#include <QPushButton>
#include <QSplitter>

#include "review/review_page_state.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "review/track_timeline.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"

namespace veilmark::review {

void ReviewPlayer::lock_for_tracking(bool active)
{
    // A follow pass moves the boxes of the analysis itself.
    if (active) session_->tracks_changed_elsewhere();
    viewer_->show_tracking(active);
    QWidget* panel = splitter && splitter->count() > 1 ? splitter->widget(1) : nullptr;
    for (QWidget* w : {static_cast<QWidget*>(viewer_->timeline), static_cast<QWidget*>(viewer_->add_face_btn),
                       static_cast<QWidget*>(viewer_->track_btn), static_cast<QWidget*>(continue_btn), panel})
        if (w) w->setEnabled(!active);
    sync_sound_buttons(!active);
    faces_->set_locked(active);
}

void ReviewPlayer::sync_sound_buttons(bool free)
{
    // A file without sound has nothing to silence or disguise: the Audio tab says so.
    const bool on = free && !(audio_ && audio_->silent());
    viewer_->mute_btn->setEnabled(on);
    viewer_->voice_range_btn->setEnabled(on);
}

void ReviewPlayer::show_follow_result(int track_id)
{
    if (analysis->manual_tracks.contains(track_id))
        faces_->show_follow_result(track_id, range_text(track_id), tracking_session_->check_reason(track_id));
}

void ReviewPlayer::after_tracking(std::optional<int> track_id)
{
    if (track_id) show_follow_result(*track_id);
    viewer_->refresh_timeline();
    refresh_boxes();
    session_->smooth_picture_boxes();
    playback_->redraw();
}

bool ReviewPlayer::is_tracking() const { return tracking_session_->is_open(); }

} // namespace veilmark::review
