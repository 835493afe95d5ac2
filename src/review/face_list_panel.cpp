// The review page's face list: rows, their order and header, the Show filter, the selection and
// each face's on/off decision.
#include "review/face_list_panel.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/fill.h"
#include "core/i18n.h"
#include "editing/track_joins.h"
#include "review/face_list.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "ui/common.h"
#include "ui/icons.h"

namespace veilmark::review {

namespace {

// How long one batch of rows may take before the event loop gets its turn.
constexpr auto ROW_BATCH_BUDGET = std::chrono::milliseconds(20);

} // namespace

FaceListPanel::FaceListPanel(ReviewSession& session, FaceListHost host, QWidget* parent)
    : QWidget(parent), session_(session), host_(std::move(host)), analysis_(*host_.analysis),
      decisions_(session.decisions())
{
    const std::vector<std::pair<int, int>> order = ordered_ids();

    faces_label = new QLabel;
    faces_label->setContentsMargins(0, 0, 0, 6);

    auto* faces_page_layout = new QVBoxLayout(this);
    faces_page_layout->setContentsMargins(0, 8, 0, 0);
    faces_page_layout->setSpacing(8);

    auto* bulk = new QHBoxLayout;
    bulk->setSpacing(6);
    blur_all_btn = with_icon(new QPushButton(_("Blur all")), QStringLiteral("blur-all"));
    blur_all_btn->setToolTip(tip(_("Blur every face.")));
    blur_none_btn = with_icon(new QPushButton(_("Blur none")), QStringLiteral("blur-none"));
    blur_none_btn->setToolTip(tip(_("Blur no face, then switch on just the ones you need.")));
    shape_all_btn = with_icon(new QPushButton(_("Cover")), QStringLiteral("cover"));
    shape_all_btn->setToolTip(tip(_("Cover every face the same way, then change the exceptions.")));
    connect(blur_all_btn, &QPushButton::clicked, this, [this] { set_all_enabled(true); });
    connect(blur_none_btn, &QPushButton::clicked, this, [this] { set_all_enabled(false); });
    if (QMenu* menu = build_shape_all_menu()) shape_all_btn->setMenu(menu);
    for (QPushButton* b : {blur_all_btn, blur_none_btn, shape_all_btn}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bulk->addWidget(b);
    }
    bulk->addStretch(1);
    faces_page_layout->addLayout(bulk);

    auto* filter_row = new QHBoxLayout;
    filter_row->setSpacing(6);
    filter_row->addWidget(new QLabel(_("Show")));
    list_filter = new QComboBox;
    list_filter->setToolTip(tip(_("Which faces the list shows. It only changes what you see - nothing is switched on "
                                  "or off, and the export is the same whichever you pick.")));
    connect(list_filter, &QComboBox::currentIndexChanged, this, [this] { apply_row_filter(); });
    filter_row->addWidget(list_filter);
    filter_row->addStretch(1);
    join_btn = new QPushButton(_("Join\u2026"));
    join_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    join_btn->setToolTip(tip(_("The same person split into several rows? Ctrl+click them and press Join. Or click "
                               "one row and press Join to see which faces it could be.")));
    connect(join_btn, &QPushButton::clicked, this, &FaceListPanel::on_join_clicked);
    if (host_.is_still) join_btn->hide();
    join_btn->setFixedHeight(list_filter->sizeHint().height());
    filter_row->addWidget(join_btn);
    separate_btn = new QPushButton(_("Separate"));
    separate_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    separate_btn->setToolTip(tip(_("Split the selected joined face back into the pieces it was joined from.")));
    connect(separate_btn, &QPushButton::clicked, this, &FaceListPanel::separate_selected);
    separate_btn->setEnabled(false);
    if (host_.is_still) separate_btn->hide();
    separate_btn->setFixedHeight(list_filter->sizeHint().height());
    filter_row->addWidget(separate_btn);
    faces_page_layout->addLayout(filter_row);
    sync_filter_items(false);

    empty_hint = new QLabel(_("No faces yet. Draw a box over one with Add box."));
    empty_hint->setWordWrap(true);
    empty_hint->setEnabled(false);
    empty_hint->hide();
    faces_page_layout->addWidget(empty_hint);

    auto* rows_holder = new QWidget;
    rows_layout_ = new QVBoxLayout(rows_holder);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(6);
    rows_layout_->addStretch(1);
    pending_rows_ = order;
    total_faces_ = int(order.size());
    row_timer_ = new QTimer(this);
    connect(row_timer_, &QTimer::timeout, this, &FaceListPanel::build_row_batch);
    rows_scroll = new QScrollArea;
    rows_scroll->setWidget(rows_holder);
    rows_scroll->setWidgetResizable(true);
    rows_scroll->setFrameShape(QFrame::NoFrame);
    rows_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_scroll->setMinimumHeight(120);
    faces_page_layout->addWidget(rows_scroll, 1);
}

// ---- Order, rows and header ---------------------------------------------------------------------

std::vector<std::pair<int, int>> FaceListPanel::ordered_ids() const { return review::ordered_ids(session_.scan().first_seen); }

TrackRow* FaceListPanel::make_row(int n, int track_id)
{
    const QString kind = track_kind(analysis_, track_id);
    QString name;
    // A hand-drawn box keeps the name its row was given while it stays of its kind: put back
    // with Ctrl+Z, it comes back as it went.
    const auto drawn = drawn_names_.find(track_id);
    const bool named = drawn != drawn_names_.end() && drawn->second.first == kind;
    if (kind == QLatin1String("object")) {
        object_ids_.insert(track_id);
        name = named ? drawn->second.second : fill(_("Object {number}"), {{"number", ++object_seq_}});
        drawn_names_[track_id] = {kind, name};
    } else if (kind == QLatin1String("manual")) {
        manual_ids_.insert(track_id);
        name = named ? drawn->second.second : fill(_("Box {number}"), {{"number", ++manual_seq_}});
        drawn_names_[track_id] = {kind, name};
    } else {
        name = fill(_("Face {n}"), {{"n", n}});
    }
    const auto thumb = host_.thumbnails->find(track_id);
    auto* row = new TrackRow(track_id, name, thumb != host_.thumbnails->end() ? thumb->second : QPixmap(), kind);
    row->set_range_text(host_.range_text(track_id));
    row->set_check_flag(host_.check_reason(track_id));
    if (kind == QLatin1String("object")) row->set_check_flag(host_.follow_check_reason(track_id));

    const auto decision = decisions_.find(track_id);
    const TrackSettings settings = decision != decisions_.end() ? decision->second : TrackSettings{};
    row->set_blur_checked(settings.enabled);
    row->set_shape(settings.shape);

    connect(row, &TrackRow::toggled, this, &FaceListPanel::on_row_toggled);
    connect(row, &TrackRow::shapeChanged, this, &FaceListPanel::on_row_shape_changed);
    connect(row, &TrackRow::activated, this, &FaceListPanel::on_row_activated);
    connect(row, &TrackRow::selectRequested, this, &FaceListPanel::on_row_select);
    row->set_selected(selected_.count(track_id) > 0);
    connect(row, &TrackRow::removeRequested, this, &FaceListPanel::removeFromHereRequested);
    connect(row, &TrackRow::coverRequested, this, &FaceListPanel::open_cover_menu);
    connect(row, &TrackRow::menuRequested, this, &FaceListPanel::open_row_menu);
    connect(row, &TrackRow::contextPressed, this, &FaceListPanel::on_row_context_press);

    row->set_joined(track_id >= 0 ? 1 + int(track_joins::joined_into(analysis_, track_id).size()) : 0);
    refresh_row_cover(track_id, row);
    return row;
}

void FaceListPanel::build_row_batch()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + ROW_BATCH_BUDGET;
    std::size_t taken = 0;
    while (taken < pending_rows_.size() && Clock::now() < deadline) {
        const auto [n, tid] = pending_rows_[taken++];
        // A track dropped while its row waited has nothing left to build a row from.
        if (!session_.scan().first_seen.count(tid) || !decisions_.count(tid) || rows_.count(tid)) continue;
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

void FaceListPanel::drop_pending_row(int track_id)
{
    std::erase_if(pending_rows_, [track_id](const std::pair<int, int>& p) { return p.second == track_id; });
}

void FaceListPanel::update_count_label(const std::optional<QString>& count_text)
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
    sync_empty_state();
}

void FaceListPanel::sync_empty_state()
{
    const bool any = !rows_.empty() || !pending_rows_.empty();
    for (QPushButton* b : {blur_all_btn, blur_none_btn, shape_all_btn, join_btn}) b->setEnabled(any && !locked_);
    empty_hint->setVisible(!any);
}

void FaceListPanel::set_locked(bool locked)
{
    locked_ = locked;
    sync_empty_state();
    sync_join_button();
}

void FaceListPanel::reveal_row(int track_id)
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

QString FaceListPanel::filter_mode() const
{
    if (!list_filter || list_filter->currentIndex() < 0) return QStringLiteral("all");
    const QString mode = list_filter->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("all") : mode;
}

void FaceListPanel::sync_filter_items(bool has_flagged)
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

bool FaceListPanel::row_passes_filter(int track_id, const TrackRow* row, const QString& mode) const
{
    const auto decision = decisions_.find(track_id);
    const bool enabled = decision == decisions_.end() || decision->second.enabled;
    return review::row_passes_filter(mode, row->is_flagged(), enabled);
}

void FaceListPanel::apply_row_filter()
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

void FaceListPanel::toggle_track(int track_id)
{
    const auto decision = decisions_.find(track_id);
    if (decision == decisions_.end()) return;
    session_.set_enabled({track_id}, !decision->second.enabled);
    if (const auto row = rows_.find(track_id); row != rows_.end()) row->second->set_blur_checked(decision->second.enabled);
    apply_row_filter();
}

void FaceListPanel::on_row_toggled(int track_id, bool checked)
{
    const std::vector<int> ids = targets(track_id);
    session_.set_enabled(ids, checked);
    for (int id : ids) {
        if (id == track_id || !decisions_.count(id)) continue;
        if (const auto row = rows_.find(id); row != rows_.end()) row->second->set_blur_checked(checked);
    }
    const QString mode = filter_mode();
    // After the switch's own signal has finished, so the row is not hidden under the pointer.
    if (mode == QLatin1String("blurred") || mode == QLatin1String("visible"))
        QTimer::singleShot(0, this, [this] { apply_row_filter(); });
}

void FaceListPanel::set_all_enabled(bool enabled)
{
    session_.set_enabled(decided_ids(), enabled);
    for (const auto& [id, row] : rows_) row->set_blur_checked(enabled);
    apply_row_filter();
}

// ---- Selection ----------------------------------------------------------------------------------

std::vector<int> FaceListPanel::targets(int track_id) const
{
    return selection_targets(track_id, selected_, decisions_);
}

std::vector<int> FaceListPanel::decided_ids() const
{
    std::vector<int> ids;
    for (const auto& [id, settings] : decisions_) ids.push_back(id);
    return ids;
}

std::vector<int> FaceListPanel::visible_row_order() const
{
    std::vector<int> out;
    for (int i = 0; i < rows_layout_->count(); ++i)
        if (auto* row = qobject_cast<TrackRow*>(rows_layout_->itemAt(i)->widget()); row && !row->isHidden())
            out.push_back(row->track_id);
    return out;
}

void FaceListPanel::on_row_select(int track_id, int mods)
{
    const bool anchor_built = sel_anchor_ && rows_.count(*sel_anchor_);
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const std::vector<int> visible = shift && anchor_built ? visible_row_order() : std::vector<int>{};
    const SelectionChange change = select_with_keys(track_id, mods, selected_, sel_anchor_, anchor_built, visible);
    sel_anchor_ = change.anchor;
    set_selection(change.selection);
}

void FaceListPanel::set_selection(const std::set<int>& ids)
{
    std::set<int> selection;
    for (int id : ids)
        if (rows_.count(id)) selection.insert(id);
    for (const auto& [id, row] : rows_) row->set_selected(selection.count(id) > 0);
    selected_ = selection;
    if (selected_.empty()) sel_anchor_.reset();
    update_count_label();
    sync_join_button();
    Q_EMIT selectionChanged(selected_);
}

void FaceListPanel::select_only(int track_id)
{
    if (!rows_.count(track_id)) return;
    set_selection({track_id});
    sel_anchor_ = track_id;
}

void FaceListPanel::on_row_context_press(int track_id)
{
    if (!selected_.count(track_id)) select_only(track_id);
}

void FaceListPanel::on_row_activated(int track_id)
{
    select_only(track_id);
    Q_EMIT rowActivated(track_id);
}

// ---- What the page changes in the list ----------------------------------------------------------

void FaceListPanel::start_building()
{
    build_row_batch();
    if (!pending_rows_.empty()) row_timer_->start(0);
}

void FaceListPanel::stop_building()
{
    if (row_timer_) row_timer_->stop();
}

void FaceListPanel::add_drawn_row(int track_id)
{
    ++total_faces_;
    TrackRow* row = make_row(total_faces_, track_id);
    rows_layout_->insertWidget(0, row);
    rows_[track_id] = row;
}

void FaceListPanel::drop_row(int track_id)
{
    selected_.erase(track_id);
    drop_pending_row(track_id);
    take_row(track_id);
    total_faces_ = std::max(0, total_faces_ - 1);
    object_ids_.erase(track_id);
    manual_ids_.erase(track_id);
    update_count_label();
}

void FaceListPanel::take_row(int track_id)
{
    const auto row = rows_.find(track_id);
    if (row == rows_.end()) return;
    TrackRow* widget = row->second;
    rows_.erase(row);
    rows_layout_->removeWidget(widget);
    widget->hide();
    // Its own signal may be what led here: the widget goes on the next turn.
    widget->deleteLater();
}

void FaceListPanel::clear_detected_rows()
{
    row_timer_->stop();
    set_selection({});
    std::vector<int> detected_rows;
    for (const auto& [id, row] : rows_)
        if (id >= 0) detected_rows.push_back(id);
    for (int id : detected_rows) take_row(id);
}

void FaceListPanel::rebuild_detected_rows()
{
    // Rebuilt whole before anything else, so the kept row exists to be selected. Hand-drawn rows
    // still waiting for their batch stay queued, ahead of the faces as in the first build.
    pending_rows_.clear();
    for (const auto& entry : ordered_ids())
        if (entry.second >= 0 || !rows_.count(entry.second)) pending_rows_.push_back(entry);
    total_faces_ = int(rows_.size() + pending_rows_.size());
    do {
        build_row_batch();
    } while (!pending_rows_.empty());
}

void FaceListPanel::focus_row(int track_id)
{
    if (!rows_.count(track_id)) return;
    select_only(track_id);
    // Once the rebuilt list has been laid out.
    QTimer::singleShot(0, this, [this, track_id] { reveal_row(track_id); });
}

void FaceListPanel::show_thumbnail(int track_id, const QPixmap& pixmap)
{
    // A face whose row is not built yet takes its picture from the thumbnails when the row is made.
    if (const auto row = rows_.find(track_id); row != rows_.end()) {
        row->second->set_thumbnail(pixmap);
        refresh_row_cover(track_id, row->second);
    }
}

void FaceListPanel::refresh_range_text(int track_id)
{
    if (const auto row = rows_.find(track_id); row != rows_.end()) row->second->set_range_text(host_.range_text(track_id));
}

void FaceListPanel::show_follow_result(int track_id, const QString& range, const QString& check)
{
    const auto row = rows_.find(track_id);
    if (row == rows_.end()) return;
    row->second->set_range_text(range);
    row->second->set_check_flag(check);
    update_count_label();
}

void FaceListPanel::clear_check(int track_id)
{
    if (const auto row = rows_.find(track_id); row != rows_.end()) row->second->set_check_flag(QString());
    update_count_label();
}

QString FaceListPanel::shown_name(int track_id) const
{
    const auto row = rows_.find(track_id);
    return row != rows_.end() ? row->second->display_name : QString();
}

} // namespace veilmark::review
