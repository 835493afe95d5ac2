#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/event.h"
#include "detection/analysis_params.h"
#include "detection/analysis_result.h"
#include "detection/engine_probe.h"
#include "detection/image_analysis.h"
#include "detection/video_analysis.h"
#include "render/hdr.h"

Q_DECLARE_METATYPE(std::shared_ptr<veilmark::AnalysisResult>)

namespace veilmark {

// What the analysis worker calls out to; the defaults are the engine's own functions. Tests
// replace the slow ones.
struct AnalysisServices
{
    std::function<std::optional<AnalysisResult>(const QString&, const analyzer::VideoOptions&)> analyze_video;
    std::function<AnalysisResult(const QString&, const analyzer::ImageOptions&)> analyze_image;
    std::function<std::optional<QString>(const QString&)> hdr_transfer;
    std::function<hdr::Prepared(const QString& src, const QString& work_root, std::optional<double> until,
                                const hdr::ProgressCallback&, const EventPtr& stop, bool use_gpu)>
        hdr_prepare;
    // Sets (true) or removes (false) the crash-guard flag of graphics-card work.
    std::function<void(bool)> note_gpu_run;
    // The engine the detectors of this setting run on (the probe settled once per process).
    std::function<face_detector::EngineInfo(bool use_gpu)> engine_probe;

    static AnalysisServices real();
};

// Analyses one file of the batch on a work thread: a still image through the image analysis;
// a video after converting an HDR source to its working copy (when an output folder is set)
// through the video pass, which also writes the review's preview copy. Made on the GUI thread;
// run() is the work thread's body; every outcome leaves as one finished, stopped or error signal.
class AnalysisWorker : public QObject
{
    Q_OBJECT
public:
    // `params` is what the analysis runs with (its source stamp is not read); an HDR source is
    // converted when `work_root` is set, its working copy kept in the user's cache as the
    // preview copy is.
    AnalysisWorker(batch::AnalysisParams params, EventPtr pause_event, EventPtr stop_event,
                   std::optional<QString> work_root = std::nullopt,
                   AnalysisServices services = AnalysisServices::real());

    // The stages of an analysis, in their order: the HDR conversion and the measuring scan each
    // have a run of the bar of their own; the video pass's search for faces (or, with detection
    // skipped, its reading of the frames) carries on the bar of the measuring scan. The search
    // for faces may begin again from the first frame, once, and says why; its bar then goes
    // back to 0 and runs over what the search done over has left to do.
    enum class Stage
    {
        converting_hdr,
        measuring,
        finding_faces,
        preparing,
        finding_faces_again_at_rate,
        finding_faces_again_for_small_faces,
    };
    Q_ENUM(Stage)

    // The job, once; never throws.
    void run();

    const batch::AnalysisParams params;
    const EventPtr pause_event;
    const EventPtr stop_event;
    const std::optional<QString> work_root;

Q_SIGNALS:
    void progress(int percent);
    // Before any progress: whether the faces are searched on the graphics card.
    void engineKnown(bool on_gpu);
    // The analysis came back (never null).
    void finished(std::shared_ptr<veilmark::AnalysisResult> result);
    // A stop ended the HDR conversion or the measuring of the video before any result.
    void stopped();
    // The file could not be analysed: the sentence for its row.
    void error(const QString& message);
    // A new stage has begun.
    void stage(veilmark::AnalysisWorker::Stage stage);
    // The video pass has begun its frames: from here the work goes at the pace that the rest
    // of it will keep.
    void framesBegun();

private:
    void run_job();
    void on_video_stage(analyzer::VideoStage video_stage);

    AnalysisServices services_;
    bool detecting_ = false;
};

} // namespace veilmark
