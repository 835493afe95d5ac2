// The review page's joining and separating of faces, and the face row's menu.
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/track_joins.h"
#include "review/review_player.h"
#include "review/track_row.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

// The faces Separate would split: the selected ones (else the row last clicked) that a join made.
std::vector<int> separable_ids(const AnalysisResult& analysis, const std::set<int>& selected, std::optional<int> anchor)
{
    std::set<int> ids = selected;
    if (ids.empty() && anchor) ids.insert(*anchor);
    std::vector<int> out;
    for (int id : ids)
        if (id >= 0 && !track_joins::joined_into(analysis, id).empty()) out.push_back(id);
    return out;
}

// The decision a face joined from these pieces carries, keeper first: a copy of the first covered
// piece's (else the first piece's), covered when any piece was, so a join never uncovers a face.
// A piece without a decision counts as a covered rectangle.
TrackSettings merged_settings(const std::map<int, TrackSettings>& decisions, const std::vector<int>& ids)
{
    std::vector<TrackSettings> pieces;
    for (int id : ids) {
        const auto found = decisions.find(id);
        pieces.push_back(found != decisions.end() ? found->second : TrackSettings{});
    }
    if (pieces.empty()) return TrackSettings{};
    const auto covered = std::find_if(pieces.begin(), pieces.end(), [](const TrackSettings& s) { return s.enabled; });
    TrackSettings merged = covered != pieces.end() ? *covered : pieces.front();
    merged.enabled = covered != pieces.end();
    return merged;
}

} // namespace

void ReviewPlayer::sync_join_button()
{
    if (!join_btn) return;
    const int n = int(selected_.size());
    join_btn->setText(n >= 2 ? fill(_("Join {n}"), {{"n", n}}) : _("Join\u2026"));
    if (!separate_btn) return;
    separate_btn->setEnabled(!tracking_ && !separable_ids(*analysis, selected_, sel_anchor_).empty());
}

void ReviewPlayer::join_selected()
{
    std::vector<int> ids(selected_.begin(), selected_.end());
    // The model checks every piece before it touches anything.
    if (const auto reason = track_joins::can_join_many(*analysis, ids)) {
        show_toast(this, _("These can't be joined"), reason->toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    // Earliest piece first: the one the model keeps, whose look leads the merged decision.
    const SpanMap order = track_joins::spans(*analysis, ids);
    const auto span_of = [&order](int id) {
        const TrackSpan* s = order.find(id);
        return s ? std::pair{s->first, s->last} : std::pair{0, 0};
    };
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return span_of(a) < span_of(b); });
    const TrackSettings merged = merged_settings(track_settings, ids);
    const int keep = track_joins::join_many(*analysis, ids).first;
    for (int id : ids)
        if (id != keep) track_settings.erase(id);
    track_settings[keep] = merged;
    after_join_change(keep);
}

void ReviewPlayer::join_faces(int keep, int other)
{
    const TrackSettings merged = merged_settings(track_settings, {keep, other});
    try {
        track_joins::join(*analysis, keep, other);
    } catch (const JoinError& e) {
        show_toast(this, _("These two can't be joined"), e.message().toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    track_settings.erase(other);
    track_settings[keep] = merged;
    after_join_change(keep);
}

void ReviewPlayer::on_join_clicked()
{
    if (selected_.size() >= 2) {
        join_selected();
        return;
    }
    show_toast(this, _("Pick the faces to join"),
               _("Ctrl+click the rows that are the same person, then press Join. Or click one row and press Join "
                 "to see which faces it could be."),
               ToastLevel::Warning);
}

void ReviewPlayer::separate_face(int tid)
{
    const std::vector<int> restored = track_joins::separate(*analysis, tid);
    if (restored.empty()) return;
    // Each piece comes back with the decision the user last saw on the joined face.
    const auto decision = track_settings.find(tid);
    const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
    for (int id : restored) track_settings[id] = settings;
    after_join_change(tid);
}

void ReviewPlayer::separate_selected()
{
    const std::vector<int> ids = separable_ids(*analysis, selected_, sel_anchor_);
    if (ids.empty()) return;
    if (ids.size() == 1) {
        separate_face(ids.front());
        return;
    }
    for (int tid : ids) {
        const auto decision = track_settings.find(tid);
        const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
        for (int id : track_joins::separate(*analysis, tid)) track_settings[id] = settings;
    }
    after_join_change();
}

void ReviewPlayer::after_join_change(std::optional<int> focus)
{
    row_timer_->stop();
    set_selection({});
    // Every detected row goes: their numbers follow time order and may all shift. Hand-drawn rows stay.
    std::vector<int> detected_rows;
    for (const auto& [id, row] : rows_)
        if (id >= 0) detected_rows.push_back(id);
    for (int id : detected_rows) {
        TrackRow* row = rows_.at(id);
        rows_.erase(id);
        rows_layout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    scan_tracks();
    refresh_density();
    // Rebuilt whole before anything else, so the kept row exists to be selected. Hand-drawn rows
    // still waiting for their batch stay queued, ahead of the faces as in the first build.
    pending_rows_.clear();
    for (const auto& entry : ordered_ids())
        if (entry.second >= 0 || !rows_.count(entry.second)) pending_rows_.push_back(entry);
    total_faces_ = int(rows_.size() + pending_rows_.size());
    do {
        build_row_batch();
    } while (!pending_rows_.empty());
    refresh_boxes();
    refresh_timeline();
    resmooth();
    redraw();
    if (focus && rows_.count(*focus)) {
        select_only(*focus);
        const int id = *focus;
        // Once the rebuilt list has been laid out.
        QTimer::singleShot(0, this, [this, id] { reveal_row(id); });
    }
}

void ReviewPlayer::open_row_menu(int track_id, const QPoint& global_pos)
{
    (void)track_id;
    (void)global_pos;
}

} // namespace veilmark::review
