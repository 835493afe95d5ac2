// The review page's joining and separating of faces, and the face row's menu.
#include <QAction>
#include <QMenu>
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
#include "review/tracking_session.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/icons.h"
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
    separate_btn->setEnabled(!tracking_session_->has_worker() && !separable_ids(*analysis, selected_, sel_anchor_).empty());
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
    if (QMenu* menu = build_join_button_menu()) {
        dialogs::exec_menu(*menu, join_btn->mapToGlobal(QPoint(0, join_btn->height())));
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
    load_missing_thumbnails(restored);
}

void ReviewPlayer::separate_selected()
{
    const std::vector<int> ids = separable_ids(*analysis, selected_, sel_anchor_);
    if (ids.empty()) return;
    if (ids.size() == 1) {
        separate_face(ids.front());
        return;
    }
    std::vector<int> restored;
    for (int tid : ids) {
        const auto decision = track_settings.find(tid);
        const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
        for (int id : track_joins::separate(*analysis, tid)) {
            track_settings[id] = settings;
            restored.push_back(id);
        }
    }
    after_join_change();
    load_missing_thumbnails(restored);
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

std::optional<int> ReviewPlayer::join_subject() const
{
    const std::optional<int> tid = selected_.size() == 1 ? std::optional<int>(*selected_.begin()) : sel_anchor_;
    if (!tid || *tid < 0 || !rows_.count(*tid)) return std::nullopt;
    return tid;
}

QMenu* ReviewPlayer::build_join_button_menu()
{
    const std::optional<int> tid = join_subject();
    if (!tid) return nullptr;
    QMenu* row_menu = build_row_menu(*tid);
    if (!row_menu) return nullptr;
    // The submenu lives as long as its owner; the previous owner is not needed any more.
    if (join_menu_owner_) join_menu_owner_->deleteLater();
    join_menu_owner_ = row_menu;
    const QList<QAction*> entries = row_menu->actions();
    return entries.isEmpty() ? nullptr : entries.front()->menu();
}

void ReviewPlayer::open_row_menu(int track_id, const QPoint& global_pos)
{
    QMenu* menu = build_row_menu(track_id);
    if (!menu) return;
    dialogs::exec_menu(*menu, global_pos);
    // A pick may have rebuilt the rows, the one that asked among them: the menu goes on the next turn.
    menu->deleteLater();
}

QMenu* ReviewPlayer::build_row_menu(int track_id)
{
    if (is_still_ || tracking_session_->has_worker()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    const auto row = rows_.find(track_id);

    if (track_id < 0) {
        const std::vector<int> targets = boxes_for_menu(track_id);
        const QString name = row != rows_.end() ? row->second->display_name : QString();
        QString text;
        if (!name.isEmpty() && targets.size() == 1)
            text = fill(_("Remove {name} completely"), {{"name", name}});
        else if (targets.size() == 1)
            text = _("Remove this box completely");
        else
            text = fill(_("Remove the {n_targets} selected completely"), {{"n_targets", int(targets.size())}});
        QAction* remove = menu->addAction(icon(QStringLiteral("discard")), text);
        remove->setToolTip(tip(_("Removes it from every frame, where the row's 'Remove from here' only stops it at "
                                 "the frame on screen. Ctrl+Z puts it back.")));
        connect(remove, &QAction::triggered, this, [this, targets] { delete_boxes(targets); });
        return menu;
    }

    if (selected_.count(track_id) && selected_.size() >= 2) {
        QAction* all = menu->addAction(fill(_("Join the {n_selected} selected"), {{"n_selected", int(selected_.size())}}));
        all->setToolTip(tip(_("Pieces of the same face: join them into one, with the gaps between them covered.")));
        connect(all, &QAction::triggered, this, [this] { join_selected(); });
        menu->addSeparator();
    }

    QMenu* join_with = menu->addMenu(_("Join with\u2026"));
    join_with->setToolTipsVisible(true);
    const std::vector<JoinCandidate> found = track_joins::candidates(*analysis, track_id);
    for (const JoinCandidate& c : found) {
        QString text = face_name(c.other) + QStringLiteral("   \u00b7  ") + gap_text(c.gap, c.side);
        if (c.close_by) text += _(", close by");
        QAction* pick = join_with->addAction(text);
        pick->setToolTip(tip(_("The same face, lost for a moment and found again as a new row: join them into one, "
                               "with the gap between them covered.")));
        const int other = c.other;
        connect(pick, &QAction::triggered, this, [this, track_id, other] { join_faces(track_id, other); });
    }
    if (found.empty()) join_with->addAction(_("No face to join: every other one is on screen at the same time"))->setEnabled(false);

    QAction* split = menu->addAction(_("Separate"));
    split->setToolTip(tip(_("Split this face back into the pieces it was joined from.")));
    split->setEnabled(!track_joins::joined_into(*analysis, track_id).empty());
    connect(split, &QAction::triggered, this, [this, track_id] { separate_face(track_id); });
    return menu;
}

std::vector<int> ReviewPlayer::boxes_for_menu(int track_id) const
{
    if (selected_.count(track_id) && selected_.size() >= 2) {
        std::vector<int> chosen; // ascending: selected_ is ordered
        for (int id : selected_)
            if (id < 0 && analysis->manual_tracks.contains(id)) chosen.push_back(id);
        if (chosen.size() >= 2) return chosen;
    }
    return {track_id};
}

QString ReviewPlayer::face_name(int track_id) const
{
    if (const auto row = rows_.find(track_id); row != rows_.end() && !row->second->display_name.isEmpty())
        return row->second->display_name;
    int number = 0;
    for (const auto& [n, id] : ordered_ids())
        if (id == track_id) {
            number = n;
            break;
        }
    return number != 0 ? fill(_("Face {number}"), {{"number", number}}) : fill(_("Face #{tid}"), {{"tid", track_id}});
}

QString ReviewPlayer::gap_text(int frames, const QString& side) const
{
    const double fps = analysis->fps;
    const QString amount = fps != 0.0 && frames >= fps
                               ? QString::number(frames / fps, 'f', 1) + QStringLiteral(" s")
                               : fill(ngettext("{n} frame", "{n} frames", frames), {{"n", frames}});
    return side == QLatin1String("after") ? fill(_("{amount} later"), {{"amount", amount}})
                                          : fill(_("ended {amount} before"), {{"amount", amount}});
}

} // namespace veilmark::review
