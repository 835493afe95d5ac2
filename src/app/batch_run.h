#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/analysis_cache.h"
#include "app/analysis_worker.h"
#include "app/app_services.h"
#include "app/batch_params.h"
#include "app/export_queue.h"
#include "app/stall_watch.h"
#include "review/review_entry.h"
#include "core/event.h"
#include "detection/engine_probe.h"
#include "model/review_state.h"

class QTimer;

namespace veilmark {

class BatchList;
class PreviewBuilder;
class Relay;
struct RenderOutcome;
namespace review {
class ReviewHub;
}

// The header's step indices: add files, find faces, review, export.
inline constexpr int STEP_SETUP = 0;
inline constexpr int STEP_ANALYSIS = 1;
inline constexpr int STEP_REVIEW = 2;
inline constexpr int STEP_RENDER = 3;

// The progress page's title of an analysis stage.
QString stage_title(AnalysisWorker::Stage stage);

// What the run reads of the settings of a run, and asks of the window, at the moment it needs
// it. Row numbers are those of the list.
struct BatchHost
{
    // --- the settings of a run ---
    std::function<batch::AnalysisParams(int row)> analysis_params;
    std::function<std::optional<face_detector::EngineInfo>()> engine_info;
    std::function<QString()> output_folder;
    std::function<QString(int row)> build_output_path;
    std::function<bool()> gpu_allowed;
    std::function<bool()> write_record;
    std::function<QString()> export_quality;
    // --- the window ---
    // A Yes/No question about the run's phase, whose No keeps the work: true for Yes, none when
    // the phase changed while it was open and it was withdrawn.
    std::function<std::optional<bool>(const QString& title, const QString& text)> confirm;
    std::function<void(const QString& title, const QString& text)> warn;
    // Keeps the window's place and the list's settings for the next start, and writes the
    // settings out.
    std::function<void()> save_window;
    std::function<void()> sync_settings;
};

// The batch run: it drives the files of the list through analysis, review and export. It owns
// the phases, the work thread with its pause and stop events, the analyses and review states of
// the run, and the review with its preview copies while the run is in review. What it keeps
// between runs is in its parts: the analyses kept for a run again with the same values
// (AnalysisCache), each file's last export and what becomes of its decisions (ExportQueue), and
// the watch of an analysis on the graphics card (StallWatch). It reads and marks the rows of the
// list through its BatchList, reads the settings through its host, and tells the window's pages
// what changed through its signals, in the order it happens; the worker's reports reach them
// queued. Every method runs on the GUI thread.
class BatchRun : public QObject
{
    Q_OBJECT
public:
    // The list and the host's functions are called only while the run works, never here. The
    // list outlives the run.
    BatchRun(QObject* parent, AppServices services, BatchHost host, BatchList& list);
    ~BatchRun() override;

    // Where the run is: on the list, analysing, in the review, or exporting.
    enum class Phase
    {
        setup,
        analyzing,
        reviewing,
        rendering,
    };

    // How a notice of the run reads.
    enum class Notice
    {
        success,
        warning,
        error,
    };

    // --- control ---
    void start_queue();
    void toggle_pause();
    void request_stop();
    // The header's step buttons: the review again from the list, back to the list from the
    // review or from running work, each after its question.
    void on_step_clicked(int target);
    // Opens the review of files that need no analysis (an opened project): each is added to the
    // list as analysed, its analysis is kept for a run again with the same values, and the
    // review opens with its state.
    struct OpenedFile
    {
        QString source;
        std::shared_ptr<AnalysisResult> analysis;
        ReviewState state;
        // The trim the analysis was made for; none for the whole file.
        std::optional<TrimSpan> trim;
        // An untouched copy of the analysis to keep for a run again with the same values, made
        // where the file was read (off the GUI thread); null: it is made here.
        std::shared_ptr<const AnalysisResult> kept;
    };
    void open_review(std::vector<OpenedFile> files);

    // --- what the window reads ---
    Phase phase() const { return phase_; }
    review::ReviewHub* review_hub() const { return review_hub_; }
    const std::map<int, std::shared_ptr<AnalysisResult>>& analyses() const { return analyses_; }
    const ReviewStateMap& review_states() const { return review_states_; }
    // The exports of the run and what becomes of their decisions.
    const ExportQueue& export_queue() const { return queue_; }
    // What the last run did: the files exported, the files that failed, and the files whose
    // faces it found (not those served from memory).
    struct Counts
    {
        int done = 0;
        int errors = 0;
        int analysed = 0;
    };
    const Counts& counts() const { return counts_; }
    // Whether the work thread of the last analysis or export is still running.
    bool work_running() const;
    // The files of the list with an analysis in memory, in list order, named by base name.
    std::vector<ReviewEntry> saveable_entries() const;

    // --- the list ---
    // Rows left the list: exports and kept analyses of files no longer listed are forgotten,
    // and on the setup page the analyses and review states of the run go too.
    void forget_review();

    // The watch over an analysis on the graphics card.
    StallWatch& stall_watch() { return stall_watch_; }

