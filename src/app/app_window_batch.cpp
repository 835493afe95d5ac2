// The batch run: its controls, the analysis cycle, the hand-off to the review and the exports.
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "app/app_window.h"
#include "app/carry_over.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "editing/manual_tracks.h"
#include "ui/dialog_seam.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/setup_page.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

// Text of nothing but spaces counts as no folder, so callers have one case to test; "  D:/out "
// gives "D:/out".
std::optional<QString> trimmed_or_none(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

} // namespace

// ------------------------------------------------------------------ state and control

bool AppWindow::work_running() const
{
    // A body that has ended but was not joined yet counts as idle: its thread is still joinable,
    // but its event is set.
    return thread_.joinable() && thread_done_ && !thread_done_->is_set();
}

// Runs the body on the window's single work thread. The previous thread is joined first, because
// assigning to a std::thread that is still joinable ends the process; the caller waits here until
// the earlier body has returned.
void AppWindow::start_thread(std::function<void()> body)
{
    join_thread();
    thread_done_ = std::make_shared<Event>();
    // The thread holds its own reference to the event, so marking the end does not go through the
    // window's field.
    thread_ = std::thread([body = std::move(body), done = thread_done_] {
        // An exception that left the thread's function would end the process. It is swallowed
        // here, and the event is set either way, so work_running() cannot stay true after a
        // failure.
        try {
            body();
        } catch (...) {
        }
        done->set();
    });
}

// Called from the finished and error slots, when the worker has sent its last signal, so only the
// tail of run() is left to wait for. A second call finds nothing to join and returns at once.
void AppWindow::join_thread()
{
    if (thread_.joinable()) thread_.join();
}

void AppWindow::toggle_pause()
{
    // Switching either way restarts a running stall clock, so that the time spent paused is not
    // taken for silence. A clock that is not running stays off.
    if (last_progress_) last_progress_ = services_.monotonic();
    // The event is set while work may go on and cleared while it is held, so a set event here
    // means the user wants to pause.
    if (pause_event_->is_set()) {
        pause_event_->clear();
        progress_page->pause_btn->setText(_("Resume"));
        progress_page->set_paused(true);
    } else {
        pause_event_->set();
        progress_page->pause_btn->setText(_("Pause"));
        progress_page->set_paused(false);
    }
}

void AppWindow::request_stop()
{
    // The stop is set before the pause is lifted: a worker waiting in a pause then wakes to find
    // the stop already there, instead of carrying on with more work.
    stop_event_->set();
    pause_event_->set();
}

void AppWindow::finish_stopped_item()
{
    if (!current_index_) return;
    // After a step back the file is pending again and can be taken up by the next run; after a
    // plain stop it is marked as stopped.
    setup_page->set_item_status(*current_index_, back_requested_ ? QueueStatus::pending : QueueStatus::stopped);
}

