/*
 * Runs the update check and the installer download away from the GUI thread and turns each
 * outcome, exceptions included, into one final signal. start_update_task gives the running thread
 * its own share of the worker, and the download polls the worker's cancel flag, so another thread
 * can stop it midway.
 */
#include "app/update_worker.h"

#include <QFile>
#include <thread>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/errors.h"
#include "core/log.h"

namespace veilmark {
namespace {

const log::Logger& logger() { return log::get("update_worker"); }

} // namespace

UpdateWorker::UpdateWorker()
{
    // A queued signal stores copies of its arguments until the receiver's thread runs, which needs
    // these types known to Qt's meta-type system.
    qRegisterMetaType<std::optional<update_check::Release>>();
    qRegisterMetaType<std::optional<QString>>();
    qRegisterMetaType<std::optional<qint64>>();
}

void UpdateWorker::check()
{
    try {
        Q_EMIT checked(update_check::fetch_latest(), std::nullopt);
    } catch (const update_check::CheckError& e) {
        Q_EMIT checked(std::nullopt, e.message());
    } catch (...) {
        const QString why = caught_error_text(logger(), "update check failed", _("an unexpected failure"));
        Q_EMIT checked(std::nullopt, fill(_("The check failed ({exc})."), {{"exc", why}}));
    }
}

void UpdateWorker::download(const update_check::Release& release)
{
    QString path;
    try {
        path = update_check::download(
            release, [this](qint64 done, std::optional<qint64> total) { Q_EMIT progressed(done, total); },
            [this] { return cancel.load(); });
    } catch (const update_check::CheckError& e) {
        Q_EMIT downloaded(std::nullopt, e.message());
        return;
    } catch (...) {
        const QString why = caught_error_text(logger(), "update download failed", _("an unexpected failure"));
        Q_EMIT downloaded(std::nullopt, fill(_("The download failed ({exc})."), {{"exc", why}}));
        return;
    }
    // Judged before the path is emitted, so a receiver of downloaded never sees the path of a
    // refused installer.
    const update_check::Verdict verdict = update_check::verify_installer(path);
    if (!verdict.accepted) {
        logger().warning("update installer refused: {}", verdict.reason);
        QFile::remove(path);
        Q_EMIT downloaded(std::nullopt, fill(_("The update wasn't installed: {reason}."), {{"reason", verdict.reason}}));
        return;
    }
    Q_EMIT downloaded(path, std::nullopt);
}

UpdateWorkerPtr make_update_worker()
{
    // The last share may be dropped on a task's thread, so the deleter only posts the deletion to
    // the thread the object belongs to.
    return UpdateWorkerPtr(new UpdateWorker, [](UpdateWorker* worker) { worker->deleteLater(); });
}

void start_update_task(UpdateWorkerPtr worker, std::function<void(UpdateWorker&)> task)
{
    // Both captures are moved in, so the detached thread depends on nothing of the caller's;
    // mutable is what allows the reset at its end.
    std::thread([worker = std::move(worker), task = std::move(task)]() mutable {
        try {
            task(*worker);
        } catch (...) {
            // The tasks report their own failures; nothing may escape a thread.
        }
        worker.reset();
    }).detach();
}

} // namespace veilmark
