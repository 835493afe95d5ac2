// Saving from the list (its project menu and the Save shortcut) and closing the window: the
// offer to save work that only a project keeps, then the shutdown in its fixed order.
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <algorithm>
#include <exception>

#include "app/app_window.h"
#include "app/project_opening.h"
#include "app/update_check.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "detection/preview_work_folder.h"
#include "render/hdr.h"
#include "review/project_saver.h"
#include "review/review_fingerprint.h"
#include "ui/dialog_seam.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

// How long a stopped analysis or export may take to end before the process ends without it.
constexpr double WORK_JOIN_SECONDS = 5.0;

// The sentence the close question says of a running analysis or export; empty when none runs.
// An export waiting for the review's workers to end counts as running: closing stops it too.
QString running_work_text(const BatchRun& run)
{
    if (!run.work_running() && !run.export_waiting()) return {};
    if (run.phase() == BatchRun::Phase::rendering) return _("An export is running and will be stopped.");
    if (run.phase() == BatchRun::Phase::analyzing) return _("An analysis is running and will be stopped.");
    return {};
}

// The close question, when closing would lose something: the files a project could keep (`names`,
// `count` of them in all), the work still running (`running`), or both.
struct UnsavedPrompt
{
    std::unique_ptr<QMessageBox> box;
    QAbstractButton* save = nullptr;
    QAbstractButton* discard = nullptr;
    QAbstractButton* cancel = nullptr;
    // The files the question offered.
    QStringList names;
};

// The first three of `items` joined, "…" after the third when there are more.
QString first_three(const QStringList& items)
{
    QString listed = items.mid(0, 3).join(QStringLiteral(", "));
    if (items.size() > 3) listed += QStringLiteral("…");
    return listed;
}

// What the close question says is not saved: the work no project holds yet, or the changes made
// since a project was written or opened, which the question names.
QString unsaved_headline(const std::vector<ReviewEntry>& entries)
{
    QStringList projects;
    bool loose = false;
    for (const ReviewEntry& e : entries) {
        if (!e.analysis || !e.analysis->project_path) {
            loose = true;
            continue;
        }
        const QString name = QFileInfo(*e.analysis->project_path).fileName();
        if (!projects.contains(name)) projects << name;
    }
    if (projects.isEmpty()) return _("Your work hasn't been saved as a project.");
    const QString listed = first_three(projects);
    if (loose)
        return fill(_("Some of your work hasn't been saved as a project, and the changes to {project} haven't "
                      "been saved."),
                    {{"project", listed}});
    return fill(_("The changes to {project} haven't been saved."), {{"project", listed}});
}

// True when one of the files had no face found by the detection (it was skipped, or found none):
// saving it keeps only what was drawn by hand, not a search to spare.
bool without_found_faces(const std::vector<ReviewEntry>& entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const ReviewEntry& e) {
        return e.analysis && std::none_of(e.analysis->track_ids.begin(), e.analysis->track_ids.end(),
                                          [](int id) { return id > 0; });
    });
}

UnsavedPrompt unsaved_prompt(QWidget* window, const std::vector<ReviewEntry>& entries, qsizetype count,
                             const QString& running)
{
    UnsavedPrompt prompt;
    QStringList names;
    for (const ReviewEntry& e : entries) names << e.name;
    prompt.names = names;
    if (names.isEmpty()) {
        if (running.isEmpty()) return prompt;
        // Nothing a project could keep, yet closing throws the running work away.
        prompt.box = std::make_unique<QMessageBox>(window);
        QMessageBox& box = *prompt.box;
        box.setWindowTitle(_("Work in progress"));
        box.setIcon(QMessageBox::Warning);
        box.setText(running);
        box.setInformativeText(_("What it has done so far is lost."));
        prompt.discard = box.addButton(_("Stop and close"), QMessageBox::DestructiveRole);
        prompt.cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(static_cast<QPushButton*>(prompt.cancel));
        return prompt;
    }
    const QString listed = first_three(names);

    prompt.box = std::make_unique<QMessageBox>(window);
    QMessageBox& box = *prompt.box;
    box.setWindowTitle(_("Unsaved work"));
    box.setIcon(QMessageBox::Warning);
    box.setText(unsaved_headline(entries));
    const QString offer =
        without_found_faces(entries)
            ? _("{listed}\n\nSave it to come back to it as you left it, or close and lose it.")
            : _("{listed}\n\nSave it to come back to it without finding the faces again, or close and lose it.");
    box.setInformativeText(fill(offer, {{"listed", listed}}) +
                           (running.isEmpty() ? QString() : QStringLiteral("\n\n") + running));
    prompt.save = box.addButton(count > 1 ? _("Save projects…") : _("Save project…"), QMessageBox::AcceptRole);
    prompt.discard = box.addButton(_("Close without saving"), QMessageBox::DestructiveRole);
    prompt.cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(static_cast<QPushButton*>(prompt.save));
    return prompt;
}

} // namespace