void AppWindow::finish_run(bool stopped)
{
    // Read into a local and cleared at once, so a step back does not carry over into the next run.
    // finish_stopped_item() reads the same flag and therefore has to be called before this method.
    const bool stepped_back = back_requested_;
    back_requested_ = false;
    show_setup();
    // The user who stepped back knows why the run ended, so no summary is shown.
    if (stepped_back) return;
    const QString summary =
        fill(_("{completed}, {with_errors}."),
             {{"completed", fill(ngettext("{done} completed", "{done} completed", done_count_), {{"done", done_count_}})},
              {"with_errors",
               fill(ngettext("{errors} with errors", "{errors} with errors", error_count_), {{"errors", error_count_}})}});
    if (stopped) {
        show_toast(this, _("Stopped"), summary.toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    // Nothing completed is no success; some files with errors are worth a second look.
    const ToastLevel level = done_count_ == 0 && error_count_ > 0 ? ToastLevel::Error
                             : error_count_ > 0                   ? ToastLevel::Warning
                                                                  : ToastLevel::Success;
    show_toast(this, _("All done"), summary.toHtmlEscaped(), level);
    // The box offers the output folder, which is of use only when at least one file was written in
    // this run.
    if (done_count_ == 0) return;
    QMessageBox box(QMessageBox::Information, _("All done"),
                    summary + QStringLiteral("\n\n") + setup_page->output_folder(),
                    QMessageBox::NoButton, this);
    QPushButton* open = box.addButton(_("Open output folder"), QMessageBox::AcceptRole);
    box.addButton(_("Close"), QMessageBox::RejectRole);
    if (dialogs::ask(box) == open) setup_page->open_output_dir();
}

// ------------------------------------------------------------------ analysis cycle

void AppWindow::start_queue()
{
    prune_exported();
    done_count_ = 0;
    error_count_ = 0;
    analyses_.clear();
    review_states_.clear();
    analysis_keys_.clear();
    restored_states_.clear();
    carry_.clear();
    carried_names_.clear();
    // Counted before analyze_next() moves the first file out of the pending state, so the total
    // takes in the whole run.
    batch_total_ = setup_page->pending_count();
    batch_num_ = 0;
    setup_page->set_controls_enabled(false);
    analyze_next();
}

// Takes pending files until one needs a worker. start_analysis() returns false for a file settled
// from memory, and the loop goes on; true means a worker is running, whose finished or error slot
// calls this again. With A kept in memory and B not, A is settled in the first turn and the second
// returns with B at work.
void AppWindow::analyze_next()
{
    for (;;) {
        const std::optional<int> index = setup_page->next_pending_index();
        if (!index) {
            enter_review_phase();
            return;
        }
        current_index_ = index;
        setup_page->set_item_status(*index, QueueStatus::analyzing);
        if (start_analysis(*index)) return;
    }
}

// Tries three sources in order: the file's last export when the values are the same, which also
// brings back its review state; the kept analyses; then a new worker. Returns true only when a
// worker was started.
bool AppWindow::start_analysis(int index)
{
    // Both events are shared by all the workers of the window, so a stop or a pause left from an
    // earlier run has to be undone before the next one starts.
    stop_event_->clear();
    pause_event_->set();
    const batch::AnalysisParams params = setup_page->analysis_params(index);
    const batch::AnalysisKey key = batch::key_of(params);
    // The key is fixed at the start of the work: on_analysis_finished() files the result under
    // analysis_key_, and on_render_all() reads the row's key from analysis_keys_, so neither
    // depends on what the setup page says by then.
    analysis_key_ = key;
    analysis_keys_.insert_or_assign(index, key);

    // Review again: the file's last export, unless the file changed since.
    const batch::ExportedEntry* earlier = nullptr;
    if (setup_page->review_again_requested(index)) {
        const auto it = exported_.find(params.input_path);
        if (it != exported_.end() && it->second.stamp == params.source_stamp) earlier = &it->second;
    }
    if (earlier && earlier->key == key) {
        // The run works on a copy, so that what is changed in it does not reach the stored export.
        analyses_[index] = std::make_shared<AnalysisResult>(earlier->analysis->copy());
        restored_states_[index] = earlier->state;
        setup_page->clear_review_again(index);
        setup_page->set_item_status(index, QueueStatus::analyzed);
        return false;
    }
    // The file is the same but the settings differ, so its analysis cannot be used again. The
    // entry waits here until there is a fresh analysis for apply_carry() to move the user's work
    // onto.
    if (earlier) carry_.insert_or_assign(index, *earlier);

    if (const auto cached = analysis_cache_.find(key); cached != analysis_cache_.end()) {
        analyses_[index] = std::make_shared<AnalysisResult>(cached->second->copy());
        // A kept analysis holds no work by hand, so what waits in carry_ is needed here just as
        // after a new analysis.
        apply_carry(index);
        setup_page->clear_review_again(index);
        setup_page->set_item_status(index, QueueStatus::analyzed);
        return false;
    }

    ++batch_num_;
    phase_ = QStringLiteral("analyzing");
    header->set_step(STEP_ANALYSIS);

    progress_page->set_title(params.skip_detection ? _("Preparing") : _("Finding faces"));
    progress_page->set_status_text(fill(_("Video {index} of {total}: {file}"),
                                        {{"index", batch_num_},
                                         {"total", batch_total_},
                                         {"file", QFileInfo(params.input_path).fileName()}}));
    progress_page->reset();
    if (params.skip_detection) {
        progress_page->set_engine_text(QString(), false);
    } else {
        const auto [text, on_gpu] = batch::detection_engine_text(params.use_gpu, setup_page->engine_info());
        progress_page->set_engine_text(text, on_gpu);
    }
    stack->setCurrentWidget(progress_page);

    const std::optional<QString> folder = trimmed_or_none(setup_page->output_folder());
    auto* worker = new AnalysisWorker(params.input_path, params.confidence_threshold, params.track_grace_seconds,
                                      params.iou_threshold, params.detection_downscale, params.skip_detection,
                                      pause_event_, stop_event_, params.use_gpu, params.small_faces, params.trim,
                                      folder, folder, services_.analysis);
    worker_ = worker;
    // The worker emits from the work thread; queued connections bring the slots to the GUI thread,
    // where widgets may be touched.
    connect(worker, &AnalysisWorker::progress, progress_page, &ProgressPage::set_progress, Qt::QueuedConnection);
    connect(worker, &AnalysisWorker::stage, this, &AppWindow::on_analysis_stage, Qt::QueuedConnection);
    stop_stall_watch();
    if (params.use_gpu && !params.skip_detection) {
        // The switch only allows the graphics card: the watch starts once the worker says the
        // faces are really searched there, never for a run the engine put on the processor.
        connect(worker, &AnalysisWorker::engineKnown, this, &AppWindow::on_analysis_engine, Qt::QueuedConnection);
        connect(worker, &AnalysisWorker::progress, this, &AppWindow::on_work_progress, Qt::QueuedConnection);
    }
    connect(worker, &AnalysisWorker::finished, this, &AppWindow::on_analysis_finished, Qt::QueuedConnection);
    connect(worker, &AnalysisWorker::error, this, &AppWindow::on_analysis_error, Qt::QueuedConnection);
    // Connected after the window's own slots: these run first and join the thread, so the worker
    // is not deleted while run() is still using it. One of the two endings frees it.
    connect(worker, &AnalysisWorker::finished, worker, &QObject::deleteLater);
    connect(worker, &AnalysisWorker::error, worker, &QObject::deleteLater);
    // Started last, when all connections are made, so that no early signal is lost.
    start_thread([worker] { worker->run(); });
    return true;
}

void AppWindow::on_analysis_stage(const QString& title)
{
    // Each pass starts the stall clock afresh, and only the frames of the face search arm it:
    // neither the HDR conversion nor the measuring scan reports frames.
    last_progress_.reset();
    // The stage is told by its translated title. A sender that words it differently leaves this
    // false, and the stall clock is then not armed for the search.
    frames_reported_ = title == _("Finding faces");
    progress_page->set_title(title);
    progress_page->reset();
}

void AppWindow::on_analysis_finished(std::shared_ptr<AnalysisResult> result)
{
    stop_stall_watch();
    join_thread();
    // The stop is tested before the result, because a stopped analysis may come back empty and
    // must not be reported as an unreadable file. A result that arrives after a stop is dropped,
    // not kept.
    if (stop_event_->is_set()) {
        finish_stopped_item();
        finish_run(true);
        return;
    }
    if (!result) {
        // Nothing was stopped, yet nothing came back: the file could not be read.
        on_analysis_error(_("Unable to open the input video."));
        return;
    }
    const int index = *current_index_;
    analyses_[index] = result;
    // Kept before apply_carry() writes hand-drawn tracks into the analysis. In the other order, a
    // later run with the same key would be served the old boxes as if they had been detected.
    if (analysis_key_) analysis_cache_.insert_or_assign(*analysis_key_, std::make_shared<AnalysisResult>(result->copy()));
    apply_carry(index);
    setup_page->clear_review_again(index);
    setup_page->set_item_status(index, QueueStatus::analyzed);
    if (result->detector_fell_back) {
        show_toast(this, _("Continued on the processor"),
                   _("The graphics card stopped responding during the analysis. Detection carried on on the "
                     "processor - nothing was skipped."),
                   ToastLevel::Warning);
        setup_page->refresh_engine_status();
    }
    analyze_next();
}

void AppWindow::on_analysis_error(const QString& message)
{
    stop_stall_watch();
    join_thread();
    // Only the waiting copy goes; the entry in exported_ stays, so reviewing the file again can
    // still find its last export.
    if (current_index_) carry_.erase(*current_index_);
    ++error_count_;
    if (current_index_) setup_page->set_item_status(*current_index_, QueueStatus::error, message);
    // One failed file does not end the run unless a stop was asked for as well. The row keeps its
    // error in both cases.
    if (stop_event_->is_set())
        finish_run(true);
    else
        analyze_next();
}

// Moves the work of an earlier export onto the fresh analysis of the same file: hand-drawn tracks
// go into the analysis itself, the rest into the state the review will open with. Does nothing for
// a row with no entry waiting, and needs analyses_ to hold the row already.
void AppWindow::apply_carry(int index)
{
    const auto found = carry_.find(index);
    if (found == carry_.end()) return;
    // Copied out first, since the erase below ends the life of what found points to.
    const batch::ExportedEntry entry = found->second;
    carry_.erase(found);
    AnalysisResult& fresh = *analyses_.at(index);
    // The distance between the two starts: an earlier analysis from frame 100 and a fresh one from
    // frame 40 give 60. Both calls below get the same shift, so boxes and audio stretches stay in
    // step.
    const int shift = entry.analysis->start_frame - fresh.start_frame;
    // This comes first because the state is built from the set it returns.
    const std::set<int> kept = manual_tracks::carry_manual_tracks(*entry.analysis, fresh, shift);
    restored_states_[index] = carry_over::carried_state(entry.state, kept, shift, fresh.frame_count);
    carried_names_ << QFileInfo(setup_page->input_path(index)).fileName();
}

// Drops the exports of files taken off the list, each of which holds a whole analysis in memory.
void AppWindow::prune_exported()
{
    QStringList listed;
    for (int i = 0; i < setup_page->queue_count(); ++i) listed << setup_page->input_path(i);
    for (auto it = exported_.begin(); it != exported_.end();) {
        if (listed.contains(it->first))
            ++it;
        else
            it = exported_.erase(it);
    }
}

// ------------------------------------------------------------------ review hand-off

void AppWindow::enter_review_phase(std::optional<ReviewStateMap> states)
{
    progress_page->stop_timing();
    // No file came through its analysis, so there is nothing to review and the run ends with its
    // summary.
    if (analyses_.empty()) {
        finish_run(false);
        return;
    }
    phase_ = QStringLiteral("reviewing");
    header->set_step(STEP_REVIEW);
    // States handed in by the caller win; otherwise those brought back from earlier exports are
    // used, and with neither the review gets none.
    if (!states && !restored_states_.empty()) states = restored_states_;
    std::vector<ReviewEntry> entries;
    for (const auto& [index, analysis] : analyses_) {
        const QString path = setup_page->input_path(index);
        // The entry is given the shared pointer from analyses_, not a copy of the analysis.
        entries.push_back(ReviewEntry{index, QFileInfo(path).fileName(), path, analysis});
    }
    review_hub_ = new ReviewHub(entries, states);
    preview_builder_->build_missing(entries, trimmed_or_none(setup_page->output_folder()));
    connect(review_hub_, &ReviewHub::renderAllRequested, this, &AppWindow::on_render_all);
    connect(review_hub_, &ReviewHub::trackingActiveChanged, this,
            [this](bool active) { header->setEnabled(!active); });
    stack->addWidget(review_hub_);
    stack->setCurrentWidget(review_hub_);
    if (!carried_names_.isEmpty()) {
        // At most two names are shown: three carried files read "a.mp4, b.mp4…".
        QString names = carried_names_.mid(0, 2).join(QStringLiteral(", "));
        if (carried_names_.size() > 2) names += QString::fromUtf8("\u2026");
        show_toast(this, _("Faces found again"),
                   fill(_("{names}: the settings changed, so every face starts blurred again. Your blur look, "
                          "audio stretches and hand-drawn boxes were kept."),
                        {{"names", names.toHtmlEscaped()}}),
                   ToastLevel::Warning, 8000);
        // Cleared once told, so entering the review again in the same run does not repeat the
        // message.
        carried_names_.clear();
    }
}

// Takes the reviewed states over into the export queue. Each file is entered in exported_ before
// its export runs, so its review can be brought back even after an export that failed or was
// stopped.
void AppWindow::on_render_all(const ReviewStateMap& states_in)
{
    const ReviewStateMap states = states_in; // the hub goes away below
    std::deque<std::pair<int, ReviewState>> items(states.begin(), states.end());
    teardown_review_hub();
    review_states_ = states;
    for (const auto& [index, state] : states) {
        const batch::AnalysisParams params = setup_page->analysis_params(index);
        const auto kept = analysis_keys_.find(index);
        // The key the analysis was begun with goes first; one made from the setup page describes
        // the values of this moment.
        const batch::AnalysisKey key = kept != analysis_keys_.end() ? kept->second : batch::key_of(params);
        const auto analysis = analyses_.find(index);
        if (analysis == analyses_.end()) continue;
        exported_.insert_or_assign(
            params.input_path,
            batch::ExportedEntry{key, key.stamp(), std::make_shared<AnalysisResult>(analysis->second->copy()), state});
    }
    render_items_ = std::move(items);
    render_total_ = static_cast<int>(render_items_.size());
    render_num_ = 0;
    render_next();
}

// ------------------------------------------------------------------ export cycle

void AppWindow::render_next()
{
    // The finished and error slots come back here after each file, until the queue is empty and
    // the run ends.
    if (render_items_.empty()) {
        finish_run(false);
        return;
    }
    // The pair is copied, not referenced, so it outlives the pop_front() below.
    const auto [index, state] = render_items_.front();
    render_items_.pop_front();
    ++render_num_;
    current_index_ = index;
    start_render(index, state);
}

void AppWindow::start_render(int index, const ReviewState& state)
{
    stop_event_->clear();
    pause_event_->set();
    const QString input = setup_page->input_path(index);
    const QString output = setup_page->build_output_path(index);
    setup_page->set_item_status(index, QueueStatus::rendering);
    phase_ = QStringLiteral("rendering");
    header->set_step(STEP_RENDER);
    progress_page->set_title(_("Exporting"));
    progress_page->set_status_text(fill(_("Video {index} of {total}: {file}"),
                                        {{"index", render_num_},
                                         {"total", render_total_},
                                         {"file", QFileInfo(input).fileName()}}));
    progress_page->reset();
    const auto [text, on_gpu] =
        batch::encoding_engine_text(setup_page->gpu_allowed(), services_.hardware_encoder_ok());
    progress_page->set_engine_text(text, on_gpu);
    stack->setCurrentWidget(progress_page);

    // The export writes smoothed boxes into its analysis: it gets a copy of its own.
    auto analysis = std::make_shared<AnalysisResult>(analyses_.at(index)->copy());
    // A state without a blur strength of its own is exported at 35.
    auto* worker = new RenderWorker(input, output, std::move(analysis), state.tracks, state.blur_strength.value_or(35),
                                    batch::margins_of(state), pause_event_, stop_event_, state.cover, state.voice_mode,
                                    state.mute_ranges, batch::with_modes(state), setup_page->write_record(),
                                    setup_page->gpu_allowed(), setup_page->export_quality(), services_.render);
    worker_ = worker;
    connect(worker, &RenderWorker::progress, progress_page, &ProgressPage::set_progress, Qt::QueuedConnection);
    connect(worker, &RenderWorker::finished, this, &AppWindow::on_render_finished, Qt::QueuedConnection);
    connect(worker, &RenderWorker::error, this, &AppWindow::on_render_error, Qt::QueuedConnection);
    connect(worker, &RenderWorker::finished, worker, &QObject::deleteLater);
    connect(worker, &RenderWorker::error, worker, &QObject::deleteLater);
    start_thread([worker] { worker->run(); });
}

void AppWindow::on_render_finished(const QString& out_path)
{
    join_thread();
    if (stop_event_->is_set()) {
        // A stop that came when the file was already written (with its record, when one was
        // asked for) leaves a finished export: the row says so, and it is not made again.
        if (current_index_ && QFileInfo::exists(out_path)) {
            ++done_count_;
            setup_page->set_item_status(*current_index_, QueueStatus::done);
        } else {
            finish_stopped_item();
        }
        // What is left in render_items_ is not exported; the next on_render_all() replaces the
        // queue.
        finish_run(true);
        return;
    }
    ++done_count_;
    // The worker still exists here, since its deletion was connected after this slot, and the join
    // above has ended its thread, so the field can be read without a race. It has to be read
    // before render_next(), which puts another worker in worker_.
    const auto* worker = qobject_cast<RenderWorker*>(worker_.data());
    if (worker && worker->audio_missing) {
        show_toast(this, _("Exported without sound"),
                   fill(_("The audio could not be written onto {file}. If the output folder is synced (Synology "
                          "Drive, OneDrive, Dropbox), that is usually it - export to a local folder and copy it "
                          "over afterwards. The log has the details."),
                        {{"file", QFileInfo(out_path).fileName().toHtmlEscaped()}}),
                   ToastLevel::Warning);
    }
    setup_page->set_item_status(*current_index_, QueueStatus::done);
    render_next();
}

// A failed export is counted and shown on its row, and the run goes on with the next file. When a
// stop came as well, the row still shows the error and the run ends.
void AppWindow::on_render_error(const QString& message)
{
    join_thread();
    ++error_count_;
    setup_page->set_item_status(*current_index_, QueueStatus::error, message);
    if (stop_event_->is_set())
        finish_run(true);
    else
        render_next();
}

} // namespace veilmark
