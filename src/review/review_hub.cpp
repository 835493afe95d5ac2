/*
 * Runs the review of a batch with one live page at a time. A switch goes through show_video(),
 * which first has save_current() file the old page's decisions, thumbnails and track facts under
 * its index, then builds the next page from those caches. The page on screen is newer than
 * states_, so code that needs the whole batch either reads the page through all_states() or copies
 * its decisions into states_ first. Saving compares fingerprints, while exporting depends on the
 * set of confirmed files. Pages that were left stay in retired_ until their workers end or the
 * time limit passes.
 */
#include "review/review_hub.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/bare_files.h"
#include "review/project_saver.h"
#include "review/review_fingerprint.h"
#include "review/review_player.h"
#include "review/review_settings.h"
#include "ui/common.h"
#include "ui/end_watch.h"
#include "ui/icons.h"

namespace veilmark::review {

namespace {

// Both conditions count: a clip with a single frame and a rate of 25 is still treated as a video.
bool is_still(const AnalysisResult& a) { return a.frame_count <= 1 && a.fps == 0.0; }

// How often a page left for another file looks whether its workers have ended, and how long it
// waits for them at most before it goes all the same.
constexpr int RETIRE_CHECK_MS = 50;
constexpr int RETIRE_LIMIT_MS = 3000;

} // namespace

// Delegates with a maker that holds its own services, because pages are built long after this
// constructor has returned.
ReviewHub::ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states, QWidget* parent,
                     PageServices services)
    : ReviewHub(std::move(entries), std::move(states), parent,
                [services = std::move(services)](const ReviewEntry& e, const std::optional<ReviewState>& state,
                                                 const QString& label, std::optional<std::map<int, QPixmap>> thumbs,
                                                 std::optional<TrackFacts> facts) {
                    return std::make_unique<ReviewPlayer>(e.path, e.analysis, state, label, std::move(thumbs), nullptr,
                                                          services, std::move(facts));
                })
{
}

ReviewHub::ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states, QWidget* parent,
                     PageMaker make_page)
    : QWidget(parent), entries_(std::move(entries)), states_(states.value_or(ReviewStateMap{})),
      make_page_(std::move(make_page))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(_("File:")));
    video_combo = new QComboBox;
    for (const ReviewEntry& e : entries_) video_combo->addItem(e.name, e.index);
    // Connected after the rows are added: the first row added to an empty combo box changes its
    // current index, which would otherwise call show_video() before the layout that takes the page
    // exists.
    connect(video_combo, &QComboBox::currentIndexChanged, this, &ReviewHub::on_combo_changed);
    top->addWidget(video_combo, 1);
    counter_label = new QLabel;
    top->addWidget(counter_label);
    save_project_btn = with_icon(new QPushButton(save_label()), QStringLiteral("save"));
    // A click runs its dialogs without taking focus, so no ring stays on it once they close;
    // Tab still reaches it.
    save_project_btn->setFocusPolicy(Qt::TabFocus);
    save_project_btn->setToolTip(tip(entries_.size() > 1
                                         ? _("Save your work to finish it later: one project file per file in this "
                                             "review, each reopened with Open project…")
                                         : _("Save your work on this file to finish it later.")));
    connect(save_project_btn, &QPushButton::clicked, this, [this] { save_projects(); });
    top->addWidget(save_project_btn);
    layout->addLayout(top);

    player_holder_ = new QVBoxLayout;
    player_holder_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(player_holder_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    render_all_btn = make_primary(with_icon(new QPushButton(_("Export all")), QStringLiteral("start")));
    render_all_btn->setEnabled(false);
    render_all_btn->setToolTip(_("Available once every file is confirmed."));
    connect(render_all_btn, &QPushButton::clicked, this, &ReviewHub::on_render_all);
    bottom->addWidget(render_all_btn);
    layout->addLayout(bottom);

    saver_ = new ProjectSaver(this);
    show_video(entries_.front().index);
    update_progress_ui();
}

ReviewHub::~ReviewHub() = default;

// The index must belong to one of the entries, since the search result is dereferenced directly.
const ReviewEntry& ReviewHub::entry_of(int index) const
{
    return *std::find_if(entries_.begin(), entries_.end(), [&](const ReviewEntry& e) { return e.index == index; });
}

QString ReviewHub::fingerprint(int index, const std::optional<ReviewState>& state) const
{
    return review_fingerprint(*entry_of(index).analysis, state);
}

QString ReviewHub::save_label() const { return entries_.size() > 1 ? _("Save projects…") : _("Save project…"); }

// Gives each entry a key, with an empty value for a file without decisions, so callers can use
// at() with any entry's index. The page on screen is asked directly because its edits reach
// states_ only later.
std::map<int, std::optional<ReviewState>> ReviewHub::all_states() const
{
    std::map<int, std::optional<ReviewState>> out;
    for (const ReviewEntry& e : entries_) {
        if (player_ && current_ == e.index) {
            out[e.index] = player_->get_state();
            continue;
        }
        const auto it = states_.find(e.index);
        out[e.index] = it != states_.end() ? std::optional<ReviewState>(it->second) : std::nullopt;
    }
    return out;
}

