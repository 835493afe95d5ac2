/*
 * Builds three plain widgets: a progress page, a header of numbered steps and a list of files to
 * confirm. The first two turn clicks into signals and change nothing themselves, so a click on
 * Pause alters the page only if the receiver calls back. In the review hub each toggle of a
 * confirm button runs sync(), which decides whether Export all can be pressed, and that button
 * then emits one state for each listed file.
 */
#include "app/page_standins.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "core/fill.h"
#include "core/i18n.h"
#include "ui/common.h"

namespace veilmark::standin {

// ---------------------------------------------------------------- progress page

ProgressPage::ProgressPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(80, 24, 80, 24);
    layout->addStretch(1);
    stall_banner = new QWidget;
    auto* banner = new QHBoxLayout(stall_banner);
    banner->addWidget(new QLabel(_("The graphics card has stopped responding.")), 1);
    restart_btn = new QPushButton(_("Restart on the processor"));
    banner->addWidget(restart_btn);
    // Hidden explicitly, so showing the page later does not bring the banner up with it;
    // set_stalled() does.
    stall_banner->hide();
    layout->addWidget(stall_banner);
    title_label = new QLabel;
    QFont f = title_label->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    title_label->setFont(f);
    title_label->setAlignment(Qt::AlignCenter);
    status_label = new QLabel;
    status_label->setAlignment(Qt::AlignCenter);
    engine_label = new QLabel;
    engine_label->setAlignment(Qt::AlignCenter);
    engine_label->hide();
    bar = new QProgressBar;
    bar->setRange(0, 100);
    layout->addWidget(title_label);
    layout->addWidget(status_label);
    layout->addWidget(engine_label);
    layout->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    pause_btn = new QPushButton(_("Pause"));
    stop_btn = new QPushButton(_("Stop"));
    buttons->addWidget(pause_btn);
    buttons->addWidget(stop_btn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(2);
    connect(pause_btn, &QPushButton::clicked, this, &ProgressPage::pauseToggled);
    connect(stop_btn, &QPushButton::clicked, this, &ProgressPage::stopRequested);
    connect(restart_btn, &QPushButton::clicked, this, &ProgressPage::restartOnProcessorRequested);
}

void ProgressPage::set_title(const QString& text)
{
    title_label->setText(text);
}
void ProgressPage::set_status_text(const QString& text)
{
    status_label->setText(text);
}
void ProgressPage::set_engine_text(const QString& text, bool on_gpu)
{
    // A filled circle marks the graphics card, a hollow one anything else. With that mark the
    // label is never blank, so its visibility follows `text` instead.
    engine_label->setText(QString::fromUtf8(on_gpu ? "\u25CF " : "\u25CB ") + text);
    engine_label->setVisible(!text.isEmpty());
}
void ProgressPage::set_progress(int value)
{
    // QProgressBar ignores a value outside its range, so without the clamp 120 would leave the bar
    // where it was instead of showing 100.
    bar->setValue(std::clamp(value, 0, 100));
}
// Title, status and engine line stay as they were; only the banner, the bar and the Pause button's
// text go back.
void ProgressPage::reset()
{
    stall_banner->hide();
    bar->setValue(0);
    pause_btn->setText(_("Pause"));
}
void ProgressPage::set_paused(bool) {}
void ProgressPage::stop_timing() {}
void ProgressPage::set_stalled(bool stalled)
{
    stall_banner->setVisible(stalled);
}

// ---------------------------------------------------------------- header

HeaderBar::HeaderBar(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Veilmark"));
    QFont f = name->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    name->setFont(f);
    layout->addWidget(name);
    layout->addStretch(1);
    const char* names[4] = {N_("Add files"), N_("Find faces"), N_("Review"), N_("Export")};
    for (int i = 0; i < 4; ++i) {
        // The label counts from 1 while stepClicked carries the index from 0: the button "1. Add
        // files" emits 0.
        steps_[i] = new QPushButton(fill(QStringLiteral("{n}. "), {{"n", i + 1}}) + _(names[i]));
        steps_[i]->setFlat(true);
        layout->addWidget(steps_[i]);
        connect(steps_[i], &QPushButton::clicked, this, [this, i] { Q_EMIT stepClicked(i); });
    }
    set_step(0);
}

void HeaderBar::set_step(int index, std::optional<int> reachable)
{
    current_ = index;
    for (int i = 0; i < 4; ++i) {
        QFont f = steps_[i]->font();
        f.setBold(i == index);
        steps_[i]->setFont(f);
        // `reachable` opens one step further on, not the ones between: set_step(1, 3) enables 0, 1
        // and 3 and leaves 2 disabled.
        steps_[i]->setEnabled(i <= index || (reachable && *reachable == i));
    }
}

bool HeaderBar::step_clickable(int index) const
{
    return steps_[index]->isEnabled();
}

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
        // An entry without an analysis is listed with 0 faces and still needs its confirmation.
        const int faces = e.analysis ? static_cast<int>(e.analysis->track_ids.size()) : 0;
        row->addWidget(new QLabel(e.name + QStringLiteral("  —  ")
                                  + fill(ngettext("{n} face", "{n} faces", faces), {{"n", faces}})),
                       1);
        auto* confirm = new QPushButton(is_image(e.path) ? _("Confirm this photo") : _("Confirm this video"));
        confirm->setCheckable(true);
        row->addWidget(confirm);
        connect(confirm, &QPushButton::toggled, this, [this] { sync(); });
        // Kept in the order of entries_, so confirm_button() takes a position in that list, not an
        // entry's index.
        confirm_.push_back(confirm);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    export_btn = new QPushButton(_("Export all"));
    layout->addWidget(export_btn);
    connect(export_btn, &QPushButton::clicked, this, [this] {
        ReviewStateMap out;
        for (const ReviewEntry& e : entries_) {
            // States are keyed by the entry's own index. A state whose index is not among the
            // entries is left out of what is emitted.
            const auto it = states_.find(e.index);
            if (it != states_.end()) {
                out[e.index] = it->second;
            } else {
                ReviewState fresh;
                fresh.blur_strength = 35;
                out[e.index] = fresh;
            }
        }
        Q_EMIT renderAllRequested(out);
    });
    sync();
}

void ReviewHub::sync()
{
    // With no entries the loop finds nothing unconfirmed and Export all is enabled; taking one
    // confirmation back disables it again.
    bool all = true;
    for (QPushButton* b : confirm_) all = all && b->isChecked();
    export_btn->setEnabled(all);
}

} // namespace veilmark::standin
