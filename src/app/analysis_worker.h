#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "detection/engine_probe.h"
#include "detection/image_analysis.h"
#include "detection/trim_span.h"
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
// run() is the work thread's body; every outcome leaves as one finished or one error signal.
class AnalysisWorker : public QObject
{
    Q_OBJECT
public:
    AnalysisWorker(QString input_path, double confidence_threshold, double track_grace_seconds,
                   double iou_threshold, bool detection_downscale, bool skip_detection, EventPtr pause_event,
                   EventPtr stop_event, bool use_gpu = true, std::optional<bool> small_faces = false,
                   std::optional<TrimSpan> trim = std::nullopt, std::optional<QString> work_root = std::nullopt,
                   std::optional<QString> preview_dir = std::nullopt,
                   AnalysisServices services = AnalysisServices::real());

    // The job, once; never throws.
    void run();

    const QString input_path;
    const double confidence_threshold;
    const double track_grace_seconds;
    const double iou_threshold;
    const bool detection_downscale;
    const bool skip_detection;
    const EventPtr pause_event;
    const EventPtr stop_event;
    const bool use_gpu;
    const std::optional<bool> small_faces;
    const std::optional<TrimSpan> trim;
    const std::optional<QString> work_root;
    const std::optional<QString> preview_dir;

Q_SIGNALS:
    void progress(int percent);
    // Before any progress: whether the faces are searched on the graphics card.
    void engineKnown(bool on_gpu);
    // The result, or null when the HDR conversion or the measuring of the video was stopped.
    void finished(std::shared_ptr<veilmark::AnalysisResult> result);
    void error(const QString& message);
    void stage(const QString& title);

private:
    void run_job();
    void on_frame_progress(int percent);

    AnalysisServices services_;
    bool detecting_ = false;
};

} // namespace veilmark
