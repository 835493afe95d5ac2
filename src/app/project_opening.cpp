// Opening a project straight into the review: finding sources that moved, asking about changed
// ones, measuring frame times again and converting HDR sources on the way.
#include "app/project_opening.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <tuple>
#include <variant>

#include "app/app_window.h"
#include "app/batch_run.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/errors.h"
#include "core/log.h"
#include "review/cover_pictures.h"
#include "review/review_settings.h"
#include "ui/batch_list.h"
#include "ui/common.h"
#include "ui/input_hold.h"
#include "ui/dialog_seam.h"
#include "ui/relay.h"
#include "ui/report_wait.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}


// What the HDR conversion thread reported: its answer, or the text of the error that ended it.
struct HdrOutcome
{
    std::optional<std::variant<hdr::Prepared, QString>> value;
    // The dialog's run has ended: a late report must not bring a closed dialog back.
    bool dialog_gone = false;
    // The wait for the report after the dialog, while there is one.
    ReportWait* wait = nullptr;
};

} // namespace

namespace project_opening {

// What the open shares with its work thread: the inputs, copied when it starts, the way back to
// the GUI thread, and the stop that the window sets as it goes away.
struct Job
{
    QString path;
    RelayPtr relay;
    EventPtr stop = std::make_shared<Event>();
    std::function<media::frame_timing::Measurement(const QString&, double, const media::frame_timing::MeasureOptions&)> measure;
    std::function<media::frame_timing::Probe(const QString&)> probe;
    std::function<std::optional<QString>(const QString&)> hdr_transfer;
};

// The work thread's report: the loaded project with the files that are ready, left out and
// located by hand; or that the open was abandoned, or failed with a sentence for its toast.
struct Outcome
{
    project::LoadedProject loaded;
    struct Ready
    {
        std::size_t entry;
        QString source;
        // Located by hand during this open: the project on disk still names the old place.
        bool relocated = false;
        // The copy of its analysis that the run keeps for a run again, made on the work thread.
        std::shared_ptr<const AnalysisResult> kept;
    };
    std::vector<Ready> ready;
    std::vector<std::pair<QString, std::optional<QString>>> skipped;
    // The sources that changed after their analysis, to be analysed again.
    std::vector<QString> changed;
    bool many = false;
    bool abandoned = false;
    std::optional<QString> error;
};

} // namespace project_opening

