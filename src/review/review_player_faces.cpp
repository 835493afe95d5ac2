// The review page's face list: rows, their order and header, the Show filter, the selection and
// each face's on/off decision.
#include "review/review_player.h"

#include <QComboBox>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/track_joins.h"
#include "review/face_thumb_loader.h"
#include "review/face_list.h"
#include "review/review_page_state.h"
#include "review/track_row.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"

namespace veilmark::review {

namespace {

// How long one batch of rows may take before the event loop gets its turn.
constexpr auto ROW_BATCH_BUDGET = std::chrono::milliseconds(20);

} // namespace

// ---- Order, rows and header ---------------------------------------------------------------------

std::vector<std::pair<int, int>> ReviewPlayer::ordered_ids() const { return review::ordered_ids(first_seen_); }

QString ReviewPlayer::range_text(int track_id) const
{
    // Only this track's part of the scan: the rule reads nothing else, and a copy of the whole
    // scan per row would make a long list quadratic.
    TrackScan scan;
    if (const auto seen = first_seen_.find(track_id); seen != first_seen_.end()) scan.first_seen.insert(*seen);
    if (const auto last = last_seen_.find(track_id); last != last_seen_.end()) scan.last_seen.insert(*last);
    const QString span = review::range_text(*analysis, scan, track_id, is_still_);
    if (const std::optional<int> stop = tracking_session_->unfinished_follow(track_id))
        return fill(_("{span}, followed to {timecode}"), {{"span", span}, {"timecode", timecode(*stop)}});
    return span;
}

TrackRow* ReviewPlayer::make_row(int n, int track_id)
{
    const QString kind = track_kind(*analysis, track_id);
    QString name;
    if (kind == QLatin1String("object")) {
        ++object_seq_;
        object_ids_.insert(track_id);
        name = fill(_("Object {number}"), {{"number", object_seq_}});
    } else if (kind == QLatin1String("manual")) {
        ++manual_seq_;
        manual_ids_.insert(track_id);
        name = fill(_("Box {number}"), {{"number", manual_seq_}});
    } else {
        name = fill(_("Face {n}"), {{"n", n}});
    }
    const auto thumb = thumbnails.find(track_id);
    auto* row = new TrackRow(track_id, name, thumb != thumbnails.end() ? thumb->second : QPixmap(), kind);
    row->set_range_text(range_text(track_id));

    // The badge reads this face's own scores; without them (and so without any) it gives none.
    TrackScan scan;
    if (const auto s = scores_.find(track_id); s != scores_.end()) scan.scores.insert(*s);
    if (const auto r = real_count_.find(track_id); r != real_count_.end()) scan.real_count.insert(*r);
    row->set_check_flag(check_reason(track_id, scan, suspect_shape_, is_still_).value_or(QString()));
    if (kind == QLatin1String("object")) row->set_check_flag(tracking_session_->check_reason(track_id));

    const auto decision = track_settings.find(track_id);
    const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
    row->set_blur_checked(settings.enabled);
    row->set_shape(settings.shape);

    connect(row, &TrackRow::toggled, this, &ReviewPlayer::on_row_toggled);
    connect(row, &TrackRow::shapeChanged, this, &ReviewPlayer::on_row_shape_changed);
    connect(row, &TrackRow::activated, this, &ReviewPlayer::on_row_activated);
    connect(row, &TrackRow::selectRequested, this, &ReviewPlayer::on_row_select);
    row->set_selected(selected_.count(track_id) > 0);
    connect(row, &TrackRow::removeRequested, this, &ReviewPlayer::on_row_remove_requested);
    connect(row, &TrackRow::coverRequested, this, &ReviewPlayer::open_cover_menu);
    connect(row, &TrackRow::menuRequested, this, &ReviewPlayer::open_row_menu);
    connect(row, &TrackRow::contextPressed, this, &ReviewPlayer::on_row_context_press);

    row->set_joined(track_id >= 0 ? 1 + int(track_joins::joined_into(*analysis, track_id).size()) : 0);
    refresh_row_cover(track_id, row);
    return row;
}

void ReviewPlayer::build_row_batch()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + ROW_BATCH_BUDGET;
    std::size_t taken = 0;
    while (taken < pending_rows_.size() && Clock::now() < deadline) {
        const auto [n, tid] = pending_rows_[taken++];
        // A track dropped while its row waited has nothing left to build a row from.
        if (!first_seen_.count(tid) || !track_settings.count(tid) || rows_.count(tid)) continue;
        TrackRow* row = make_row(n, tid);
        rows_layout_->insertWidget(rows_layout_->count() - 1, row);
        rows_[tid] = row;
    }
    pending_rows_.erase(pending_rows_.begin(), pending_rows_.begin() + std::ptrdiff_t(taken));
    // Whatever the queue held that could not be built no longer counts.
    total_faces_ = int(rows_.size() + pending_rows_.size());

