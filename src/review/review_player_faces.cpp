// The review page's side of its face list: what the list reads from the page, what the page does
// when the list asks, the rows' face pictures and what a row shows of the scan.
#include "review/review_player.h"
#include "review/review_session.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/face_list.h"
#include "review/face_thumb_loader.h"
#include "review/review_page_state.h"
#include "review/review_playback.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"

namespace veilmark::review {

// ---- What the list reads and asks ------------------------------------------------------------------

FaceListHost ReviewPlayer::face_list_host()
{
    FaceListHost host;
    host.page = this;
    host.analysis = analysis.get();
    host.thumbnails = &thumbnails;
    host.is_still = is_still_;
    host.range_text = [this](int id) { return range_text(id); };
    host.check_reason = [this](int id) { return face_check_reason(id); };
    host.follow_check_reason = [this](int id) { return tracking_session_->check_reason(id); };
    host.follow_running = [this] { return tracking_session_->has_worker(); };
    host.cover_icon = [](const CoverKey& key) { return CoverPictures::icon(key); };
    host.fitted_cover = [this](const CoverKey& key, const QSize& size) { return covers_.fitted(key, size); };
    host.choose_cover_file = [this] { return choose_cover_file(); };
    host.want_thumbnail = [this](int id) { want_thumbnail(id); };
    return host;
}

void ReviewPlayer::connect_face_list()
{
    // Whatever changed of a decision, the strip's density, the boxes on screen and the picture follow.
    connect(session_, &ReviewSession::decisionsChanged, this, [this] {
        refresh_density();
        refresh_boxes();
        playback_->redraw();
    });
    connect(faces_, &FaceListPanel::shapeChosenForAll, this,
            [this](const QString& shape) { preferences_.set_default_shape(shape); });
    connect(faces_, &FaceListPanel::selectionChanged, this,
            [this](const std::set<int>& ids) { viewer_->canvas->set_selected_ids(ids); });
    connect(faces_, &FaceListPanel::rowActivated, this, &ReviewPlayer::on_row_activated);
    connect(faces_, &FaceListPanel::removeFromHereRequested, this, &ReviewPlayer::on_row_remove_requested);
    connect(faces_, &FaceListPanel::joinRequested, this, &ReviewPlayer::join_pieces);
    connect(faces_, &FaceListPanel::joinPairRequested, this, &ReviewPlayer::join_faces);
    connect(faces_, &FaceListPanel::separateRequested, this, &ReviewPlayer::separate_faces);
    connect(faces_, &FaceListPanel::deleteRequested, this, &ReviewPlayer::delete_boxes);
}

void ReviewPlayer::on_row_activated(int track_id)
{
    playback_->pause();
    // A followed box whose pass stopped early is shown where it stopped: that is what to check.
    if (const std::optional<int> stop = tracking_session_->unfinished_follow(track_id); stop && !is_tracking()) {
        tracking_session_->mark_seen(track_id);
        faces_->clear_check(track_id);
        const ManualTrack& track = analysis->manual_tracks.at(track_id);
        playback_->show_frame(std::min(*stop, track.end_frame(analysis->frame_count) - 1));
        return;
    }
    const auto& first_seen = session_->scan().first_seen;
    if (const auto seen = first_seen.find(track_id); seen != first_seen.end())
        playback_->show_frame(seen->second.first);
}


// ---- What a row shows of the scan -------------------------------------------------------------------

QString ReviewPlayer::range_text(int track_id) const
{
    const QString span = review::range_text(*analysis, session_->scan(), track_id, is_still_, session_->clock());
    if (const std::optional<int> stop = tracking_session_->unfinished_follow(track_id))
        return fill(_("{span}, followed to {timecode}"),
                    {{"span", span}, {"timecode", review::timecode(*stop, session_->clock())}});
    return span;
}

QString ReviewPlayer::face_check_reason(int track_id) const
{
    return review::check_reason(track_id, session_->scan(), session_->suspect_shape(), is_still_).value_or(QString());
}

void ReviewPlayer::refresh_boxes()
{
    // The frame's own list in the analysis: an edit or a join since the picture came is in it.
    std::vector<TrackEntry> tracks = frame_tracks(*analysis, playback_->frame());
    EnabledMap enabled = boxes_enabled(tracks, session_->decisions());
    viewer_->canvas->set_tracks_only(std::move(tracks), std::move(enabled), hand_drawn_ids(*analysis));
}

// ---- Face pictures --------------------------------------------------------------------------------

void ReviewPlayer::on_thumbnails_loaded(const std::map<int, QImage>& batch)
{
    for (const auto& [tid, image] : batch) {
        const QPixmap pixmap = QPixmap::fromImage(image);
        thumbnails[tid] = pixmap;
        faces_->show_thumbnail(tid, pixmap);
    }
}

void ReviewPlayer::on_thumbnails_done() { load_wanted_thumbnails(); }

void ReviewPlayer::want_thumbnail(int track_id)
{
    if (thumbnails.count(track_id) || !thumbs_asked_.insert(track_id).second) return;
    thumbs_wanted_.push_back(track_id);
    thumbnails_ready = false;
    if (thumbs_load_queued_) return;
    // The rows built on this turn (a scroll brings several) share the load.
    thumbs_load_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        thumbs_load_queued_ = false;
        load_wanted_thumbnails();
    });
}

void ReviewPlayer::load_wanted_thumbnails()
{
    if (!released_ && thumb_loader_->idle() && !thumbs_wanted_.empty())
        load_missing_thumbnails(std::exchange(thumbs_wanted_, {}));
    thumbnails_ready = thumb_loader_->idle() && thumbs_wanted_.empty();
}

void ReviewPlayer::load_missing_thumbnails(const std::vector<int>& ids)
{
    const TrackScan& scan = session_->scan();
    thumb_loader_->load_missing(ids, thumbnails, scan.first_seen, scan.picture_at);
}

} // namespace veilmark::review
