// The review page's follow-tracking session: a followed box waits armed for Start, a pass of
// the tracking worker fills its track while the user watches, and keep, "Ends here" or
// "Discard" decide where the box ends and give the page back.
#include "review/review_player.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/manual_tracks.h"
#include "review/track_row.h"
#include "review/track_timeline.h"
#include "review/tracking_worker.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

namespace {

const QString ARMED = QStringLiteral("armed");
const QString RUNNING = QStringLiteral("running");
const QString PAUSED = QStringLiteral("paused");
const QString ENDED = QStringLiteral("ended");

void set_button(QPushButton* button, const QString& text, const QString& role)
{
    button->setText(text);
    with_icon(button, role);
}

} // namespace

void ReviewPlayer::arm_tracking_session(int track_id, int from_frame)
{
    tracking_tid_ = track_id;
    tracking_start_ = from_frame;
    tracking_last_idx_ = from_frame;
    tracking_box_edited_ = false;
    stop_tracking_worker();
    rearm_tracking();
    refresh_boxes();
    redraw();
}

void ReviewPlayer::rearm_tracking()
{
    set_tracking_ui(true, ARMED);
    if (tracking_tid_) arm_tracking_canvas(*tracking_tid_);
    refresh_tracking_label();
    canvas->set_notice(_("Adjust the box, then press Start"));
    hint->setText(_("Move and resize the box until it sits on the object, then press Start. Nothing is tracked "
                    "until you do."));
}

void ReviewPlayer::refresh_tracking_label()
{
    if (!tracking_state_) return;
    if (const auto line = tracking_status_line(*tracking_state_, tracking_box_edited_))
        tracking_label->setText(*line);
}

void ReviewPlayer::start_tracking(int track_id, int from_frame)
{
    if (tracking_) tracking_->stop();
    const ManualTrack* track = analysis->manual_tracks.find(track_id);
    const std::optional<Box> box = track ? track->box_at(from_frame) : std::nullopt;
    if (!box) {
        // Nothing to follow from here: the old worker stays stopped and the state as it was.
        stop_tracking_worker();
        return;
    }
    const int end_frame = track->end_frame(analysis->frame_count);
    stop_tracking_worker();
    // Until this pass ends or is decided, the record says how far it got.
    analysis->manual_tracks.at(track_id).followed_to = from_frame;

    tracking_tid_ = track_id;
    tracking_start_ = from_frame;
    tracking_last_idx_ = from_frame;
    tracking_box_edited_ = false;

    const int target = tracking_target_width(canvas->width(), canvas->zoom(), analysis->width);
    tracking_ = new TrackingWorker(analysis->video_path(input_path), *analysis, target, ++tracking_serial_, this);
    if (tracking_setup_) tracking_setup_(*tracking_);
    tracking_->set_speed(track_speed_btn->isChecked() ? 2.0 : 1.0);
    connect(tracking_, &TrackingWorker::frameReady, this, &ReviewPlayer::on_tracking_frame);
    connect(tracking_, &TrackingWorker::finished, this, &ReviewPlayer::on_tracking_finished);

    set_tracking_ui(true, RUNNING);
    tracking_label->setText(_("<b>Tracking</b> — controls are here now"));
    arm_tracking_canvas(track_id);
    tracking_->start(from_frame, *box, end_frame);
}

void ReviewPlayer::arm_tracking_canvas(int track_id)
{
    std::set<int> ids;
    for (const auto& [id, settings] : track_settings)
        if (id != track_id) ids.insert(id);
    canvas->set_cover_ids(std::move(ids));
    canvas->set_notice(_("Tracking mode — normal playback is paused"));
    hint->setText(_("Watch the box follow the object. Step back with ◀ to stop it earlier, then 'Cover to end' or "
                    "'Ends here' — the normal play and scrubber come back, with the blur preview, once you keep "
                    "it."));
}