    apply_row_filter();
    const int done = total_faces_ - int(pending_rows_.size());
    if (!pending_rows_.empty()) {
        update_count_label(building_count(done, total_faces_));
    } else {
        update_count_label();
        row_timer_->stop();
    }
}

void ReviewPlayer::drop_pending_row(int track_id)
{
    std::erase_if(pending_rows_, [track_id](const std::pair<int, int>& p) { return p.second == track_id; });
}

void ReviewPlayer::update_count_label(const std::optional<QString>& count_text)
{
    if (!faces_label) return;
    FaceListHeader h;
    h.has_boxes = !object_ids_.empty() || !manual_ids_.empty();
    h.total_faces = total_faces_;
    h.count_text = count_text;
    h.filter_mode = filter_mode();
    for (const auto& [id, row] : rows_) {
        if (row->is_flagged()) ++h.marked;
        if (!row->isHidden()) ++h.shown;
    }
    h.selected = int(selected_.size());
    faces_label->setText(face_list_header(h));
}

void ReviewPlayer::reveal_row(int track_id)
{
    const auto found = rows_.find(track_id);
    if (found == rows_.end()) return;
    TrackRow* row = found->second;
    // Through the drop-down's own signal the filter is applied again and every row shows.
    if (row->isHidden() && filter_mode() != QLatin1String("all")) list_filter->setCurrentIndex(0);
    rows_scroll->ensureWidgetVisible(row, 0, 40);
    row->flash();
}

// ---- The Show filter ----------------------------------------------------------------------------

QString ReviewPlayer::filter_mode() const
{
    if (!list_filter || list_filter->currentIndex() < 0) return QStringLiteral("all");
    const QString mode = list_filter->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("all") : mode;
}

void ReviewPlayer::sync_filter_items(bool has_flagged)
{
    const QString was = filter_mode();
    const std::vector<std::pair<QString, QString>> wanted = filter_entries(has_flagged);
    bool same = list_filter->count() == int(wanted.size());
    for (int i = 0; same && i < list_filter->count(); ++i) same = list_filter->itemData(i).toString() == wanted[i].first;
    if (same) return;
    const bool blocked = list_filter->blockSignals(true);
    list_filter->clear();
    int current = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        list_filter->addItem(wanted[i].second, wanted[i].first);
        if (wanted[i].first == was) current = int(i);
    }
    list_filter->setCurrentIndex(current);
    list_filter->blockSignals(blocked);
}

bool ReviewPlayer::row_passes_filter(int track_id, const TrackRow* row, const QString& mode) const
{
    const auto decision = track_settings.find(track_id);
    const bool enabled = decision == track_settings.end() || decision->second.enabled;
    return review::row_passes_filter(mode, row->is_flagged(), enabled);
}

void ReviewPlayer::apply_row_filter()
{
    bool has_flagged = false;
    for (const auto& [id, row] : rows_)
        if (row->is_flagged()) {
            has_flagged = true;
            break;
        }
    sync_filter_items(has_flagged);
    const QString mode = filter_mode();
    for (const auto& [id, row] : rows_) {
        const bool shown = row_passes_filter(id, row, mode);
        // Only a change is applied: a row of a page not shown yet starts hidden until shown here.
        if (row->isHidden() == shown) row->setVisible(shown);
    }
    std::set<int> keep;
    for (int id : selected_) {
        const auto row = rows_.find(id);
        if (row != rows_.end() && !row->second->isHidden()) keep.insert(id);
    }
    if (keep.size() != selected_.size()) set_selection(keep);
    update_count_label();
}

// ---- Blur on and off ----------------------------------------------------------------------------

void ReviewPlayer::toggle_track(int track_id)
{
    const auto decision = track_settings.find(track_id);
    if (decision == track_settings.end()) return;
    decision->second.enabled = !decision->second.enabled;
    if (const auto row = rows_.find(track_id); row != rows_.end()) row->second->set_blur_checked(decision->second.enabled);
    apply_row_filter();
    refresh_density();
    refresh_boxes();
    redraw();
}

