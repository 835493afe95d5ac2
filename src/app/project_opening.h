#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <utility>

#include "app/project_open.h"

class QProgressDialog;
class QWidget;

namespace veilmark {

class BatchRun;
class SetupPage;
struct AppServices;

// Opening a project file straight into the review, in place of the list: it owns the open's
// progress dialog with its position and the flag that keeps the window from taking input or
// closing while the files are prepared. Sources that moved are asked for, changed ones are
// confirmed, frame times are measured again and HDR sources converted; the files that are
// ready go to the batch run, which opens their review. Every outcome is told by a toast or by
// the review that opens. Runs on the GUI thread.
class ProjectOpening : public QObject
{
    Q_OBJECT
public:
    // A child of `window`, whose dialogs and toasts it shows; `services` are the window's.
    ProjectOpening(QWidget& window, SetupPage& setup, BatchRun& batch, const AppServices& services);

    void open_project(const QString& path);
    // A project is being opened: the window takes no input and does not close.
    bool is_opening() const { return opening_; }

private:
    std::optional<project_open::PreparedEntry> prepare_project_entry(project::LoadedEntry& entry,
                                                                     const QString& project_path, bool many);
    project_open::SourceAnswer ask_for_source(const project::LoadedEntry& entry, bool many);
    // (kind, working copy), or none when the conversion was cancelled or failed.
    std::optional<std::pair<QString, QString>> convert_hdr_blocking(const QString& source, double until);
    void project_progress(const QString& what, int maximum);
    void project_progress_tick(int done);

    QWidget& window_;
    SetupPage& setup_;
    BatchRun& batch_;
    const AppServices& services_;

    // Its progress dialog while files are prepared, and its position.
    QProgressDialog* open_progress_ = nullptr;
    int open_progress_total_ = 0;
    int open_progress_at_ = 0;
    bool opening_ = false;
};

} // namespace veilmark
