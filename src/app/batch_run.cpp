// The batch run: its controls, the stepper's navigation, the analysis cycle, the hand-off to
// the review and the exports.
#include "app/batch_run.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <utility>

#include "app/analysis_worker.h"
#include "app/preview_builder.h"
#include "app/release_once_gone.h"
#include "app/render_worker.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "media/frame_clock.h"
#include "detection/preview_work_folder.h"
#include "media/media_kind.h"
#include "platform/free_memory.h"
#include "render/partial_files.h"
#include "review/review_hub.h"
#include "ui/batch_list.h"
#include "ui/end_watch.h"
#include "ui/relay.h"

namespace veilmark {

using review::ReviewHub;

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

std::optional<QString> trimmed_or_none(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// "Photo 2 of 5: beach.jpg", or "Video ..." for a video: which file of the stretch's files is
// worked on.
QString file_of_files(const QString& path, int index, int total)
{
    const QString text = media::is_image(path) ? _("Photo {index} of {total}: {file}") : _("Video {index} of {total}: {file}");
    return fill(text, {{"index", index}, {"total", total}, {"file", QFileInfo(path).fileName()}});
}

// What the end of an export says when its output folder went away during it: `lost` files
// exported into it went with it, and `errors` were not exported.
QString folder_gone_summary(const QString& folder, int lost, int errors)
{
    const QString not_exported =
        fill(ngettext("{errors} file was not exported", "{errors} files were not exported", errors),
             {{"errors", errors}});
    const QString what = lost == 0 ? not_exported
                                   : fill(_("{lost}; {not_exported}"),
                                          {{"lost", fill(ngettext("The file exported into it earlier went with it",
                                                                  "The {lost} files exported into it earlier went "
                                                                  "with it",
                                                                  lost),
                                                         {{"lost", lost}})},
                                           {"not_exported", not_exported}});
    return fill(_("The output folder {folder} was moved or removed during the export, and nothing more was written "
                  "there. {what}."),
                {{"folder", QDir::toNativeSeparators(folder)}, {"what", what}});
}

// The files the pending rows have analysed in this run: "Video 2 of {this}".
int files_to_analyse(const BatchList& list, const BatchHost& host, const ExportQueue& queue,
                     const AnalysisCache& cache)
{
    // A file served from memory (its last export or an analysis kept with the same values) is
    // not analysed, nor is a second row of the same file with the same values, which the first
    // one's analysis then serves.
    std::unordered_set<batch::AnalysisKey, batch::AnalysisKeyHash> analysed;
    for (int row = 0; row < list.queue_count(); ++row) {
        if (!list.row_pending(row)) continue;
        const batch::AnalysisParams params = host.analysis_params(row);
        const batch::AnalysisKey key = batch::key_of(params);
        const batch::ExportedEntry* earlier = queue.earlier_export(row, params);
        if ((earlier && earlier->key == key) || cache.contains(key)) continue;
        analysed.insert(key);
    }
    return static_cast<int>(analysed.size());
}

} // namespace

QString stage_title(AnalysisWorker::Stage stage)
{
    switch (stage) {
    case AnalysisWorker::Stage::converting_hdr:
        return _("Converting HDR colours");
    case AnalysisWorker::Stage::measuring:
        return _("Measuring the video");
    case AnalysisWorker::Stage::finding_faces:
        return _("Finding faces");
    case AnalysisWorker::Stage::preparing:
        return _("Preparing");
    case AnalysisWorker::Stage::finding_faces_again_at_rate:
        return _("Finding faces again, at the video's measured frame rate");
    case AnalysisWorker::Stage::finding_faces_again_for_small_faces:
        return _("Finding faces again, small faces too");
    }
    return {};
}

BatchRun::BatchRun(QObject* parent, AppServices services, BatchHost host, BatchList& list)
    : QObject(parent)
    , services_(std::move(services))
    , host_(std::move(host))
    , list_(list)
    , queue_(list)
    , relay_(std::make_shared<Relay>(this))
    , stall_watch_(services_, host_, pause_event_, [this] { return phase_ == Phase::analyzing; })
{
    pause_event_->set();
    preview_builder_ = std::make_unique<PreviewBuilder>(services_.build_preview);
}

BatchRun::~BatchRun()
{
    relay_->close();
}

// ------------------------------------------------------------------ state and control

bool BatchRun::work_running() const
{
    return thread_.joinable() && thread_done_ && !thread_done_->is_set();
}

void BatchRun::start_thread(std::function<void()> body)
{
    join_thread();
    thread_done_ = std::make_shared<Event>();
    thread_ = std::thread([body = std::move(body), done = thread_done_, pause = pause_event_] {
        try {
            // Paused before the file began (between two files): its work waits at its start; a
            // stop wakes it, and the work then sees the stop as it begins.
            pause->wait();
            body();
        } catch (...) {
        }
        done->set();
    });
}

void BatchRun::join_thread()
{
    if (thread_.joinable()) thread_.join();
}

template <class W, class Result>
void BatchRun::wire_worker(W* worker, void (BatchRun::*on_finished)(Result), void (BatchRun::*on_stopped)(),
                           void (BatchRun::*on_error)(const QString&), void (BatchRun::*on_refused)(const QString&),
                           const std::function<void()>& connect_own)
{
    connect(worker, &W::progress, this, &BatchRun::progressChanged, Qt::QueuedConnection);
    connect_own();
    connect(worker, &W::finished, this, on_finished, Qt::QueuedConnection);
    connect(worker, &W::stopped, this, on_stopped, Qt::QueuedConnection);
    connect(worker, &W::error, this, on_error, Qt::QueuedConnection);
    // Each of its ends is the worker's last word: it goes once that has been heard.
    connect(worker, &W::finished, worker, &QObject::deleteLater);
    connect(worker, &W::stopped, worker, &QObject::deleteLater);
    connect(worker, &W::error, worker, &QObject::deleteLater);
    if constexpr (requires { &W::refused; }) {
        if (on_refused) {
            connect(worker, &W::refused, this, on_refused, Qt::QueuedConnection);
            connect(worker, &W::refused, worker, &QObject::deleteLater);
        }
    }
    start_thread([worker] { worker->run(); });
}

void BatchRun::toggle_pause()
{
    // The click counts whatever the run is doing: between two files the pause event waits for
    // the next one, which then holds at its start.
    stall_watch_.restart_clock();
    if (pause_event_->is_set()) {
        pause_event_->clear();
        Q_EMIT pausedChanged(true);
    } else {
        pause_event_->set();
        Q_EMIT pausedChanged(false);
    }
}

void BatchRun::request_stop()
{
    stop_event_->set();
    pause_event_->set();
}

bool BatchRun::stop_for_close(double limit)
{
    if (!work_running()) {
        join_thread();
        return false;
    }
    request_stop();
    // A stalled analysis waits inside the graphics driver: nothing will end it.
    if (stall_watch_.stalled() || !thread_done_->wait_for(limit)) {
        logger().warning("the work thread did not stop; it ends with the process");
        return true;
    }
    join_thread();
    return false;
}

void BatchRun::release_review()
{
    if (review_hub_) review_hub_->release();
    if (leave_watch_) delete leave_watch_;
    waiting_export_ = nullptr;
    if (leaving_hub_) leaving_hub_->release();
    preview_builder_->stop();
}

void BatchRun::end(double limit)
{
    request_stop();
    if (thread_.joinable()) {
        if (thread_done_ && thread_done_->wait_for(limit))
            thread_.join();
        else
            thread_.detach();
    }
    preview_builder_->stop();
}

void BatchRun::show_setup()
{
    Q_EMIT timingStopped();
    list_.reset_active_statuses();
    Q_EMIT controlsEnabledChanged(true);
    Q_EMIT setupShown();
    if (!analyses_.empty() && !review_states_.empty())
        Q_EMIT stepChanged(STEP_SETUP, STEP_REVIEW);
    else
        Q_EMIT stepChanged(STEP_SETUP, std::nullopt);
    set_phase(Phase::setup);
}

void BatchRun::set_phase(Phase phase)
{
    if (phase_ == phase) return;
    phase_ = phase;
    Q_EMIT phaseChanged();
}

void BatchRun::on_step_clicked(int target)
{
    if (phase_ == Phase::setup && target == STEP_REVIEW && !analyses_.empty() && !review_states_.empty()) {
        enter_review_phase(review_states_);
        return;
    }
    const bool from_review = phase_ == Phase::reviewing && target <= STEP_ANALYSIS;
    const bool from_work =
        (phase_ == Phase::analyzing || phase_ == Phase::rendering) && target == STEP_SETUP;
    if (!from_review && !from_work) return;
    const std::optional<bool> yes =
        host_.confirm(_("Back to your files"),
                      from_review ? _("Going back discards the review choices made so far (the faces already found "
                                      "are kept and will be reused). Continue?")
                                  : _("This stops the current processing (progress on this video is lost). "
                                      "Go back?"));
    // The phase it asked about ended while it was open: asked again of the phase that came.
    if (!yes) {
        on_step_clicked(target);
        return;
    }
    if (!*yes) return;
    if (from_review) {
        if (review_hub_) {
            release_review();
            Q_EMIT reviewClosed(review_hub_);
            // The pages' pictures and caches are large: their memory goes back to the system with them.
            release_memory_once_gone(review_hub_, this);
            review_hub_->deleteLater();
            review_hub_ = nullptr;
            Q_EMIT stepsEnabledChanged(true);
        }
        show_setup();
        return;
    }
    // The work thread may have ended before the phase it leaves for came.
    if (work_running() || export_waiting()) {
        back_requested_ = true;
        request_stop();
    }
}

void BatchRun::reset_progress()
{
    Q_EMIT progressReset();
    // The page starts a stretch unpaused; a run that is paused says so again.
    if (!pause_event_->is_set()) Q_EMIT pausedChanged(true);
}

// ------------------------------------------------------------------ the list

void BatchRun::forget_review()
{
    // What only unlisted files used goes: their exports and kept analyses; the freed memory goes
    // back to the system.
    QTimer::singleShot(0, this, [this] {
        queue_.prune_exported();
        cache_.let_go_of_unlisted(list_.input_paths());
        platform::release_free_memory_in_background();
    });
    if (phase_ != Phase::setup) return;
    // Row numbers kept for the next start no longer name the same files.
    queue_.forget_rows();
    if (analyses_.empty() && review_states_.empty()) return;
    analyses_.clear();
    review_states_.clear();
    cache_.forget_rows();
    Q_EMIT stepChanged(STEP_SETUP, std::nullopt);
}

std::vector<ReviewEntry> BatchRun::saveable_entries() const
{
    std::vector<ReviewEntry> entries;
    const int rows = list_.queue_count();
    for (const auto& [index, analysis] : analyses_) {
        if (index < 0 || index >= rows || !analysis) continue;
        const QString path = list_.input_path(index);
        entries.push_back(ReviewEntry{index, QFileInfo(path).fileName(), path, analysis});
    }
    return entries;
}

void BatchRun::mark_stopped_row()
{
    // A step back puts the file back in the queue; a stop leaves it stopped.
    if (current_index_)
        list_.set_status(*current_index_, back_requested_ ? QueueStatus::pending : QueueStatus::stopped, std::nullopt);
}

void BatchRun::finish_run(bool stopped)
{
    // Offered at the end of this run only, never at the end of a later one.
    const QList<int> changed = queue_.take_changed();
    const bool stepped_back = back_requested_;
    back_requested_ = false;
    // A run stopped while it found faces says how many files it found them in: none of them was
    // exported yet, and their analyses are kept for the next start.
    const bool finding_faces = stopped && phase_ == Phase::analyzing;
    const std::optional<QString> gone = queue_.vanished_folder();
    show_setup();
    if (stepped_back) return;
    if (gone) {
        // The files counted completed went with the folder: the end says so, and offers no
        // folder to open.
        Q_EMIT toastRequested(stopped ? _("Stopped") : _("The output folder is gone"),
                              folder_gone_summary(*gone, queue_.lost_count(), counts_.errors).toHtmlEscaped(),
                              Notice::error, 8000);
        if (stopped) return;
    } else {
        const QString did =
            finding_faces
                ? fill(ngettext("{analysed} analysed", "{analysed} analysed", counts_.analysed),
                       {{"analysed", counts_.analysed}})
                : fill(ngettext("{done} completed", "{done} completed", counts_.done), {{"done", counts_.done}});
        const QString summary = fill(_("{completed}, {with_errors}."),
                                     {{"completed", did},
                                      {"with_errors", fill(ngettext("{errors} with errors", "{errors} with errors",
                                                                    counts_.errors),
                                                           {{"errors", counts_.errors}})}});
        if (stopped) {
            Q_EMIT toastRequested(_("Stopped"), summary.toHtmlEscaped(), Notice::warning, 4000);
            return;
        }
        // Nothing completed is no success, and is not headed as one; some files with errors are
        // worth a second look.
        const bool nothing_completed = counts_.done == 0 && counts_.errors > 0;
        const Notice level =
            nothing_completed ? Notice::error : counts_.errors > 0 ? Notice::warning : Notice::success;
        Q_EMIT toastRequested(nothing_completed ? _("Nothing was completed") : _("All done"), summary.toHtmlEscaped(),
                              level, 4000);
        if (counts_.done > 0) Q_EMIT outputFolderOffered(summary + QStringLiteral("\n\n") + host_.output_folder());
    }
    if (changed.isEmpty()) return;
    QStringList names;
    for (const int row : changed) names << QFileInfo(list_.input_path(row)).fileName();
    Q_EMIT reanalysisOffered(changed, names);
}

// ------------------------------------------------------------------ analysis cycle

void BatchRun::start_queue()
{
    // Every row is done (or failed, or was stopped): nothing is to be analysed, and nothing of
    // the run before is let go.
    if (!list_.next_pending_index()) {
        Q_EMIT toastRequested(_("Nothing to do"),
                              _("No file on the list is waiting to be analysed. Add files, or choose Review again "
                                "on a file you exported."),
                              Notice::warning, 4000);
        return;
    }
    queue_.prune_exported();
    counts_ = {};
    analyses_.clear();
    review_states_.clear();
    cache_.forget_rows();
    queue_.begin_run();
    batch_total_ = files_to_analyse(list_, host_, queue_, cache_);
    batch_num_ = 0;
    pause_event_->set();
    Q_EMIT controlsEnabledChanged(false);
    analyze_next();
}

void BatchRun::analyze_next()
{
    for (;;) {
        const std::optional<int> index = list_.next_pending_index();
        if (!index) {
            enter_review_phase();
            return;
        }
        current_index_ = index;
        list_.set_status(*index, QueueStatus::analyzing, std::nullopt);
        if (start_analysis(*index)) return;
    }
}

bool BatchRun::start_analysis(int index)
{
    // A pause pressed as the file before ended holds this one at its start.
    stop_event_->clear();
    const batch::AnalysisParams params = host_.analysis_params(index);
    const batch::AnalysisKey key = batch::key_of(params);
    cache_.begin(index, key);

    if (std::shared_ptr<AnalysisResult> whole = queue_.bring_back(index, params, key)) {
        analyses_[index] = std::move(whole);
        note_analysed(index);
        return false;
    }

    if (const std::shared_ptr<const AnalysisResult> cached = cache_.find(key)) {
        analyses_[index] = std::make_shared<AnalysisResult>(cached->copy());
        queue_.apply_carry(index, *analyses_[index]);
        note_analysed(index);
        return false;
    }

    ++batch_num_;
    set_phase(Phase::analyzing);
    Q_EMIT stepChanged(STEP_ANALYSIS, std::nullopt);

    Q_EMIT titleChanged(
        stage_title(params.skip_detection ? AnalysisWorker::Stage::preparing : AnalysisWorker::Stage::finding_faces));
    Q_EMIT statusTextChanged(file_of_files(params.input_path, batch_num_, batch_total_));
    reset_progress();
    if (params.skip_detection) {
        Q_EMIT engineTextChanged(QString(), false);
    } else {
        const auto [text, on_gpu] = batch::detection_engine_text(params.use_gpu, host_.engine_info());
        Q_EMIT engineTextChanged(text, on_gpu);
    }
    Q_EMIT progressShown();

    const std::optional<QString> folder = trimmed_or_none(host_.output_folder());
    stall_watch_.stop();
    auto* worker = new AnalysisWorker(params, pause_event_, stop_event_, folder, services_.analysis);
    wire_worker(worker, &BatchRun::on_analysis_finished, &BatchRun::on_analysis_stopped, &BatchRun::on_analysis_error,
                nullptr, [&] {
                    connect(
                        worker, &AnalysisWorker::stage, this,
                        [this](AnalysisWorker::Stage stage) {
                            const bool finding_faces = stall_watch_.on_stage(stage);
                            Q_EMIT titleChanged(stage_title(stage));
                            // The search for faces carries on the bar, and the time left, of the
                            // measuring scan and the probe: the bar gives each stage its share by
                            // its part of the work. A search begun again keeps the clock: its bar
                            // steps back under the title that says why, and the time left waits
                            // for its pace.
                            if (!finding_faces) reset_progress();
                        },
                        Qt::QueuedConnection);
                    connect(worker, &AnalysisWorker::framesBegun, this, &BatchRun::estimateFromHere,
                            Qt::QueuedConnection);
                    if (!params.use_gpu || params.skip_detection) return;
                    // The switch only allows the graphics card: the watch starts once the worker says
                    // the faces are really searched there, never for a run the engine put on the
                    // processor.
                    connect(worker, &AnalysisWorker::engineKnown, &stall_watch_, &StallWatch::on_engine,
                            Qt::QueuedConnection);
                    connect(worker, &AnalysisWorker::progress, &stall_watch_, &StallWatch::on_progress,
                            Qt::QueuedConnection);
                });
    return true;
}

void BatchRun::on_analysis_finished(std::shared_ptr<AnalysisResult> result)
{
    // A stop that came as the result did ends the run all the same.
    if (stop_event_->is_set()) {
        on_analysis_stopped();
        return;
    }
    stall_watch_.stop();
    join_thread();
    const int index = *current_index_;
    ++counts_.analysed;
    analyses_[index] = result;
    cache_.keep_finished(*result);
    queue_.apply_carry(index, *result);
    note_analysed(index);
    if (result->declared_seconds)
        list_.set_ends_early(index, frame_clock(*result).seconds(result->frame_count), *result->declared_seconds);
    if (result->detector_fell_back) {
        Q_EMIT toastRequested(_("Continued on the processor"),
                              _("The graphics card stopped responding during the analysis. Detection carried on on "
                                "the processor - nothing was skipped."),
                              Notice::warning, 4000);
        Q_EMIT engineStatusStale();
    }
    analyze_next();
}

void BatchRun::on_analysis_stopped()
{
    stall_watch_.stop();
    join_thread();
    mark_stopped_row();
    finish_run(true);
}

void BatchRun::on_analysis_error(const QString& message)
{
    stall_watch_.stop();
    join_thread();
    if (current_index_) queue_.drop_carry(*current_index_);
    ++counts_.errors;
    if (current_index_) list_.set_status(*current_index_, QueueStatus::error, message);
    if (stop_event_->is_set())
        finish_run(true);
    else
        analyze_next();
}

void BatchRun::note_analysed(int index)
{
    // The row has an analysis again: what was kept to bring its decisions back has served.
    queue_.note_analysed(index);
    list_.clear_review_again(index);
    list_.set_status(index, QueueStatus::analyzed, std::nullopt);
}

// ------------------------------------------------------------------ review hand-off

void BatchRun::enter_review_phase(std::optional<ReviewStateMap> states)
{
    Q_EMIT timingStopped();
    if (analyses_.empty()) {
        finish_run(false);
        return;
    }
    set_phase(Phase::reviewing);
    Q_EMIT stepChanged(STEP_REVIEW, std::nullopt);
    if (!states && !queue_.restored().empty()) states = queue_.restored();
    std::vector<ReviewEntry> entries;
    for (const auto& [index, analysis] : analyses_) {
        const QString path = list_.input_path(index);
        entries.push_back(ReviewEntry{index, QFileInfo(path).fileName(), path, analysis});
        // Let go of when the last review handed over; held again while this one reads it.
        if (analysis->preview_path) preview_copy::hold_copy(*analysis->preview_path);
    }
    review_hub_ =
        new ReviewHub(entries, states, nullptr, review::PageServices{.make_renderer = services_.make_preview_renderer});
    review_hub_->mark_confirmed(queue_.take_reconfirmed());
    preview_builder_->build_missing(entries);
    connect(review_hub_, &ReviewHub::renderAllRequested, this, &BatchRun::on_render_all);
    connect(review_hub_, &ReviewHub::trackingActiveChanged, this,
            [this](bool active) { Q_EMIT stepsEnabledChanged(!active); });
    Q_EMIT reviewOpened(review_hub_);
    if (const QStringList carried = queue_.take_carried_names(); !carried.isEmpty()) {
        QString names = carried.mid(0, 2).join(QStringLiteral(", "));
        if (carried.size() > 2) names += QString::fromUtf8("\u2026");
        Q_EMIT toastRequested(_("Faces found again"),
                              fill(_("{names}: the settings changed, so every face starts blurred again. Your blur "
                                     "look, audio stretches and hand-drawn boxes were kept."),
                                   {{"names", names.toHtmlEscaped()}}),
                              Notice::warning, 8000);
    }
}

void BatchRun::retire_review_hub()
{
    if (!review_hub_) return;
    ReviewHub* hub = review_hub_;
    hub->leave();
    preview_builder_->request_stop();
    Q_EMIT reviewClosed(hub);
    review_hub_ = nullptr;
    leaving_hub_ = hub;
    Q_EMIT stepsEnabledChanged(true);
    leave_watch_ = when_ended(
        this, [this] { return !leaving_hub_ || (leaving_hub_->workers_ended() && preview_builder_->ended()); },
        services_.review_leave_limit_ms, [this] {
            // The review on its way out has ended (or its time is up): it goes, and then the
            // export kept waiting for it starts.
            preview_builder_->stop(0.0); // ended by now, or let go with its stop event
            if (ReviewHub* gone = leaving_hub_) {
                leaving_hub_ = nullptr;
                // Its pages' workers were told to stop as it left. One still at work after the
                // limit (a photograph's picture covered at full size takes seconds) ends on its
                // own: it holds nothing of the pages, so the hub goes without the waits of a
                // release. Nothing reads the preview copies until a review opens again.
                if (!review_hub_) preview_copy::let_go_of_copies();
                // What it frees is not handed back to the system: the export reuses it, and a
                // hand-back holds the allocator's lock for as long as it takes (under load, half a
                // second), which the window's drawing then waits for.
                gone->deleteLater();
            }
            if (auto start = std::exchange(waiting_export_, nullptr)) start();
        });
}

void BatchRun::open_review(std::vector<OpenedFile> files)
{
    analyses_.clear();
    ReviewStateMap states;
    std::map<int, std::shared_ptr<const AnalysisResult>> kept;
    for (OpenedFile& file : files) {
        // The row shows the trim that the analysis covers, and its key is made with it.
        const int index = list_.add_analyzed_item(file.source, file.trim);
        if (!file.kept) file.kept = std::make_shared<const AnalysisResult>(file.analysis->copy());
        kept.insert_or_assign(index, std::move(file.kept));
        analyses_[index] = std::move(file.analysis);
        states.insert_or_assign(index, std::move(file.state));
    }

    review_states_.clear();
    cache_.forget_rows();
    queue_.forget_interrupted();
    counts_ = {};
    cache_.clear();
    for (auto& [index, copy] : kept) cache_.keep(batch::key_of(host_.analysis_params(index)), std::move(copy));

    enter_review_phase(states);
}

void BatchRun::on_render_all(const ReviewStateMap& states_in)
{
    const ReviewStateMap states = states_in; // the hub goes away below
    std::deque<std::pair<int, ReviewState>> items(states.begin(), states.end());
    retire_review_hub();
    review_states_ = states;
    for (const auto& [index, state] : states) {
        const batch::AnalysisParams params = host_.analysis_params(index);
        const batch::AnalysisKey key = cache_.row_key(index).value_or(batch::key_of(params));
        const auto analysis = analyses_.find(index);
        if (analysis == analyses_.end()) continue;
        queue_.note_exported(
            params.input_path,
            batch::ExportedEntry{key, key.stamp(), std::make_shared<AnalysisResult>(analysis->second->copy()), state});
    }
    queue_.start(std::move(items), host_.output_folder());
    pause_event_->set();
    render_next();
}

// ------------------------------------------------------------------ export cycle

void BatchRun::render_next()
{
    const std::optional<std::pair<int, ReviewState>> item = queue_.next();
    if (!item) {
        finish_run(false);
        return;
    }
    current_index_ = item->first;
    start_render(item->first, item->second);
}

void BatchRun::start_render(int index, const ReviewState& state)
{
    // A pause pressed as the file before ended holds this one at its start.
    stop_event_->clear();
    const QString input = list_.input_path(index);
    const QString output = host_.build_output_path(index);
    // The export would make a folder that went away again, empty, under the same name: the
    // files exported into it before went with it, and nothing more is written there.
    const QString folder = QFileInfo(output).absolutePath();
    if (queue_.folder_gone(folder)) {
        const QString message = renderer::folder_gone_message(folder);
        ++counts_.errors;
        list_.set_status(index, QueueStatus::error, message);
        for (const int row : queue_.take_left()) {
            ++counts_.errors;
            list_.set_status(row, QueueStatus::error, message);
        }
        finish_run(false);
        return;
    }
    list_.set_status(index, QueueStatus::rendering, std::nullopt);
    set_phase(Phase::rendering);
    Q_EMIT stepChanged(STEP_RENDER, std::nullopt);
    Q_EMIT titleChanged(_("Exporting"));
    Q_EMIT statusTextChanged(file_of_files(input, queue_.number(), queue_.total()));
    reset_progress();
    show_encoding_engine();
    Q_EMIT progressShown();

    // The export writes smoothed boxes into its analysis: it gets a copy of its own.
    auto analysis = std::make_shared<AnalysisResult>(analyses_.at(index)->copy());
    RenderParams job{.input_path = input,
                     .output_path = output,
                     .analysis = std::move(analysis),
                     .track_settings = state.tracks,
                     .blur_strength = state.blur_strength.value_or(35),
                     .margin = batch::margins_of(state),
                     .cover = state.cover,
                     .voice_mode = state.voice_mode,
                     .mute_ranges = state.mute_ranges,
                     .voice_ranges = batch::with_modes(state),
                     .write_record = host_.write_record(),
                     .use_gpu = host_.gpu_allowed(),
                     .quality = host_.export_quality()};
    auto launch = [this, job = std::move(job)]() mutable {
        // A stop (or a step back) that came while the review's workers ended keeps the file
        // from its export.
        if (stop_event_->is_set()) {
            end_stopped_export();
            return;
        }
        auto* worker = new RenderWorker(std::move(job), pause_event_, stop_event_, services_.render);
        wire_worker(worker, &BatchRun::on_render_finished, &BatchRun::end_stopped_export, &BatchRun::on_render_error,
                    &BatchRun::on_render_refused, [&] {
                        connect(
                            worker, &RenderWorker::encodingAgain, this,
                            [this] {
                                // The bar starts over from 0: the page says why, and on which
                                // encoder the file now goes.
                                Q_EMIT titleChanged(_("Encoding the file again"));
                                show_encoding_engine();
                            },
                            Qt::QueuedConnection);
                    });
    };
    // The export reads the sources the review's workers may still read, and writes beside the
    // preview copies: it starts once they have ended.
    if (leaving_hub_)
        waiting_export_ = std::move(launch);
    else
        launch();
}

void BatchRun::show_encoding_engine()
{
    // The encoder's state may first need ffmpeg's list of its encoders, or wait for an export's
    // encoder check: it is asked on a thread of its own, and the line follows for this file.
    const bool gpu = host_.gpu_allowed();
    const auto [text, on_gpu] = batch::encoding_engine_text(gpu, std::nullopt);
    Q_EMIT engineTextChanged(text, on_gpu);
    if (!gpu) return; // the processor's line needs no look at the encoders
    const int file = queue_.number();
    std::thread([ask = services_.hardware_encoder_ok, relay = relay_, gpu, file] {
        std::optional<bool> ok;
        try {
            if (ask) ok = ask();
        } catch (...) {
        }
        relay->post([gpu, file, ok](QObject* to) {
            auto* run = static_cast<BatchRun*>(to);
            if (run->phase_ != Phase::rendering || run->queue_.number() != file) return;
            const auto [text, on_gpu] = batch::encoding_engine_text(gpu, ok);
            Q_EMIT run->engineTextChanged(text, on_gpu);
        });
    }).detach();
}

void BatchRun::on_render_finished(const RenderOutcome& outcome)
{
    join_thread();
    ++counts_.done;
    if (stop_event_->is_set()) {
        // A stop that came when the file was already written (with its record, when one was
        // asked for) leaves a finished export: the row says so, and it is not made again.
        list_.set_status(*current_index_, QueueStatus::done, std::nullopt);
        queue_.keep_unexported();
        finish_run(true);
        return;
    }
    if (outcome.audio_missing) {
        Q_EMIT toastRequested(_("Exported without sound"),
                              fill(_("The audio could not be written onto {file}. If the output folder is synced "
                                     "(Synology Drive, OneDrive, Dropbox), that is usually it - export to a local "
                                     "folder and copy it over afterwards. The log has the details."),
                                   {{"file", QFileInfo(outcome.output_path).fileName().toHtmlEscaped()}}),
                              Notice::warning, 4000);
    }
    queue_.note_written(outcome.output_path);
    list_.set_status(*current_index_, QueueStatus::done, std::nullopt);
    render_next();
}

void BatchRun::end_stopped_export()
{
    join_thread();
    if (current_index_) queue_.interrupt(*current_index_);
    mark_stopped_row();
    queue_.keep_unexported();
    finish_run(true);
}

void BatchRun::on_render_refused(const QString& message)
{
    // The source changed after its analysis, and nothing was written: the end of the run offers
    // to analyse it again.
    queue_.note_changed(*current_index_);
    on_render_error(message);
}

void BatchRun::on_render_error(const QString& message)
{
    join_thread();
    ++counts_.errors;
    list_.set_status(*current_index_, QueueStatus::error, message);
    if (stop_event_->is_set()) {
        queue_.keep_unexported();
        finish_run(true);
    } else {
        render_next();
    }
}

} // namespace veilmark
