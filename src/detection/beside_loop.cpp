/*
 * Runs two background tasks beside a frame loop: a scan that measures the file and, once its
 * result is taken, an optional small-faces probe. The loop calls settle(), which polls or waits
 * for the tasks, passes their outcomes to the Run and answers how to go on. Faces recorded
 * meanwhile let a repeated loop reuse earlier work.
 */
#include "detection/beside_loop.h"

#include <chrono>

#include "core/log.h"
#include "detection/analysis_common.h"
#include "platform/thread_name.h"

namespace veilmark::analyzer {

namespace {

const log::Logger& logger() { return log::get(LOGGER); }

} // namespace

BesideLoop::BesideLoop(Run& run, const QString& path, double declared_fps, EventPtr stop, bool probing,
                       std::shared_ptr<SampleKeeper> keeper)
    : run_(run), probing_(probing), keeper_(std::move(keeper)), probe_pending_(probing)
{
    scan_ = std::async(std::launch::async, [path, fps = declared_fps, stop = std::move(stop), cancel = scan_cancel_,
                                            cut = scan_cut_, keeper = keeper_, grabbed = grabbed_] {
        try {
            platform::set_current_thread_name("analysis-scan");
        } catch (...) {
        }
        media::frame_timing::MeasureOptions scan_options;
        scan_options.decoder_threads = decoder_threads();
        scan_options.return_times = true;
        scan_options.return_pts = true;
        scan_options.stop_requested = [stop, cancel, cut] {
            if (stop->is_set() || cancel->load()) cut->store(true);
            return cut->load();
        };
        scan_options.progress = [grabbed](int done) { *grabbed = done; };
        // The callback borrows the task's own captured keeper, which outlives the measuring call
        // below.
        if (keeper)
            scan_options.on_frame = [&keeper](long index, cv::VideoCapture& cap) { keeper->offer(index, cap); };
        media::frame_timing::Measurement scan = media::frame_timing::measure_real_fps(path, fps, scan_options);
        // A stop that arrives after the scan's last check still marks the result as cut, so
        // take_scan() discards it.
        if (stop->is_set()) cut->store(true);
        return scan;
    });
}

BesideLoop::~BesideLoop()
{
    // Both tasks are told to end before either is waited for. The probe works through this object
    // and run_, so it must finish before the members are destroyed.
    scan_cancel_->store(true);
    probe_stop_->set();
    if (scan_.valid()) scan_.wait();
    if (probe_.valid()) probe_.wait();
}

bool BesideLoop::take_scan()
{
    // get() empties the future, so the outcome can be taken once, and scan_pending() is false
    // afterwards even if the scan was cut. An exception from the scan is rethrown here.
    media::frame_timing::Measurement scan = scan_.get();
    if (scan_cut_->load()) return false;
    measured_fps_ = scan.fps;
    measured_frames_ = scan.frame_count;
    run_.measured(std::move(scan));
    scanned_ = true;
    return true;
}

LoopStep BesideLoop::settle(bool wait, long processed)
{
    using namespace std::chrono_literals;
    if (!scanned_) {
        if (!wait && scan_.wait_for(0s) != std::future_status::ready) return LoopStep::Go;
        if (!take_scan()) return LoopStep::Go;
        const bool again = run_.track_again();
        if (again)
            logger().info("measured {:.3f} fps, {} frames: the frames are tracked again from the first", measured_fps_,
                          measured_frames_);
        if (probing_) {
            logger().debug("small-faces probe beside the loop from frame {}", processed);
            // The probe starts after run_.measured() has returned, so the Run already holds the
            // measurements.
            probe_ = std::async(std::launch::async, [this] {
                try {
                    platform::set_current_thread_name("analysis-probe");
                } catch (...) {
                }
                return run_.probe(probe_stop_);
            });
        }
        // The probe may be running by now; its verdict is left to a later call, even with wait
        // set.
        if (again) return LoopStep::Again;
    }
    if (probe_.valid()) {
        if (!wait && probe_.wait_for(0s) != std::future_status::ready) return LoopStep::Go;
        SmallFacesChoice choice = probe_.get();
        probe_pending_ = false;
        keeper_.reset();
        if (choice.small) {
            logger().info("small-faces pass on after {} frames: they are looked at again", processed);
            // found_ is not emptied on this path, so the repeated loop can still read the faces
            // found before.
            choice_ = std::move(choice);
            return LoopStep::Again;
        }
        if (run_.left_off(choice)) {
            settled();
            return LoopStep::More;
        }
    }
    settled();
    return LoopStep::Go;
}

void BesideLoop::settled()
{
    recording_ = false;
    // Swapping with an empty vector gives the memory back, which clear() would not. Pointers from
    // found() end here, as they do when record() makes the vector grow.
    std::vector<FoundFaces>().swap(found_);
}

const FoundFaces* BesideLoop::found(long index) const
{
    return index < static_cast<long>(found_.size()) ? &found_[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace veilmark::analyzer
