#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/analysis_worker.h"
#include "app/preview_builder.h"
#include "app/render_worker.h"
#include "media/frame_timing.h"
#include "review/playback_controller.h"

namespace veilmark {

// What the window and its batch run call out to that tests replace: the engine's work and the
// clock.
struct AppServices
{
    AnalysisServices analysis = AnalysisServices::real();
    RenderServices render = RenderServices::real();
    // Seconds on a monotonic clock.
    std::function<double()> monotonic;
    // Starts the program again, detached; true when it started.
    std::function<bool()> relaunch;
    // Ends the process at once with the status.
    std::function<void(int)> terminate;
    // The encoder state read for the export's engine line.
    std::function<std::optional<bool>()> hardware_encoder_ok;
    // Makes one preview copy; empty: the engine's own build.
    PreviewBuilder::BuildFn build_preview;
    // The clean-ups of what earlier runs left behind, in the order the window calls them: HDR
    // working copies and preview copies (those of the user's cache and what earlier versions
    // left inside the output folders used, latest first), the update download folder, an interrupted export's partial files in the output
    // folder and its scratch files in the temporary folder.
    std::function<void(const QStringList& output_folders)> clean_hdr;
    std::function<void(const QStringList& output_folders)> clean_previews;
    std::function<void()> clean_downloads;
    std::function<void(const QString& output_dir)> clean_partials;
    // The frame-time scan of a reopened project's video; empty: the engine's own.
    std::function<media::frame_timing::Measurement(const QString&, double, const media::frame_timing::MeasureOptions&)>
        measure_real_fps;
    // The picture size of a file located by hand while a project opens; empty: the engine's own.
    std::function<media::frame_timing::Probe(const QString&)> probe_video;
    // The preview worker of each review page; empty: the page's own, on the file itself.
    review::RendererMaker make_preview_renderer;
    // How long the export waits for the review's workers to end before it starts all the same:
    // as long as the longest wait of a release (the preview builder's).
    int review_leave_limit_ms = 5000;

    static AppServices real();
};

} // namespace veilmark