void ReviewHub::show_video(int index)
{
    // Must come before current_ changes, because the old page's work is stored under current_. It
    // also refreshes the caches read below when the same file is shown again.
    save_current();
    current_ = index;
    const ReviewEntry& e = entry_of(index);
    const int pos = video_combo->findData(index);
    if (pos >= 0 && pos != video_combo->currentIndex()) {
        // The selector is only catching up with a switch already under way, so its change must not
        // be taken as a new request.
        const QSignalBlocker block(video_combo);
        video_combo->setCurrentIndex(pos);
    }

    const auto stored = states_.find(index);
    const std::optional<ReviewState> state =
        stored != states_.end() ? std::optional<ReviewState>(stored->second) : std::nullopt;
    const auto thumbs = thumb_cache_.find(index);
    // Taken out of the cache, not copied: save_current() puts facts back only if the page still
    // offers them, so outdated ones cannot linger after an edit.
    auto kept = facts_cache_.extract(index);
    std::optional<TrackFacts> facts = kept ? std::optional(std::move(kept.mapped())) : std::nullopt;
    std::unique_ptr<ReviewPlayer> page;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        page = make_page_(e, state, is_still(*e.analysis) ? _("Confirm this photo") : _("Confirm this video"),
                          thumbs != thumb_cache_.end() ? std::optional(thumbs->second) : std::nullopt, std::move(facts));
    } catch (...) {
        // Override cursors stack, so the wait cursor has to be removed on the failure path too, or
        // it would stay for the whole application.
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // Ownership passes from the unique_ptr to the Qt parent set on the next line; retire() later
    // deletes the page.
    player_ = page.release();
    player_->setParent(this);
    player_->set_splitter_sizes(splitter_sizes_);

    // Done on a file's first showing only. Opening a page can change the fingerprint without any
    // edit: a file with no stored decisions is hashed with a null state, but its page returns a
    // real one. When the remembered mark matched the work as it was opened, it is moved to the
    // page's own fingerprint, so merely looking at a file does not make it unsaved. Any other mark
    // is left as it is.
    if (!baselines_.count(index)) {
        const QString baseline = fingerprint(index, player_->get_state());
        baselines_[index] = baseline;
        const std::optional<QString> mark = e.analysis->saved_fingerprint;
        if (mark && (*mark == OPENED_FROM_PROJECT || *mark == fingerprint(index, state)))
            e.analysis->saved_fingerprint = baseline;
    }
    connect(player_, &ReviewPlayer::continueRequested, this, &ReviewHub::on_confirmed);
    connect(player_, &ReviewPlayer::trackingActiveChanged, this, &ReviewHub::on_tracking_changed);
    player_holder_->addWidget(player_);
    player_->show();
}

// Does nothing when there is no page, as on the first call from the constructor. Everything worth
// keeping is read before the page is told to leave.
void ReviewHub::save_current()
{
    if (!player_) return;
    const int cur = *current_;
    states_[cur] = player_->get_state();
    // An empty set does not replace thumbnails cached from an earlier visit.
    if (!player_->thumbnails.empty()) thumb_cache_[cur] = player_->thumbnails;
    if (std::optional<TrackFacts> facts = player_->track_facts()) facts_cache_[cur] = std::move(*facts);
    splitter_sizes_ = player_->splitter_sizes();
    player_->leave();
    player_holder_->removeWidget(player_);
    player_->hide();
    retire(player_);
    player_ = nullptr;
}

void ReviewHub::retire(ReviewPlayer* page)
{
    // The page goes once its workers have closed their files (or after the time its release
    // would have waited), so that leaving it never waits on the GUI thread.
    retired_.push_back(page);
    when_ended(
        page, [page] { return page->workers_ended(); }, RETIRE_LIMIT_MS,
        [this, page] {
            // Removed from the list before deletion, so release(), workers_ended() and the like
            // never reach a deleted page.
            std::erase(retired_, page);
            // Deferred, because the switch may have started inside this page's own
            // continueRequested signal, which still has to return into it.
            page->deleteLater();
        },
        RETIRE_CHECK_MS);
}

void ReviewHub::on_combo_changed(int pos)
{
    // The row's data holds the entry's index, which need not equal its position. A cleared
    // selection, position -1, has no valid data and is ignored.
    const QVariant data = video_combo->itemData(pos);
    if (!data.isValid()) return;
    const int index = data.toInt();
    if (current_ != index) show_video(index);
}

void ReviewHub::on_confirmed(const ReviewState& state)
{
    const int cur = *current_;
    states_[cur] = state;
    confirm(cur);
    update_progress_ui();
    // The search starts at the top of the list, not after the current file: confirming the third
    // file while the second is open goes back to the second. With nothing left, next stays at cur
    // and the same file's page is rebuilt.
    int next = cur;
    for (const ReviewEntry& e : entries_)
        if (!confirmed_.count(e.index)) {
            next = e.index;
            break;
        }
    show_video(next);
}

