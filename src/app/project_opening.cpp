// Opening a project straight into the review: finding sources that moved, asking about changed
// ones, measuring frame times again and converting HDR sources on the way.
#include "app/project_opening.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <chrono>
#include <exception>
#include <thread>
#include <variant>

#include "app/app_window.h"
#include "app/batch_run.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "review/review_settings.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/setup_page.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

bool is_user_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// While a project opens the window takes no input and refuses to close: the open processes
// events (the frame-time scan's ticks, the wait for a stopped HDR conversion) at moments when
// none of its dialogs covers the window, and nothing may start, open or close underneath it.
// The open's own dialogs are windows of their own and keep their input.
class OpenGuard : public QObject
{
public:
    OpenGuard(QWidget* window, bool& flag)
        : window_(window)
        , flag_(flag)
    {
        flag_ = true;
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OpenGuard() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        flag_ = false;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!is_user_input(event->type())) return false;
        QWidget* widget = nullptr;
        for (QObject* o = receiver; o && !widget; o = o->parent()) widget = qobject_cast<QWidget*>(o);
        if (!widget || widget->window() != window_) return false;
        event->ignore();
        return true;
    }

private:
    QWidget* window_;
    bool& flag_;
};

// What the HDR conversion thread reported: its answer, or the text of the error that ended it.
struct HdrOutcome
{
    std::optional<std::variant<hdr::Prepared, QString>> value;
    // The dialog's run has ended: a late report must not bring a closed dialog back.
    bool dialog_gone = false;
};

} // namespace

ProjectOpening::ProjectOpening(QWidget& window, SetupPage& setup, BatchRun& batch, const AppServices& services)
    : QObject(&window)
    , window_(window)
    , setup_(setup)
    , batch_(batch)
    , services_(services)
{
}

void ProjectOpening::open_project(const QString& path)
{
    if (opening_) return;
    project::LoadedProject loaded;
    try {
        loaded = project::load(path);
    } catch (const project::ProjectError& e) {
        show_toast(&window_, _("Can't open this project"), e.message().toHtmlEscaped(), ToastLevel::Error);
        return;
    }

    struct Ready
    {
        project::LoadedEntry* entry;
        QString source;
    };
    std::vector<Ready> ready;
    std::vector<std::pair<QString, std::optional<QString>>> skipped;
    std::vector<project_open::Relocation> relocated;
    const bool many = loaded.files.size() > 1;
    {
        OpenGuard guard(&window_, opening_);
        delete open_progress_;
        open_progress_ = nullptr;
        open_progress_total_ = static_cast<int>(loaded.files.size());
        bool abandoned = false;
        try {
            for (std::size_t i = 0; i < loaded.files.size(); ++i) {
                project::LoadedEntry& entry = loaded.files[i];
                open_progress_at_ = static_cast<int>(i) + 1;
                const std::optional<project_open::PreparedEntry> prepared = prepare_project_entry(entry, path, many);
                if (!prepared) {
                    abandoned = true;
                    break;
                }
                if (prepared->skip) {
                    skipped.emplace_back(project_open::display_name(entry), entry.source_path);
                    continue;
                }
                if (prepared->relocated)
                    relocated.push_back({entry.source_path, entry.source_name, *prepared->source});
                ready.push_back({&entry, *prepared->source});
            }
        } catch (const std::exception& e) {
            // Nothing escapes a slot: the open ends as if abandoned, and says why.
            logger().write(log::Level::Error, fmt::format("opening the project {} failed", path.toStdString()),
                           e.what());
            abandoned = true;
            show_toast(&window_, _("Can't open this project"), QString::fromUtf8(e.what()).toHtmlEscaped(),
                       ToastLevel::Error);
        }
        delete open_progress_;
        open_progress_ = nullptr;
        if (abandoned) return;
    }

    if (ready.empty()) {
        show_toast(&window_, _("Nothing to open"), _("None of this project's videos could be found."),
                   ToastLevel::Warning);
        return;
    }
    if (!relocated.empty()) {
        std::thread([path, relocated] {
            try {
                project_open::record_relocations(path, relocated);
            } catch (...) {
            }
        }).detach();
    }

    setup_.clear_queue();
    const QString reason = _("in this project, but not on disk any more");
    for (const auto& [name, recorded] : skipped)
        setup_.add_missing_item(recorded && !recorded->isEmpty() ? *recorded : name, reason);

    std::vector<BatchRun::OpenedFile> files;
    for (Ready& r : ready) {
        auto analysis = std::make_shared<AnalysisResult>(std::move(r.entry->analysis));
        analysis->saved_fingerprint = review::OPENED_FROM_PROJECT;
        files.push_back({r.source, std::move(analysis), r.entry->review});
    }
    batch_.open_review(std::move(files));

    QStringList names;
    for (const auto& entry : skipped) names << entry.first;
    const QString detail = project_open::opened_detail(many, static_cast<int>(ready.size()),
                                                       QFileInfo(path).fileName(), loaded.saved_at, names);
    show_toast(&window_, _("Project opened"), detail.toHtmlEscaped(),
               skipped.empty() ? ToastLevel::Success : ToastLevel::Warning);
}

