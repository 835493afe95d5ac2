#include "detection/analysis_lanes.h"

#include <algorithm>

#include "detection/engine_probe.h"
#include "detection/inference_sessions.h"
#include "platform/thread_name.h"

namespace veilmark::analyzer {

LanePlan plan_lanes(const LaneNeeds& needs)
{
    if (needs.engine && !needs.on_processor) return {};
    int lanes = needs.asked;
    if (lanes <= 0) {
        if (!needs.engine) return {};
        lanes = std::min({needs.processors, MAX_LANES, static_cast<int>(MAX_LANE_PIXELS / std::max(1.0, needs.pixels))});
    }
    if (lanes <= 1) return {};
    return {lanes, needs.engine ? std::max(1, (needs.processors - 1) / lanes) : 0};
}

LanePlan plan_lanes(const VideoOptions& options, double pixels)
{
    const bool engine = !options.factory;
    return plan_lanes({.asked = options.lanes,
                       .engine = engine,
                       .on_processor = !engine || face_detector::probe(options.use_gpu).engine ==
                                                      QLatin1String(face_detector::ENGINE_CPU),
                       .processors = face_detector::detail::processors(),
                       .pixels = pixels});
}

DetectorFactory lane_factory(const VideoOptions& options, const LanePlan& plan)
{
    if (options.factory || plan.threads == 0) return options.factory;
    return [threads = plan.threads](cv::Size size, double threshold, bool use_gpu, bool optional) {
        return create_engine_detector(size, threshold, use_gpu, optional, threads);
    };
}

Lane::Lane(DetectorPtr detector, std::optional<ScalePass> small, std::vector<ScalePass> large,
           const WorkingSize& working, bool threaded, std::shared_ptr<LargeFacesGate> gate)
    : detector_(std::move(detector)), small_(std::move(small)), large_(std::move(large)), working_(working),
      threaded_(threaded), gate_(std::move(gate))
{
    for (const ScalePass& pass : large_) large_sizes_.push_back(pass.size);
    if (threaded) thread_ = std::thread([this] { run(); });
}

Lane::~Lane() { finish(); }

void Lane::finish()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // The frames dropped never tell the gate: a lane waiting for them goes on without.
    if (gate_ && !jobs_.empty()) gate_->close();
}

bool Lane::large_fell_back() const
{
    return std::any_of(large_.begin(), large_.end(), [](const ScalePass& p) { return p.detector->fell_back(); });
}

void Lane::submit(long index, bool look_large, cv::Mat frame, std::optional<SampleFaces> known, bool enlarged_known,
                  std::optional<LargeLooks> large_known)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(
            {index, look_large, std::move(frame), std::move(known), enlarged_known, std::move(large_known)});
    }
    changed_.notify_all();
}

Detected Lane::take()
{
    if (!threaded_) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return detect(job);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !results_.empty(); });
    Result result = std::move(results_.front());
    results_.pop_front();
    lock.unlock();
    if (result.error) std::rethrow_exception(result.error);
    return std::move(result.found);
}

Detected Lane::detect(Job& job)
{
    Detected found;
    if (large_.empty()) {
        found.rows = normal_rows(job);
        found.faces = found.rows;
        return found;
    }
    // Whatever the gate says, the gate hears from this frame, also when its detection fails.
    bool told = false;
    struct Tell
    {
        LargeFacesGate* gate;
        long index;
        bool& told;
        ~Tell()
        {
            if (gate && !told) gate->tell(index, false);
        }
    } tell{gate_.get(), job.index, told};

    const bool known = job.large_known && !job.large_known->empty();
    std::vector<cv::Mat> copies;
    if (!known) {
        // Shrunk from the working frame before the normal pass may let go of it: the copies
        // are a small part of the frame's work, the look at them is not.
        job.frame = at_working(job.frame);
        copies = large_faces_copies(large_, job.frame);
    }
    found.rows = normal_rows(job);
    if (looks_larger(job, found.rows)) {
        found.large = known ? std::move(*job.large_known) : look_larger(large_, copies, working_.size());
        ++large_looked_;
    }
    found.faces =
        found.large.empty() ? found.rows : with_large_faces(found.rows, found.large, large_sizes_, working_.size());
    if (gate_) gate_->tell(job.index, near_band_edge(found.faces));
    told = true;
    return found;
}

bool Lane::looks_larger(const Job& job, const std::optional<FaceRows>& rows)
{
    if (!gate_ || job.look_large || near_band_edge(rows)) return true;
    return gate_->held_before(job.index);
}

// The rows of the normal pass, with the small-faces pass's; the frame is let go of once only
// the detector needs it, which lets go of it in turn once it is in the network's feed, so that
// the decoder's picture is free again while the network runs.
std::optional<FaceRows> Lane::normal_rows(Job& job)
{
    if (!job.known && !small_) {
        cv::Mat working = at_working(job.frame);
        job.frame.release();
        return detector_->detect_taking(std::move(working));
    }
    if (!job.known) return detail::detect(*detector_, small(), at_working(job.frame));
    // What detail::detect gives, from the rows found before.
    if (!small_) return job.known->normal;
    if (!job.enlarged_known)
        return detail::with_small_faces(job.known->normal, enlarged(*small_, at_working(job.frame)));
    return detail::with_small_faces(job.known->normal, job.known->enlarged);
}

// A frame at the working size (a frame that is already is taken as it is).
cv::Mat Lane::at_working(const cv::Mat& frame) const
{
    return frame.size() == working_.size() ? frame : to_working(frame, working_);
}

void Lane::run()
{
    try {
        platform::set_current_thread_name("analysis-detect");
    } catch (...) {
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Result result;
        try {
            result.found = detect(job);
        } catch (...) {
            result.error = std::current_exception();
        }
        job.frame.release();  // the picture goes back to the decoder's pool
        {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
        }
        changed_.notify_all();
    }
}

} // namespace veilmark::analyzer
