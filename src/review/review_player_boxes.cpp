// The review page's hand-drawn boxes: the two draw modes, moving a box, "Remove from here",
// deleting with a one-step undo and dropping every trace of a track.
#include "review/review_player.h"
#include "review/review_session.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/face_thumb_loader.h"
#include "review/track_row.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

bool ReviewPlayer::placing_track_box() const
{
    // An armed tracking session counts as placing a box even when the button is no longer checked.
    return (viewer_->track_btn && viewer_->track_btn->isChecked()) || tracking_session_->armed();
}

void ReviewPlayer::on_add_face_toggled(bool on)
{
    if (on) {
        // The two draw modes exclude each other. The other button is unchecked before the canvas
        // is set below, so this mode's prompt and hint are the ones that stay.
        viewer_->track_btn->setChecked(false);
        // on_manual_box_created reads this flag; clearing it makes the next box a plain one that
        // isn't followed.
        tracking_session_->set_pending_follow(false);
        playback_->pause();
    }
    viewer_->canvas->set_create_mode(on, add_box_prompt());
    viewer_->hint->setText(on ? add_box_hint() : default_hint_);
}

void ReviewPlayer::on_track_toggled(bool on)
{
    if (on) {
        viewer_->add_face_btn->setChecked(false);
        playback_->pause();
    }
    viewer_->canvas->set_create_mode(on, track_box_prompt());
    viewer_->hint->setText(on ? track_box_hint() : default_hint_);
    // The session also learns whether the other draw mode is on, since the track button can go off
    // because that mode took over.
    tracking_session_->on_track_toggled(on, viewer_->add_face_btn->isChecked());
}

void ReviewPlayer::cancel_draw_mode()
{
    // Read before the buttons are unchecked, as afterwards it would be false in any case. With a
    // draw mode on, one call only leaves the mode; the selection is cleared by a call made when
    // neither mode is on.
    const bool was_on = viewer_->add_face_btn->isChecked() || viewer_->track_btn->isChecked();
    viewer_->add_face_btn->setChecked(false);
    viewer_->track_btn->setChecked(false);
    if (!was_on && !faces_->selected().empty()) faces_->set_selection({});
}

void ReviewPlayer::on_manual_box_created(const Box& box)
{
    // Read at the start because the mode buttons are unchecked further down, while the choice is
    // still needed at the end.
    const bool follow = tracking_session_->pending_follow();
    // The session creates the box and gives its id, which the row, the thumbnail and the selection
    // below all rely on.
    const int id = session_->add_box(playback_->frame(), box, follow);

    faces_->add_drawn_row(id);
    faces_->update_count_label();

    viewer_->add_face_btn->setChecked(false);
    viewer_->track_btn->setChecked(false);

    thumb_loader_->start({{id, {playback_->frame(), box}}});
    refresh_boxes();
    session_->smooth_picture_boxes();
    // The box just drawn is the one Delete acts on, as if its row had been clicked.
    faces_->select_only(id);
    // A box to be followed is handed to the tracking session with its starting frame; a plain one
    // only needs the picture redrawn.
    if (follow)
        tracking_session_->arm(id, playback_->frame());
    else
        playback_->redraw();
}

void ReviewPlayer::on_manual_box_moved(int track_id, const Box& box)
{
    const ManualTrack* track = analysis->manual_tracks.find(track_id);
    if (!track) return;
    // Copied out before move_box edits the tracks, so the pointer isn't used after the change.
    const bool follow = track->follow;
    session_->move_box(track_id, playback_->frame(), box);
    refresh_boxes();
    session_->smooth_picture_boxes();
    if (!follow) {
        playback_->redraw();
        return;
    }
    tracking_session_->on_box_moved(track_id);
}

void ReviewPlayer::on_row_remove_requested(int track_id)
{
    // None means nothing changed. Deleted means the whole box went, so its row goes too; otherwise
    // the box remains with a shorter range and only the row's text is renewed.
    const ReviewSession::Cut cut = session_->cut_box(track_id, playback_->frame());
    if (cut == ReviewSession::Cut::None) return;
    if (cut == ReviewSession::Cut::Deleted)
        faces_->drop_row(track_id);
    else
        faces_->refresh_range_text(track_id);
    refresh_boxes();
    session_->smooth_picture_boxes();
    playback_->redraw();
}

void ReviewPlayer::delete_selected_boxes()
{
    // Any open session, armed included, holds the boxes still.
    if (tracking_session_->has_worker() || is_tracking()) return;
    std::vector<int> boxes;
    // Drawn boxes have negative ids. With -2 and 5 selected, only -2 is passed on and 5 is skipped
    // silently; the toast below appears only when no selected id can be deleted.
    for (int id : faces_->selected())
        if (id < 0 && analysis->manual_tracks.contains(id)) boxes.push_back(id);
    if (boxes.empty()) {
        if (!faces_->selected().empty())
            show_toast(this, _("Detected faces can't be deleted"), _("Switch their blur off instead."),
                       ToastLevel::Warning);
        return;
    }
    delete_boxes(boxes);
}

void ReviewPlayer::delete_boxes(const std::vector<int>& ids)
{
    // Checked here as well because the face list's delete request reaches this method without
    // passing through delete_selected_boxes.
    if (tracking_session_->has_worker() || is_tracking() || ids.empty()) return;
    // Names are collected now, since the rows that show them are dropped below.
    QStringList names;
    for (int id : ids)
        if (const QString name = faces_->shown_name(id); !name.isEmpty()) names << name;

    if (!session_->delete_boxes(ids)) return;
    // The rows to drop come from what the session recorded for undo, not from the ids asked for.
    const std::vector<int> gone = session_->undo_ids();
    for (int id : gone) faces_->drop_row(id);

    // Passes a copy, so the panel isn't given its own set while replacing it.
    faces_->set_selection(std::set<int>(faces_->selected()));
    refresh_boxes();
    session_->smooth_picture_boxes();
    playback_->redraw();

    const int n = int(gone.size());
    // A single name is shown as it is; three named boxes read "3 boxes".
    const QString what = names.size() == 1 ? names.front() : fill(ngettext("{n} box", "{n} boxes", n), {{"n", n}});
    show_toast(this, fill(_("Deleted {what}"), {{"what", what}}), _("Ctrl+Z puts it back."), ToastLevel::Success);
}

void ReviewPlayer::undo_delete()
{
    if (!session_->can_undo() || tracking_session_->has_worker() || is_tracking()) return;
    const std::vector<int> back = session_->undo_delete();
    for (int id : back) {
        faces_->add_drawn_row(id);
        // The picture may still be in the cache from before the deletion. If not, it is loaded
        // from the place where the box is first seen, which the restored scan must hold.
        if (!thumbnails.count(id)) thumb_loader_->start({{id, session_->scan().first_seen.at(id)}});
    }
    // The restored boxes become the selection, replacing the one before.
    const std::set<int> restored(back.begin(), back.end());
    faces_->update_count_label();
    faces_->set_selection(restored);
    refresh_boxes();
    session_->smooth_picture_boxes();
    playback_->redraw();
}

// Removes the track from the session and the list only; refreshing the boxes and redrawing are
// left to the caller.
void ReviewPlayer::drop_track_row(int track_id)
{
    session_->drop_track(track_id);
    faces_->drop_row(track_id);
}

} // namespace veilmark::review
