#include "review/review_hub.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/project_saver.h"
#include "review/review_fingerprint.h"
#include "review/review_settings.h"
#include "ui/common.h"
#include "ui/icons.h"

namespace veilmark::review {

namespace {

const QString CHECK_MARK = QStringLiteral("\u2713 ");

// Sets the wait cursor for as long as it lives, whatever ends the scope.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// One frame and no frame rate: a photo. A one-frame file with a frame rate is a video.
bool is_still(const AnalysisResult& analysis) { return analysis.frame_count <= 1 && analysis.fps == 0.0; }

} // namespace

ReviewHub::ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states, QWidget* parent,
                     PageServices services)
    : QWidget(parent), entries_(std::move(entries)), services_(std::move(services))
{
    for (const ReviewEntry& e : entries_) by_index_.emplace(e.index, e);
    if (states) states_ = *states;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(_("File:")));
    video_combo = new QComboBox;
    for (const ReviewEntry& e : entries_) video_combo->addItem(e.name, e.index);
    top->addWidget(video_combo, 1);
    counter_label = new QLabel;
    top->addWidget(counter_label);
    save_project_btn = with_icon(new QPushButton(save_label()), QStringLiteral("save"));
    save_project_btn->setToolTip(
        tip(entries_.size() > 1 ? _("Save your work to finish it later: one project file per file in this review, "
                                    "each reopened with Open project…")
                                : _("Save your work on this file to finish it later.")));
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
    bottom->addWidget(render_all_btn);
    layout->addLayout(bottom);

    connect(video_combo, &QComboBox::currentIndexChanged, this, &ReviewHub::on_combo_changed);
    connect(save_project_btn, &QPushButton::clicked, this, [this] { save_projects(); });
    connect(render_all_btn, &QPushButton::clicked, this, &ReviewHub::on_render_all);

    saver_ = new ProjectSaver(this);

    if (!entries_.empty()) show_video(entries_.front().index);
    update_progress_ui();
}

ReviewHub::~ReviewHub() { release(); }

QString ReviewHub::fingerprint(int index, const std::optional<ReviewState>& state) const
{
    return review_fingerprint(*by_index_.at(index).analysis, state);
}

QString ReviewHub::save_label() const { return entries_.size() > 1 ? _("Save projects…") : _("Save project…"); }