std::optional<project_open::PreparedEntry>
ProjectOpening::prepare_project_entry(project::LoadedEntry& entry, const QString& project_path, bool many)
{
    const project_open::PreparedEntry skip{std::nullopt, false, true};
    const auto leave_out = [&]() -> std::optional<project_open::PreparedEntry> {
        if (many) return skip;
        return std::nullopt;
    };

    std::optional<QString> source = project::resolve_source(entry, project_path);
    bool relocated = false;
    if (!source) {
        const project_open::SourceAnswer answer = ask_for_source(entry, many);
        if (std::holds_alternative<project_open::SkipFile>(answer)) return skip;
        if (std::holds_alternative<std::monostate>(answer)) return std::nullopt;
        source = std::get<QString>(answer);
        relocated = true;
    }
    const QString name = QFileInfo(*source).fileName();

    const bool changed = project::source_changed(entry, *source);
    if (changed) {
        const QMessageBox::StandardButton answer = dialogs::question(
            &window_, _("The file looks different"),
            fill(_("{file} is not the size it was when this project was saved. The boxes may not line up with the "
                   "footage. Open it anyway?"),
                 {{"file", name}}));
        if (answer != QMessageBox::Yes) return leave_out();
    }

    AnalysisResult& analysis = entry.analysis;
    if (changed) analysis.frame_times = nullptr;
    if (!analysis.frame_times && analysis.fps > 0) {
        const int covered = project_open::covered_frames(analysis);
        project_progress(fill(_("Reading {name}"), {{"name", name}}), covered);
        frame_timing::MeasureOptions options;
        options.max_seconds = project_open::scan_seconds(analysis);
        options.return_times = true;
        options.progress = [this](int done) { project_progress_tick(done); };
        const frame_timing::Measurement measured =
            services_.measure_real_fps ? services_.measure_real_fps(*source, analysis.fps, options)
                                       : frame_timing::measure_real_fps(*source, analysis.fps, options);
        std::vector<double> times = measured.times.value_or(std::vector<double>{});
        if (times.size() > static_cast<std::size_t>(std::max(covered, 0))) times.resize(std::max(covered, 0));
        analysis.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
    }

    if (analysis.fps > 0 && services_.analysis.hdr_transfer && services_.analysis.hdr_transfer(*source)) {
        const auto converted = convert_hdr_blocking(*source, project_open::hdr_until(analysis));
        if (!converted) return leave_out();
        analysis.hdr = converted->first;
        analysis.decode_path = converted->second;
    }
    return project_open::PreparedEntry{source, relocated, false};
}

project_open::SourceAnswer ProjectOpening::ask_for_source(const project::LoadedEntry& entry, bool many)
{
    const QString name = project_open::question_name(entry);
    for (;;) {
        QMessageBox box(&window_);
        box.setWindowTitle(_("Where is the file?"));
        box.setIcon(QMessageBox::Question);
        box.setTextFormat(Qt::PlainText);
        box.setText(fill(_("{name} isn't where it was when this project was saved."), {{"name", name}}));
        QString info = _("Find it and the review opens as it was saved - the project will remember where it is now, "
                         "so you are asked only this once.");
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
        const QString chosen =
            dialogs::open_file(&window_, fill(_("Locate {name}"), {{"name", name}}), QString(), MEDIA_FILE_FILTER());
        if (!chosen.isEmpty()) return chosen;
        // The file dialog was cancelled: the question comes again.
    }
}

