/*
 * Leads the user through an update on the GUI thread: a busy dialog while the feed is asked, an
 * offer, a progress dialog for the download, and the choice of when to install. Work is handed to
 * an UpdateWorker, whose queued signals are handled inside the dialogs' nested event loops and
 * fill local results. check_for_updates passes its worker on to download_update, so one object
 * carries both steps. Signals are connected before the task starts, and their context objects die
 * before the results are used, so a late signal cannot reach locals that are gone.
 */
#include "app/update_dialogs.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include "app/updates.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "ui/dialog_seam.h"
#include "ui/input_hold.h"
#include "ui/report_wait.h"
#include "ui/toast.h"

namespace veilmark::update_dialogs {
namespace {

QString box_title() { return _("Check for updates"); }

QProgressDialog* make_progress(QProgressDialog& dialog)
{
    dialog.setWindowTitle(box_title());
    dialog.setWindowModality(Qt::WindowModal);
    // Qt would otherwise hold the dialog back for a few seconds and skip it for short work.
    dialog.setMinimumDuration(0);
    return &dialog;
}


} // namespace

void check_for_updates(const Host& host, QWidget* parent)
{
    QWidget* over = parent ? parent : host.window;
    const UpdateWorkerPtr worker = make_update_worker();

    struct Answer
    {
        std::optional<update_check::Release> release;
        std::optional<QString> error;
    };
    // Stays empty until the worker answers, which is how a cancelled dialog is told from an answer
    // with no release.
    std::optional<Answer> result;
    // A range of 0 to 0 shows a busy bar without a percentage.
    QProgressDialog busy(_("Checking for updates…"), _("Cancel"), 0, 0, over);
    make_progress(busy);
    {
        // The answer goes to a context that dies with this block, so a late one touches nothing.
        QObject context;
        QObject::connect(
            worker.get(), &UpdateWorker::checked, &context,
            [&](std::optional<update_check::Release> release, std::optional<QString> error) {
                result = Answer{std::move(release), std::move(error)};
                // Closes the dialog, which lets the exec below return. Unlike Cancel, reset() does
                // not emit canceled.
                busy.reset();
            },
            Qt::QueuedConnection);
        start_update_task(worker, [](UpdateWorker& w) { w.check(); });
        dialogs::exec(busy);
    }
    if (!result) return; // cancelled: the request runs on, unseen
    if (result->error && !result->error->isEmpty()) {
        dialogs::warning(over, box_title(), *result->error);
        return;
    }
    if (!result->release) return;
    const update_check::Release release = *result->release;
    // With no second argument, is_newer compares with the running program's own version.
    const QString outcome = update_check::is_newer(release.version) ? QString::fromLatin1(updates::OUTCOME_COVERED)
                                                                     : QString::fromLatin1(updates::OUTCOME_CURRENT);
    const updates::UpdateInfo info = updates::describe_check(outcome, release);
    if (!info.has_update()) {
        dialogs::information(over, box_title(), info.body);
        return;
    }
    QMessageBox offer(over);
    offer.setWindowTitle(box_title());
    offer.setIcon(QMessageBox::Question);
    offer.setText(info.title);
    offer.setInformativeText(info.body);
    QPushButton* download = offer.addButton(_("Download and install"), QMessageBox::AcceptRole);
    offer.addButton(_("Not now"), QMessageBox::RejectRole);
    offer.setDefaultButton(download);
    if (dialogs::ask(offer) == download) download_update(host, release, over, worker);
}

// Returns after the worker has reported, even when Cancel was pressed, so the connected lambdas
// may use this function's locals by reference.
void download_update(const Host& host, const update_check::Release& release, QWidget* parent,
                     const UpdateWorkerPtr& worker)
{
    struct Report
    {
        std::optional<QString> path;
        std::optional<QString> error;
    };
    std::optional<Report> result;
    QProgressDialog dialog(fill(_("Downloading Veilmark {version}…"), {{"version", release.version}}), _("Cancel"), 0,
                           100, parent);
    make_progress(dialog);
    // True while the progress dialog is in use; the handlers below read it to tell whether they
    // may still touch the dialog.
    bool running = true;
    ReportWait reported;
    {
        // From the start of a download until its report has arrived, the windows take no input and
        // refuse to close: once the dialog has gone (at 100 % or after Cancel) nothing may start a
        // second check or end the program under the wait.
        InputHold hold({host.window, parent}, InputHold::Held::presses);
        QObject context;
        QObject::connect(
            worker.get(), &UpdateWorker::progressed, &context,
            [&](qint64 done, std::optional<qint64> total) {
                // A closed dialog stays closed: a late chunk must not bring it back.
                if (!running) return;
                // An unknown or zero size would leave nothing to divide by, so the bar turns busy
                // instead. Otherwise 3000000 of 12000000 bytes give 25. At 100 QProgressDialog
                // resets and closes itself, so exec can return before the worker has reported.
                if (total && *total != 0) {
                    dialog.setMaximum(100);
                    dialog.setValue(static_cast<int>(done * 100 / *total));
                } else {
                    dialog.setMaximum(0);
                }
            },
            Qt::QueuedConnection);
        QObject::connect(
            worker.get(), &UpdateWorker::downloaded, &context,
            [&](std::optional<QString> path, std::optional<QString> error) {
                // The result must be stored before the dialog is reset and the wait woken, because
                // the code after both relies on it.
                result = Report{std::move(path), std::move(error)};
                if (running) dialog.reset();
                reported.wake();
            },
            Qt::QueuedConnection);
        UpdateWorker* w = worker.get();
        // Closing the dialog's window emits canceled too, so it counts as Cancel. The direct
        // connection sets the flag within the click itself, before exec returns.
        QObject::connect(&dialog, &QProgressDialog::canceled, &context, [w] { w->cancel = true; },
                         Qt::DirectConnection);
        start_update_task(worker, [release](UpdateWorker& task) { task.download(release); });
        dialogs::exec(dialog);
        running = false;

        // The transfer stops or the signature check ends with no dialog on screen.
        reported.until([&] { return result.has_value(); });
    }

    // A pressed Cancel wins, even over a transfer that had already finished.
    if (worker->cancel) {
        // The download may have succeeded before the flag was seen, so its file is deleted instead
        // of being left behind.
        if (result->path) QFile::remove(*result->path);
        return;
    }
    if (result->error && !result->error->isEmpty()) {
        dialogs::warning(parent, box_title(), *result->error);
        return;
    }
    if (!result->path) return;

    QMessageBox ready(parent);
    ready.setWindowTitle(box_title());
    ready.setIcon(QMessageBox::Information);
    ready.setText(fill(_("Veilmark {version} is ready to install"), {{"version", release.version}}));
    ready.setInformativeText(_("The installer is verified as signed by the publisher. Veilmark closes and the "
                               "installer starts - or it starts when you close Veilmark."));
    QPushButton* now = ready.addButton(_("Install now"), QMessageBox::AcceptRole);
    ready.addButton(_("When I close Veilmark"), QMessageBox::RejectRole);
    ready.setDefaultButton(now);
    // Any other way out of the box, such as Escape, means installing later, not giving the update
    // up.
    const bool install_now = dialogs::ask(ready) == now;
    // Stored for both answers and before the window is asked to close, so the path is already
    // there during the close and remains if the close is refused.
    if (host.pending_installer) *host.pending_installer = result->path;
    if (!install_now || host.window == nullptr) return;

    // A dialog over the main window is finished first, then the main window is closed.
    if (parent && parent != host.window) {
        if (auto* d = qobject_cast<QDialog*>(parent))
            d->accept();
        else
            parent->close();
    }
    host.window->close();
    // A window still visible has refused to close, for instance because the user kept it open; the
    // toast says that the installer is still waiting.
    if (host.window->isVisible())
        show_toast(host.window, _("Update ready"), _("It will install when you close Veilmark."), ToastLevel::Success);
}

} // namespace veilmark::update_dialogs
