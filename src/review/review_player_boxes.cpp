// The review page's hand-drawn boxes: the two draw modes, moving a box, "Remove from here",
// deleting with a one-step undo and dropping every trace of a track.
#include "review/review_player.h"
#include "review/review_session.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/manual_tracks.h"
#include "review/face_thumb_loader.h"
#include "review/track_row.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

namespace {

const QString& add_face_prompt()
{
    static const QString text = _("Drag a box over anything you want to hide");
    return text;
}

const QString& track_prompt()
{
    static const QString text = _("Drag a box around the object to follow");
    return text;
}

} // namespace

bool ReviewPlayer::placing_track_box() const
{
    return (viewer_->track_btn && viewer_->track_btn->isChecked()) || tracking_session_->armed();
}

void ReviewPlayer::on_add_face_toggled(bool on)
{
    if (on) {
        viewer_->track_btn->setChecked(false);
        tracking_session_->set_pending_follow(false);
        playback_->pause();
    }
    viewer_->canvas->set_create_mode(on, add_face_prompt());
    viewer_->hint->setText(on ? add_face_prompt() + QStringLiteral(".") : default_hint_);
}

void ReviewPlayer::on_track_toggled(bool on)
{
    if (on) {
        viewer_->add_face_btn->setChecked(false);
        playback_->pause();
    }
    viewer_->canvas->set_create_mode(on, track_prompt());
    viewer_->hint->setText(on ? track_prompt() +
                                    _(". The blur is off here, so the box is sized against the object itself.")
                              : default_hint_);
    tracking_session_->on_track_toggled(on, viewer_->add_face_btn->isChecked());
}

void ReviewPlayer::cancel_draw_mode()
{
    const bool was_on = viewer_->add_face_btn->isChecked() || viewer_->track_btn->isChecked();
    viewer_->add_face_btn->setChecked(false);
    viewer_->track_btn->setChecked(false);
    if (!was_on && !faces_->selected().empty()) faces_->set_selection({});
}

void ReviewPlayer::on_manual_box_created(const Box& box)
{
    const bool follow = tracking_session_->pending_follow();
    const int id = manual_tracks::allocate_manual_track_id(*analysis);
    manual_tracks::create_manual_track(*analysis, frame_idx_, box, id, follow);
    TrackSettings settings;
    settings.enabled = true;
    settings.shape = QStringLiteral("rect");
    track_settings[id] = settings;
    session_->set_first_seen(id, {frame_idx_, box});

    faces_->add_drawn_row(id);
    faces_->update_count_label();

    viewer_->add_face_btn->setChecked(false);
    viewer_->track_btn->setChecked(false);

    thumb_loader_->start({{id, {frame_idx_, box}}});
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    if (follow)
        tracking_session_->arm(id, frame_idx_);
    else
        playback_->redraw();
}

void ReviewPlayer::on_manual_box_moved(int track_id, const Box& box)
{
    const ManualTrack* track = analysis->manual_tracks.find(track_id);
    if (!track) return;
    const bool follow = track->follow;
    manual_tracks::move_manual_checkpoint(*analysis, track_id, frame_idx_, box);
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    if (!follow) {
        playback_->redraw();
        return;
    }
    tracking_session_->on_box_moved(track_id);
}

void ReviewPlayer::on_row_remove_requested(int track_id)
{
    if (!analysis->manual_tracks.contains(track_id)) return;
    const bool whole =
        manual_tracks::remove_manual_track_from(*analysis, track_id, frame_idx_, analysis->frame_count);
    if (whole) {
        drop_track_row(track_id);
    } else {
        faces_->refresh_range_text(track_id);
    }
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    playback_->redraw();
}

void ReviewPlayer::delete_selected_boxes()
{
    // Any open session, armed included, holds the boxes still.
    if (tracking_session_->has_worker() || is_tracking()) return;
    std::vector<int> boxes;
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
    if (tracking_session_->has_worker() || is_tracking() || ids.empty()) return;
    QStringList names;
    for (int id : ids)
        if (const QString name = faces_->shown_name(id); !name.isEmpty()) names << name;

    deleted_.clear();
    int gone = 0;
    for (int id : ids) {
        const ManualTrack* track = analysis->manual_tracks.find(id);
        if (!track) continue;
        DeletedBox entry{*track, {}, std::nullopt};
        if (const auto s = track_settings.find(id); s != track_settings.end()) entry.settings = s->second;
        const auto& first_seen = session_->scan().first_seen;
        if (const auto seen = first_seen.find(id); seen != first_seen.end()) entry.first_seen = seen->second;
        const int start = track->start_frame();
        deleted_.push_back(std::move(entry));
        manual_tracks::remove_manual_track_from(*analysis, id, start, analysis->frame_count);
        drop_track_row(id);
        ++gone;
    }
    if (gone == 0) return;

    faces_->set_selection(std::set<int>(faces_->selected()));
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    playback_->redraw();

    const QString what = names.size() == 1
                             ? names.front()
                             : fill(ngettext("{n} box", "{n} boxes", gone), {{"n", gone}});
    show_toast(this, fill(_("Deleted {what}"), {{"what", what}}), _("Ctrl+Z puts it back."), ToastLevel::Success);
}

void ReviewPlayer::undo_delete()
{
    if (deleted_.empty() || tracking_session_->has_worker() || is_tracking()) return;
    std::set<int> restored;
    for (const DeletedBox& entry : deleted_) {
        const int id = entry.track.id;
        if (analysis->manual_tracks.contains(id)) continue;
        manual_tracks::restore_manual_track(*analysis, entry.track);
        track_settings[id] = entry.settings;
        if (entry.first_seen) {
            session_->set_first_seen(id, *entry.first_seen);
        } else {
            const int start = entry.track.start_frame();
            session_->set_first_seen(id, {start, entry.track.box_at(start).value_or(entry.track.checkpoints.front().box)});
        }
        faces_->add_drawn_row(id);
        if (!thumbnails.count(id)) thumb_loader_->start({{id, session_->scan().first_seen.at(id)}});
        restored.insert(id);
    }
    deleted_.clear();
    faces_->update_count_label();
    faces_->set_selection(restored);
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    playback_->redraw();
}

void ReviewPlayer::drop_track_row(int track_id)
{
    track_settings.erase(track_id);
    session_->forget_first_seen(track_id);
    faces_->drop_row(track_id);
}

} // namespace veilmark::review