bool AppWindow::save_from_setup(std::function<void(bool ok)> after)
{
    const std::vector<ReviewEntry> entries = batch_->saveable_entries();
    if (entries.empty()) return false;
    // The list's saves are the main window's: their failures are logged under its name.
    if (!setup_saver_) setup_saver_ = new review::ProjectSaver(this, logger().name().c_str());
    return setup_saver_->save(entries, batch_->review_states(), [after = std::move(after)](bool ok, auto&&...) {
        if (after) after(ok);
    });
}

void AppWindow::on_save_shortcut()
{
    if (project_opening_->is_opening()) return;
    if (ReviewHub* hub = batch_->review_hub()) {
        if (hub->is_tracking()) return;
        if (stack->currentWidget() == hub) {
            hub->save_projects();
            return;
        }
    }
    if (batch_->phase() == BatchRun::Phase::setup && !batch_->saveable_entries().empty()) save_from_setup();
}

std::vector<ReviewEntry> AppWindow::unsaved_entries() const
{
    if (ReviewHub* hub = batch_->review_hub()) return hub->unsaved_entries();
    const ReviewStateMap& states = batch_->review_states();
    std::vector<ReviewEntry> out;
    for (const ReviewEntry& entry : batch_->saveable_entries()) {
        const auto it = states.find(entry.index);
        const std::optional<ReviewState> state =
            it == states.end() ? std::nullopt : std::optional<ReviewState>(it->second);
        if (!review::is_saved(*entry.analysis, state)) out.push_back(entry);
    }
    return out;
}

QStringList AppWindow::unsaved_names() const
{
    QStringList names;
    for (const ReviewEntry& entry : unsaved_entries()) names << entry.name;
    return names;
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    // A project being opened owns the window until it is in.
    if (project_opening_->is_opening()) {
        event->ignore();
        return;
    }
    // A save started from the question is still writing: its files count as unsaved until it
    // reports, and a second save of the same files must not start.
    if (close_saving_) {
        event->ignore();
        return;
    }
    // The work goes on while the question is open: a file that finished meanwhile was not
    // offered, so the question comes again with it.
    while (!close_confirmed_) {
        const std::vector<ReviewEntry> unsaved = unsaved_entries();
        const ReviewHub* shown = batch_->review_hub();
        const qsizetype count = shown ? qsizetype(shown->entry_count()) : qsizetype(unsaved.size());
        const QString running = running_work_text(*batch_);
        UnsavedPrompt prompt = unsaved_prompt(this, unsaved, count, running);
        if (!prompt.box) break;
        // What it says of the running work holds while the work runs: when it ends, the question
        // is asked again as things then stand.
        std::optional<dialogs::Withdrawal> about_work;
        if (!running.isEmpty()) about_work.emplace(*prompt.box, batch_, &BatchRun::phaseChanged);
        QAbstractButton* clicked = dialogs::ask(*prompt.box);
        if (about_work && about_work->withdrawn()) continue;
        if (clicked && clicked == prompt.save) {
            event->ignore();
            close_saving_ = true;
            // A follow pass goes on while the files are written: the frames it adds meanwhile
            // are its own, not edits of the user's, and do not bring the question back.
            ReviewHub* hub = batch_->review_hub();
            auto after = [this, during_pass = hub && hub->is_tracking()](bool ok) {
                ReviewHub* now = batch_->review_hub();
                if (ok && during_pass && now && now->is_tracking()) close_confirmed_ = true;
                after_close_save(ok);
            };
            const bool started = hub ? hub->save_projects(after) : save_from_setup(after);
            if (!started) close_saving_ = false;
            return;
        }
        if (!clicked || clicked != prompt.discard) {
            event->ignore();
            restart_on_close_ = false;
            return;
        }
        const QStringList now = unsaved_names();
        if (std::all_of(now.begin(), now.end(), [&](const QString& n) { return prompt.names.contains(n); })) break;
    }
    shut_down(event);
}

void AppWindow::after_close_save(bool ok)
{
    close_saving_ = false;
    if (!ok) {
        restart_on_close_ = false;
        return;
    }
    // An edit made while the files were written is not in them: then the question comes again.
    if (unsaved_names().isEmpty()) close_confirmed_ = true;
    close();
}

void AppWindow::shut_down(QCloseEvent* event)
{
    shut_down_ = true;
    const bool stuck = batch_->stop_for_close(WORK_JOIN_SECONDS);
    batch_->release_review();
    preview_copy::clean_session(3, 0.2);
    save_geometry();
    setup_page->save_settings();
    setup_page->note_clean_exit();
    settings_->sync();
    hdr::clean_session();

    bool installer_started = false;
    if (pending_installer_ && QFileInfo::exists(*pending_installer_)) {
        try {
            update_check::launch_installer(*pending_installer_);
            installer_started = true;
        } catch (const std::exception& e) {
            logger().error("could not start the installer {}\n{}", pending_installer_->toStdString(), e.what());
        }
    }
    // The installer replaces this program: starting it again now would run the old one.
    if (restart_on_close_ && !installer_started) services_.relaunch();

    if (batch_->stall_watch().stalled()) {
        setup_settings::note_gpu_stalled();
        settings_->sync();
        services_.terminate(0);
        return;
    }
    if (stuck) {
        services_.terminate(0);
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace veilmark
