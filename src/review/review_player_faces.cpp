// The review page's face list: rows, selection and each face's on/off decision.
#include "review/review_player.h"

#include <QTimer>

namespace veilmark::review {

void ReviewPlayer::toggle_track(int track_id) { (void)track_id; }

void ReviewPlayer::reveal_row(int track_id) { (void)track_id; }

void ReviewPlayer::select_only(int track_id) { (void)track_id; }

void ReviewPlayer::set_selection(const std::set<int>& ids) { (void)ids; }

std::vector<std::pair<int, int>> ReviewPlayer::ordered_ids() const { return {}; }

QMenu* ReviewPlayer::build_shape_all_menu() { return nullptr; }

void ReviewPlayer::sync_filter_items(bool has_flagged) { (void)has_flagged; }

void ReviewPlayer::set_all_enabled(bool enabled) { (void)enabled; }

void ReviewPlayer::apply_row_filter() {}

void ReviewPlayer::on_join_clicked() {}

void ReviewPlayer::separate_selected() {}

// Until the rows are built here, nothing is left pending.
void ReviewPlayer::build_row_batch() { row_timer_->stop(); }

void ReviewPlayer::on_thumbnails_loaded(const std::map<int, QImage>& batch) { (void)batch; }

void ReviewPlayer::on_thumbnails_done() {}

void ReviewPlayer::start_thumbnail_job(std::map<int, std::pair<int, Box>> wanted) { (void)wanted; }

TrackRow* ReviewPlayer::make_row(int n, int track_id)
{
    (void)n;
    (void)track_id;
    return nullptr;
}

QString ReviewPlayer::range_text(int track_id) const
{
    (void)track_id;
    return {};
}

void ReviewPlayer::update_count_label(const std::optional<QString>& count_text) { (void)count_text; }

void ReviewPlayer::drop_pending_row(int track_id) { (void)track_id; }

QString ReviewPlayer::filter_mode() const { return QStringLiteral("all"); }

bool ReviewPlayer::row_passes_filter(int track_id, const TrackRow* row, const QString& mode) const
{
    (void)track_id;
    (void)row;
    (void)mode;
    return true;
}

std::vector<int> ReviewPlayer::targets(int track_id) const { return {track_id}; }

std::vector<int> ReviewPlayer::visible_row_order() const { return {}; }

void ReviewPlayer::on_row_toggled(int track_id, bool checked)
{
    (void)track_id;
    (void)checked;
}

void ReviewPlayer::on_row_select(int track_id, int mods)
{
    (void)track_id;
    (void)mods;
}

void ReviewPlayer::on_row_activated(int track_id) { (void)track_id; }

void ReviewPlayer::on_row_context_press(int track_id) { (void)track_id; }

void ReviewPlayer::refresh_boxes() {}

} // namespace veilmark::review
