/*
 * Runs the analysis of one file through replaceable service functions and reports its course by
 * signals. run() puts the graphics-card flag around run_job() and announces the engine before any
 * progress; run_job() takes the image or the video path. The video pass calls back into
 * on_video_stage(), which turns its stages into the worker's own. The stop event reaches both the
 * HDR conversion and the video pass, the pause event only the video pass.
 */
#include "app/analysis_worker.h"

#include <exception>

#include "app/batch_params.h"
#include "review/cover_pictures.h"
#include "media/media_kind.h"
#include "ui/setup_settings.h"
#include "core/i18n.h"
#include "core/errors.h"
#include "core/log.h"

namespace veilmark {


namespace {

const log::Logger& logger()
{
    return log::get("analysis_worker");
}

} // namespace

AnalysisServices AnalysisServices::real()
{
    AnalysisServices s;
    s.analyze_video = [](const QString& path, const analyzer::VideoOptions& o) {
        return analyzer::analyze_video(path, o);
    };
    s.analyze_image = [](const QString& path, const analyzer::ImageOptions& o) {
        return analyzer::analyze_image(path, o);
    };
    s.hdr_transfer = [](const QString& path) { return hdr::transfer(path); };
    // The working copy goes to the program's cache folder, whatever the output root.
    s.hdr_prepare = [](const QString& src, const QString&, std::optional<double> until,
                       const hdr::ProgressCallback& cb, const EventPtr& stop, bool gpu) {
        return hdr::prepare(src, until, cb, stop, gpu);
    };
    s.note_gpu_run = [](bool active) { setup_settings::note_gpu_run(active); };
    s.engine_probe = [](bool use_gpu) { return face_detector::probe(use_gpu); };
    return s;
}

AnalysisWorker::AnalysisWorker(batch::AnalysisParams params_, EventPtr pause_event_, EventPtr stop_event_,
                               std::optional<QString> work_root_, AnalysisServices services)
    : params(std::move(params_)), pause_event(std::move(pause_event_)), stop_event(std::move(stop_event_)),
      work_root(std::move(work_root_)), services_(std::move(services))
{
    // Queued connections copy their arguments by registered type, and the result crosses from the
    // work thread that way.
    qRegisterMetaType<std::shared_ptr<AnalysisResult>>();
}

void AnalysisWorker::run()
{
    // The setting alone is not enough: with use_gpu on and detection skipped this is false, so the
    // flag is left alone, nothing is probed and engineKnown reports false.
    const bool on_gpu = params.use_gpu && !params.skip_detection;
    if (on_gpu) {
        try {
            // The flag is only a precaution, so a failure to set it does not keep the analysis
            // from running.
            services_.note_gpu_run(true);
        } catch (...) {
        }
    }
    bool gpu_engine = false;
    if (on_gpu) {
        try {
            // The setting allows the graphics card, the probe tells what is really used. An empty
            // or a throwing probe counts as the processor.
            gpu_engine = services_.engine_probe &&
                         services_.engine_probe(true).engine == QLatin1String(face_detector::ENGINE_GPU);
        } catch (...) {
        }
    }
    Q_EMIT engineKnown(gpu_engine);
    review::CoverPictures::draw_builtin();
    run_job();
    if (on_gpu) {
        try {
            // run_job() turns its exceptions into an error signal, so the flag is also taken back
            // after a failed or stopped analysis. A process that dies in between leaves it set.
            services_.note_gpu_run(false);
        } catch (...) {
        }
    }
}

void AnalysisWorker::run_job()
{
    try {
        // A still gets neither event and announces no stage: it runs to its end and goes to 100 in
        // one step.
        if (media::is_image(params.input_path)) {
            analyzer::ImageOptions o;
            o.confidence_threshold = params.confidence_threshold;
            o.detection_downscale = params.detection_downscale;
            o.skip_detection = params.skip_detection;
            o.use_gpu = params.use_gpu;
            o.extra_passes = params.small_faces;
            auto result = std::make_shared<AnalysisResult>(services_.analyze_image(params.input_path, o));
            Q_EMIT progress(100);
            Q_EMIT finished(std::move(result));
            return;
        }

        QString to_read = params.input_path;
        std::optional<QString> transfer;
        // Without a work root the transfer is not even looked up, and the source goes to the video
        // pass as it is.
        if (work_root && services_.hdr_transfer(params.input_path)) {
            Q_EMIT stage(Stage::converting_hdr);
            const hdr::Prepared prepared = services_.hdr_prepare(
                params.input_path, *work_root, batch::hdr_until(params.trim), [this](int p) { Q_EMIT progress(p); },
                stop_event, params.use_gpu);
            if (prepared.kind) {
                // A transfer kind without a path is taken as a stop during the conversion.
                if (!prepared.path) {
                    Q_EMIT stopped();
                    return;
                }
                to_read = *prepared.path;
                transfer = prepared.kind;
            }
            // No transfer after all: the source is read as it is, untagged.
        }

        Q_EMIT stage(Stage::measuring);
        analyzer::VideoOptions o = batch::cycle_video_options(params);
        o.progress_callback = [this](int p) { Q_EMIT progress(p); };
        o.stage_callback = [this](analyzer::VideoStage s) { on_video_stage(s); };
        o.pause_event = pause_event;
        o.stop_event = stop_event;
        // An HDR source is read from its working copy, but the export reads the source itself.
        o.identity_path = params.input_path;
        std::optional<AnalysisResult> analysed = services_.analyze_video(to_read, o);
        if (!analysed) {
            // Nothing came back: stopped while measuring, or, without a stop, a file that could
            // not be read.
            if (stop_event->is_set())
                Q_EMIT stopped();
            else
                Q_EMIT error(_("Unable to open the input video."));
            return;
        }
        auto result = std::make_shared<AnalysisResult>(std::move(*analysed));
        if (transfer) {
            // The boxes were found on the working copy, so the result names that copy and its
            // transfer. For a source read directly both fields stay as the video pass left them.
            result->hdr = transfer;
            result->decode_path = to_read;
        }
        Q_EMIT finished(std::move(result));
    } catch (...) {
        Q_EMIT error(caught_error_text(logger(), fmt::format("Analysis failed for {}", params.input_path)));
    }
}

void AnalysisWorker::on_video_stage(analyzer::VideoStage video_stage)
{
    // Whichever stage the pass reports first ends the measuring, so the search is announced once,
    // on the first call. If that call is Frames, the stage signal goes out before framesBegun.
    if (!detecting_) {
        detecting_ = true;
        // Without the face search the frames are only read.
        Q_EMIT stage(params.skip_detection ? Stage::preparing : Stage::finding_faces);
    }
    if (video_stage == analyzer::VideoStage::Frames) Q_EMIT framesBegun();
    if (video_stage == analyzer::VideoStage::FramesAgainAtRate) Q_EMIT stage(Stage::finding_faces_again_at_rate);
    if (video_stage == analyzer::VideoStage::FramesAgainForSmallFaces)
        Q_EMIT stage(Stage::finding_faces_again_for_small_faces);
}

} // namespace veilmark
