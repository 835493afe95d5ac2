// The review page's face list: rows, their order and header, the Show filter, the selection and
// each face's on/off decision.
#include "review/face_list_panel.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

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

// The space between two rows.
constexpr int ROW_SPACING = 6;
// Rows are built this far above and below the view, in views, so that a scroll finds them built.
constexpr double ROW_BUILD_MARGIN = 0.5;
// The rows of a view at least this tall are built, so that a page made before it is shown (and
// laid out) has its first screen ready, and its pictures asked for.
constexpr int MIN_VIEW_HEIGHT = 600;
// Beyond this many rows built, those far out of view are let go as the view moves.
constexpr std::size_t ROW_CACHE = 400;

} // namespace

// Builds the controls and an empty scroll area; the entries come with start_building. The
// initialisers read host_, not host, which has been moved from by then, and host.analysis must not
// be null because it is dereferenced here.
FaceListPanel::FaceListPanel(ReviewSession& session, FaceListHost host, QWidget* parent)
    : QWidget(parent), session_(session), host_(std::move(host)), analysis_(*host_.analysis),
      decisions_(session.decisions())
{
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
    // Without a menu the button is left as a plain one.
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
    // A still image offers neither Join nor Separate.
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
    // Fills the drop-down while its signals are blocked. Its change signal is already connected to
    // apply_row_filter, which needs rows_scroll and rows_holder_, and those are made further down.
    sync_filter_items(false);

    empty_hint = new QLabel(_("No faces yet. Draw a box over one with Add box."));
    empty_hint->setWordWrap(true);
    empty_hint->setEnabled(false);
    empty_hint->hide();
    faces_page_layout->addWidget(empty_hint);

    rows_holder_ = new QWidget;
    rows_scroll = new QScrollArea;
    rows_scroll->setWidget(rows_holder_);
    // The holder is sized to the rows listed (lay_out_rows), not to the view.
    rows_scroll->setWidgetResizable(false);
    rows_scroll->setFrameShape(QFrame::NoFrame);
    rows_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_scroll->setMinimumHeight(120);
    // Lets eventFilter see the viewport's resizes, which a fixed-size holder would not follow by
    // itself.
    rows_scroll->viewport()->installEventFilter(this);
    connect(rows_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { sync_view(); });
    // Whoever changed them, the rows built of the faces named show their decisions.
    connect(&session_, &ReviewSession::decisionsChanged, this, &FaceListPanel::show_decisions);
    faces_page_layout->addWidget(rows_scroll, 1);
}

// ---- Entries, rows and header ------------------------------------------------------------------

std::vector<std::pair<int, int>> FaceListPanel::ordered_ids() const { return review::ordered_ids(session_.scan().first_seen); }

// Makes more than the entry: it records the id among the objects or boxes and may advance that
// kind's counter. A box removed as "Box 2" and put back is "Box 2" again, while one that has
// changed kind takes the next number of the new kind. `n` is used for detected faces only.
FaceListPanel::Entry FaceListPanel::make_entry(int n, int track_id)
{
    const QString kind = track_kind(analysis_, track_id);
    Entry e;
    e.id = track_id;
    // A hand-drawn box keeps the name its row was given while it stays of its kind: put back
    // with Ctrl+Z, it comes back as it went.
    const auto drawn = drawn_names_.find(track_id);
    const bool named = drawn != drawn_names_.end() && drawn->second.first == kind;
    if (kind == QLatin1String("object")) {
        object_ids_.insert(track_id);
        e.name = named ? drawn->second.second : fill(_("Object {number}"), {{"number", ++object_seq_}});
        drawn_names_[track_id] = {kind, e.name};
    } else if (kind == QLatin1String("manual")) {
        manual_ids_.insert(track_id);
        e.name = named ? drawn->second.second : fill(_("Box {number}"), {{"number", ++manual_seq_}});
        drawn_names_[track_id] = {kind, e.name};
    } else {
        e.name = fill(_("Face {n}"), {{"n", n}});
    }
    e.check = host_.check_reason(track_id);
    // For a box that follows its object, the follow's own verdict replaces the general one.
    if (kind == QLatin1String("object")) e.check = host_.follow_check_reason(track_id);
    return e;
}

