/*
 * Asks where reviewed files should be saved as projects, writes them on a detached thread and
 * reports back by toast and callback. save() runs the dialogs and ends in start(), which captures
 * the content and a fingerprint of each analysed file before the thread begins; the thread posts
 * one SaveReport through the relay, and on_written() handles it. The job number ties a report to
 * its entry in callbacks_, so several saves can be under way together. An analysis is marked as
 * saved only in on_written(), and only when its write succeeded.
 */
#include "review/project_saver.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <set>
#include <thread>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/version.h"
#include "project/project.h"
#include "review/review_fingerprint.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/setup_settings.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

const QString EXT = QString::fromLatin1(project::EXTENSION);

QString folder_of(const QString& path) { return QFileInfo(path).absolutePath(); }

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

// The platform's path-case normal form, the same on every system.
QString normal_form(const QString& path) { return path.toLower().replace(QLatin1Char('/'), QLatin1Char('\\')); }

// Returns a copy, so what start() keeps does not depend on the caller's map; none when the file
// has no state there.
std::optional<ReviewState> state_of(const ReviewStateMap& states, int index)
{
    const auto it = states.find(index);
    if (it == states.end()) return std::nullopt;
    return it->second;
}

// One project file to write: taken whole on the GUI thread, written on the worker.
struct Write
{
    QString path;
    // The entries this file holds. They move into the report's done list only if the write
    // succeeds.
    std::vector<int> indices;
    // The worker uses it only when error is empty.
    std::optional<project::SaveSnapshot> snapshot;
    QString error; // why no snapshot could be taken
};

std::string failure_event(const QString& path)
{
    return fmt::format("could not save the project {}", path.toStdString());
}

} // namespace

// The widget is the Qt parent, so it deletes the saver along with itself, and it is also the
// window that the dialogs and toasts belong to.
ProjectSaver::ProjectSaver(QWidget* widget, const char* logger_name)
    : QObject(widget), widget_(widget), logger_name_(logger_name), relay_(std::make_shared<Relay>(this))
{
}

// Writing threads are detached and hold their own share of the relay, so it can outlive the saver;
// closing it marks the saver's end for them.
ProjectSaver::~ProjectSaver() { relay_->close(); }

// Gives one path per entry, in the same order, and no two alike even when sources share a default
// name. Only names handed out in this call are compared; files already on disk are left for save()
// to ask about.
std::vector<SaveTarget> ProjectSaver::targets(const std::vector<ReviewEntry>& entries, const QString& folder)
{
    std::vector<SaveTarget> out;
    std::set<QString> taken;
    for (const ReviewEntry& e : entries) {
        const QString dir = folder.isEmpty() ? folder_of(e.path) : folder;
        QString path = QDir(dir).filePath(project::default_name(e.path));
        const QString name = QFileInfo(path).fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = QDir(dir).filePath(dot >= 0 ? name.left(dot) : name);
        const QString ext = dot >= 0 ? name.mid(dot) : QString();
        // The number goes before the last dot: if a.b.ext is taken, the next tries are a.b (2).ext
        // and a.b (3).ext. Each try starts from the unnumbered stem, so the suffixes do not pile
        // up.
        for (int n = 2; taken.count(normal_form(path)); ++n) path = stem + QStringLiteral(" (%1)").arg(n) + ext;
        taken.insert(normal_form(path));
        out.push_back({e, path});
    }
    return out;
}

std::optional<QString> ProjectSaver::with_extension(const QString& chosen)
{
    // Compared in lower case, so an extension typed in capitals is accepted as it stands.
    if (chosen.toLower().endsWith(EXT)) return chosen;
    const QString path = chosen + EXT;
    // The file dialog asked about the name as typed; the name written is another one.
    if (QFileInfo::exists(path) && !confirm_replace({path})) return std::nullopt;
    return path;
}

bool ProjectSaver::confirm_replace(const QStringList& existing)
{
    if (existing.isEmpty()) return true;
    QStringList names;
    // Long lists are cut to keep the dialog small: eight existing files show six names and a line
    // for the 2 more.
    for (qsizetype i = 0; i < std::min<qsizetype>(6, existing.size()); ++i) names << base_name(existing[i]);
    const QString more = existing.size() > 6
                             ? fill(_("\n…and {count} more"), {{"count", static_cast<long long>(existing.size() - 6)}})
                             : QString();
    const QString text =
        fill(_("{n_existing} of these projects already exist and will be replaced:\n\n{names}{more}\n\nSave anyway?"),
             {{"n_existing", static_cast<long long>(existing.size())},
              {"names", names.join(QLatin1Char('\n'))},
              {"more", more}});
    return dialogs::question(widget_, _("Replace projects"), text, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) == QMessageBox::Yes;
}