namespace {

using project_opening::Job;
using project_opening::Outcome;

// Runs `question` on the GUI thread and waits for its answer; none when the window went away
// before it could answer, or the question failed (its error then comes back here).
template <class T>
std::optional<T> ask_gui(const Job& job, std::function<T(ProjectOpening&)> question)
{
    // Only the posted call holds the promise: dropped with a closed window, it breaks the future.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    const bool posted = job.relay->post([promise, question = std::move(question)](QObject* to) {
        try {
            promise->set_value(question(*static_cast<ProjectOpening*>(to)));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) return std::nullopt;
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (job.stop->is_set()) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

void post_progress(const Job& job, const QString& what, int maximum, int at, int total, int value = 0)
{
    job.relay->post([what, maximum, at, total, value](QObject* to) {
        static_cast<ProjectOpening*>(to)->project_progress(what, maximum, at, total, value);
    });
}

// Raised on the work thread when the window went away in the middle of the open.
struct Gone
{
};

template <class T> T answer_of(std::optional<T> answer)
{
    if (!answer) throw Gone{};
    return std::move(*answer);
}

// Scans a source's frames from its start to the end of the analysed stretch, behind the open's
// progress: the frames read and their times, as many as the analysis covers.
std::pair<int, FrameTimes> scan_frames(const Job& job, const QString& source, const AnalysisResult& analysis,
                                       const QString& name, int at, int total)
{
    const int covered = project_open::covered_frames(analysis);
    post_progress(job, fill(_("Reading {name}"), {{"name", name}}), covered, at, total);
    media::frame_timing::MeasureOptions options;
    options.max_seconds = project_open::scan_seconds(analysis);
    options.return_times = true;
    options.progress = [&job](int done) {
        job.relay->post([done](QObject* to) { static_cast<ProjectOpening*>(to)->project_progress_tick(done); });
    };
    options.stop_requested = [&job] { return job.stop->is_set(); };
    const media::frame_timing::Measurement measured = job.measure ? job.measure(source, analysis.fps, options)
                                                           : media::frame_timing::measure_real_fps(source, analysis.fps, options);
    if (job.stop->is_set()) throw Gone{};
    std::vector<double> times = measured.times.value_or(std::vector<double>{});
    if (times.size() > static_cast<std::size_t>(std::max(covered, 0))) times.resize(std::max(covered, 0));
    return {measured.frame_count, std::make_shared<const std::vector<double>>(std::move(times))};
}

// Why a located file is not the one analysed (none when it is), with its frame times when it
// is a video. A file chosen by the user that the analysis's identity does not know is another
// file, never one that changed.
std::pair<std::optional<QString>, FrameTimes> fit_of_located(const Job& job, const QString& source,
                                                             const AnalysisResult& analysis, int at, int total)
{
    const media::frame_timing::Probe picture = job.probe ? job.probe(source) : media::frame_timing::probe_video(source);
    int frames = 1; // a still is one picture
    FrameTimes times;
    if (analysis.fps > 0) std::tie(frames, times) = scan_frames(job, source, analysis, QFileInfo(source).fileName(), at, total);
    const bool other_content = analysis.source_identity &&
                               media::source_identity::fit(*analysis.source_identity, source) == media::source_identity::Fit::changed;
    return {project_open::mismatch_of(analysis, frames, picture.width, picture.height, other_content), times};
}

// One file of the project: found, asked about, its frame times measured again and an HDR source
// converted, as the open's work thread goes through it.
std::optional<project_open::PreparedEntry> prepare_project_entry(const Job& job, project::LoadedEntry& entry, bool many,
                                                                 int at, int total)
{
    const project_open::PreparedEntry skip{std::nullopt, false, true};
    const auto leave_out = [&]() -> std::optional<project_open::PreparedEntry> {
        if (many) return skip;
        return std::nullopt;
    };

    AnalysisResult& analysis = entry.analysis;
    std::optional<QString> source = project::resolve_source(entry, job.path);
    bool relocated = false;
    FrameTimes located_times;
    // A located file is checked against the analysis before anything else is asked of it; one
    // that does not match is said to be so, and another file may be chosen.
    for (bool choose_at_once = false; !source;) {
        const project_open::SourceAnswer answer = answer_of(ask_gui<project_open::SourceAnswer>(
            // The entry stays put: this thread waits for the answer.
            job, [e = &entry, many, choose_at_once](ProjectOpening& o) { return o.ask_for_source(*e, many, choose_at_once); }));
        if (std::holds_alternative<project_open::SkipFile>(answer)) return skip;
        if (std::holds_alternative<std::monostate>(answer)) return std::nullopt;
        const QString chosen = std::get<QString>(answer);
        auto [mismatch, times] = fit_of_located(job, chosen, analysis, at, total);
        if (!mismatch) {
            source = chosen;
            relocated = true;
            located_times = std::move(times);
            break;
        }
        const QString chosen_name = QFileInfo(chosen).fileName();
        const project_open::MismatchAnswer what = answer_of(ask_gui<project_open::MismatchAnswer>(
            job, [chosen_name, why = *mismatch, many](ProjectOpening& o) { return o.ask_about_mismatch(chosen_name, why, many); }));
        if (what == project_open::MismatchAnswer::leave_out) return skip;
        if (what == project_open::MismatchAnswer::cancel) return std::nullopt;
        choose_at_once = true;
    }
    const QString name = QFileInfo(*source).fileName();

    const bool changed = project::source_changed(entry, *source);
    // The analysis knows the file it was made from, and the file where it was found is not that
    // one any more (a located file was compared above): its boxes would miss the faces, so they
    // are not offered, only a new analysis.
    if (changed && analysis.source_identity) {
        const project_open::ChangedAnswer what = answer_of(ask_gui<project_open::ChangedAnswer>(
            job, [name, many](ProjectOpening& o) { return o.ask_about_changed_source(name, many); }));
        if (what == project_open::ChangedAnswer::analyse_again)
            return project_open::PreparedEntry{source, relocated, false, true};
        if (what == project_open::ChangedAnswer::leave_out) return skip;
        return std::nullopt;
    }
    if (changed) {
        const bool yes =
            answer_of(ask_gui<bool>(job, [name](ProjectOpening& o) { return o.accept_changed_size(name); }));
        if (!yes) return leave_out();
    }

    if (located_times) analysis.frame_times = located_times;
    else if (changed) analysis.frame_times = nullptr;
    if (!analysis.frame_times && analysis.fps > 0) analysis.frame_times = scan_frames(job, *source, analysis, name, at, total).second;

    if (analysis.fps > 0 && job.hdr_transfer && job.hdr_transfer(*source)) {
        const QString from = *source;
        const double until = project_open::hdr_until(analysis);
        const auto converted = answer_of(ask_gui<std::optional<std::pair<QString, QString>>>(
            job, [from, until](ProjectOpening& o) { return o.convert_hdr_blocking(from, until); }));
        if (!converted) return leave_out();
        analysis.hdr = converted->first;
        analysis.decode_path = converted->second;
    }
    return project_open::PreparedEntry{source, relocated, false};
}

// The body of the open's work thread: reads the project and prepares its files in order, then
// reports the outcome to the GUI thread.
void run_open(const std::shared_ptr<Job>& job)
{
    auto outcome = std::make_shared<Outcome>();
    try {
        try {
            outcome->loaded = project::load(job->path);
        } catch (const project::ProjectError& e) {
            logger().warning("could not open the project {}: {}", job->path, e.message());
            outcome->abandoned = true;
            outcome->error = e.message();
        }
        if (!outcome->error) {
            std::vector<project::LoadedEntry>& files = outcome->loaded.files;
            const int total = static_cast<int>(files.size());
            outcome->many = files.size() > 1;
            for (std::size_t i = 0; i < files.size(); ++i) {
                project::LoadedEntry& entry = files[i];
                const int at = static_cast<int>(i) + 1;
                post_progress(*job, fill(_("Reading {name}"), {{"name", project_open::display_name(entry)}}), total,
                              at, total, at - 1);
                const std::optional<project_open::PreparedEntry> prepared =
                    prepare_project_entry(*job, entry, outcome->many, at, total);
                if (!prepared) {
                    outcome->abandoned = true;
                    break;
                }
                if (prepared->skip) {
                    outcome->skipped.emplace_back(project_open::display_name(entry), entry.source_path);
                    continue;
                }
                if (prepared->analyse_again) {
                    outcome->changed.push_back(*prepared->source);
                    continue;
                }
                outcome->ready.push_back({i, *prepared->source, prepared->relocated,
                                          std::make_shared<const AnalysisResult>(entry.analysis.copy())});
            }
        }
    } catch (const Gone&) {
        return;
    } catch (...) {
        // Nothing escapes the thread: the open ends as if abandoned, and says why.
        outcome->abandoned = true;
        outcome->error = caught_error_text(logger(), fmt::format("opening the project {} failed", job->path.toStdString()),
                                           _("This project could not be opened."));
    }
    if (!outcome->abandoned) review::CoverPictures::draw_builtin();
    job->relay->post([outcome](QObject* to) { static_cast<ProjectOpening*>(to)->finish_open(outcome); });
}

} // namespace

ProjectOpening::ProjectOpening(QWidget& window, Host host, BatchList& list, BatchRun& batch,
                               const AppServices& services)
    : QObject(&window)
    , window_(window)
    , host_(std::move(host))
    , list_(list)
    , batch_(batch)
    , services_(services)
{
}

ProjectOpening::~ProjectOpening()
{
    if (job_) {
        job_->stop->set();
        job_->relay->close();
    }
    if (worker_.joinable()) worker_.join();
}

void ProjectOpening::open_project(const QString& path)
{
    if (guard_) return;
    if (worker_.joinable()) worker_.join(); // the last open's thread, which has reported
    // While the project opens the window takes no input and refuses to close: the GUI thread goes
    // on handling events while the work thread prepares the files (and in the wait for a stopped
    // HDR conversion), and nothing may start, open or close underneath the open. The open's own
    // dialogs are windows of their own and keep their input.
    guard_ = std::make_unique<InputHold>(std::initializer_list<QWidget*>{&window_}, InputHold::Held::presses_and_pointer);

    delete open_progress_;
    open_progress_ = nullptr;
    open_progress_total_ = 0;
    open_progress_at_ = 0;
    // Up from the start, shown only once the open has taken 400 ms.
    project_progress(fill(_("Reading {name}"), {{"name", QFileInfo(path).fileName()}}), 0, 0, 0);
    QTimer::singleShot(400, open_progress_, [this, dialog = QPointer<QProgressDialog>(open_progress_)] {
        if (dialog && asking_ == 0) dialog->show();
    });

    job_ = std::make_shared<Job>();
    job_->path = path;
    job_->relay = std::make_shared<Relay>(this);
    job_->measure = services_.measure_real_fps;
    job_->probe = services_.probe_video;
    job_->hdr_transfer = services_.analysis.hdr_transfer;
    worker_ = std::thread([job = job_] {
        try {
            run_open(job);
        } catch (...) {
        }
    });
}

void ProjectOpening::finish_open(const std::shared_ptr<Outcome>& outcome)
{
    if (in_progress_update_) {
        // Reported while the dialog's value was being set: once that has returned.
        QMetaObject::invokeMethod(this, [this, outcome] { finish_open(outcome); }, Qt::QueuedConnection);
        return;
    }
    const QString path = job_ ? job_->path : QString();
    close_progress();
    guard_.reset();
    job_.reset();
    if (outcome->error)
        show_toast(&window_, _("Can't open this project"), outcome->error->toHtmlEscaped(), ToastLevel::Error);
    if (outcome->abandoned) return;

    if (outcome->ready.empty() && outcome->changed.empty()) {
        logger().warning("nothing of the project {} opened: none of its videos was found", path);
        show_toast(&window_, _("Nothing to open"), _("None of this project's videos could be found."),
                   ToastLevel::Warning);
        return;
    }
    list_.clear_queue();
    const QString reason = _("in this project, but not on disk any more");
    for (const auto& [name, recorded] : outcome->skipped)
        list_.add_missing_item(recorded && !recorded->isEmpty() ? *recorded : name, reason);
    QStringList changed;
    for (const QString& source : outcome->changed) {
        list_.add_pending_item(source, std::nullopt);
        changed << QFileInfo(source).fileName();
    }
    const QString again =
        changed.isEmpty()
            ? QString()
            : fill(ngettext("{names} changed after it was analysed and waits in the list to be analysed again.",
                            "{names} changed after they were analysed and wait in the list to be analysed again.",
                            changed.size()),
                   {{"names", changed.join(QStringLiteral(", "))}});
    if (outcome->ready.empty()) {
        show_toast(&window_, _("Changed since the analysis"), again.toHtmlEscaped(), ToastLevel::Warning);
        return;
    }

    std::vector<BatchRun::OpenedFile> files;
    for (const Outcome::Ready& r : outcome->ready) {
        project::LoadedEntry& entry = outcome->loaded.files[r.entry];
        auto analysis = std::make_shared<AnalysisResult>(std::move(entry.analysis));
        // A file located by hand is work to save: the project names its old place until then.
        if (!r.relocated) analysis->saved_fingerprint = review::OPENED_FROM_PROJECT;
        analysis->project_path = path;
        const std::optional<TrimSpan> trim = project_open::trim_of(*analysis);
        files.push_back({r.source, std::move(analysis), entry.review, trim, r.kept});
    }
    batch_.open_review(std::move(files));

    QStringList names;
    for (const auto& entry : outcome->skipped) names << entry.first;
    QStringList opened;
    for (const Outcome::Ready& r : outcome->ready) opened << r.source;
    QString detail = project_open::opened_detail(outcome->many, opened,
                                                 QFileInfo(path).fileName(), outcome->loaded.saved_at, names);
    if (!again.isEmpty()) detail += QStringLiteral("\n") + again;
    show_toast(&window_, _("Project opened"), detail.toHtmlEscaped(),
               outcome->skipped.empty() && changed.isEmpty() ? ToastLevel::Success : ToastLevel::Warning);
}

ProjectOpening::ProgressAside::ProgressAside(ProjectOpening& opening)
    : opening_(opening)
{
    ++opening_.asking_;
    if (QProgressDialog* progress = opening_.open_progress_) {
        // Reset, it no longer shows itself once its minimum duration has passed; the next step
        // of reading starts that wait again.
        progress->reset();
        progress->hide();
    }
}

ProjectOpening::ProgressAside::~ProgressAside() { --opening_.asking_; }

bool ProjectOpening::accept_changed_size(const QString& name)
{
    const ProgressAside aside(*this);
    const QMessageBox::StandardButton answer = dialogs::question(
        &window_, _("The file looks different"),
        fill(_("{file} is not the size it was when this project was saved. The boxes may not line up with the "
               "footage. Open it anyway?"),
             {{"file", name}}));
    return answer == QMessageBox::Yes;
}

namespace {

// What was pressed in a warning box of the open that offers one way on, leaving the file out
// (several files only) or cancelling the open.
enum class Pressed
{
    on,
    leave_out,
    cancel,
};

Pressed ask_on_leave_or_cancel(QWidget* parent, const QString& title, const QString& text, const QString& info,
                               const QString& on_text, bool many)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(info);
    QPushButton* on = box.addButton(on_text, QMessageBox::AcceptRole);
    QPushButton* leave = many ? box.addButton(_("Leave it out"), QMessageBox::DestructiveRole) : nullptr;
    box.addButton(_("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(on);
    QAbstractButton* clicked = dialogs::ask(box);
    if (clicked && clicked == on) return Pressed::on;
    if (leave && clicked == leave) return Pressed::leave_out;
    return Pressed::cancel;
}

} // namespace

project_open::ChangedAnswer ProjectOpening::ask_about_changed_source(const QString& name, bool many)
{
    const ProgressAside aside(*this);
    const Pressed pressed = ask_on_leave_or_cancel(
        &window_, _("The file looks different"),
        fill(_("{file} has changed since it was analysed: the boxes saved in this project would not cover its faces."),
             {{"file", name}}),
        _("Analyse it again and it waits in the list to have its faces found afresh.") +
            (many ? _("  Or leave it out: everything else in the project still opens.") : _("  Or cancel the opening.")),
        _("Analyse it again"), many);
    if (pressed == Pressed::on) return project_open::ChangedAnswer::analyse_again;
    if (pressed == Pressed::leave_out) return project_open::ChangedAnswer::leave_out;
    return project_open::ChangedAnswer::cancel;
}

project_open::MismatchAnswer ProjectOpening::ask_about_mismatch(const QString& file, const QString& why, bool many)
{
    const ProgressAside aside(*this);
    const Pressed pressed = ask_on_leave_or_cancel(
        &window_, _("This file does not match"),
        fill(_("{file} does not match the analysis in this project: it is not the video that was reviewed."),
             {{"file", file}}),
        why + QStringLiteral("  ") +
            (many ? _("Choose another file, or leave this one out: everything else in the project still opens.")
                  : _("Choose another file, or cancel the opening.")),
        _("Choose another file…"), many);
    if (pressed == Pressed::on) return project_open::MismatchAnswer::another_file;
    if (pressed == Pressed::leave_out) return project_open::MismatchAnswer::leave_out;
    return project_open::MismatchAnswer::cancel;
}

project_open::SourceAnswer ProjectOpening::ask_for_source(const project::LoadedEntry& entry, bool many,
                                                          bool choose_at_once)
{
    const ProgressAside aside(*this);
    const QString name = project_open::question_name(entry);
    for (bool ask = !choose_at_once;; ask = true) {
        if (ask) {
            QMessageBox box(&window_);
            box.setWindowTitle(_("Where is the file?"));
            box.setIcon(QMessageBox::Question);
            box.setTextFormat(Qt::PlainText);
            box.setText(fill(_("{name} isn't where it was when this project was saved."), {{"name", name}}));
            QString info = _("Find it and the review opens as it was saved - save the project afterwards and it "
                             "remembers where the file is now.");
            if (many)
                info += _("  Or leave it out: everything else in the project still opens, and it stays in the list "
                          "marked as not found.");
            box.setInformativeText(info);
            QPushButton* find = box.addButton(_("Find it…"), QMessageBox::AcceptRole);
            QPushButton* leave = many ? box.addButton(_("Leave it out"), QMessageBox::DestructiveRole) : nullptr;
            box.addButton(_("Cancel"), QMessageBox::RejectRole);
            box.setDefaultButton(find);
            QAbstractButton* clicked = dialogs::ask(box);
            if (leave && clicked == leave) return project_open::SKIP_FILE;
            if (!clicked || clicked != find) return std::monostate{};
        }
        const QString chosen =
            dialogs::open_file(&window_, fill(_("Locate {name}"), {{"name", name}}), QString(), MEDIA_FILE_FILTER());
        if (!chosen.isEmpty()) return chosen;
        // The file dialog was cancelled: the question comes again.
    }
}

std::optional<std::pair<QString, QString>> ProjectOpening::convert_hdr_blocking(const QString& source, double until)
{
    const ProgressAside aside(*this);
    auto stop = std::make_shared<Event>();
    auto outcome = std::make_shared<HdrOutcome>();

    QProgressDialog dialog(_("Converting HDR colours…"), _("Cancel"), 0, 100, &window_);
    dialog.setWindowTitle(_("Opening project"));
    dialog.setMinimumDuration(0);
    dialog.setWindowModality(Qt::WindowModal);
    connect(&dialog, &QProgressDialog::canceled, &dialog, [stop] { stop->set(); });
    // Closing the dialog any other way cancels too.
    connect(&dialog, &QDialog::rejected, &dialog, [stop] { stop->set(); });
    const QString folder = host_.output_folder();
    const QString root = folder.isEmpty() ? QFileInfo(source).absolutePath() : folder;
    const bool use_gpu = host_.gpu_allowed();
    const auto prepare = services_.analysis.hdr_prepare;
    // The thread owns only shared data: its reports go through the open's relay and run on the
    // GUI thread, where the guarded pointer to the dialog is read. The open asked for this
    // conversion, so its job is there while the conversion runs.
    const RelayPtr relay = job_->relay;
    const QPointer<QProgressDialog> shown(&dialog);
    std::thread([prepare, source, root, until, stop, use_gpu, relay, shown, outcome] {
        std::variant<hdr::Prepared, QString> result;
        try {
            const hdr::ProgressCallback progress = [relay, shown, outcome](int percent) {
                relay->post([shown, outcome, percent] {
                    if (shown && !outcome->dialog_gone && !shown->wasCanceled()) shown->setValue(percent);
                });
            };
            result = prepare ? prepare(source, root, until, progress, stop, use_gpu)
                             : hdr::prepare(source, until, progress, stop, use_gpu);
        } catch (...) {
            result = caught_error_text(logger(), "HDR conversion for a project failed",
                                       _("Could not convert the HDR colours of this video."));
        }
        relay->post([shown, outcome, result] {
            if (!outcome->value) outcome->value = result;
            if (shown) shown->reset();
            if (outcome->wait) outcome->wait->wake();
        });
    }).detach();

    dialogs::exec(dialog);
    outcome->dialog_gone = true;
    dialog.hide();
    // A cancelled dialog is gone at once; the answer comes once the conversion has stopped.
    ReportWait wait;
    outcome->wait = &wait;
    wait.until([&] { return outcome->value.has_value(); });
    outcome->wait = nullptr;

    if (const QString* error = std::get_if<QString>(&*outcome->value)) {
        show_toast(&window_, _("Can't convert this HDR video"), error->toHtmlEscaped(), ToastLevel::Error);
        return std::nullopt;
    }
    const hdr::Prepared& prepared = std::get<hdr::Prepared>(*outcome->value);
    if (!prepared.path || prepared.path->isEmpty()) return std::nullopt;
    return std::make_pair(prepared.kind.value_or(QString()), *prepared.path);
}

void ProjectOpening::project_progress(const QString& what, int maximum, int at, int total, int value)
{
    if (!open_progress_) {
        open_progress_ = new QProgressDialog(&window_);
        open_progress_->setCancelButton(nullptr);
        open_progress_->setLabelText(QString());
        open_progress_->setRange(0, maximum);
        open_progress_->setWindowTitle(_("Opening project"));
        open_progress_->setWindowModality(Qt::WindowModal);
        open_progress_->setMinimumDuration(400);
        // It stays up from one step of the open to the next, until the open closes it.
        open_progress_->setAutoReset(false);
        open_progress_->setAutoClose(false);
    }
    open_progress_at_ = at;
    open_progress_total_ = total;
    const QScopedValueRollback updating(in_progress_update_, true);
    open_progress_->setMaximum(maximum);
    open_progress_->setValue(value);
    open_progress_->setLabelText(project_open::progress_label(what, open_progress_at_, open_progress_total_));
}

void ProjectOpening::project_progress_tick(int done)
{
    if (!open_progress_ || asking_ > 0) return;
    const QScopedValueRollback updating(in_progress_update_, true);
    open_progress_->setValue(done);
}

void ProjectOpening::close_progress()
{
    delete open_progress_;
    open_progress_ = nullptr;
}

} // namespace veilmark
