// The file list's actions: trimming, Review again, the row menu, removing and clearing, and
// the project menu.
#include <QAction>
#include <QListWidgetItem>
#include <QMenu>
#include <QPushButton>
#include <cassert>
#include <opencv2/videoio.hpp>

#include "core/fill.h"
#include "core/i18n.h"
#include "media/frame_timing.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/file_list_panel.h"
#include "ui/setup_settings.h"
#include "ui/toast.h"
#include "ui/trim_dialog.h"

namespace veilmark {

namespace {

// The frame rate the container declares, 0.0 when it declares none or cannot be read.
double declared_fps(const QString& path)
{
    media::SourceCapture cap;
    double fps = 0.0;
    if (media::frame_timing::open_video(cap, path)) fps = cap.get(cv::CAP_PROP_FPS);
    cap.release();
    return fps > 0 ? fps : 0.0;
}

} // namespace

void FileListPanel::on_trim_clicked()
{
    const int row = queue_list->currentRow();
    if (row < 0 || row >= queue_count()) {
        warn(_("Select a video in the list to trim."));
        return;
    }
    const QueueItem& record = queue_[static_cast<size_t>(row)];
    if (is_active_status(record.status)) {
        warn(_("Cannot trim a video that is being processed."));
        return;
    }
    if (media::is_image(record.input)) {
        warn(_("An image has no timeline to trim."));
        return;
    }
    const QString path = record.input;
    const double duration = media::frame_timing::probe_video(path).duration_seconds;
    const double fps = declared_fps(path);
    if (!(duration > 0)) {
        warn(_("Can't read the length of this video, so it can't be trimmed."));
        return;
    }
    TrimDialog dialog(path, duration, fps, record.trim, file_name_of(path), this);
    if (dialogs::exec(dialog) != QDialog::Accepted) return;
    // The list cannot change while the dialog is modal, so the row is still the same one.
    QueueItem& kept = queue_.at(static_cast<size_t>(row));
    kept.trim = dialog.trim();
    if (kept.status == QueueStatus::done || kept.status == QueueStatus::error || kept.status == QueueStatus::stopped)
        set_status(row, QueueStatus::pending);
    refresh_row(row);
}

void FileListPanel::review_again(int row)
{
    if (row < 0 || row >= queue_count()) return;
    if (!is_finished_status(queue_[static_cast<size_t>(row)].status)) return;
    queue_[static_cast<size_t>(row)].review_again = true;
    set_status(row, QueueStatus::pending);
    queue_list->setCurrentRow(row);
    show_toast(host_.toasts, _("Ready to review again").toHtmlEscaped(),
               fill(_("Press “{button}”. Change the detection settings first if the faces should be found again."),
                    {{"button", host_.start_text()}})
                   .toHtmlEscaped());
}

bool FileListPanel::review_again_requested(int index) const { return item(index).review_again; }

void FileListPanel::clear_review_again(int index)
{
    assert(0 <= index && index < queue_count());
    queue_.at(static_cast<size_t>(index)).review_again = false;
}

QMenu* FileListPanel::build_queue_menu(int row)
{
    auto* menu = new QMenu(this);
    const QueueItem& record = item(row);
    QAction* again = menu->addAction(_("Review again"));
    again->setEnabled(is_finished_status(record.status));
    connect(again, &QAction::triggered, this, [this, row] { review_again(row); });
    QAction* trim = menu->addAction(btn_trim->text());
    trim->setEnabled(!media::is_image(record.input));
    connect(trim, &QAction::triggered, this, [this] { on_trim_clicked(); });
    menu->addSeparator();
    QAction* remove = menu->addAction(_("Remove"));
    connect(remove, &QAction::triggered, this, [this] { remove_selected(); });
    return menu;
}

void FileListPanel::on_queue_context_menu(const QPoint& pos)
{
    if (!btn_add->isEnabled()) return;
    QListWidgetItem* under = queue_list->itemAt(pos);
    if (!under) return;
    const int row = queue_list->row(under);
    queue_list->setCurrentRow(row);
    QMenu* menu = build_queue_menu(row);
    dialogs::exec_menu(*menu, queue_list->viewport()->mapToGlobal(pos));
    // Each right-click builds a new menu; the one that closed goes with its actions.
    menu->deleteLater();
}

void FileListPanel::remove_selected()
{
    const int row = queue_list->currentRow();
    if (row < 0 || row >= queue_count()) return;
    if (is_active_status(queue_[static_cast<size_t>(row)].status)) {
        warn(_("Cannot remove a video that is being processed."));
        return;
    }
    // The faces found are kept for the list as it is: any row that leaves takes them all.
    if (!may_discard_found_faces(_("Remove from the list"),
                                 _("Removing a file from the list discards the faces found so far. Continue?")))
        return;
    // The widget's row goes first, then the record: listeners of the list's removal
    // notifications defer their reading of the rows.
    delete queue_list->takeItem(row);
    queue_.erase(queue_.begin() + row);
    Q_EMIT listChanged();
    // The row that moved up into the removed one's place is judged by its own status.
    sync_review_again();
}

void FileListPanel::clear_queue()
{
    if (any_active()) {
        warn(_("Cannot clear the list while processing."));
        return;
    }
    queue_list->clear();
    queue_.clear();
    Q_EMIT listChanged();
}

void FileListPanel::on_clear_clicked()
{
    // A list held by a run is refused by clear_queue, with its own warning.
    if (!any_active()
        && !may_discard_found_faces(_("Clear the list"), _("Clearing the list discards the faces found so far. Continue?")))
        return;
    clear_queue();
}

void FileListPanel::sync_save_project()
{
    const int count = host_.saveable_files ? host_.saveable_files() : 0;
    act_save_project->setText(count > 1 ? _("Save projects…") : _("Save project…"));
    act_save_project->setEnabled(count > 0);
    act_save_project->setToolTip(
        tip(count != 0 ? _("Keep the faces found and your decisions, to finish later.")
                       : _("Find faces first: a project keeps the faces found and your decisions, so there is "
                           "nothing to save yet.")));
}

void FileListPanel::on_open_project()
{
    if (any_active()) {
        warn(_("Cannot open a project while processing."));
        return;
    }
    const QString path = dialogs::open_file(this, _("Open a Veilmark project"), setup_settings::project_start_folder(),
                                            PROJECT_FILE_FILTER());
    if (path.isEmpty()) return;
    setup_settings::remember_project_folder(path);
    if (!may_discard_found_faces(_("Open a project"),
                                 _("Opening a project replaces the list and discards the faces found so far. "
                                   "Continue?")))
        return;
    Q_EMIT projectRequested(path);
}

bool FileListPanel::may_discard_found_faces(const QString& title, const QString& text)
{
    if (!host_.files_with_faces_found || host_.files_with_faces_found() == 0) return true;
    return dialogs::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

} // namespace veilmark