// The pointer leads into entries_, so it holds only until entries are added, removed or reordered.
// Lookups rely on index_ matching entries_, which is why each change of the entries is followed by
// an update of index_.
const FaceListPanel::Entry* FaceListPanel::entry(int track_id) const
{
    const auto found = index_.find(track_id);
    return found != index_.end() ? &entries_[found->second] : nullptr;
}

// A built row's badge is the one the user sees, so it decides; for a row not built the entry's
// text stands in.
bool FaceListPanel::flagged(const Entry& e) const
{
    const TrackRow* row = built_row(e.id);
    return row ? row->is_flagged() : !e.check.isEmpty();
}

TrackRow* FaceListPanel::built_row(int track_id) const
{
    const auto row = rows_.find(track_id);
    return row != rows_.end() ? row->second : nullptr;
}

// Builds a row wholly from state kept outside it: the entry, the decisions, the selection and the
// thumbnails. That is what lets sync_view drop rows and make them again later. The caller has to
// enter the row in rows_ and place it.
TrackRow* FaceListPanel::make_row(const Entry& e)
{
    const int track_id = e.id;
    const QString kind = track_kind(analysis_, track_id);
    const auto thumb = host_.thumbnails->find(track_id);
    const bool pictured = thumb != host_.thumbnails->end();
    auto* row = new TrackRow(track_id, e.name, pictured ? thumb->second : QPixmap(), kind, rows_holder_);
    // The row starts with an empty picture; show_thumbnail puts in one that comes later.
    if (!pictured && host_.want_thumbnail) host_.want_thumbnail(track_id);
    row->set_range_text(host_.range_text(track_id));
    row->set_check_flag(e.check);

    // A track without a decision shows the defaults of TrackSettings.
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

    // Counts the pieces, the face itself included: two tracks joined into it give 3, none gives 1.
    // A hand-drawn box is passed 0.
    row->set_joined(track_id >= 0 ? 1 + int(track_joins::joined_into(analysis_, track_id).size()) : 0);
    refresh_row_cover(track_id, row);
    return row;
}

// Returns the row, building it on first need; null for an id not listed or a track that is gone.
// In the latter case the entries are laid out anew, so pointers and places taken from entries_
// before the call may no longer hold.
TrackRow* FaceListPanel::row_of(int track_id)
{
    if (TrackRow* row = built_row(track_id)) return row;
    const Entry* e = entry(track_id);
    if (!e) return nullptr;
    if (gone(track_id)) {
        lay_out_rows();
        return nullptr;
    }
    TrackRow* row = make_row(*e);
    rows_[track_id] = row;
    place_row(*e, row);
    return row;
}

// Lets a built row go without touching its entry, so the row can be built again. It is out of
// rows_ at once, and an id with no built row is ignored.
void FaceListPanel::take_row(int track_id)
{
    const auto row = rows_.find(track_id);
    if (row == rows_.end()) return;
    TrackRow* widget = row->second;
    rows_.erase(row);
    widget->hide();
    // Its own signal may be what led here: the widget goes on the next turn.
    widget->deleteLater();
}

// Heights are measured once per kind and kept, so the whole list can be laid out without building
// its rows.
int FaceListPanel::row_height(const QString& kind)
{
    const auto known = row_heights_.find(kind);
    if (known != row_heights_.end()) return known->second;
    // A row of the kind as it would be built, measured and let go: every row of a kind is as tall.
    TrackRow sample(0, QStringLiteral("Face 1"), QPixmap(), kind, rows_holder_);
    sample.hide();
    // The style has to be applied first, or the size hint could be taken with other fonts and
    // margins.
    sample.ensurePolished();
    const int height = std::max(1, sample.sizeHint().height());
    row_heights_[kind] = height;
    return height;
}

// A row needs both the track in the scan and a decision on it; losing either is enough to drop it.
bool FaceListPanel::gone(int track_id) const
{
    return !session_.scan().first_seen.count(track_id) || !decisions_.count(track_id);
}