std::optional<std::pair<QString, QString>> ProjectOpening::convert_hdr_blocking(const QString& source, double until)
{
    auto stop = std::make_shared<Event>();
    auto outcome = std::make_shared<HdrOutcome>();

    QProgressDialog dialog(_("Converting HDR colours…"), _("Cancel"), 0, 100, &window_);
    dialog.setWindowTitle(_("Opening project"));
    dialog.setMinimumDuration(0);
    dialog.setWindowModality(Qt::WindowModal);
    connect(&dialog, &QProgressDialog::canceled, &dialog, [stop] { stop->set(); });
    // Closing the dialog any other way cancels too.
    connect(&dialog, &QDialog::rejected, &dialog, [stop] { stop->set(); });
    const QString folder = setup_.output_folder();
    const QString root = folder.isEmpty() ? QFileInfo(source).absolutePath() : folder;
    const bool use_gpu = setup_.gpu_allowed();
    const auto prepare = services_.analysis.hdr_prepare;
    // The thread owns only shared data: its reports are posted to the application object and
    // run on the GUI thread, where the guarded pointer to the dialog is read.
    QObject* gui = QCoreApplication::instance();
    const QPointer<QProgressDialog> shown(&dialog);
    std::thread([prepare, source, root, until, stop, use_gpu, gui, shown, outcome] {
        std::variant<hdr::Prepared, QString> result;
        try {
            const hdr::ProgressCallback progress = [gui, shown, outcome](int percent) {
                QMetaObject::invokeMethod(
                    gui,
                    [shown, outcome, percent] {
                        if (shown && !outcome->dialog_gone && !shown->wasCanceled()) shown->setValue(percent);
                    },
                    Qt::QueuedConnection);
            };
            result = prepare ? prepare(source, root, until, progress, stop, use_gpu)
                             : hdr::prepare(source, root, until, progress, stop, use_gpu);
        } catch (const UserError& e) {
            logger().write(log::Level::Error, "HDR conversion for a project failed", e.what());
            result = e.message();
        } catch (const std::exception& e) {
            logger().write(log::Level::Error, "HDR conversion for a project failed", e.what());
            result = QString::fromUtf8(e.what());
        } catch (...) {
            logger().write(log::Level::Error, "HDR conversion for a project failed", "unknown error");
            result = _("Could not convert the HDR colours of this video.");
        }
        QMetaObject::invokeMethod(
            gui,
            [shown, outcome, result] {
                if (!outcome->value) outcome->value = result;
                if (shown) shown->reset();
            },
            Qt::QueuedConnection);
    }).detach();

    dialogs::exec(dialog);
    outcome->dialog_gone = true;
    dialog.hide();
    // A cancelled dialog is gone at once; the answer comes once the conversion has stopped.
    while (!outcome->value) {
        QCoreApplication::processEvents();
        if (!outcome->value) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    if (const QString* error = std::get_if<QString>(&*outcome->value)) {
        show_toast(&window_, _("Can't convert this HDR video"), error->toHtmlEscaped(), ToastLevel::Error);
        return std::nullopt;
    }
    const hdr::Prepared& prepared = std::get<hdr::Prepared>(*outcome->value);
    if (!prepared.path || prepared.path->isEmpty()) return std::nullopt;
    return std::make_pair(prepared.kind.value_or(QString()), *prepared.path);
}

void ProjectOpening::project_progress(const QString& what, int maximum)
{
    if (!open_progress_) {
        open_progress_ = new QProgressDialog(&window_);
        open_progress_->setCancelButton(nullptr);
        open_progress_->setLabelText(QString());
        open_progress_->setRange(0, maximum);
        open_progress_->setWindowTitle(_("Opening project"));
        open_progress_->setWindowModality(Qt::WindowModal);
        open_progress_->setMinimumDuration(400);
    }
    open_progress_->setMaximum(maximum);
    open_progress_->setValue(0);
    open_progress_->setLabelText(project_open::progress_label(what, open_progress_at_, open_progress_total_));
    QCoreApplication::processEvents();
}

void ProjectOpening::project_progress_tick(int done)
{
    if (!open_progress_) return;
    open_progress_->setValue(done);
    QCoreApplication::processEvents();
}

} // namespace veilmark
