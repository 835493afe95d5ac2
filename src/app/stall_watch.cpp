/*
 * Compares the time of the last frame report with the clock once a second. on_engine() starts the
 * timer and on_stage() says whether reports count; on_progress() stamps the time only when both
 * have agreed, in whichever order they came. check() raises the flag, the next counted report
 * lowers it, and stop() puts everything back for the next analysis.
 */
#include "app/stall_watch.h"

#include <QTimer>
#include <utility>

#include "app/app_services.h"
#include "app/batch_run.h"
#include "core/i18n.h"
#include "core/log.h"
#include "ui/setup_settings.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

} // namespace

StallWatch::StallWatch(const AppServices& services, const BatchHost& host, EventPtr pause,
                       std::function<bool()> analysing)
    : services_(services), host_(host), pause_(std::move(pause)), analysing_(std::move(analysing)),
      timer_(new QTimer(this))
{
    // The flag can come up to about a second late: with the last report at 100.5, a tick at 130.0
    // sees 29.5 s and passes, and the one at 131.0 sees 30.5 s and flags.
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &StallWatch::check);
}

void StallWatch::on_engine(bool on_gpu)
{
    if (!on_gpu || !analysing_()) return;
    watched_ = true;
    timer_->start();
}

void StallWatch::on_progress(int)
{
    if (!frames_reported_ || !watched_) return;
    last_progress_ = services_.monotonic();
    // Signals only on the change, not with each report.
    if (stalled_) {
        stalled_ = false;
        Q_EMIT stalledChanged(false);
    }
}

bool StallWatch::on_stage(AnalysisWorker::Stage stage)
{
    // Each pass starts the clock afresh, and only the search for faces (the probe, then the
    // frames) arms it: the HDR conversion and the measuring scan report progress too, but
    // neither runs on the graphics card.
    last_progress_.reset();
    frames_reported_ = stage == AnalysisWorker::Stage::finding_faces ||
                       stage == AnalysisWorker::Stage::finding_faces_again_at_rate ||
                       stage == AnalysisWorker::Stage::finding_faces_again_for_small_faces;
    return frames_reported_;
}

void StallWatch::restart_clock()
{
    // Moves only a clock that is already running. Starting one here would count the wait before
    // the first frame as silence.
    if (last_progress_) last_progress_ = services_.monotonic();
}

void StallWatch::check()
{
    if (!analysing_() || !last_progress_) return;
    // A set event means running, so a paused analysis is not judged. One already flagged is not
    // logged and signalled again each second.
    if (!pause_->is_set() || stalled_) return;
    if (services_.monotonic() - *last_progress_ >= GPU_STALL_SECONDS) {
        logger().warning("analysis on the graphics card has reported nothing for {} s", GPU_STALL_SECONDS);
        stalled_ = true;
        Q_EMIT stalledChanged(true);
    }
}

void StallWatch::stop()
{
    timer_->stop();
    last_progress_.reset();
    frames_reported_ = false;
    watched_ = false;
    stalled_ = false;
    // Sent even when nothing was flagged, so receivers must cope with a repeated false.
    Q_EMIT stalledChanged(false);
}

void StallWatch::restart_on_processor()
{
    // Saving and noting the stall come before the relaunch, because the new process may start
    // reading while this one still runs.
    host_.save_window();
    setup_settings::note_gpu_stalled();
    host_.sync_settings();
    // If the relaunch fails, this process keeps running and the stall stays noted for the next
    // start by hand.
    if (!services_.relaunch()) {
        host_.warn(_("Restart on the processor"),
                   _("Veilmark couldn't restart itself. Close it and open it again: it will start with the "
                     "graphics card turned off."));
        return;
    }
    logger().warning("restarting on the processor after a stalled GPU analysis");
    services_.terminate(0);
}

} // namespace veilmark
