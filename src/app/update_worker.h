#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/update_check.h"

namespace veilmark {

// Carries the update client's two network tasks, the check and the installer download, off
// the GUI thread. Made on the GUI thread; each task runs on a daemon thread of its own and
// reports only through the signals, which reach the GUI thread queued.
class UpdateWorker : public QObject
{
    Q_OBJECT
public:
    UpdateWorker();

    // Asks the release feed for the newest release; emits checked once, never throws.
    void check();
    // Downloads and judges the release's installer; emits progressed as data arrives, then
    // downloaded once, never throws. A refused installer is deleted.
    void download(const update_check::Release& release);

    // Set by the GUI thread to stop the download; never cleared (one worker serves one check).
    std::atomic<bool> cancel{false};

Q_SIGNALS:
    // Exactly one of the two is set.
    void checked(std::optional<veilmark::update_check::Release> release, std::optional<QString> error);
    // Bytes so far and the announced size, none when the server gave no usable size.
    void progressed(qint64 done, std::optional<qint64> total);
    // Exactly one of the two is set.
    void downloaded(std::optional<QString> path, std::optional<QString> error);
};

// The thread that runs a task co-owns its worker, so a dialog that goes first never leaves it
// dangling; the last owner hands it back to the GUI thread for deletion.
using UpdateWorkerPtr = std::shared_ptr<UpdateWorker>;
UpdateWorkerPtr make_update_worker();

// Runs `task` on a detached thread that keeps the worker alive until it ends.
void start_update_task(UpdateWorkerPtr worker, std::function<void(UpdateWorker&)> task);

} // namespace veilmark