std::optional<ReviewState> ReviewHub::stored_state(int index) const
{
    const auto it = states_.find(index);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

ReviewStateMap ReviewHub::all_states() const
{
    ReviewStateMap out;
    for (const ReviewEntry& e : entries_) {
        if (player_ && current_ == e.index) {
            out[e.index] = player_->get_state();
        } else if (auto state = stored_state(e.index)) {
            out[e.index] = std::move(*state);
        }
    }
    return out;
}

void ReviewHub::show_video(int index)
{
    save_current();
    current_ = index;
    const ReviewEntry& entry = by_index_.at(index);

    for (int pos = 0; pos < video_combo->count(); ++pos) {
        if (video_combo->itemData(pos).toInt() != index) continue;
        if (pos != video_combo->currentIndex()) {
            const bool was = video_combo->blockSignals(true);
            video_combo->setCurrentIndex(pos);
            video_combo->blockSignals(was);
        }
        break;
    }

    {
        const WaitCursor wait;
        const QString label = is_still(*entry.analysis) ? _("Confirm this photo") : _("Confirm this video");
        std::optional<std::map<int, QPixmap>> thumbs;
        if (const auto it = thumb_cache_.find(index); it != thumb_cache_.end()) thumbs = it->second;
        player_ = new ReviewPlayer(entry.path, entry.analysis, stored_state(index), label, std::move(thumbs), nullptr,
                                   services_);
    }
    player_->set_splitter_sizes(splitter_sizes_.value_or(QList<int>{}));

    if (!baselines_.count(index)) {
        // The first page of the file here: what it starts from is the work as last saved when
        // the file was just opened from a project, or was saved with exactly the decisions kept.
        const QString baseline = fingerprint(index, player_->get_state());
        baselines_[index] = baseline;
        const std::optional<QString>& mark = entry.analysis->saved_fingerprint;
        if (mark && (*mark == OPENED_FROM_PROJECT || *mark == fingerprint(index, stored_state(index))))
            entry.analysis->saved_fingerprint = baseline;
    }

    connect(player_, &ReviewPlayer::continueRequested, this, &ReviewHub::on_confirmed);
    connect(player_, &ReviewPlayer::trackingActiveChanged, this, &ReviewHub::on_tracking_changed);
    player_holder_->addWidget(player_);
}

void ReviewHub::save_current()
{
    if (!player_) return;
    ReviewPlayer* page = player_;
    states_[*current_] = page->get_state();
    if (!page->thumbnails.empty()) thumb_cache_[*current_] = page->thumbnails;
    splitter_sizes_ = page->splitter_sizes();
    page->release();
    player_holder_->removeWidget(page);
    page->hide();
    page->deleteLater();
    player_ = nullptr;
}

void ReviewHub::on_combo_changed(int pos)
{
    const QVariant data = video_combo->itemData(pos);
    if (!data.isValid()) return;
    const int index = data.toInt();
    if (current_ != index) show_video(index);
}

void ReviewHub::on_confirmed(const ReviewState& state)
{
    const int index = *current_;
    states_[index] = state;
    confirmed_.insert(index);
    const int pos = video_combo->findData(index);
    if (pos >= 0) video_combo->setItemText(pos, CHECK_MARK + by_index_.at(index).name);
    update_progress_ui();
    int next = index;
    for (const ReviewEntry& e : entries_) {
        if (!confirmed_.count(e.index)) {
            next = e.index;
            break;
        }
    }
    show_video(next);
}

void ReviewHub::update_progress_ui()
{
    const int total = static_cast<int>(entries_.size());
    const int done = static_cast<int>(confirmed_.size());
    counter_label->setText(fill(_("{n_confirmed} of {total} reviewed"), {{"n_confirmed", done}, {"total", total}}));
    render_all_btn->setEnabled(done == total);
}

void ReviewHub::on_tracking_changed(bool active)
{
    tracking_active_ = active;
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
    save_project_btn->setEnabled(!saving_ && !tracking_active_);
    save_project_btn->setText(saving_ ? _("Saving…") : save_label());
}

void ReviewHub::on_render_all()
{
    if (player_) states_[*current_] = player_->get_state();
    const ReviewStateMap out = states_;
    Q_EMIT renderAllRequested(out);
}

bool ReviewHub::save_projects(std::function<void(bool ok)> after)
{
    const ReviewStateMap states = all_states();
    const ReviewEntry* near = current_ ? &by_index_.at(*current_) : nullptr;
    const bool started = saver_->save(
        entries_, states,
        [this, after = std::move(after)](bool ok, const std::vector<int>& done, const QStringList& saved,
                                         const std::vector<std::pair<QString, QString>>& failed) {
            on_save_finished(ok, done, saved, failed);
            if (after) after(ok);
        },
        near);
    if (!started) return false;
    saving_ = true;
    sync_save_button();
    return true;
}

void ReviewHub::on_save_finished(bool ok, const std::vector<int>& done, const QStringList& saved,
                                 const std::vector<std::pair<QString, QString>>& failed)
{
    (void)ok;
    saving_ = false;
    sync_save_button();
    Q_EMIT projectSaved(saved, failed, done);
}

QStringList ReviewHub::unsaved_names() const
{
    const ReviewStateMap states = all_states();
    QStringList names;
    for (const ReviewEntry& e : entries_) {
        // Not shown yet since its project was opened: its work is what the project holds.
        if (!baselines_.count(e.index) && e.analysis->saved_fingerprint == OPENED_FROM_PROJECT) continue;
        const auto it = states.find(e.index);
        const std::optional<ReviewState> state = it == states.end() ? std::nullopt : std::optional(it->second);
        if (!is_saved(*e.analysis, state)) names << e.name;
    }
    return names;
}

bool ReviewHub::is_tracking() const { return player_ && player_->is_tracking(); }

void ReviewHub::release()
{
    if (player_) player_->release();
}

} // namespace veilmark::review
