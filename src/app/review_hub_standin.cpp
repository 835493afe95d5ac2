/*
 * Builds a plain review page once, in the constructor, and lets the export start only while each
 * confirm button is down. The toggles feed sync(), which sets the export button; a click on that
 * gathers a state for each entry and hands the map on by signal. The states are keyed by the
 * entry's index, not by its row, and are also what the unsaved check and the saving read.
 */
#include "app/review_hub_standin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/project_saver.h"
#include "review/review_fingerprint.h"
#include "ui/common.h"

namespace veilmark::standin {

// ---------------------------------------------------------------- review hub

ReviewHub::ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states, QWidget* parent)
    : QWidget(parent), entries_(std::move(entries))
{
    if (states) states_ = *states;
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(_("Review"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    layout->addWidget(title);
    for (const ReviewEntry& e : entries_) {
        auto* row = new QHBoxLayout;
        // An entry may come without an analysis; its row then shows 0 faces.
        const int faces = e.analysis ? static_cast<int>(e.analysis->track_ids.size()) : 0;
        row->addWidget(new QLabel(e.name + QStringLiteral("  —  ")
                                  + fill(ngettext("{n} face", "{n} faces", faces), {{"n", faces}})),
                       1);
        auto* confirm = new QPushButton(is_image(e.path) ? _("Confirm this photo") : _("Confirm this video"));
        confirm->setCheckable(true);
        row->addWidget(confirm);
        // toggled also fires when a button is released, so taking a confirmation back disables the
        // export again.
        connect(confirm, &QPushButton::toggled, this, [this] { sync(); });
        confirm_.push_back(confirm);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    export_btn = new QPushButton(_("Export all"));
    layout->addWidget(export_btn);
    connect(export_btn, &QPushButton::clicked, this, [this] {
        ReviewStateMap out;
        for (const ReviewEntry& e : entries_) {
            const auto it = states_.find(e.index);
            if (it != states_.end()) {
                out[e.index] = it->second;
            } else {
                // The fresh state goes into the outgoing map alone. states_ stays as it was given,
                // so unsaved_names() still sees this file as having no state.
                ReviewState fresh;
                fresh.blur_strength = 35;
                out[e.index] = fresh;
            }
        }
        Q_EMIT renderAllRequested(out);
    });
    // Has to follow the making of export_btn, which sync() dereferences. With entries the button
    // starts disabled; with none nothing is left to confirm and it starts enabled.
    sync();
}

void ReviewHub::sync()
{
    bool all = true;
    for (QPushButton* b : confirm_) all = all && b->isChecked();
    export_btn->setEnabled(all);
}

QStringList ReviewHub::unsaved_names() const
{
    QStringList names;
    for (const ReviewEntry& e : entries_) {
        const auto it = states_.find(e.index);
        // A missing state is passed on as nullopt, not as a default one, so is_saved() can tell
        // the two apart.
        const std::optional<ReviewState> state =
            it == states_.end() ? std::nullopt : std::optional<ReviewState>(it->second);
        // A file without an analysis counts as unsaved, and the test order keeps the null pointer
        // from being dereferenced.
        if (!e.analysis || !review::is_saved(*e.analysis, state)) names << e.name;
    }
    return names;
}

bool ReviewHub::save_projects(std::function<void(bool ok)> after)
{
    // Made at the first save and kept for later ones; as a child of the hub it is deleted with it.
    if (!saver_) saver_ = new review::ProjectSaver(this);
    // The callback takes and drops what else the saver reports. Calling an empty std::function
    // would throw, hence the check.
    return saver_->save(entries_, states_, [after = std::move(after)](bool ok, auto&&...) {
        if (after) after(ok);
    });
}

} // namespace veilmark::standin