void ReviewPlayer::on_tracking_frame(int frame_idx, const tracking::RealBox& box, const QImage& image, int serial)
{
    // Only the current pass writes into the session's track.
    if (!tracking_tid_ || !tracking_ || serial != tracking_->serial()) return;
    if (!analysis->manual_tracks.contains(*tracking_tid_)) return;
    manual_tracks::apply_tracked_box(*analysis, *tracking_tid_, frame_idx, box);
    analysis->manual_tracks.at(*tracking_tid_).followed_to = frame_idx + 1;
    tracking_last_idx_ = std::max(tracking_last_idx_, frame_idx);
    // A frame that was on its way when the user paused or stepped is kept, but the frame on
    // screen stays the one the user chose.
    if (tracking_state_ != RUNNING) return;

    frame_idx_ = frame_idx;
    const std::size_t i = std::size_t(std::max(0, frame_idx));
    last_tracks_ = i < analysis->frames.size() ? analysis->frames[i] : std::vector<TrackEntry>{};
    syncing_slider_ = true;
    slider->setValue(frame_idx);
    syncing_slider_ = false;
    frame_label->setText(frame_caption(frame_idx));
    tracking_label->setText(fill(_("Frame {frame} / {frame_count}  ·  {timecode}"),
                                 {{"frame", frame_idx + 1},
                                  {"frame_count", analysis->frame_count},
                                  {"timecode", timecode(frame_idx)}}));
    timeline->set_position(frame_idx);
    if (frame_idx % 15 == 0) refresh_timeline();

    EnabledMap enabled;
    for (const TrackEntry& t : last_tracks_) {
        const auto decision = track_settings.find(t.id);
        enabled[t.id] = decision == track_settings.end() || decision->second.enabled;
    }
    std::set<int> manual_ids;
    for (const ManualTrack& t : analysis->manual_tracks) manual_ids.insert(t.id);
    canvas->set_image(image, last_tracks_, std::move(enabled), std::move(manual_ids));
}

void ReviewPlayer::on_tracking_finished(const QString& reason, int serial)
{
    if (!tracking_tid_ || !tracking_ || serial != tracking_->serial()) return;
    set_tracking_ui(true, ENDED);
    track_pause_btn->setEnabled(false);
    if (reason == QLatin1String("end")) settle_follow(tracking_tid_);
    const QString message = reason == QLatin1String("end")
                                ? _("Tracked to the end of the video.")
                                : _("Lost the object here — move the box onto it to carry on, or keep what there is.");
    tracking_label->setText(fill(_("<b>Tracking</b> — {text}"), {{"text", message}}));
}

void ReviewPlayer::on_tracking_pause()
{
    if (tracking_state_ == ARMED) {
        // A box that went meanwhile has nothing to follow: the session only closes.
        if (!tracking_tid_ || !analysis->manual_tracks.contains(*tracking_tid_))
            end_tracking_session();
        else
            start_tracking(*tracking_tid_, frame_idx_);
        return;
    }
    if (!tracking_) return;
    const bool resuming = tracking_state_ == PAUSED;
    if (resuming && (tracking_box_edited_ || frame_idx_ < tracking_last_idx_)) {
        retrack_from_current();
        return;
    }
    const bool paused = !resuming;
    tracking_->set_paused(paused);
    set_tracking_ui(true, paused ? PAUSED : RUNNING);
    if (paused) {
        set_button(track_pause_btn, _("Resume"), QStringLiteral("play"));
        refresh_tracking_label();
        canvas->set_notice(_("Paused — you can move and resize the box"));
    } else {
        arm_tracking_canvas(*tracking_tid_);
    }
}

void ReviewPlayer::on_tracking_speed_toggled(bool on)
{
    if (tracking_) tracking_->set_speed(on ? 2.0 : 1.0);
}

void ReviewPlayer::tracking_step(int delta)
{
    if (!tracking_tid_) return;
    if (tracking_state_ == RUNNING && tracking_) {
        tracking_->set_paused(true);
        set_tracking_ui(true, PAUSED);
        set_button(track_pause_btn, _("Resume"), QStringLiteral("play"));
    }
    const int next = std::max(tracking_start_, std::min(tracking_last_idx_, frame_idx_ + delta));
    if (next == frame_idx_) return;
    frame_idx_ = next;
    const std::size_t i = std::size_t(next);
    last_tracks_ = i < analysis->frames.size() ? analysis->frames[i] : std::vector<TrackEntry>{};
    timeline->set_position(next);
    tracking_label->setText(fill(_("Paused — frame {frame} / {frame_count}  ·  {timecode}"),
                                 {{"frame", next + 1},
                                  {"frame_count", analysis->frame_count},
                                  {"timecode", timecode(next)}}));
    canvas->set_cover_ids({});
    canvas->set_notice(_("Paused — 'Cover to end' or 'Ends here' stops the box at this frame"));
    redraw();
}

void ReviewPlayer::retrack_from_current()
{
    if (!tracking_tid_) return;
    const ManualTrack* track = analysis->manual_tracks.find(*tracking_tid_);
    const std::optional<Box> box = track ? track->box_at(frame_idx_) : std::nullopt;
    stop_tracking_worker();
    if (!box) return;
    manual_tracks::move_manual_checkpoint(*analysis, *tracking_tid_, frame_idx_, *box);
    start_tracking(*tracking_tid_, frame_idx_);
}