// True means that a save was started, not that it worked; the outcome arrives later through
// finished. On false nothing was started, and finished is not called.
bool ProjectSaver::save(const std::vector<ReviewEntry>& entries, const ReviewStateMap& states, Finished finished,
                        const ReviewEntry* near)
{
    if (entries.empty()) return false;
    const QString suffix = EXT.mid(1);
    if (entries.size() == 1) {
        const ReviewEntry& e = entries.front();
        const QString suggested = QDir(folder_of(e.path)).filePath(project::default_name(e.path));
        const QString chosen = dialogs::save_file(widget_, _("Save project"), suggested, PROJECT_FILE_FILTER(), suffix);
        if (chosen.isEmpty()) return false;
        const auto path = with_extension(chosen);
        if (!path) return false;
        start({SaveTarget{e, *path}}, states, std::move(finished));
        return true;
    }

    // The entry in near only picks the folder where the dialogs open.
    const QString start_folder = folder_of((near ? *near : entries.front()).path);
    QMessageBox box(widget_);
    box.setWindowTitle(_("Save projects"));
    box.setIcon(QMessageBox::Question);
    box.setText(fill(ngettext("How should the {n_entries} file be saved?", "How should the {n_entries} files be saved?",
                              static_cast<long long>(entries.size())),
                     {{"n_entries", static_cast<long long>(entries.size())}}));
    box.setInformativeText(_("One project holds all of them and brings them all back together. Separate projects "
                             "keep one file's work each, and reopen one at a time. Either way the faces, the "
                             "decisions and the hand-drawn boxes are kept, and you reopen with Project ▸ Open "
                             "project… on the first page."));
    QPushButton* together = box.addButton(_("One project for all"), QMessageBox::AcceptRole);
    QPushButton* beside = box.addButton(_("Separate, next to each file"), QMessageBox::ActionRole);
    QPushButton* in_folder = box.addButton(_("Separate, in one folder…"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(together);
    QAbstractButton* clicked = dialogs::ask(box);

    std::vector<SaveTarget> chosen_targets;
    if (clicked == together) {
        const QString chosen = dialogs::save_file(widget_, _("Save project"),
                                                  QDir(start_folder).filePath(project::default_many_name()),
                                                  PROJECT_FILE_FILTER(), suffix);
        if (chosen.isEmpty()) return false;
        const auto path = with_extension(chosen);
        if (!path) return false;
        for (const ReviewEntry& e : entries) chosen_targets.push_back({e, *path});
        // Passing the path as the container makes start() write one file. Without it the same path
        // would be written once per target, each write replacing the one before.
        start(chosen_targets, states, std::move(finished), *path);
        return true;
    }
    if (clicked == beside) {
        chosen_targets = targets(entries);
    } else if (clicked == in_folder) {
        const QString folder = dialogs::existing_folder(widget_, _("Save the projects in"), start_folder);
        if (folder.isEmpty()) return false;
        chosen_targets = targets(entries, folder);
    } else {
        // Reached on Cancel or when the box is closed, as neither matches one of the three
        // buttons.
        return false;
    }
    // These paths come from targets(), so no file dialog has asked about replacing them. One
    // question covers all that exist, and a No starts none of the writes.
    QStringList existing;
    for (const SaveTarget& t : chosen_targets)
        if (QFileInfo::exists(t.path)) existing << t.path;
    if (!confirm_replace(existing)) return false;
    start(chosen_targets, states, std::move(finished));
    return true;
}

void ProjectSaver::start(const std::vector<SaveTarget>& targets, const ReviewStateMap& states, Finished finished,
                         const std::optional<QString>& container)
{
    const int job = next_++;
    // Remembered as the save starts, whether or not the write then succeeds.
    if (!targets.empty()) setup_settings::remember_project_folder(container ? *container : targets.front().path);
    Pending pending{std::move(finished), {}};
    for (const SaveTarget& t : targets) {
        pending.sources[t.entry.index] = t.entry.path;
        pending.projects[t.entry.index] = t.path;
    }
    // Taken together with the content and not when the write ends, so that edits made in the
    // meantime still differ from the saved fingerprint. The analysis is kept beside it for
    // on_written() to mark.
    for (const SaveTarget& t : targets)
        if (t.entry.analysis)
            pending.fingerprints[t.entry.index] = {t.entry.analysis,
                                                   review_fingerprint(*t.entry.analysis, state_of(states, t.entry.index))};
    // Stored before the thread starts, so that the report finds it.
    callbacks_[job] = std::move(pending);

    // What is written is taken here, on the GUI thread: the worker never reads what the user edits.
    auto writes = std::make_shared<std::vector<Write>>();
    // Builds one Write for the targets that share a file. It is added even when the snapshot
    // fails, so each file turns up in the report as saved or failed.
    const auto take = [&](const QString& path, const std::vector<const SaveTarget*>& group) {
        Write w{path, {}, std::nullopt, {}};
        std::vector<project::SaveItem> items;
        std::vector<std::optional<ReviewState>> kept_states;
        kept_states.reserve(group.size());
        for (const SaveTarget* t : group) {
            w.indices.push_back(t->entry.index);
            kept_states.push_back(state_of(states, t->entry.index));
        }
        // A second loop, so that kept_states has stopped growing by the time the items are built
        // from it.
        for (size_t i = 0; i < group.size(); ++i)
            items.push_back({group[i]->entry.path, group[i]->entry.analysis.get(), kept_states[i]});
        try {
            // A missing analysis becomes this write's error through the catch below. In a
            // container one such file fails the whole project; among separate projects it fails
            // only its own.
            for (const auto& item : items)
                if (!item.analysis) throw std::invalid_argument("the file has no analysis");
            w.snapshot = project::SaveSnapshot::take(path, items, QString::fromUtf8(APP_VERSION));
        } catch (const std::exception& e) {
            w.error = error_text(e);
        }
        writes->push_back(std::move(w));
    };
    if (container) {
        std::vector<const SaveTarget*> all;
        for (const SaveTarget& t : targets) all.push_back(&t);
        take(*container, all);
    } else {
        for (const SaveTarget& t : targets) take(t.path, {&t});
    }

    // One project file per write; a container is one write, so it is saved whole or not at all.
    std::thread([relay = relay_, writes, job, logger = &log::get(logger_name_)] {
        SaveReport report;
        report.job = job;
        // A failed write does not stop the ones after it.
        for (Write& w : *writes) {
            QString error = w.error;
            if (!error.isEmpty()) {
                logger->write(log::Level::Error, failure_event(w.path), error.toStdString());
            } else {
                try {
                    w.snapshot->write();
                } catch (...) {
                    error = caught_error_text(*logger, failure_event(w.path));
                }
            }
            // Paths and entries are counted apart: a container of three files adds one path to
            // saved and three indices to done.
            if (error.isEmpty()) {
                report.saved << w.path;
                report.done.insert(report.done.end(), w.indices.begin(), w.indices.end());
            } else {
                report.failed.emplace_back(w.path, error);
            }
        }
        relay->post([report](QObject* saver) { static_cast<ProjectSaver*>(saver)->on_written(report); });
    }).detach();
}

void ProjectSaver::on_written(const SaveReport& report)
{
    // Taken out of the map before finished is called, so that callback can start another save
    // without disturbing this entry.
    Pending pending;
    if (const auto it = callbacks_.find(report.job); it != callbacks_.end()) {
        pending = std::move(it->second);
        callbacks_.erase(it);
    }
    // The files saved, counted by kind in the toast.
    QStringList held;
    for (int index : report.done)
        if (const auto it = pending.sources.find(index); it != pending.sources.end()) held << it->second;
    // Files whose write failed are not in done, so they keep their earlier fingerprint and project
    // path.
    for (int index : report.done) {
        const auto it = pending.fingerprints.find(index);
        if (it == pending.fingerprints.end()) continue;
        it->second.first->saved_fingerprint = it->second.second;
        if (const auto where = pending.projects.find(index); where != pending.projects.end())
            it->second.first->project_path = where->second;
    }

    // One failure is enough for the error toast, even if other projects were saved. With 2 failed
    // and 3 saved the title says 2 of 5 and the text gives the first failure; finished receives
    // the full list.
    if (!report.failed.empty()) {
        const long long n_failed = static_cast<long long>(report.failed.size());
        const long long total = static_cast<long long>(report.saved.size()) + n_failed;
        const QString title = total > 1 ? fill(ngettext("Could not save {n_failed} of {total} project",
                                                        "Could not save {n_failed} of {total} projects", total),
                                               {{"n_failed", n_failed}, {"total", total}})
                                        : _("Could not save the project");
        const auto& [path, error] = report.failed.front();
        show_toast(widget_, title.toHtmlEscaped(), (base_name(path) + QStringLiteral(": ") + error).toHtmlEscaped(),
                   ToastLevel::Error);
    } else if (report.saved.size() == 1) {
        const QString file = base_name(report.saved.front());
        // Several files done with a single path saved can only be a container.
        const QString lead =
            report.done.size() > 1
                ? fill(_("{file} - all {held} in one file, and they come back together. Reopen"),
                       {{"file", file}, {"held", media_count(held)}})
                : fill(_("{file} - reopen"), {{"file", file}});
        show_toast(widget_, _("Project saved").toHtmlEscaped(),
                   fill(_("{lead} it with Project ▸ Open project… on the first page."), {{"lead", lead}}).toHtmlEscaped(),
                   ToastLevel::Success);
    } else if (!report.saved.isEmpty()) {
        // A single common folder can be named in the toast. More than one arises only when the
        // projects were placed beside their sources.
        std::set<QString> folders;
        for (const QString& p : report.saved) folders.insert(folder_of(p));
        const QString where = folders.size() == 1
                                  ? fill(_("in {folder}"), {{"folder", QDir::toNativeSeparators(*folders.begin())}})
                                  : _("next to each file");
        show_toast(widget_,
                   fill(ngettext("{n_saved} project saved", "{n_saved} projects saved",
                                 static_cast<long long>(report.saved.size())),
                        {{"n_saved", static_cast<long long>(report.saved.size())}})
                       .toHtmlEscaped(),
                   fill(_("One per file, {where}. Reopen any of them with Project ▸ Open project… on the first page."),
                        {{"where", where}})
                       .toHtmlEscaped(),
                   ToastLevel::Success);
    }

    // Called last, so the receiver finds the analyses already marked as saved. The first argument
    // is true only when no write failed.
    if (pending.finished) pending.finished(report.failed.empty(), report.done, report.saved, report.failed);
}

} // namespace veilmark::review
