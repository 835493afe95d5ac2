/*
 * Shows how a run is getting on and passes button presses on as signals. A one-second timer counts
 * active_seconds_, which stands still during a pause, and now() adds the running fraction of a
 * second. set_progress() feeds that time and the new value to time_left_, whose estimate ends up
 * in the time label. reset() starts a run and its timer; reaching 100 or calling stop_timing()
 * halts the clock.
 */
#include "ui/progress_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark {

namespace {

// HTML-escapes the five characters, the single quote included (toHtmlEscaped leaves it alone).
QString escaped(const QString& text)
{
    // The apostrophe must be replaced second: the other way round, toHtmlEscaped() would escape
    // the ampersand of the new entity and the code would appear as text.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
}

} // namespace

ProgressPage::ProgressPage(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    title_label = subtitle_label(QString());
    // Plain text, so a "<" in the title is shown as it is instead of being read as markup.
    title_label->setTextFormat(Qt::PlainText);
    layout->addWidget(title_label);
    status_label = new QLabel;
    status_label->setTextFormat(Qt::PlainText);
    layout->addWidget(status_label);
    engine_label = new QLabel;
    // Rich text is needed for the coloured dot, which is why set_engine_text() has to escape its
    // text.
    engine_label->setTextFormat(Qt::RichText);
    layout->addWidget(engine_label);

    stall_banner = new QFrame;
    // The style sheet in set_stalled() selects the banner by this name, so the two must match.
    stall_banner->setObjectName(QStringLiteral("stallBanner"));
    stall_banner->hide();
    auto* banner = new QVBoxLayout(stall_banner);
    banner->setContentsMargins(14, 10, 14, 10);
    banner->setSpacing(8);
    // Its minimum height is its text's at the banner's width, so the smallest window still
    // shows every line of it and the button below.
    stall_text = new WrapLabel(_("<b>The analysis has stopped moving.</b> The graphics card may be stuck in its driver, "
                              "and Stop can't interrupt it. Restart Veilmark with the graphics card turned off to "
                              "carry on on the processor - the files will need adding to the list again."));
    banner->addWidget(stall_text);
    restart_btn = new QPushButton(_("Restart on the processor"));
    banner->addWidget(restart_btn, 0, Qt::AlignLeft);
    layout->addWidget(stall_banner);

    progress = new QProgressBar;
    progress->setRange(0, 100);
    layout->addWidget(progress);
    time_label = new QLabel;
    // Disabled simply to get the palette's dimmed text colour.
    time_label->setEnabled(false);
    layout->addWidget(time_label);

    auto* row = new QHBoxLayout;
    pause_btn = with_icon(new QPushButton(_("Pause")), QStringLiteral("pause"));
    stop_btn = with_icon(new QPushButton(_("Stop")), QStringLiteral("stop"));
    for (QPushButton* b : {pause_btn, stop_btn}) {
        // A shared minimum keeps the row from shifting when "Pause" becomes "Resume", as long as
        // both fit in 140.
        b->setMinimumWidth(140);
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        row->addWidget(b);
    }
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    // A press changes nothing on the page itself; the button's text and icon turn when
    // set_paused() is called.
    connect(pause_btn, &QPushButton::clicked, this, [this] { Q_EMIT pauseToggled(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { Q_EMIT stopRequested(); });
    connect(restart_btn, &QPushButton::clicked, this, [this] { Q_EMIT restartOnProcessorRequested(); });
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        timer_stepped_ = true;
        since_timer_step_.start();
        step();
    });
    // The fraction counts only after a step made by the timer or after reset(). After tick() it is
    // 0, so now() gives whole seconds.
    part_of_second = [this] {
        return timer_stepped_ ? since_timer_step_.elapsed() / 1000.0 : 0.0;
    };
}

void ProgressPage::set_title(const QString& text) { title_label->setText(text); }