void ReviewPlayer::on_tracking_keep()
{
    const std::optional<int> tid = tracking_tid_;
    stop_tracking_worker();
    // A track deleted meanwhile leaves only the session to close.
    if (tid && analysis->manual_tracks.contains(*tid)) manual_tracks::freeze_after(*analysis, *tid, frame_idx_);
    settle_follow(tid);
    end_tracking_session();
}

void ReviewPlayer::on_tracking_exits_here()
{
    const std::optional<int> tid = tracking_tid_;
    stop_tracking_worker();
    if (tid && analysis->manual_tracks.contains(*tid) &&
        manual_tracks::remove_manual_track_from(*analysis, *tid, frame_idx_, analysis->frame_count))
        drop_track_row(*tid);
    settle_follow(tid);
    end_tracking_session();
}

void ReviewPlayer::on_tracking_discard()
{
    const std::optional<int> tid = tracking_tid_;
    stop_tracking_worker();
    if (tid) {
        if (const ManualTrack* track = analysis->manual_tracks.find(*tid)) {
            manual_tracks::remove_manual_track_from(*analysis, *tid, track->start_frame(), analysis->frame_count);
            drop_track_row(*tid);
        }
    }
    end_tracking_session();
}

void ReviewPlayer::stop_tracking_worker(double wait)
{
    if (!tracking_) return;
    tracking_->stop(wait);
    tracking_->deleteLater();
    tracking_ = nullptr;
}

void ReviewPlayer::settle_follow(std::optional<int> track_id)
{
    if (!track_id) return;
    if (ManualTrack* track = analysis->manual_tracks.find(*track_id)) track->followed_to.reset();
    follow_seen_.erase(*track_id);
}

std::optional<int> ReviewPlayer::unfinished_follow(int track_id) const
{
    const ManualTrack* track = analysis->manual_tracks.find(track_id);
    if (!track || !track->follow || !track->followed_to) return std::nullopt;
    if (*track->followed_to >= track->end_frame(analysis->frame_count)) return std::nullopt;
    return std::max(*track->followed_to, track->start_frame());
}

QString ReviewPlayer::follow_check_reason(int track_id) const
{
    const std::optional<int> stop = unfinished_follow(track_id);
    if (!stop || follow_seen_.count(track_id)) return {};
    return fill(_("Followed only to {timecode}: from there on the box stands still and may miss the object. Click "
                  "the row to see where it stopped."),
                {{"timecode", timecode(*stop)}});
}

void ReviewPlayer::end_tracking_session()
{
    if (tracking_tid_ && analysis->manual_tracks.contains(*tracking_tid_))
        if (const auto row = rows_.find(*tracking_tid_); row != rows_.end()) {
            row->second->set_range_text(range_text(*tracking_tid_));
            row->second->set_check_flag(follow_check_reason(*tracking_tid_));
            update_count_label();
        }
    tracking_tid_.reset();
    set_tracking_ui(false);
    canvas->set_cover_ids({});
    canvas->set_notice(QString());
    hint->setText(default_hint_);
    refresh_timeline();
    refresh_boxes();
    resmooth();
    redraw();
}

void ReviewPlayer::set_tracking_ui(bool active, const std::optional<QString>& state)
{
    tracking_state_ = active ? state : std::nullopt;
    const bool running = active && state == RUNNING;
    const bool starting = active && state == ARMED;
    tracking_bar->setVisible(active);
    transport_box->setVisible(!active);

    track_pause_btn->setEnabled(active);
    if (starting) {
        set_button(track_pause_btn, _("Start"), QStringLiteral("play"));
        track_pause_btn->setToolTip(tip(_("Start following the object from this frame.")));
    } else {
        set_button(track_pause_btn, _("Pause"), QStringLiteral("pause"));
        track_pause_btn->setToolTip(tip(_("Pause. Nothing is decided yet.")));
    }
    for (QPushButton* b : {track_back_btn, track_fwd_btn, track_exit_btn}) b->setEnabled(active && !starting);

    QWidget* panel = splitter && splitter->count() > 1 ? splitter->widget(1) : nullptr;
    for (QWidget* w : {static_cast<QWidget*>(timeline), static_cast<QWidget*>(add_face_btn),
                       static_cast<QWidget*>(track_btn), static_cast<QWidget*>(blur_all_btn),
                       static_cast<QWidget*>(blur_none_btn), static_cast<QWidget*>(shape_all_btn),
                       static_cast<QWidget*>(join_btn), static_cast<QWidget*>(separate_btn),
                       static_cast<QWidget*>(continue_btn), panel, static_cast<QWidget*>(mute_btn),
                       static_cast<QWidget*>(voice_range_btn)})
        if (w) w->setEnabled(!active);
    canvas->set_locked(running);
    if (!active) sync_join_button();
    Q_EMIT trackingActiveChanged(active);
}

} // namespace veilmark::review
