#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/project_open.h"

class QProgressDialog;
class QWidget;

namespace veilmark {

class BatchRun;
class InputHold;
class BatchList;
struct AppServices;

namespace project_opening {
struct Job;
struct Outcome;
} // namespace project_opening

// Opening a project file straight into the review, in place of the list: it owns the open's
// progress dialog with its position and the hold that keeps the window from taking input or
// closing while the files are prepared. Sources that moved are asked for, changed ones are
// confirmed, frame times are measured again and HDR sources converted; the files that are
// ready go to the batch run, which opens their review. Every outcome is told by a toast or by
// the review that opens.
//
// The reading of the project file and every look at a source (where it is, its size, its frame
// times, whether it is HDR) run on a work thread of the open; the questions, the HDR
// conversion's dialog, the progress and the review that opens are the GUI thread's, which the
// work thread asks through the relay and waits for. The methods here run on the GUI thread.
class ProjectOpening : public QObject
{
    Q_OBJECT
public:
    // What the open reads of the settings: where an HDR source's working copy goes, and whether
    // its conversion may use the graphics card.
    struct Host
    {
        std::function<QString()> output_folder;
        std::function<bool()> gpu_allowed;
    };

    // A child of `window`, whose dialogs and toasts it shows; the project's files are listed in
    // `list`, the settings read through `host`, and the files that are ready reviewed by
    // `batch`; `services` are the window's.
    ProjectOpening(QWidget& window, Host host, BatchList& list, BatchRun& batch, const AppServices& services);
    // Stops an open that is still at work and waits for its thread.
    ~ProjectOpening() override;

    // Starts the open and returns; the outcome follows once the files are prepared.
    void open_project(const QString& path);
    // A project is being opened: the window takes no input and does not close.
    bool is_opening() const { return guard_ != nullptr; }

    // What the work thread asks of the GUI thread.
    // Where a moved file is; with `choose_at_once` the file chooser opens first (after a located
    // file did not match).
    project_open::SourceAnswer ask_for_source(const project::LoadedEntry& entry, bool many,
                                              bool choose_at_once = false);
    // Says that the located `file` does not match the analysis (`why`) and asks what to do.
    project_open::MismatchAnswer ask_about_mismatch(const QString& file, const QString& why, bool many);
    // Yes when the user opens a file of another size anyway.
    bool accept_changed_size(const QString& name);
    // Says that `name` changed after its analysis, whose boxes cannot be used, and offers to
    // analyse it again.
    project_open::ChangedAnswer ask_about_changed_source(const QString& name, bool many);
    // (kind, working copy), or none when the conversion was cancelled or failed.
    std::optional<std::pair<QString, QString>> convert_hdr_blocking(const QString& source, double until);
    // Puts up or relabels the progress for a step of `maximum` units on the file at `at`.
    // of `total` (1 of 1 or 0 of 0 say no position).
    void project_progress(const QString& what, int maximum, int at, int total, int value = 0);
    void project_progress_tick(int done);
    // The work thread's last report: the open goes on into the review, or ends.
    void finish_open(const std::shared_ptr<project_opening::Outcome>& outcome);

private:
    // While the open asks the user something, its progress steps aside: a window-modal progress
    // shown over the question would take the question's clicks and keys. It comes back with the
    // next step of reading, once the answer lets the open go on.
    class ProgressAside
    {
    public:
        explicit ProgressAside(ProjectOpening& opening);
        ~ProgressAside();
        ProgressAside(const ProgressAside&) = delete;
        ProgressAside& operator=(const ProgressAside&) = delete;

    private:
        ProjectOpening& opening_;
    };

    void close_progress();

    QWidget& window_;
    Host host_;
    BatchList& list_;
    BatchRun& batch_;
    const AppServices& services_;

    // Its progress dialog while the project opens, and its position.
    QProgressDialog* open_progress_ = nullptr;
    int open_progress_total_ = 0;
    int open_progress_at_ = 0;
    // The dialog's value is being set: a modal progress dialog handles pending events then, and
    // what ends the open must not delete it under itself.
    bool in_progress_update_ = false;
    // The questions (and the HDR conversion's dialog) up now; the progress stays hidden meanwhile.
    int asking_ = 0;
    // The hold on the window's input while a project opens; there exactly while one opens.
    std::unique_ptr<InputHold> guard_;
    std::shared_ptr<project_opening::Job> job_;
    std::thread worker_;
};

} // namespace veilmark