void ReviewPlayer::on_row_toggled(int track_id, bool checked)
{
    for (int id : targets(track_id)) {
        const auto decision = track_settings.find(id);
        if (decision == track_settings.end()) continue;
        decision->second.enabled = checked;
        if (id == track_id) continue;
        if (const auto row = rows_.find(id); row != rows_.end()) row->second->set_blur_checked(checked);
    }
    refresh_density();
    const QString mode = filter_mode();
    // After the switch's own signal has finished, so the row is not hidden under the pointer.
    if (mode == QLatin1String("blurred") || mode == QLatin1String("visible"))
        QTimer::singleShot(0, this, [this] { apply_row_filter(); });
    refresh_boxes();
    redraw();
}

void ReviewPlayer::set_all_enabled(bool enabled)
{
    for (auto& [id, settings] : track_settings) settings.enabled = enabled;
    for (const auto& [id, row] : rows_) row->set_blur_checked(enabled);
    apply_row_filter();
    refresh_density();
    refresh_boxes();
    redraw();
}

void ReviewPlayer::refresh_boxes()
{
    // The frame's own list in the analysis: an edit or a join since the picture came is in it.
    last_tracks_ = frame_tracks(*analysis, frame_idx_);
    canvas->set_tracks_only(last_tracks_, boxes_enabled(last_tracks_, track_settings), hand_drawn_ids(*analysis));
}

// ---- Selection ----------------------------------------------------------------------------------

std::vector<int> ReviewPlayer::targets(int track_id) const
{
    return selection_targets(track_id, selected_, track_settings);
}

std::vector<int> ReviewPlayer::visible_row_order() const
{
    std::vector<int> out;
    for (int i = 0; i < rows_layout_->count(); ++i)
        if (auto* row = qobject_cast<TrackRow*>(rows_layout_->itemAt(i)->widget()); row && !row->isHidden())
            out.push_back(row->track_id);
    return out;
}

void ReviewPlayer::on_row_select(int track_id, int mods)
{
    const bool anchor_built = sel_anchor_ && rows_.count(*sel_anchor_);
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const std::vector<int> visible = shift && anchor_built ? visible_row_order() : std::vector<int>{};
    const SelectionChange change = select_with_keys(track_id, mods, selected_, sel_anchor_, anchor_built, visible);
    sel_anchor_ = change.anchor;
    set_selection(change.selection);
}

void ReviewPlayer::set_selection(const std::set<int>& ids)
{
    std::set<int> selection;
    for (int id : ids)
        if (rows_.count(id)) selection.insert(id);
    for (const auto& [id, row] : rows_) row->set_selected(selection.count(id) > 0);
    selected_ = selection;
    if (selected_.empty()) sel_anchor_.reset();
    update_count_label();
    sync_join_button();
    if (canvas) canvas->set_selected_ids(selected_);
}

void ReviewPlayer::select_only(int track_id)
{
    if (!rows_.count(track_id)) return;
    set_selection({track_id});
    sel_anchor_ = track_id;
}

void ReviewPlayer::on_row_context_press(int track_id)
{
    if (!selected_.count(track_id)) select_only(track_id);
}

void ReviewPlayer::on_row_activated(int track_id)
{
    select_only(track_id);
    if (playing_) toggle_play();
    // A followed box whose pass stopped early is shown where it stopped: that is what to check.
    if (const std::optional<int> stop = tracking_session_->unfinished_follow(track_id); stop && !is_tracking()) {
        tracking_session_->mark_seen(track_id);
        if (const auto row = rows_.find(track_id); row != rows_.end()) row->second->set_check_flag(QString());
        update_count_label();
        const ManualTrack& track = analysis->manual_tracks.at(track_id);
        show_frame(std::min(*stop, track.end_frame(analysis->frame_count) - 1));
        return;
    }
    if (const auto seen = first_seen_.find(track_id); seen != first_seen_.end()) show_frame(seen->second.first);
}

// ---- Face pictures --------------------------------------------------------------------------------

void ReviewPlayer::on_thumbnails_loaded(const std::map<int, QImage>& batch)
{
    for (const auto& [tid, image] : batch) {
        const QPixmap pixmap = QPixmap::fromImage(image);
        thumbnails[tid] = pixmap;
        // A face whose row is not built yet takes its picture from thumbnails when the row is made.
        if (const auto row = rows_.find(tid); row != rows_.end()) {
            row->second->set_thumbnail(pixmap);
            refresh_row_cover(tid, row->second);
        }
    }
}

void ReviewPlayer::on_thumbnails_done() { thumbnails_ready = thumb_loader_->idle(); }

void ReviewPlayer::load_missing_thumbnails(const std::vector<int>& ids)
{
    thumb_loader_->load_missing(ids, thumbnails, first_seen_, picture_at_);
}

} // namespace veilmark::review
