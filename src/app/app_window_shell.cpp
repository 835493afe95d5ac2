// The window itself: its construction, the page stack and the stepper's navigation, the
// return to the setup page, the closing of the review, and closing the window.
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_window.h"
#include "app/startup.h"
#include "app/update_check.h"
#include "core/i18n.h"
#include "core/log.h"
#include "detection/preview_work_folder.h"
#include "render/encoder_choice.h"
#include "render/hdr.h"
#include "review/review_settings.h"
#include "ui/dialog_seam.h"
#include "ui/footer_bar.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/setup_page.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

QFrame* hline()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

QSize detail::start_size(const QSize& available)
{
    return {std::min(940, available.width() - 40), std::min(680, available.height() - 60)};
}

void AppWindow::build()
{
    setWindowTitle(QStringLiteral("Veilmark"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(detail::start_size(screen->availableGeometry().size()));
    }
    settings_ = new QSettings(this);
    const QVariant geometry = settings_->value(QStringLiteral("window/geometry"));
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());

    pause_event_->set();
    preview_builder_ = std::make_unique<PreviewBuilder>(services_.build_preview);

    header = new HeaderBar;
    connect(header, &HeaderBar::stepClicked, this, &AppWindow::on_step_clicked);

    footer = new FooterBar;
    connect(footer->about_btn, &QPushButton::clicked, this, &AppWindow::show_about_dialog);
    connect(footer->help_btn, &QPushButton::clicked, this, &AppWindow::show_help_dialog);
    connect(footer, &FooterBar::languageChosen, this, &AppWindow::on_language_chosen);
    footer->set_language_state(settings_->value(QLatin1String(i18n::SETTINGS_KEY)).toString(),
                               i18n::system_language(QLocale::system().uiLanguages()));

    setup_page = new SetupPage;
    const QString output_dir = setup_page->output_folder();
    if (services_.clean_hdr) services_.clean_hdr(output_dir);
    if (services_.clean_previews) {
        services_.clean_previews(output_dir.isEmpty() ? std::nullopt : std::optional<QString>(output_dir));
        services_.clean_previews(std::nullopt);
    }
    if (services_.clean_downloads) services_.clean_downloads();
    if (services_.clean_partials) services_.clean_partials(output_dir);

    connect(setup_page, &SetupPage::startRequested, this, &AppWindow::start_queue);
    setup_page->saveable_files = [this] { return saveable_count(); };
    connect(setup_page, &SetupPage::restoreDefaultsRequested, this, &AppWindow::restore_defaults);
    connect(setup_page, &SetupPage::filesRemoved, this, &AppWindow::forget_review);
    // The start button's label grows with the number of files: the page keeps its room.
    connect(setup_page, &SetupPage::fileCountChanged, this, &AppWindow::sync_setup_min_width);

    setup_scroll_ = new QScrollArea;
    setup_scroll_->setWidget(setup_page);
    setup_scroll_->setWidgetResizable(true);
    setup_scroll_->setFrameShape(QFrame::NoFrame);
    setup_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sync_setup_min_width();

    progress_page = new ProgressPage;
    connect(progress_page, &ProgressPage::pauseToggled, this, &AppWindow::toggle_pause);
    connect(progress_page, &ProgressPage::stopRequested, this, &AppWindow::request_stop);
    connect(progress_page, &ProgressPage::restartOnProcessorRequested, this, &AppWindow::restart_on_processor);

    stall_timer_ = new QTimer(this);
    stall_timer_->setInterval(1000);
    connect(stall_timer_, &QTimer::timeout, this, &AppWindow::check_stall);

    stack = new QStackedWidget;
    stack->addWidget(setup_scroll_);
    stack->addWidget(progress_page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(hline());
    layout->addWidget(stack, 1);
    layout->addWidget(hline());
    layout->addWidget(footer);

    header->set_step(STEP_SETUP);
    build_projects();
}

void AppWindow::sync_setup_min_width()
{
    if (setup_page->layout()) setup_page->layout()->activate();
    setup_scroll_->setMinimumWidth(setup_page->minimumSizeHint().width()
                                   + setup_scroll_->verticalScrollBar()->sizeHint().width());
}

int AppWindow::saveable_count() const
{
    int n = 0;
    for (const auto& entry : analyses_) n += entry.first < setup_page->queue_count() ? 1 : 0;
    return n;
}

void AppWindow::restore_defaults()
{
    QSettings store;
    for (const review::ReviewDefault& d : review::REVIEW_DEFAULTS()) store.setValue(d.key, d.value);
    store.sync();
    setup_page->restore_defaults();
    logger().info("user restored default settings");
    show_toast(this, _("Settings restored"), _("Detection settings and the blur look are back to their defaults."));
}

void AppWindow::on_step_clicked(int target)
{
    if (phase_ == QLatin1String("setup") && target == STEP_REVIEW && !analyses_.empty() && !review_states_.empty()) {
        enter_review_phase(review_states_);
        return;
    }
    if (phase_ == QLatin1String("reviewing") && target <= STEP_ANALYSIS) {
        if (dialogs::question(this, _("Back to your files"),
                              _("Going back discards the review choices made so far (the faces already found are "
                                "kept and will be reused). Continue?"))
            == QMessageBox::Yes)
            cancel_review_hub();
        return;
    }
    if ((phase_ == QLatin1String("analyzing") || phase_ == QLatin1String("rendering")) && target == STEP_SETUP) {
        const bool yes = dialogs::question(this, _("Back to your files"),
                                           _("This stops the current processing (progress on this video is lost). "
                                             "Go back?"))
                         == QMessageBox::Yes;
        // The question has its own event loop: the run may have ended while it was open.
        const bool still_running =
            (phase_ == QLatin1String("analyzing") || phase_ == QLatin1String("rendering")) && work_running();
        if (yes && still_running) {
            back_requested_ = true;
            request_stop();
        }
    }
}

void AppWindow::cancel_review_hub()
{
    teardown_review_hub();
    show_setup();
}

void AppWindow::teardown_review_hub()
{
    if (!review_hub_) return;
    review_hub_->release();
    stop_preview_builds();
    stack->removeWidget(review_hub_);
    review_hub_->deleteLater();
    review_hub_ = nullptr;
    header->setEnabled(true);
}

void AppWindow::show_setup()
{
    progress_page->stop_timing();
    setup_page->reset_active_statuses();
    setup_page->set_controls_enabled(true);
    stack->setCurrentWidget(setup_scroll_);
    if (!analyses_.empty() && !review_states_.empty())
        header->set_step(STEP_SETUP, STEP_REVIEW);
    else
        header->set_step(STEP_SETUP);
    phase_ = QStringLiteral("setup");
}

void AppWindow::stop_preview_builds(double limit)
{
    preview_builder_->stop(limit);
}

void AppWindow::forget_review()
{
    QTimer::singleShot(0, this, [this] { prune_exported(); });
    if (phase_ != QLatin1String("setup")) return;
    if (analyses_.empty() && review_states_.empty()) return;
    analyses_.clear();
    review_states_.clear();
    analysis_keys_.clear();
    header->set_step(STEP_SETUP);
}

} // namespace veilmark
