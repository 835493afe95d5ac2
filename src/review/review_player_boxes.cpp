// The review page's hand-drawn boxes and follow-tracking sessions.
#include "review/review_player.h"

namespace veilmark::review {

void ReviewPlayer::on_manual_box_created(const Box& box) { (void)box; }

void ReviewPlayer::on_manual_box_moved(int track_id, const Box& box)
{
    (void)track_id;
    (void)box;
}

void ReviewPlayer::cancel_draw_mode() {}

void ReviewPlayer::on_add_face_toggled(bool on) { (void)on; }

void ReviewPlayer::on_track_toggled(bool on) { (void)on; }

void ReviewPlayer::tracking_step(int delta) { (void)delta; }

void ReviewPlayer::on_tracking_pause() {}

void ReviewPlayer::on_tracking_exits_here() {}

void ReviewPlayer::on_tracking_keep() {}

void ReviewPlayer::on_tracking_speed_toggled(bool on) { (void)on; }

void ReviewPlayer::on_tracking_discard() {}

void ReviewPlayer::delete_selected_boxes() {}

void ReviewPlayer::undo_delete() {}

void ReviewPlayer::on_row_remove_requested(int track_id) { (void)track_id; }

} // namespace veilmark::review
