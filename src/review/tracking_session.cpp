// The follow-tracking session of the review page: arming a drawn box, the passes of the
// tracking worker, and the decisions that end a session.
#include "review/tracking_session.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/manual_tracks.h"
#include "review/review_playback.h"
#include "review/review_session.h"
#include "review/tracking_bar.h"
#include "review/tracking_worker.h"
#include "review/video_canvas.h"
#include "ui/common.h"

namespace veilmark::review {

namespace {

const QString ARMED = QStringLiteral("armed");
const QString RUNNING = QStringLiteral("running");
const QString PAUSED = QStringLiteral("paused");
const QString ENDED = QStringLiteral("ended");

QString armed_hint()
{
    return _("Move and resize the box until it sits on the object, then press Start. Nothing is tracked "
             "until you do.");
}

QString following_hint()
{
    return _("Watch the box follow the object. Step back with ◀ to stop it earlier, then 'Cover to end' or "
             "'Ends here' — the normal play and scrubber come back, with the blur preview, once you keep "
             "it.");
}

} // namespace

TrackingSession::TrackingSession(std::shared_ptr<AnalysisResult> analysis, QString input_path,
                                 const ReviewSession& review, TrackingBar* bar, VideoCanvas* canvas, Page page,
                                 QObject* parent)
    : QObject(parent), analysis_(std::move(analysis)), input_path_(std::move(input_path)), review_(review), bar_(bar),
      canvas_(canvas), page_(std::move(page))
{
    connect(bar_->back_btn, &QPushButton::clicked, this, [this] { step(-1); });
    connect(bar_->fwd_btn, &QPushButton::clicked, this, [this] { step(1); });
    connect(bar_->pause_btn, &QPushButton::clicked, this, &TrackingSession::on_pause);
    connect(bar_->exit_btn, &QPushButton::clicked, this, &TrackingSession::on_exits_here);
    connect(bar_->keep_btn, &QPushButton::clicked, this, &TrackingSession::on_keep);
    connect(bar_->speed_btn, &QPushButton::toggled, this, &TrackingSession::on_speed_toggled);
    connect(bar_->discard_btn, &QPushButton::clicked, this, &TrackingSession::on_discard);
}

bool TrackingSession::armed() const { return state_ == ARMED; }

QStringList TrackingSession::hints() { return {armed_hint(), following_hint()}; }

QString TrackingSession::timecode(int frame_idx) const { return review::timecode(frame_idx, review_.clock()); }

// ---- Arming and the passes ----------------------------------------------------------------------

void TrackingSession::arm(int track_id, int from_frame)
{
    tid_ = track_id;
    start_ = from_frame;
    last_idx_ = from_frame;
    box_edited_ = false;
    stop_worker();
    rearm();
    page_.refresh_boxes();
    page_.redraw();
}

void TrackingSession::rearm()
{
    set_ui(true, ARMED);
    // The armed box is sized on the raw picture; the other boxes stay outlines over it, so that
    // nothing near the object is hidden while the user frames it.
    canvas_->set_cover_ids({});
    refresh_label();
    canvas_->set_notice(_("Adjust the box, then press Start"));
    page_.hint(armed_hint());
}

void TrackingSession::refresh_label()
{
    if (!state_) return;
    if (const auto line = tracking_status_line(*state_, box_edited_)) bar_->label->setText(*line);
}

void TrackingSession::on_box_moved(int track_id)
{
    if (tid_ == track_id) {
        box_edited_ = true;
        if (state_ == ENDED)
            rearm();
        else
            refresh_label();
        page_.redraw();
        return;
    }
    start(track_id, page_.frame());
}

void TrackingSession::on_track_toggled(bool on, bool add_box_on)
{
    if (on)
        pending_follow_ = true;
    else if (!add_box_on)
        pending_follow_ = false;
    // An open session owns the patches. A box being drawn is sized on the raw picture, the other
    // boxes outlined over it: a patch would hide what lies under or beside them.
    if (state_) return;
    canvas_->set_cover_ids({});
    page_.redraw();
}

void TrackingSession::start(int track_id, int from_frame)
{
    if (worker_) worker_->stop();
    const ManualTrack* track = analysis_->manual_tracks.find(track_id);
    const std::optional<Box> box = track ? track->box_at(from_frame) : std::nullopt;
    if (!box) {
        // Nothing to follow from here: the old worker stays stopped and the state as it was.
        stop_worker();
        return;
    }
    const int end_frame = track->end_frame(analysis_->frame_count);
    stop_worker();
    // Until this pass ends or is decided, the record says how far it got.
    analysis_->manual_tracks.at(track_id).followed_to = from_frame;
    cut_ends_.erase(track_id);

    tid_ = track_id;
    start_ = from_frame;
    last_idx_ = from_frame;
    box_edited_ = false;

    const int target = tracking_target_width(canvas_->width(), canvas_->zoom(), analysis_->width);
    worker_ = new TrackingWorker(analysis_->video_path(input_path_), *analysis_, target, ++serial_, this);
    if (setup_) setup_(*worker_);
    worker_->set_speed(bar_->speed_btn->isChecked() ? 2.0 : 1.0);
    connect(worker_, &TrackingWorker::frameReady, this, &TrackingSession::on_frame);
    connect(worker_, &TrackingWorker::finished, this, &TrackingSession::on_finished);

    set_ui(true, RUNNING);
    bar_->label->setText(_("<b>Tracking</b> — controls are here now"));
    arm_canvas(track_id);
    worker_->start(from_frame, *box, end_frame);
}

void TrackingSession::arm_canvas(int track_id)
{
    std::set<int> ids;
    for (const auto& [id, settings] : review_.decisions())
        if (id != track_id) ids.insert(id);
    canvas_->set_cover_ids(std::move(ids));
    canvas_->set_notice(_("Tracking mode — normal playback is paused"));
    page_.hint(following_hint());
}

void TrackingSession::on_frame(int frame_idx, const tracking::RealBox& box, const QImage& image, int serial)
{
    // Only the current pass writes into the session's track.
    if (!tid_ || !worker_ || serial != worker_->serial()) return;
    if (!analysis_->manual_tracks.contains(*tid_)) return;
    manual_tracks::apply_tracked_box(*analysis_, *tid_, frame_idx, box);
    analysis_->manual_tracks.at(*tid_).followed_to = frame_idx + 1;
    last_idx_ = std::max(last_idx_, frame_idx);
    // A frame that was on its way when the user paused or stepped is kept, but the frame on
    // screen stays the one the user chose.
    if (state_ != RUNNING) return;
    bar_->label->setText(fill(_("Frame {frame} / {frame_count}  ·  {timecode}"),
                              {{"frame", frame_idx + 1},
                               {"frame_count", analysis_->frame_count},
                               {"timecode", timecode(frame_idx)}}));
    page_.show_tracked(frame_idx, image);
}

void TrackingSession::on_finished(const QString& reason, int serial)
{
    if (!tid_ || !worker_ || serial != worker_->serial()) return;
    set_ui(true, ENDED);
    bar_->pause_btn->setEnabled(false);
    // The pass is over and the box may be moved again: the other boxes are outlines, as while it
    // was placed, until the session ends.
    canvas_->set_cover_ids({});
    QString message;
    if (reason == QLatin1String("end")) {
        settle(tid_);
        message = _("Tracked to the end of the video.");
    } else {
        if (reason == QLatin1String("cut")) {
            cut_ends_.insert(*tid_);
            message = _("The shot changes here, so the box stops. Keep it or end it here; to go on in the next "
                        "shot, draw a new box there.");
        } else {
            message = _("Lost the object here — move the box onto it to carry on, or keep what there is.");
        }
        // The row says at once how far the box was followed.
        page_.follow_stopped(*tid_);
    }
    bar_->label->setText(fill(_("<b>Tracking</b> — {text}"), {{"text", message}}));
}

// ---- The bar's buttons --------------------------------------------------------------------------

void TrackingSession::on_pause()
{
    if (state_ == ARMED) {
        // A box that went meanwhile has nothing to follow: the session only closes.
        if (!tid_ || !analysis_->manual_tracks.contains(*tid_))
            end();
        else
            start(*tid_, page_.frame());
        return;
    }
    if (!worker_) return;
    const bool resuming = state_ == PAUSED;
    if (resuming && (box_edited_ || page_.frame() < last_idx_)) {
        retrack_from_current();
        return;
    }
    const bool paused = !resuming;
    worker_->set_paused(paused);
    set_ui(true, paused ? PAUSED : RUNNING);
    if (paused) {
        bar_->offer_resume();
        refresh_label();
        canvas_->set_notice(_("Paused — you can move and resize the box"));
    } else {
        arm_canvas(*tid_);
    }
}

void TrackingSession::on_speed_toggled(bool on)
{
    if (worker_) worker_->set_speed(on ? 2.0 : 1.0);
}

void TrackingSession::step(int delta)
{
    if (!tid_) return;
    if (state_ == RUNNING && worker_) {
        worker_->set_paused(true);
        set_ui(true, PAUSED);
        bar_->offer_resume();
    }
    const int frame = page_.frame();
    const int next = std::max(start_, std::min(last_idx_, frame + delta));
    if (next == frame) return;
    bar_->label->setText(fill(_("Paused — frame {frame} / {frame_count}  ·  {timecode}"),
                              {{"frame", next + 1}, {"frame_count", analysis_->frame_count}, {"timecode", timecode(next)}}));
    canvas_->set_cover_ids({});
    canvas_->set_notice(_("Paused — 'Cover to end' or 'Ends here' stops the box at this frame"));
    page_.hold_frame(next);
}

void TrackingSession::retrack_from_current()
{
    if (!tid_) return;
    const int frame = page_.frame();
    const ManualTrack* track = analysis_->manual_tracks.find(*tid_);
    const std::optional<Box> box = track ? track->box_at(frame) : std::nullopt;
    stop_worker();
    if (!box) return;
    manual_tracks::move_manual_checkpoint(*analysis_, *tid_, frame, *box);
    start(*tid_, frame);
}

void TrackingSession::on_keep()
{
    const std::optional<int> tid = tid_;
    stop_worker();
    // A track deleted meanwhile leaves only the session to close.
    if (tid && analysis_->manual_tracks.contains(*tid)) manual_tracks::freeze_after(*analysis_, *tid, page_.frame());
    settle(tid);
    end();
}

void TrackingSession::on_exits_here()
{
    const std::optional<int> tid = tid_;
    stop_worker();
    // The object leaves at the frame on screen, except on the last frame of a pass stopped by a
    // hard cut: the object is still there, and the box ends with the shot, at the cut.
    int from = page_.frame();
    if (tid && cut_ends_.count(*tid) && from == last_idx_) from = last_idx_ + 1;
    if (tid && analysis_->manual_tracks.contains(*tid) &&
        manual_tracks::remove_manual_track_from(*analysis_, *tid, from, analysis_->frame_count))
        page_.drop_row(*tid);
    settle(tid);
    end();
}

void TrackingSession::on_discard()
{
    const std::optional<int> tid = tid_;
    stop_worker();
    if (tid) {
        if (const ManualTrack* track = analysis_->manual_tracks.find(*tid)) {
            manual_tracks::remove_manual_track_from(*analysis_, *tid, track->start_frame(), analysis_->frame_count);
            page_.drop_row(*tid);
        }
    }
    end();
}

// ---- The worker and the end of a session --------------------------------------------------------

void TrackingSession::request_stop()
{
    if (worker_) worker_->stop();
}

void TrackingSession::wait(double limit) { stop_worker(limit); }

void TrackingSession::stop_worker(double wait)
{
    if (!worker_) return;
    worker_->stop(wait);
    worker_->deleteLater();
    worker_ = nullptr;
}

void TrackingSession::settle(std::optional<int> track_id)
{
    if (!track_id) return;
    if (ManualTrack* track = analysis_->manual_tracks.find(*track_id)) track->followed_to.reset();
    follow_seen_.erase(*track_id);
    cut_ends_.erase(*track_id);
}

std::optional<int> TrackingSession::unfinished_follow(int track_id) const
{
    const ManualTrack* track = analysis_->manual_tracks.find(track_id);
    if (!track || !track->follow || !track->followed_to) return std::nullopt;
    if (*track->followed_to >= track->end_frame(analysis_->frame_count)) return std::nullopt;
    return std::max(*track->followed_to, track->start_frame());
}

QString TrackingSession::check_reason(int track_id) const
{
    const std::optional<int> stop = unfinished_follow(track_id);
    if (!stop || follow_seen_.count(track_id)) return {};
    if (cut_ends_.count(track_id))
        return fill(_("Followed only to {timecode}, where the shot changes: from there on the box stands still and "
                      "may miss the object. Click the row to see where it stopped."),
                    {{"timecode", timecode(*stop)}});
    return fill(_("Followed only to {timecode}: from there on the box stands still and may miss the object. Click "
                  "the row to see where it stopped."),
                {{"timecode", timecode(*stop)}});
}

void TrackingSession::end()
{
    const std::optional<int> tid = tid_;
    tid_.reset();
    set_ui(false);
    canvas_->set_cover_ids({});
    canvas_->set_notice(QString());
    page_.hint(std::nullopt);
    page_.closed(tid);
}

void TrackingSession::set_ui(bool active, const std::optional<QString>& state)
{
    state_ = active ? state : std::nullopt;
    const bool running = active && state == RUNNING;
    bar_->show_state(active, active && state == ARMED);
    page_.lock(active);
    canvas_->set_locked(running);
    Q_EMIT activeChanged(active);
}

} // namespace veilmark::review