// Gives each entry its place, in this order: drop tracks that are gone, assign tops to the entries
// passing the filter, size the holder, move the rows already built, then build those near the
// view. Later steps read what earlier ones set, so the order matters. It has to run after any
// change to the entries, their kinds or the filter.
void FaceListPanel::lay_out_rows()
{
    // A track dropped behind the list's back has nothing left to build a row from.
    const std::size_t before = entries_.size();
    for (const Entry& e : entries_)
        if (gone(e.id)) {
            take_row(e.id);
            selected_.erase(e.id);
        }
    std::erase_if(entries_, [this](const Entry& e) { return gone(e.id); });
    // Whoever else changes the entries enters their places themselves.
    if (entries_.size() != before) {
        reindex();
        update_count_label();
    }

    const QString mode = filter_mode();
    shown_.clear();
    int y = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (!row_passes_filter(e, mode)) {
            // A top of -1 marks an entry the filter hides; place_row, reveal_row and the header's
            // count of shown faces read it.
            e.top = -1;
            continue;
        }
        // Three rows 60 pixels tall get tops 0, 66 and 132, and the holder is 192 tall, as no
        // space follows the last row.
        e.top = y;
        y += row_height(track_kind(analysis_, e.id)) + ROW_SPACING;
        // Holds places in entries_, not ids, with tops in ascending order. sync_view's binary
        // searches depend on that order.
        shown_.push_back(i);
    }
    rows_height_ = std::max(0, y - ROW_SPACING);
    const QSize view = rows_scroll->viewport()->size();
    rows_holder_->resize(view.width(), std::max(rows_height_, 1));
    // Collected first and taken afterwards, since take_row erases from rows_ and would break this
    // loop.
    std::vector<int> unlisted;
    for (const auto& [id, row] : rows_) {
        if (const Entry* e = entry(id))
            place_row(*e, row);
        else
            unlisted.push_back(id);
    }
    for (int id : unlisted) take_row(id);
    sync_view();
}

// Needed whenever an entry is inserted or erased ahead of others, because their places shift.
void FaceListPanel::reindex()
{
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].id] = i;
}

// A hidden row keeps its old geometry, as it is placed again before it is shown.
void FaceListPanel::place_row(const Entry& e, TrackRow* row)
{
    const bool shown = e.top >= 0;
    if (shown) row->setGeometry(0, e.top, rows_holder_->width(), row_height(track_kind(analysis_, e.id)));
    // Only a change is applied.
    if (row->isHidden() == shown) row->setVisible(shown);
}

// Builds the rows in and near the view. For a view 800 tall scrolled to 1000 the margin is 400, so
// it covers 600 to 2200. Tops are read from the last lay_out_rows, which must have run since the
// entries last changed.
void FaceListPanel::sync_view()
{
    if (shown_.empty()) return;
    const int view = std::max(MIN_VIEW_HEIGHT, rows_scroll->viewport()->height());
    const int at = rows_scroll->verticalScrollBar()->value();
    const int margin = int(view * ROW_BUILD_MARGIN);
    const int from = at - margin;
    const int to = at + view + margin;
    // The first shown entry whose row reaches below `from`, and the first that starts below `to`.
    const auto top_of = [this](std::size_t i) { return entries_[i].top; };
    auto first = std::upper_bound(shown_.begin(), shown_.end(), from,
                                  [&](int y, std::size_t i) { return y < top_of(i); });
    // upper_bound finds the first row starting below `from`; the one before it may still reach
    // into the range, so it is built too.
    if (first != shown_.begin()) --first;
    const auto last = std::lower_bound(first, shown_.end(), to, [&](std::size_t i, int y) { return top_of(i) < y; });
    // By id: a row built may find its track gone and lay the entries out anew.
    std::set<int> near;
    for (auto i = first; i != last; ++i) near.insert(entries_[*i].id);
    for (int id : near) row_of(id);
    // Once over the limit, the rows outside the range are all let go, not just enough to get back
    // under it. Nothing is lost, since make_row can restore them.
    if (rows_.size() <= ROW_CACHE) return;
    std::vector<int> far;
    for (const auto& [id, row] : rows_)
        if (!near.count(id)) far.push_back(id);
    for (int id : far) take_row(id);
}