    // --- closing ---
    // Stops a running analysis or export for the close; true when its thread did not end
    // within `limit` seconds (or is stalled on the graphics card).
    bool stop_for_close(double limit);
    // The review lets go of its workers (also a review on its way out, whose export then never
    // starts), then the preview builds stop.
    void release_review();
    // Whether the export shown waits for the review's workers to end before it starts.
    bool export_waiting() const { return bool(waiting_export_); }
    // The window goes: the run is stopped, its thread joined when it ends within `limit`
    // seconds and let go otherwise (it holds only shared data), and the preview builds stop.
    void end(double limit);

Q_SIGNALS:
    // --- the setup page ---
    void controlsEnabledChanged(bool enabled);
    // The engine's card on the setup page is out of date (the analysis left the graphics card).
    void engineStatusStale();
    // The run succeeded with exports: the summary with the output folder, for the box that
    // offers to open it.
    void outputFolderOffered(const QString& text);
    // The run ended with files whose export was refused because they changed after their
    // analysis (`rows`, named in `names`): the window offers to analyse them again.
    void reanalysisOffered(const QList<int>& rows, const QStringList& names);
    // The phase (what phase() says) changed.
    void phaseChanged();
    // --- the header ---
    void stepChanged(int step, std::optional<int> reachable);
    void stepsEnabledChanged(bool enabled);
    // --- the pages shown ---
    void setupShown();
    void progressShown();
    // The review goes on the stack and is shown; it leaves the stack before it is deleted.
    void reviewOpened(review::ReviewHub* hub);
    void reviewClosed(review::ReviewHub* hub);
    // --- the progress page ---
    void titleChanged(const QString& text);
    void statusTextChanged(const QString& text);
    void progressReset();
    void engineTextChanged(const QString& text, bool on_gpu);
    // From the worker, queued.
    void progressChanged(int percent);
    // The frames of the analysis begin: the time left follows their pace.
    void estimateFromHere();
    void timingStopped();
    void pausedChanged(bool paused);
    // --- the window ---
    void toastRequested(const QString& title, const QString& text, veilmark::BatchRun::Notice level, int duration_ms);

private:
    // state and control
    // The file a stop ended (its analysis or its export) reads stopped, or pending after a step back.
    void mark_stopped_row();
    void finish_run(bool stopped);
    void start_thread(std::function<void()> body);
    // Connects a worker's reports, queued: its progress, then what `connect_own` connects of
    // the signals that worker alone has, then its ends (finished, stopped, error, and refused
    // for a worker that has it, when `on_refused` is given); and runs it on the work thread.
    template <class W, class Result>
    void wire_worker(W* worker, void (BatchRun::*on_finished)(Result), void (BatchRun::*on_stopped)(),
                     void (BatchRun::*on_error)(const QString&), void (BatchRun::*on_refused)(const QString&),
                     const std::function<void()>& connect_own);
    void join_thread();
    void show_setup();
    void set_phase(Phase phase);
    // The progress page starts a new stretch of work, still paused when the run is.
    void reset_progress();

    // analysis
    void analyze_next();
    bool start_analysis(int index);
    void on_analysis_finished(std::shared_ptr<AnalysisResult> result);
    void on_analysis_stopped();
    void on_analysis_error(const QString& message);
    // The row has its analysis: its marks are cleared and it reads "analyzed".
    void note_analysed(int index);

    // review and export
    void enter_review_phase(std::optional<ReviewStateMap> states = std::nullopt);
    // Takes the review off the stack and tells its pages' workers and the preview builds to stop,
    // without waiting for them on the GUI thread; the hub goes once they have ended.
    void retire_review_hub();
    void on_render_all(const ReviewStateMap& states);
    void render_next();
    void start_render(int index, const ReviewState& state);
    // A stop ended the export of the current file before its file was written (or kept it from
    // starting).
    void end_stopped_export();
    void show_encoding_engine();
    void on_render_finished(const RenderOutcome& outcome);
    // The export was refused: its source changed after its analysis.
    void on_render_refused(const QString& message);
    void on_render_error(const QString& message);

    AppServices services_;
    BatchHost host_;
    BatchList& list_;

    EventPtr pause_event_ = std::make_shared<Event>();
    EventPtr stop_event_ = std::make_shared<Event>();
    std::thread thread_;
    EventPtr thread_done_;
    std::optional<int> current_index_;
    review::ReviewHub* review_hub_ = nullptr;
    // The review on its way out, its watch, and the start of the export that waits for it: no
    // export reads or writes a file while a worker of the review may still hold one.
    QPointer<review::ReviewHub> leaving_hub_;
    QPointer<QTimer> leave_watch_;
    std::function<void()> waiting_export_;
    std::unique_ptr<PreviewBuilder> preview_builder_;
    Counts counts_;
    Phase phase_ = Phase::setup;
    bool back_requested_ = false;
    std::map<int, std::shared_ptr<AnalysisResult>> analyses_;
    int batch_total_ = 0;
    int batch_num_ = 0;
    ReviewStateMap review_states_;
    // The analyses kept for a run again with the same values, and the keys of this run's rows.
    AnalysisCache cache_;
    // Each file's last export, what comes back of it, and the files still to export.
    ExportQueue queue_;

    // Where the work threads of the run's own short look-ups report.
    std::shared_ptr<Relay> relay_;
    StallWatch stall_watch_;
};

} // namespace veilmark
