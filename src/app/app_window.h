#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/analysis_worker.h"
#include "app/app_services.h"
#include "app/batch_params.h"
#include "app/batch_run.h"
#include "review/review_hub.h"
#include "app/preview_builder.h"
#include "app/project_open.h"
#include "app/render_worker.h"
#include "review/review_entry.h"
#include "media/frame_timing.h"
#include "model/review_state.h"

class QCloseEvent;
class QScrollArea;
class QSettings;
class QShortcut;
class QStackedWidget;
class QTimer;

namespace veilmark {

class FooterBar;
class HeaderBar;
class ProgressPage;
class ProjectOpening;
class SetupPage;
namespace review {
class ProjectSaver;
}

using ReviewHub = review::ReviewHub;

namespace detail {
// The window's size at a first start on a screen with this much room.
QSize start_size(const QSize& available, int wanted_height = 680);
} // namespace detail

// The program's one top-level window: the header, the page stack (setup page, progress page
// and, while reviewing, the review) and the footer around the batch run, which drives the files
// of the list through analysis, review and export, and the opening of projects; closing, the
// Save shortcut, the language, About and Help, and the update client. Every method runs on the
// GUI thread.
class AppWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AppWindow(AppServices services = AppServices::real());
    ~AppWindow() override;

    HeaderBar* header = nullptr;
    FooterBar* footer = nullptr;
    SetupPage* setup_page = nullptr;
    ProgressPage* progress_page = nullptr;
    QStackedWidget* stack = nullptr;

    // --- the batch run (batch_run.h) ---
    BatchRun& batch_run() const { return *batch_; }

    // --- the update client (app_window_update.cpp) ---
    // "Check for updates" with its dialogs modal to `parent` (this window when null); the About
    // dialog's callback. Returns once the last box of the check or its download is dismissed.
    void check_for_updates(QWidget* parent = nullptr);
    // The installer accepted in this run, started by the close; none until one is.
    const std::optional<QString>& pending_installer() const { return pending_installer_; }

    // --- closing (app_window_close.cpp) ---
    // The display names of the files whose work closing would lose, in list (or review) order.
    QStringList unsaved_names() const;
    // The entries of the same files.
    std::vector<ReviewEntry> unsaved_entries() const;
    // Saves the files of the list with an analysis in memory as projects, each with its kept
    // review state. False when nothing was started (nothing to save, or a dialog cancelled):
    // `after` is then never called; otherwise it is called once, on the GUI thread, with true
    // when every file was written.
    bool save_from_setup(std::function<void(bool ok)> after = {});
    // The program starts again when the window closes (asked by "Restart now").
    bool restart_on_close() const { return restart_on_close_; }

    // --- the footer: the language switch, About and Help (app_window_language.cpp) ---
    // The first of the system's interface languages that has a translation, else English.
    static QString system_language();
    void on_language_chosen(const QString& code);
    void show_about_dialog();
    void show_help_dialog();

    // The Save shortcut: the review's save while it is on screen, else the list's.
    void on_save_shortcut();

    // The least window size a stored geometry is restored at: the setup page whole, without
    // scrolling, below the header and above the footer.
    QSize least_restored_size() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // shell
    void build();
    // What the batch run reads from the setup page and asks of the window, and its reports
    // connected to the pages.
    BatchHost batch_host();
    void show_batch_reports();
    void sync_setup_min_width();
    // The height of the header, the footer and the lines around the pages.
    int chrome_height() const;
    // Stores the window's geometry with the language it was laid out in.
    void save_geometry();
    void restore_defaults();

    // closing
    void after_close_save(bool ok);
    void shut_down(QCloseEvent* event);

    AppServices services_;
    QSettings* settings_ = nullptr;
    QScrollArea* setup_scroll_ = nullptr;
    QShortcut* save_shortcut_ = nullptr;
    BatchRun* batch_ = nullptr;
    ProjectOpening* project_opening_ = nullptr;

    bool close_confirmed_ = false;
    bool restart_on_close_ = false;
    // A save started from the close question is writing.
    bool close_saving_ = false;
    // The window has gone through its shutdown: nothing more is shown over it.
    bool shut_down_ = false;
    review::ProjectSaver* setup_saver_ = nullptr;
    std::optional<QString> pending_installer_;
};

} // namespace veilmark