// The event is passed on, so the viewport still handles its own resize.
bool FaceListPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The rows follow the view's width; a taller view shows more of them.
    if (watched == rows_scroll->viewport() && event->type() == QEvent::Resize && !entries_.empty()) lay_out_rows();
    return QWidget::eventFilter(watched, event);
}

// The shown count is read from the entries' tops, so the layout has to be up to date first. A
// badge counts even where the filter hides its face.
void FaceListPanel::update_count_label()
{
    if (!faces_label) return;
    FaceListHeader h;
    h.has_boxes = !object_ids_.empty() || !manual_ids_.empty();
    h.total_faces = int(entries_.size());
    h.filter_mode = filter_mode();
    for (const Entry& e : entries_) {
        if (flagged(e)) ++h.marked;
        if (e.top >= 0) ++h.shown;
    }
    h.selected = int(selected_.size());
    faces_label->setText(face_list_header(h));
    sync_empty_state();
}

// An empty list or a locked panel disables these buttons, while the hint depends on the list
// alone.
void FaceListPanel::sync_empty_state()
{
    const bool any = !entries_.empty();
    for (QPushButton* b : {blur_all_btn, blur_none_btn, shape_all_btn, join_btn}) b->setEnabled(any && !locked_);
    empty_hint->setVisible(!any);
}

// The flag is kept because each header update runs sync_empty_state again, which would otherwise
// switch the buttons back on.
void FaceListPanel::set_locked(bool locked)
{
    locked_ = locked;
    sync_empty_state();
    sync_join_button();
}

// Scrolls to a face and flashes its row, first setting the filter back to "all" if it hides the
// face. An id not listed does nothing.
void FaceListPanel::reveal_row(int track_id)
{
    const Entry* e = entry(track_id);
    if (!e) return;
    // Through the drop-down's own signal the filter is applied again and every row shows; the
    // entries are laid out anew on the way.
    if (e->top < 0 && filter_mode() != QLatin1String("all")) list_filter->setCurrentIndex(0);
    // Looked up again: applying the filter may have removed entries, leaving the earlier pointer
    // stale or the face gone.
    e = entry(track_id);
    if (!e || e->top < 0) return;
    // The scroll builds the rows it brings into view, this one among them.
    const int half = row_height(track_kind(analysis_, track_id)) / 2;
    rows_scroll->ensureVisible(0, e->top + half, 0, half + 40);
    if (TrackRow* row = row_of(track_id)) row->flash();
}

// ---- The Show filter ----------------------------------------------------------------------------

QString FaceListPanel::filter_mode() const
{
    // An empty drop-down has no current index, as when the constructor first fills it, and counts
    // as "all".
    if (!list_filter || list_filter->currentIndex() < 0) return QStringLiteral("all");
    const QString mode = list_filter->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("all") : mode;
}