void ProgressPage::set_status_text(const QString& text) { status_label->setText(text); }

// An empty text hides the line altogether, dot included.
void ProgressPage::set_engine_text(const QString& text, bool on_gpu)
{
    const QString dot = badge_color(on_gpu ? StatusLevel::Success : StatusLevel::Info);
    engine_label->setText(text.isEmpty() ? QString()
                                         : QStringLiteral("<span style=\"color:") + dot +
                                               QStringLiteral("\">\u25CF</span>&nbsp; ") + escaped(text));
    engine_label->setVisible(!text.isEmpty());
}

void ProgressPage::set_stalled(bool stalled)
{
    if (stalled) {
        // The colours are fetched each time the banner is shown, so it matches the scheme in force
        // at that moment.
        const StatusColors c = status_colors(ToastLevel::Warning);
        stall_banner->setStyleSheet(QStringLiteral("QFrame#stallBanner { background: ") + c.background +
                                    QStringLiteral("; border: 1px solid ") + c.text +
                                    QStringLiteral("; border-radius: 8px; } QFrame#stallBanner QLabel { color: ") +
                                    c.text + QStringLiteral("; background: transparent; }"));
    }
    stall_banner->setVisible(stalled);
}

void ProgressPage::set_progress(int value)
{
    // Recorded before the label is refreshed, so the label already reflects the new value.
    time_left_.reached(value, now());
    update_time_label();
    progress->setValue(value);
    if (value >= 100) timer_->stop();
}

// The timer goes on firing during a pause; step() returns early, so no seconds are added. The
// label is refreshed here because step() will not do it.
void ProgressPage::set_paused(bool paused)
{
    paused_ = paused;
    // The button shows what a press does next: go on, or pause.
    pause_btn->setText(paused ? _("Resume") : _("Pause"));
    with_icon(pause_btn, paused ? QStringLiteral("play") : QStringLiteral("pause"));
    update_time_label();
}

void ProgressPage::stop_timing() { timer_->stop(); }

void ProgressPage::reset()
{
    set_stalled(false);
    progress->setValue(0);
    pause_btn->setText(_("Pause"));
    with_icon(pause_btn, QStringLiteral("pause"));
    active_seconds_ = 0;
    // The clock's first second runs from here.
    timer_stepped_ = true;
    since_timer_step_.start();
    time_left_.reset();
    paused_ = false;
    time_label->clear();
    timer_->start();
}

void ProgressPage::estimate_from_here() { time_left_.mark(now()); }

// With 12 seconds counted and 0.4 running, this gives 12.4. If the timer fires late and 1.2 has
// passed, the limit gives 12.999, so the reading does not run ahead of the 13 that the next step
// sets.
double ProgressPage::now() const { return active_seconds_ + std::clamp(part_of_second(), 0.0, 0.999); }

// Adds one second without the timer, by the same path through step(), pause check included.
void ProgressPage::tick()
{
    timer_stepped_ = false;
    step();
}

void ProgressPage::step()
{
    if (paused_) return;
    ++active_seconds_;
    time_left_.tick(active_seconds_);
    update_time_label();
}

// A pause takes precedence over the estimate, and without an estimate the elapsed time stands
// alone.
void ProgressPage::update_time_label()
{
    const QString elapsed = fill(_("Elapsed {duration}"), {{"duration", fmt_seconds(active_seconds_)}});
    if (paused_) {
        time_label->setText(fill(_("{elapsed}  ·  paused"), {{"elapsed", elapsed}}));
        return;
    }
    if (const std::optional<double> remaining = time_left_.shown()) {
        time_label->setText(
            fill(_("{elapsed}  ·  ~{duration} left"), {{"elapsed", elapsed}, {"duration", fmt_seconds(*remaining)}}));
        return;
    }
    time_label->setText(elapsed);
}

} // namespace veilmark

// Compiled here rather than with the other generated code of the library.
#include "moc_progress_page.cpp"
