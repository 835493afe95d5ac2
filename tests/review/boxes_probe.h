#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <optional>

#include "review/listen_excerpt_job.h"
#include "review/review_player.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "review/tracking_session.h"
#include "review/tracking_worker.h"

namespace veilmark::review {

// Reaches the review page's hand-drawn boxes and follow session in tests.
struct BoxesProbe
{
    static bool pending_follow(const ReviewPlayer& p) { return p.tracking_session_->pending_follow_; }
    static std::size_t undo_size(const ReviewPlayer& p) { return p.session_->undo_ids().size(); }
    static std::optional<int> tracking_tid(const ReviewPlayer& p) { return p.tracking_session_->tid_; }
    static std::optional<QString> state(const ReviewPlayer& p) { return p.tracking_session_->state_; }
    static int tracking_start(const ReviewPlayer& p) { return p.tracking_session_->start_; }
    static int last_idx(const ReviewPlayer& p) { return p.tracking_session_->last_idx_; }
    static bool box_edited(const ReviewPlayer& p) { return p.tracking_session_->box_edited_; }
    static TrackingWorker* worker(const ReviewPlayer& p) { return p.tracking_session_->worker_; }
    static void set_frame(ReviewPlayer& p, int idx) { p.playback_->frame_ = idx; }
    static void show_frame(ReviewPlayer& p, int idx) { p.playback_->show_frame(idx); }
    // Runs on every new worker before it starts: a scripted tracker and pace.
    static void on_new_worker(ReviewPlayer& p, std::function<void(TrackingWorker&)> setup)
    {
        p.tracking_session_->setup_ = std::move(setup);
    }
    // A report of the current pass (serial 0: of the pass with that serial).
    static void frame(ReviewPlayer& p, int idx, Box box, std::optional<int> serial = std::nullopt)
    {
        QImage picture(320, 240, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        TrackingSession& s = *p.tracking_session_;
        s.on_frame(idx, tracking::RealBox(box), picture, serial.value_or(s.worker_->serial()));
    }
    static void finished(ReviewPlayer& p, const QString& reason, std::optional<int> serial = std::nullopt)
    {
        TrackingSession& s = *p.tracking_session_;
        s.on_finished(reason, serial.value_or(s.worker_->serial()));
    }
    // The face's row, built where it stands in the list if it is not yet.
    static TrackRow* row(const ReviewPlayer& p, int id) { return p.faces_->row_of(id); }
    static int total_faces(const ReviewPlayer& p) { return int(p.faces_->entries_.size()); }
    static const std::set<int>& selected(const ReviewPlayer& p) { return p.faces_->selected_; }
    static void select(ReviewPlayer& p, const std::set<int>& ids) { p.faces_->set_selection(ids); }
    static const std::map<int, std::pair<int, Box>>& first_seen(const ReviewPlayer& p) { return p.session_->scan_.first_seen; }
    // The names of the rows in the list from the top.
    static QStringList listed(const ReviewPlayer& p)
    {
        QStringList out;
        for (const auto& e : p.faces_->entries_) out << e.name;
        return out;
    }
    // Builds every row of the list, as a view scrolled over all of them would.
    static void build_rows(ReviewPlayer& p)
    {
        std::vector<int> ids;
        for (const auto& e : p.faces_->entries_) ids.push_back(e.id);
        for (int id : ids) p.faces_->row_of(id);
    }
    // The Audio tab.
    static std::optional<std::pair<QString, int>> selected_range(const ReviewPlayer& p)
    {
        const std::optional<RangeRef> chosen = p.audio_->stretches_.selected();
        if (!chosen) return std::nullopt;
        return std::make_pair(chosen->kind, chosen->index);
    }
    static const std::vector<AudioStretch>& mute(const ReviewPlayer& p) { return p.audio_->stretches_.mute(); }
    static const std::vector<AudioStretch>& voice(const ReviewPlayer& p) { return p.audio_->stretches_.voice(); }
    static void refresh_ranges(ReviewPlayer& p) { p.audio_->refresh_ranges(); }
    static void source_audio(ReviewPlayer& p, const SourceAudio& found) { p.audio_->on_source_audio(found); }
    // Gives the page its Listen job with a stand-in extraction.
    static ListenExcerptJob* listen_job(ReviewPlayer& p, ListenExcerptJob::Extract extract)
    {
        ListenExcerptJob* job = p.audio_->listen_job();
        job->set_extract(std::move(extract));
        return job;
    }
    static const std::optional<QString>& audio_path(const ReviewPlayer& p) { return p.audio_->audio_path_; }
    static ClockPlayer* listen_player(const ReviewPlayer& p) { return p.audio_->audio_player_; }
    static void delete_selected(ReviewPlayer& p) { p.delete_selected_boxes(); }
    static void undo(ReviewPlayer& p) { p.undo_delete(); }
};

} // namespace veilmark::review
