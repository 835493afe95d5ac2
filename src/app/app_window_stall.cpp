// The graphics-card stall watch of an analysis and the restart on the processor.
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include "app/app_window.h"
#include "core/i18n.h"
#include "core/log.h"
#include "ui/dialog_seam.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/setup_page.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

} // namespace

// Only a run on the graphics card arms the watch. An engine report arriving after the analysis
// phase has ended is dropped, so it can't start the timer again.
void AppWindow::on_analysis_engine(bool on_gpu)
{
    if (!on_gpu || phase_ != QLatin1String("analyzing")) return;
    gpu_watched_ = true;
    stall_timer_->start();
}

void AppWindow::on_work_progress(int)
{
    // Until frames are being reported, last_progress_ stays empty and check_stall returns early,
    // so a slow start doesn't count as a stall.
    if (!frames_reported_ || !gpu_watched_) return;
    last_progress_ = services_.monotonic();
    // Progress after a stall withdraws the notice, and a later silence can then be reported again.
    if (gpu_stalled_) {
        gpu_stalled_ = false;
        progress_page->set_stalled(false);
    }
}

void AppWindow::check_stall()
{
    if (phase_ != QLatin1String("analyzing") || !last_progress_) return;
    // A paused analysis is expected to be silent, and a stall already shown is neither logged nor
    // shown twice.
    if (!pause_event_->is_set() || gpu_stalled_) return;
    if (services_.monotonic() - *last_progress_ >= GPU_STALL_SECONDS) {
        logger().warning("analysis on the graphics card has reported nothing for {} s", GPU_STALL_SECONDS);
        gpu_stalled_ = true;
        progress_page->set_stalled(true);
    }
}

void AppWindow::stop_stall_watch()
{
    stall_timer_->stop();
    last_progress_.reset();
    frames_reported_ = false;
    gpu_watched_ = false;
    gpu_stalled_ = false;
    progress_page->set_stalled(false);
}

void AppWindow::restart_on_processor()
{
    settings_->setValue(QStringLiteral("window/geometry"), saveGeometry());
    setup_page->save_settings();
    note_gpu_stalled();
    // The settings are written out before the relaunch so that the new process can read them. If
    // the relaunch fails, they are already stored for a start by hand.
    settings_->sync();
    if (!services_.relaunch()) {
        dialogs::warning(this, _("Restart on the processor"),
                         _("Veilmark couldn't restart itself. Close it and open it again: it will start with the "
                           "graphics card turned off."));
        return;
    }
    logger().warning("restarting on the processor after a stalled GPU analysis");
    services_.terminate(0);
}

} // namespace veilmark