void ReviewHub::confirm(int index)
{
    confirmed_.insert(index);
    const int pos = video_combo->findData(index);
    // Built from the entry's name, not the row's present text, so confirming a file again does not
    // add a second tick.
    if (pos >= 0) video_combo->setItemText(pos, QStringLiteral("✓ ") + entry_of(index).name);
}

void ReviewHub::mark_confirmed(const std::set<int>& indices)
{
    // Walks the entries instead of the given indices, which drops unknown ones; those would upset
    // the count compared in update_progress_ui().
    for (const ReviewEntry& e : entries_)
        if (indices.count(e.index)) confirm(e.index);
    update_progress_ui();
}

void ReviewHub::update_progress_ui()
{
    const long long total = static_cast<long long>(entries_.size());
    const long long done = static_cast<long long>(confirmed_.size());
    counter_label->setText(fill(_("{n_confirmed} of {total} reviewed"), {{"n_confirmed", done}, {"total", total}}));
    render_all_btn->setEnabled(done == total);
}

void ReviewHub::on_tracking_changed(bool active)
{
    tracking_ = active;
    video_combo->setEnabled(!active);
    sync_save_button();
    if (active)
        render_all_btn->setEnabled(false);
    else
        update_progress_ui();
    Q_EMIT trackingActiveChanged(active);
}

void ReviewHub::sync_save_button()
{
    // One rule for both reasons to wait: no save while one runs or while a session is open.
    save_project_btn->setEnabled(!saving_ && !tracking_);
    save_project_btn->setText(saving_ ? _("Saving…") : save_label());
}

void ReviewHub::on_render_all()
{
    // Has to precede the check below, which reads states_ and would otherwise judge the page on
    // screen by its older decisions.
    if (player_ && current_) states_[*current_] = player_->get_state();
    if (!bare_export_accepted()) return;
    Q_EMIT renderAllRequested(ReviewStateMap(states_));
}

bool ReviewHub::bare_export_accepted()
{
    QStringList names;
    std::optional<int> first;
    for (const ReviewEntry& e : entries_) {
        const auto state = states_.find(e.index);
        // A file without stored decisions is judged with no track settings at all.
        const bool bare = state != states_.end() ? left_bare(*e.analysis, state->second.tracks)
                                                 : left_bare(*e.analysis, std::map<int, TrackSettings>{});
        if (!bare) continue;
        names << e.name;
        if (!first) first = e.index;
    }
    if (names.isEmpty() || export_bare_files(this, names)) return true;
    // Back in the review, on the first of those files, where a box is to be drawn.
    if (current_ != first) show_video(*first);
    return false;
}

bool ReviewHub::save_projects(std::function<void(bool ok)> after)
{
    ReviewStateMap states;
    for (const auto& [index, state] : all_states())
        if (state) states[index] = *state;
    const ReviewEntry* near = current_ ? &entry_of(*current_) : nullptr;
    const bool started = saver_->save(
        entries_, states,
        [this, after = std::move(after)](bool ok, const std::vector<int>& done, const QStringList& saved,
                                         const std::vector<std::pair<QString, QString>>& failed) {
            // The button is restored before the signal and the callback run, so both find the hub
            // ready for another save.
            saving_ = false;
            sync_save_button();
            Q_EMIT projectSaved(saved, failed, done);
            if (after) after(ok);
        },
        near);
    if (!started) return false;
    // Set only once a job has started; a cancelled dialog returns above and leaves the button as
    // it was.
    saving_ = true;
    sync_save_button();
    return true;
}

std::vector<ReviewEntry> ReviewHub::unsaved_entries() const
{
    std::vector<ReviewEntry> out;
    const auto states = all_states();
    for (const ReviewEntry& e : entries_) {
        // A reopened project's file not shown yet holds exactly what the project holds.
        if (!baselines_.count(e.index) && e.analysis->saved_fingerprint == OPENED_FROM_PROJECT) continue;
        // A file with no remembered fingerprint is listed even if it has no decisions.
        if (!is_saved(*e.analysis, states.at(e.index))) out.push_back(e);
    }
    return out;
}

QStringList ReviewHub::unsaved_names() const
{
    QStringList out;
    for (const ReviewEntry& e : unsaved_entries()) out << e.name;
    return out;
}

bool ReviewHub::is_tracking() const { return player_ && player_->is_tracking(); }

void ReviewHub::release()
{
    if (player_) player_->release();
    // The list is left as it is: the callback set in retire() still removes and deletes these
    // pages.
    for (ReviewPlayer* page : retired_) page->release();
}

void ReviewHub::leave()
{
    // The pages left for another file were told to stop as they were left.
    if (player_) player_->leave();
}

bool ReviewHub::workers_ended() const
{
    if (player_ && !player_->workers_ended()) return false;
    // With no retired pages this is true, so the page on screen alone decides.
    return std::all_of(retired_.begin(), retired_.end(), [](const ReviewPlayer* page) { return page->workers_ended(); });
}

} // namespace veilmark::review
