// The window itself: its construction, the page stack and the room the setup page keeps, and
// the restoring of the default settings.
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
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_window.h"
#include "app/output_folders.h"
#include "app/project_opening.h"
#include "app/startup.h"
#include "app/update_check.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "detection/preview_work_folder.h"
#include "render/encoder_choice.h"
#include "render/hdr.h"
#include "review/review_preferences.h"
#include "ui/dialog_seam.h"
#include "ui/file_list_panel.h"
#include "ui/footer_bar.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/setup_page.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

// The window's geometry when it last closed, and the language the window was laid out in then.
constexpr const char* GEOMETRY_KEY = "window/geometry";
constexpr const char* GEOMETRY_LANGUAGE_KEY = "window/geometry_language";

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

// Offers a new analysis of the files whose export was refused because they changed after their
// analysis; true when the user takes it.
bool ask_to_analyse_again(QWidget* parent, const QStringList& names)
{
    QMessageBox box(parent);
    box.setWindowTitle(_("Changed since the analysis"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(fill(ngettext("{names} changed after its faces were found, so it was not exported: the boxes "
                              "would have missed them.",
                              "{names} changed after their faces were found, so they were not exported: the boxes "
                              "would have missed them.",
                              static_cast<int>(names.size())),
                     {{"names", names.join(QStringLiteral(", "))}}));
    box.setInformativeText(_("Find the faces again now? You review them before anything is exported."));
    QPushButton* again = box.addButton(_("Analyse again"), QMessageBox::AcceptRole);
    box.addButton(_("Not now"), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    return dialogs::ask(box) == again;
}

ToastLevel toast_level(BatchRun::Notice level)
{
    switch (level) {
    case BatchRun::Notice::success:
        return ToastLevel::Success;
    case BatchRun::Notice::warning:
        return ToastLevel::Warning;
    case BatchRun::Notice::error:
        return ToastLevel::Error;
    }
    return ToastLevel::Success;
}

} // namespace

QSize detail::start_size(const QSize& available, int wanted_height)
{
    return {std::min(940, available.width() - 40), std::min(std::max(680, wanted_height), available.height() - 60)};
}

void AppWindow::build()
{
    setWindowTitle(QStringLiteral("Veilmark"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(detail::start_size(screen->availableGeometry().size()));
    }
    settings_ = new SettingsStore(this);
    const QVariant geometry = settings_->value(QLatin1String(GEOMETRY_KEY));
    bool restored = geometry.isValid() && restoreGeometry(geometry.toByteArray());
    // A size another language needed (a longer one's least width) is no size for this one: the
    // window stays where it was and opens at the first start's size. A geometry stored without
    // its language came from an earlier version and is taken as it is.
    const QVariant laid_out_in = settings_->value(QLatin1String(GEOMETRY_LANGUAGE_KEY));
    const bool other_language = laid_out_in.isValid() && laid_out_in.toString() != i18n::current();

    header = new HeaderBar;
    connect(header, &HeaderBar::stepClicked, this, [this](int target) { batch_->on_step_clicked(target); });

    footer = new FooterBar;
    connect(footer->about_btn, &QPushButton::clicked, this, &AppWindow::show_about_dialog);
    connect(footer->help_btn, &QPushButton::clicked, this, &AppWindow::show_help_dialog);
    connect(footer, &FooterBar::languageChosen, this, &AppWindow::on_language_chosen);
    footer->set_language_state(settings_->value(QLatin1String(i18n::SETTINGS_KEY)).toString(),
                               i18n::system_language(QLocale::system().uiLanguages()));

    setup_page = new SetupPage;
    batch_ = new BatchRun(this, services_, batch_host(), *setup_page->files());
    const QString output_dir = setup_page->output_folder();
    // The last output folder is among those used: earlier versions kept preview copies and HDR
    // working copies in it.
    output_folders::note_used(output_dir);
    const QStringList used_folders = output_folders::used();
    if (services_.clean_hdr) services_.clean_hdr(used_folders);
    if (services_.clean_previews) services_.clean_previews(used_folders);
    if (services_.clean_downloads) services_.clean_downloads();
    if (services_.clean_partials) services_.clean_partials(output_dir);

    connect(setup_page, &SetupPage::startRequested, this,
            [this] { output_folders::note_used(setup_page->output_folder()); });
    connect(setup_page, &SetupPage::startRequested, batch_, &BatchRun::start_queue);
    setup_page->saveable_files = [this] { return int(batch_->saveable_entries().size()); };
    // Rows that leave the list take the faces found with them only on the setup page; a run
    // or a review keeps its own.
    setup_page->files_with_faces_found = [this] {
        return batch_->phase() == BatchRun::Phase::setup ? int(batch_->saveable_entries().size()) : 0;
    };
    connect(setup_page, &SetupPage::restoreDefaultsRequested, this, &AppWindow::restore_defaults);
    connect(setup_page, &SetupPage::filesRemoved, this, [this] { batch_->forget_review(); });
    // The start button's label grows with the number of files: the page keeps its room.
    connect(setup_page, &SetupPage::fileCountChanged, this, &AppWindow::sync_setup_min_width);

    setup_scroll_ = new QScrollArea;
    setup_scroll_->setWidget(setup_page);
    setup_scroll_->setWidgetResizable(true);
    setup_scroll_->setFrameShape(QFrame::NoFrame);
    setup_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page scrolls to what takes focus; the area itself is no Tab stop.
    setup_scroll_->setFocusPolicy(Qt::NoFocus);
    sync_setup_min_width();

    progress_page = new ProgressPage;
    connect(progress_page, &ProgressPage::pauseToggled, batch_, &BatchRun::toggle_pause);
    connect(progress_page, &ProgressPage::stopRequested, batch_, &BatchRun::request_stop);
    connect(progress_page, &ProgressPage::restartOnProcessorRequested, this,
            [this] { batch_->stall_watch().restart_on_processor(); });

    stack = new QStackedWidget;
    stack->addWidget(setup_scroll_);
    stack->addWidget(progress_page);
    show_batch_reports();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(hline());
    layout->addWidget(stack, 1);
    layout->addWidget(hline());
    layout->addWidget(footer);

    header->set_step(STEP_SETUP);

    project_opening_ = new ProjectOpening(
        *this, {[this] { return setup_page->output_folder(); }, [this] { return setup_page->gpu_allowed(); }},
        *setup_page->files(), *batch_, services_);
    connect(setup_page, &SetupPage::projectRequested, this,
            [this](const QString& path) { project_opening_->open_project(path); });
    connect(setup_page, &SetupPage::saveProjectRequested, this, [this] { save_from_setup(); });
    save_shortcut_ = new QShortcut(QKeySequence::Save, this);
    connect(save_shortcut_, &QShortcut::activated, this, &AppWindow::on_save_shortcut);

    // A window closed smaller than the setup page's least size would open on a page that
    // scrolls, round a sliver of a file list: it opens at the first start's size instead.
    const QSize least = least_restored_size();
    if (restored && !isMaximized() && !isFullScreen() &&
        (other_language || width() < least.width() || height() < least.height()))
        restored = false;
    // A first window tall enough for every setting of the setup page, where the screen has room.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && !restored)
        resize(detail::start_size(screen->availableGeometry().size(), chrome_height() + setup_page->sizeHint().height()));
    // The first key press goes to the file list's own button, not to the stepper above it.
    setup_page->files()->btn_add->setFocus(Qt::OtherFocusReason);
}

int AppWindow::chrome_height() const
{
    int chrome = 0;
    for (int i = 0; i < layout()->count(); ++i)
        if (layout()->itemAt(i)->widget() != stack) chrome += layout()->itemAt(i)->sizeHint().height();
    return chrome;
}

void AppWindow::save_geometry()
{
    settings_->setValue(QLatin1String(GEOMETRY_KEY), saveGeometry());
    settings_->setValue(QLatin1String(GEOMETRY_LANGUAGE_KEY), i18n::current());
}

QSize AppWindow::least_restored_size() const
{
    const QSize page = setup_page->minimumSizeHint();
    return {page.width(), chrome_height() + page.height()};
}

BatchHost AppWindow::batch_host()
{
    BatchHost host;
    host.analysis_params = [this](int row) { return setup_page->analysis_params(row); };
    host.engine_info = [this] { return setup_page->engine_info(); };
    host.output_folder = [this] { return setup_page->output_folder(); };
    host.build_output_path = [this](int row) { return setup_page->build_output_path(row); };
    host.gpu_allowed = [this] { return setup_page->gpu_allowed(); };
    host.write_record = [this] { return setup_page->write_record(); };
    host.export_quality = [this] { return setup_page->export_quality(); };
    host.confirm = [this](const QString& title, const QString& text) -> std::optional<bool> {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        // Yes throws work away: a Return keeps it.
        box.setDefaultButton(QMessageBox::No);
        const dialogs::Withdrawal about_phase(box, batch_, &BatchRun::phaseChanged);
        QAbstractButton* pressed = dialogs::ask(box);
        if (about_phase.withdrawn()) return std::nullopt;
        return pressed && pressed == box.button(QMessageBox::Yes);
    };
    host.warn = [this](const QString& title, const QString& text) { dialogs::warning(this, title, text); };
    host.save_window = [this] {
        save_geometry();
        setup_page->save_settings();
    };
    host.sync_settings = [this] { settings_->sync(); };
    return host;
}

void AppWindow::show_batch_reports()
{
    connect(batch_, &BatchRun::controlsEnabledChanged, setup_page, &SetupPage::set_controls_enabled);
    connect(batch_, &BatchRun::engineStatusStale, setup_page, &SetupPage::refresh_engine_status);
    connect(batch_, &BatchRun::outputFolderOffered, this, [this](const QString& text) {
        // Over a question still open (closing while the export ran), the summary waits for its answer.
        dialogs::after_questions(this, [this, text] {
            if (shut_down_) return;
            QMessageBox box(QMessageBox::Information, _("All done"), text, QMessageBox::NoButton, this);
            QPushButton* open = box.addButton(_("Open output folder"), QMessageBox::AcceptRole);
            box.addButton(_("Close"), QMessageBox::RejectRole);
            if (dialogs::ask(box) == open) setup_page->open_output_dir();
        });
    });

    connect(batch_, &BatchRun::reanalysisOffered, this, [this](const QList<int>& rows, const QStringList& names) {
        dialogs::after_questions(this, [this, rows, names] {
            if (shut_down_ || batch_->phase() != BatchRun::Phase::setup) return;
            if (!ask_to_analyse_again(this, names)) return;
            // The rows offered another analysis (those still listed) wait for it again.
            BatchList& list = *setup_page->files();
            for (const int row : rows)
                if (row < list.queue_count()) list.set_status(row, QueueStatus::pending, std::nullopt);
            setup_page->start_btn->click();
        });
    });

    connect(batch_, &BatchRun::stepChanged, header, &HeaderBar::set_step);
    connect(batch_, &BatchRun::stepsEnabledChanged, header, &QWidget::setEnabled);

    connect(batch_, &BatchRun::setupShown, this, [this] { stack->setCurrentWidget(setup_scroll_); });
    connect(batch_, &BatchRun::progressShown, this, [this] {
        stack->setCurrentWidget(progress_page);
        // Focus leaves the hidden page for the run's own controls, not for the footer.
        if (!progress_page->isAncestorOf(focusWidget()))
            progress_page->pause_btn->setFocus(Qt::OtherFocusReason);
    });
    connect(batch_, &BatchRun::reviewOpened, this, [this](ReviewHub* hub) {
        stack->addWidget(hub);
        stack->setCurrentWidget(hub);
    });
    connect(batch_, &BatchRun::reviewClosed, this, [this](ReviewHub* hub) { stack->removeWidget(hub); });

    connect(batch_, &BatchRun::titleChanged, progress_page, &ProgressPage::set_title);
    connect(batch_, &BatchRun::statusTextChanged, progress_page, &ProgressPage::set_status_text);
    connect(batch_, &BatchRun::progressReset, progress_page, &ProgressPage::reset);
    connect(batch_, &BatchRun::engineTextChanged, progress_page, &ProgressPage::set_engine_text);
    connect(batch_, &BatchRun::progressChanged, progress_page, &ProgressPage::set_progress);
    connect(batch_, &BatchRun::estimateFromHere, progress_page, &ProgressPage::estimate_from_here);
    connect(batch_, &BatchRun::timingStopped, progress_page, &ProgressPage::stop_timing);
    connect(&batch_->stall_watch(), &StallWatch::stalledChanged, progress_page, &ProgressPage::set_stalled);
    connect(batch_, &BatchRun::pausedChanged, progress_page, [this](bool paused) {
        progress_page->pause_btn->setText(paused ? _("Resume") : _("Pause"));
        progress_page->set_paused(paused);
    });

    connect(batch_, &BatchRun::toastRequested, this,
            [this](const QString& title, const QString& text, BatchRun::Notice level, int duration_ms) {
                show_toast(this, title, text, toast_level(level), duration_ms);
            });
}

void AppWindow::sync_setup_min_width()
{
    if (setup_page->layout()) setup_page->layout()->activate();
    setup_scroll_->setMinimumWidth(setup_page->minimumSizeHint().width()
                                   + setup_scroll_->verticalScrollBar()->sizeHint().width());
}

void AppWindow::restore_defaults()
{
    {
        SettingsStore store;
        review::ReviewPreferences(store).restore_defaults();
    }
    setup_page->restore_defaults();
    logger().info("user restored default settings");
    show_toast(this, _("Settings restored"), _("Detection settings and the blur look are back to their defaults."));
}

} // namespace veilmark
