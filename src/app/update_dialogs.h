#pragma once

#include <QString>
#include <optional>

#include "app/update_check.h"
#include "app/update_worker.h"

class QWidget;

// "Check for updates" as the user sees it: the busy dialog of the check, the boxes of its
// outcome, the offer, the download with its progress dialog and the ready-to-install box.
// All of it runs on the GUI thread; the network work runs on an UpdateWorker's threads.
namespace veilmark::update_dialogs {

// What the dialogs need of the main window.
struct Host
{
    QWidget* window = nullptr;                             // the main window
    std::optional<QString>* pending_installer = nullptr;   // set by an accepted download
};

// Checks for a newer release with its dialogs modal to `parent` (the main window when null),
// and downloads it when the user accepts the offer. Returns once the last box is dismissed.
void check_for_updates(const Host& host, QWidget* parent = nullptr);

// Downloads, judges and offers to install `release` with the check's worker, over `parent`.
void download_update(const Host& host, const update_check::Release& release, QWidget* parent,
                     const UpdateWorkerPtr& worker);

} // namespace veilmark::update_dialogs