// Rebuilds the drop-down only when its modes differ from those wanted, and keeps the chosen mode.
// If "check" was chosen and no face is flagged any more, the choice falls back to the first entry,
// "all".
void FaceListPanel::sync_filter_items(bool has_flagged)
{
    const QString was = filter_mode();
    const std::vector<std::pair<QString, QString>> wanted = filter_entries(has_flagged);
    bool same = list_filter->count() == int(wanted.size());
    for (int i = 0; same && i < list_filter->count(); ++i) same = list_filter->itemData(i).toString() == wanted[i].first;
    if (same) return;
    // Clearing and refilling change the current index; unblocked, that would call
    // apply_row_filter, which itself calls this method.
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

// A track without a decision counts as blurred, as in the defaults a new row is compared with only
// by its missing entry here.
bool FaceListPanel::row_passes_filter(const Entry& e, const QString& mode) const
{
    const auto decision = decisions_.find(e.id);
    const bool enabled = decision == decisions_.end() || decision->second.enabled;
    return review::row_passes_filter(mode, flagged(e), enabled);
}

// Applies the filter in a fixed order. The drop-down comes first because the mode may fall back to
// "all", then the layout under the resulting mode, then the selection, and the header last.
void FaceListPanel::apply_row_filter()
{
    const bool has_flagged = std::any_of(entries_.begin(), entries_.end(), [this](const Entry& e) { return flagged(e); });
    sync_filter_items(has_flagged);
    lay_out_rows();
    // Faces now hidden leave the selection, so a later change on a selected row cannot reach a
    // face that is out of sight. Comparing sizes is enough, as `keep` is a subset of the
    // selection.
    std::set<int> keep;
    for (int id : selected_)
        if (const Entry* e = entry(id); e && e->top >= 0) keep.insert(id);
    if (keep.size() != selected_.size()) set_selection(keep);
    update_count_label();
}

// ---- Blur on and off ----------------------------------------------------------------------------

void FaceListPanel::toggle_track(int track_id)
{
    // Switches this one track, whatever is selected, unlike a click on the row's own switch. A
    // track without a decision is left alone.
    const auto decision = decisions_.find(track_id);
    if (decision == decisions_.end()) return;
    session_.set_enabled({track_id}, !decision->second.enabled);
    apply_row_filter();
}

// When the row is one of several selected, the switch sets all of those with decisions to the same
// state.
void FaceListPanel::on_row_toggled(int track_id, bool checked)
{
    session_.set_enabled(targets(track_id), checked);
    // Only these two modes depend on the on/off decision, so in the others no row has to appear or
    // go. The timer is bound to this panel and does not fire once it is destroyed.
    const QString mode = filter_mode();
    // After the switch's own signal has finished, so the row is not hidden under the pointer.
    if (mode == QLatin1String("blurred") || mode == QLatin1String("visible"))
        QTimer::singleShot(0, this, [this] { apply_row_filter(); });
}

void FaceListPanel::set_all_enabled(bool enabled)
{
    // Reaches faces the filter hides too, since the ids come from the decisions and not from the
    // rows shown.
    session_.set_enabled(decided_ids(), enabled);
    apply_row_filter();
}

void FaceListPanel::show_decisions(const std::vector<int>& ids)
{
    for (int id : ids) {
        TrackRow* row = built_row(id);
        const auto decision = decisions_.find(id);
        // A row not built needs no update here: make_row reads the decision when it is made.
        if (!row || decision == decisions_.end()) continue;
        // Neither setter emits the row's signals, so the switch or drop-down the user moved
        // keeps its own signal going undisturbed.
        row->set_blur_checked(decision->second.enabled);
        row->set_shape(decision->second.shape);
        refresh_row_cover(id, row);
    }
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
    out.reserve(shown_.size());
    for (std::size_t i : shown_) out.push_back(entries_[i].id);
    return out;
}

// The order of the rows is gathered only for a Shift click with a listed anchor, the one case in
// which select_with_keys reads it. The anchor is stored before set_selection, which clears it
// again if the selection ends up empty.
void FaceListPanel::on_row_select(int track_id, int mods)
{
    const bool anchor_built = sel_anchor_ && listed(*sel_anchor_);
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const std::vector<int> visible = shift && anchor_built ? visible_row_order() : std::vector<int>{};
    const SelectionChange change = select_with_keys(track_id, mods, selected_, sel_anchor_, anchor_built, visible);
    sel_anchor_ = change.anchor;
    set_selection(change.selection);
}

// The one place that replaces the whole selection: it drops ids that are not listed, marks the
// built rows, then updates the header and Join button before telling listeners. Rows built later
// take their mark from selected_.
void FaceListPanel::set_selection(const std::set<int>& ids)
{
    std::set<int> selection;
    for (int id : ids)
        if (listed(id)) selection.insert(id);
    for (const auto& [id, row] : rows_) row->set_selected(selection.count(id) > 0);
    selected_ = selection;
    if (selected_.empty()) sel_anchor_.reset();
    update_count_label();
    sync_join_button();
    Q_EMIT selectionChanged(selected_);
}

void FaceListPanel::select_only(int track_id)
{
    if (!listed(track_id)) return;
    set_selection({track_id});
    // set_selection leaves the anchor alone unless the selection is empty, so it is moved here for
    // the next Shift click.
    sel_anchor_ = track_id;
}

void FaceListPanel::on_row_context_press(int track_id)
{
    // A press on a row already selected keeps the whole selection, so the menu can act on all of
    // it.
    if (!selected_.count(track_id)) select_only(track_id);
}

void FaceListPanel::on_row_activated(int track_id)
{
    // The selection is settled first, so a receiver of rowActivated finds this face selected.
    select_only(track_id);
    Q_EMIT rowActivated(track_id);
}

// ---- What the page changes in the list ----------------------------------------------------------

void FaceListPanel::start_building()
{
    // Numbers are given before tracks without a decision are skipped, so if the second of three
    // faces has none, the list reads Face 1 and Face 3. The index has to be rebuilt before the
    // filter looks entries up.
    entries_.clear();
    for (const auto& [n, id] : ordered_ids())
        if (decisions_.count(id)) entries_.push_back(make_entry(n, id));
    reindex();
    apply_row_filter();
}

// The new entry goes to the front, which shifts the others and calls for a new index. Its row is
// built at once even when it lies outside the view or the filter hides it.
void FaceListPanel::add_drawn_row(int track_id)
{
    entries_.insert(entries_.begin(), make_entry(int(entries_.size()) + 1, track_id));
    reindex();
    lay_out_rows();
    row_of(track_id);
}

// drawn_names_ is left as it is, so a box put back later gets its old name. The entry must be gone
// before the layout, or a row could be built for it again.
void FaceListPanel::drop_row(int track_id)
{
    selected_.erase(track_id);
    take_row(track_id);
    std::erase_if(entries_, [track_id](const Entry& e) { return e.id == track_id; });
    reindex();
    object_ids_.erase(track_id);
    manual_ids_.erase(track_id);
    lay_out_rows();
    update_count_label();
}

// First half of a pair with rebuild_detected_rows, which has to follow before the view is synced:
// shown_ still holds places from before the entries were erased.
void FaceListPanel::clear_detected_rows()
{
    set_selection({});
    for (const Entry& e : entries_)
        if (e.id >= 0) take_row(e.id);
    std::erase_if(entries_, [](const Entry& e) { return e.id >= 0; });
    reindex();
}

void FaceListPanel::rebuild_detected_rows()
{
    // Hand-drawn rows keep their places at the top; one not listed yet comes with the faces,
    // ahead of them as in the first listing.
    for (const auto& [n, id] : ordered_ids())
        if ((id >= 0 || !listed(id)) && decisions_.count(id)) {
            entries_.push_back(make_entry(n, id));
            index_[id] = entries_.size() - 1;
        }
    apply_row_filter();
}

void FaceListPanel::focus_row(int track_id)
{
    if (!listed(track_id)) return;
    select_only(track_id);
    // Once the list has been laid out in its view.
    QTimer::singleShot(0, this, [this, track_id] { reveal_row(track_id); });
}

void FaceListPanel::show_thumbnail(int track_id, const QPixmap& pixmap)
{
    // A face whose row is not built yet takes its picture from the thumbnails when the row is made.
    if (TrackRow* row = built_row(track_id)) {
        row->set_thumbnail(pixmap);
        refresh_row_cover(track_id, row);
    }
}

void FaceListPanel::refresh_range_text(int track_id)
{
    // The range is not kept in the entry, so a row built later asks the host for it itself.
    if (TrackRow* row = built_row(track_id)) row->set_range_text(host_.range_text(track_id));
}

// The check text goes into the entry as well as the built row, so a row dropped and made again
// still carries it. The range goes to the built row alone. The filter is not applied again here.
void FaceListPanel::show_follow_result(int track_id, const QString& range, const QString& check)
{
    const auto at = index_.find(track_id);
    if (at == index_.end()) return;
    entries_[at->second].check = check;
    if (TrackRow* row = built_row(track_id)) {
        row->set_range_text(range);
        row->set_check_flag(check);
    }
    update_count_label();
}

// Clears both copies of the badge, as flagged reads the row's when it is built and the entry's
// otherwise.
void FaceListPanel::clear_check(int track_id)
{
    if (const auto at = index_.find(track_id); at != index_.end()) entries_[at->second].check.clear();
    if (TrackRow* row = built_row(track_id)) row->set_check_flag(QString());
    update_count_label();
}

// Empty for a face that is not listed; the name is there whether or not its row is built.
QString FaceListPanel::shown_name(int track_id) const
{
    const Entry* e = entry(track_id);
    return e ? e->name : QString();
}

} // namespace veilmark::review
