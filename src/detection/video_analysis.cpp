#include "detection/video_analysis.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>

#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "detection/face_geometry.h"
#include "detection/engine_probe.h"
#include "detection/face_tracker.h"
#include "detection/frame_reader.h"
#include "detection/gap_fill.h"
#include "detection/look_back.h"
#include "detection/preview_writer.h"
#include "detection/shot_cuts.h"
#include "platform/thread_name.h"
#include "media/frame_timing.h"

namespace veilmark::analyzer {
namespace {

const log::Logger& logger() { return log::get(LOGGER); }

// Lanes of an analysis at most.
constexpr int MAX_LANES = 3;
// Frames a lane on a thread of its own holds at most: the one in detection and the next.
constexpr long LANE_DEPTH = 2;
// The pixels the sessions of all lanes detect at once at most: a session holds about 45 bytes
// a pixel, so three lanes on 1920x1080 frames hold some 290 MB, while frames of 3840x2160, or
// 1920x1080 with the small-faces pass, get one lane.
constexpr double MAX_LANE_PIXELS = 3 * 1920.0 * 1080.0;

[[noreturn]] void cannot_open() { throw AnalysisError(_("Unable to open the input video.")); }

// Ends the preview copy exactly once; a copy still open when the scope is left is aborted.
struct PreviewGuard
{
    std::unique_ptr<preview_copy::PreviewWriter> writer;
    ~PreviewGuard()
    {
        if (writer) writer->abort();
    }
    void abort()
    {
        if (writer) writer->abort();
        writer.reset();
    }
};

std::array<int, 4> key(const Box& b) { return {b.x1, b.y1, b.x2, b.y2}; }

// Detects the pass's frames in the order handed in, with detectors of its own: on the calling
// thread (inline), or on a thread of its own that works through the frames handed in while
// their faces wait to be taken back, in the same order. A frame handed in with the faces the
// probe found on it is not detected again.
class Lane
{
public:
    Lane(DetectorPtr detector, std::optional<ScalePass> small, const WorkingSize& working, bool threaded)
        : detector_(std::move(detector)), small_(std::move(small)), working_(working), threaded_(threaded)
    {
        if (threaded) thread_ = std::thread([this] { run(); });
    }
    ~Lane() { finish(); }
    // Ends the lane's thread: a frame in hand is finished first, those not yet begun are dropped.
    void finish()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    Detector& detector() { return *detector_; }
    ScalePass* small() { return small_ ? &*small_ : nullptr; }

    void submit(cv::Mat frame, std::optional<SampleFaces> known = std::nullopt)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(frame), std::move(known)});
        }
        changed_.notify_all();
    }

    // The faces of the oldest frame not taken back yet; an error of its detection is raised here.
    std::optional<FaceRows> take()
    {
        if (!threaded_) {
            const Job job = std::move(jobs_.front());
            jobs_.pop_front();
            return detect(job);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !results_.empty(); });
        Result result = std::move(results_.front());
        results_.pop_front();
        lock.unlock();
        if (result.error) std::rethrow_exception(result.error);
        return std::move(result.faces);
    }

private:
    struct Job
    {
        cv::Mat frame;
        std::optional<SampleFaces> known;
    };

    struct Result
    {
        std::optional<FaceRows> faces;
        std::exception_ptr error;
    };

    std::optional<FaceRows> detect(const Job& job)
    {
        if (!job.known) return detail::detect(*detector_, small(), to_working(job.frame, working_));
        // What detail::detect gives, from the probe's rows.
        if (!small_) return job.known->normal;
        return detail::with_small_faces(job.known->normal, job.known->enlarged);
    }

    void run()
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
                result.faces = detect(job);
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

    DetectorPtr detector_;
    std::optional<ScalePass> small_;
    WorkingSize working_;
    bool threaded_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::deque<Result> results_;
    bool quit_ = false;
    std::thread thread_;
};

// How many frames the pass detects at once, and the processor threads of each lane's
// sessions (0: the engine's shared sessions).
struct LanePlan
{
    int lanes = 1;
    int threads = 0;
};

// Measured on 1920x1080 frames: a session of one thread gets through the most frames per
// processor-second, and a second or third session on the next frames beat more threads in one
// session (a fourth thread in one session added nothing). One processor stays for the decoder,
// the preview copy and the tracker. `pixels` is what one lane's sessions detect per frame.
LanePlan plan_lanes(const VideoOptions& options, double pixels)
{
    const int processors = face_detector::detail::processors();
    const bool engine = !options.factory;
    if (engine && face_detector::probe(options.use_gpu).engine != QLatin1String(face_detector::ENGINE_CPU)) return {};
    int lanes = options.lanes;
    if (lanes <= 0) {
        if (!engine) return {};
        lanes = std::min({processors, MAX_LANES, static_cast<int>(MAX_LANE_PIXELS / std::max(1.0, pixels))});
    }
    if (lanes <= 1) return {};
    return {lanes, engine ? std::max(1, (processors - 1) / lanes) : 0};
}

// The factory of a plan's detectors: the caller's, else the engine's with the plan's threads.
DetectorFactory lane_factory(const VideoOptions& options, const LanePlan& plan)
{
    if (options.factory || plan.threads == 0) return options.factory;
    return [threads = plan.threads](cv::Size size, double threshold, bool use_gpu, bool optional) {
        return create_engine_detector(size, threshold, use_gpu, optional, threads);
    };
}

// The cost of the stages before the frame loop, in frames of the loop searched on the
// processor. A 10-minute 1080p recording took 52 s to scan, 93 s to probe and 390 s for its
// frames; 12 s test clips at 1920x1080 and 640x360 took a sample of the probe 8 to 16 frames'
// work. Grabbing a frame in the scan costs about an eighth of a searched frame; the probe reads
// the stretch twice in the same way and looks at each sample with both passes.
constexpr double SCAN_COST = 0.12;
constexpr double PROBE_READ_COST = 2 * SCAN_COST;
constexpr double PROBE_SAMPLE_COST = 10.0;

// The one run of the bar over an analysis: the measuring scan, the probe and the frame loop
// each fill a share of it by their part of the work, so that the bar moves from the first
// frame scanned and never goes back. The shares are planned before the scan from the
// container's frame count, and the part after the scan planned again from what it measured.
class Bar
{
public:
    Bar(const ProgressCallback& callback, double scan_units, double later_units)
        : callback_(callback), scan_share_(share(scan_units, scan_units + later_units))
    {
    }

    // The scan has grabbed `done` of the `expected` frames.
    void scan(long done, long expected)
    {
        if (expected > 0) report(scan_share_ * std::min(1.0, static_cast<double>(done) / expected));
    }

    // The rest of the bar after the scan: the probe's work, then the frame loop's.
    void plan_rest(double probe_units, double frame_units)
    {
        probe_share_ = (1.0 - scan_share_) * share(probe_units, probe_units + frame_units);
        report(scan_share_);
    }

    // The probe has been through `done` of the `expected` steps of its work.
    void probe(long done, long expected)
    {
        if (expected > 0) report(scan_share_ + probe_share_ * std::min(1.0, static_cast<double>(done) / expected));
    }

    void frames(long done, long total)
    {
        const double base = scan_share_ + probe_share_;
        report(base + (1.0 - base) * std::min(1.0, static_cast<double>(done) / std::max(1L, total)));
    }

    void done() { report(1.0); }

private:
    static double share(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

    void report(double fraction)
    {
        if (!callback_) return;
        const int percent = std::clamp(static_cast<int>(fraction * 100.0 + 1e-9), 0, 100);
        last_ = std::max(last_, percent);
        callback_(last_);
    }

    const ProgressCallback& callback_;
    double scan_share_;
    double probe_share_ = 0.0;
    int last_ = 0;
};

} // namespace

std::pair<long, long> trim_to_frames(const std::vector<double>& pts, double fps, std::optional<double> start_seconds,
                                     std::optional<double> end_seconds)
{
    const long count = static_cast<long>(pts.size());
    const bool timed = count > 1 && pts.back() > 0;
    // Half a millisecond of slack either way: a mark read back from a time in whole
    // milliseconds still names the frame shown at it.
    constexpr double SLACK_MS = 0.5;
    // The frame on screen at the mark: the last one whose time is not after it.
    auto shown_at = [&](double seconds) -> long {
        if (timed) {
            const double mark = seconds * 1000.0 + SLACK_MS;
            return static_cast<long>(std::upper_bound(pts.begin(), pts.end(), mark) - pts.begin()) - 1;
        }
        return fps != 0 ? static_cast<long>(std::floor(seconds * fps + SLACK_MS / 1000.0 * fps)) : 0L;
    };
    // The first frame that begins at the mark or after it.
    auto begins_from = [&](double seconds) -> long {
        if (timed) {
            const double mark = seconds * 1000.0 - SLACK_MS;
            return static_cast<long>(std::lower_bound(pts.begin(), pts.end(), mark) - pts.begin());
        }
        return fps != 0 ? static_cast<long>(std::ceil(seconds * fps - SLACK_MS / 1000.0 * fps)) : 0L;
    };
    long start = 0;
    // A start before the first frame is the first frame, never a negative index.
    if (start_seconds && *start_seconds != 0)
        start = std::max(0L, std::min(shown_at(*start_seconds), std::max(0L, count - 1)));
    long end = count;
    // Every frame shown before the end mark is kept, the one that begins at it is not.
    if (end_seconds) end = std::min(count, begins_from(*end_seconds));
    return {start, std::max(start + 1, end)};
}

std::optional<AnalysisResult> analyze_video(const QString& input_path, const VideoOptions& options)
{
    EventPtr pause = options.pause_event;
    if (!pause) {
        pause = std::make_shared<Event>();
        pause->set();
    }
    EventPtr stop = options.stop_event ? options.stop_event : std::make_shared<Event>();
    const ProgressCallback& progress = options.progress_callback;
    const QString name = QFileInfo(input_path).fileName();

    // The declared rate and the size, from a decoder used for nothing else.
    double declared_fps = 0.0;
    int width = 0;
    int height = 0;
    long declared_frames = 0;
    {
        media::SourceCapture probe;
        if (!frame_timing::open_video(probe, input_path) || !probe.isOpened()) cannot_open();
        declared_fps = probe.get(cv::CAP_PROP_FPS);
        if (!(declared_fps > 0)) declared_fps = 30.0;
        width = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_WIDTH));
        height = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_HEIGHT));
        declared_frames = std::max(0L, static_cast<long>(probe.get(cv::CAP_PROP_FRAME_COUNT)));
    }

    const bool trimmed = options.trim.has_value();
    const std::optional<double> trim_start = trimmed ? std::optional<double>(options.trim->start) : std::nullopt;
    const std::optional<double> trim_end = trimmed ? options.trim->end : std::nullopt;

    const WorkingSize working = working_size(width, height, options.detection_downscale);
    const std::optional<cv::Size> small_size = detail::small_faces_size(working.w, working.h);
    const bool probing = !options.small_faces.has_value() && small_size.has_value();
    // The work of the probe and of the frame loop over a stretch of `frames`, in frames of the loop.
    auto probe_units = [&](long frames) {
        return probing ? frames * PROBE_READ_COST + detail::probe_count(working.size(), frames) * PROBE_SAMPLE_COST
                       : 0.0;
    };
    // The bar is planned from the container's frame count until the scan has measured the file.
    long expected_scan = declared_frames;
    long expected_stretch = declared_frames;
    if (trimmed && declared_fps > 0) {
        const long start = static_cast<long>(std::max(0.0, *trim_start) * declared_fps);
        if (trim_end) expected_scan = std::min(expected_scan, static_cast<long>(std::ceil((*trim_end + 1.0) * declared_fps)));
        const long end = trim_end ? std::min(declared_frames, static_cast<long>(std::ceil(*trim_end * declared_fps)))
                                  : declared_frames;
        expected_stretch = std::max(1L, end - start);
    }
    Bar bar(progress, expected_scan * SCAN_COST,
            options.skip_detection ? 0.0 : probe_units(expected_stretch) + static_cast<double>(expected_stretch));

    frame_timing::MeasureOptions scan_options;
    scan_options.progress = [&](int done) { bar.scan(done, expected_scan); };
    scan_options.max_seconds = trim_end;
    scan_options.return_times = true;
    scan_options.return_pts = true;
    scan_options.stop_requested = [stop] { return stop->is_set(); };
    frame_timing::Measurement scan = frame_timing::measure_real_fps(input_path, declared_fps, scan_options);
    const double fps = scan.fps;
    const long scanned = scan.frame_count;
    const std::vector<double> pts = scan.pts ? std::move(*scan.pts) : std::vector<double>();
    const auto all_times = std::make_shared<const std::vector<double>>(scan.times ? std::move(*scan.times)
                                                                                   : std::vector<double>());

    if (stop->is_set()) {
        logger().info("analysis stopped while measuring: {}", name);
        return std::nullopt;
    }

    long start_frame = 0;
    long end_frame = std::max(1L, scanned);
    if (trimmed && !pts.empty()) std::tie(start_frame, end_frame) = trim_to_frames(pts, fps, trim_start, trim_end);
    const long total_frames = end_frame - start_frame;

    std::optional<double> start_seconds;
    if (start_frame < static_cast<long>(pts.size())) start_seconds = pts[start_frame] / 1000.0;
    const long end_index = start_frame + total_frames;
    std::optional<double> end_seconds;
    if (trimmed && end_index < static_cast<long>(pts.size())) end_seconds = pts[end_index] / 1000.0;

    const std::string trim_note =
        trimmed ? fmt::format(", trimmed to source frames {}-{}", start_frame, start_frame + total_frames) : "";

    // The frame times of source frames 0 up to (not including) `end`.
    auto times_up_to = [&](long end) -> FrameTimes {
        const long n = std::min<long>(end, static_cast<long>(all_times->size()));
        if (n == static_cast<long>(all_times->size())) return all_times;
        return std::make_shared<const std::vector<double>>(all_times->begin(), all_times->begin() + n);
    };

    if (options.skip_detection) {
        // Not one frame could be decoded: there is nothing to draw boxes on.
        if (scanned == 0) cannot_open();
        logger().info("analysis skipped (manual only): {} ({}x{}, {:.3f} fps, {} frames{})", name, width, height, fps,
                      total_frames, trim_note);
        bar.done();
        return AnalysisResult(fps, width, height, static_cast<int>(total_frames), FrameTracks(total_frames), {},
                              {.frame_times = times_up_to(start_frame + total_frames),
                               .start_frame = static_cast<int>(start_frame),
                               .trimmed = trimmed,
                               .start_seconds = start_seconds,
                               .end_seconds = end_seconds});
    }

    detail::model_path();

    const double confidence = options.confidence_threshold;
    const double detect_floor = std::min(DETECT_FLOOR, confidence);
    logger().info("analysis start: {} ({}x{}, declared {:.3f} fps, measured {:.3f} fps, {} frames{}, new track at "
                  "{:.2f}, detect floor {:.2f}, detect@{}x{})",
                  name, width, height, declared_fps, fps, total_frames, trim_note, confidence, detect_floor,
                  working.w, working.h);

    media::SourceCapture cap;
    if (!frame_timing::open_video(cap, input_path) || !cap.isOpened()) cannot_open();
    if (start_frame > 0) frame_timing::position_cap_at_frame(cap, start_frame, *all_times, input_path);

    bar.plan_rest(probe_units(total_frames), static_cast<double>(total_frames));
    // The probe reports each sample of each of its two reads of the stretch.
    const long probe_steps = 2L * detail::probe_count(working.size(), total_frames);
    long probe_done = 0;
    if (probing && options.stage_callback) options.stage_callback(VideoStage::Probe);

    const double working_pixels = static_cast<double>(working.w) * working.h;
    const LanePlan plan_without_small = plan_lanes(options, working_pixels);
    const LanePlan plan_with_small =
        plan_lanes(options, working_pixels + (small_size ? static_cast<double>(small_size->area()) : 0.0));
    SmallFacesChoice choice = choose_small_faces(options.small_faces, working, detect_floor, confidence,
                                                 options.use_gpu,
                                                 {.input_path = input_path,
                                                  .start_frame = start_frame,
                                                  .total_frames = total_frames,
                                                  .progress = [&](int) { bar.probe(++probe_done, probe_steps); },
                                                  .stop = stop,
                                                  .factory = options.factory,
                                                  .frame_times = *all_times,
                                                  .pass_factory = lane_factory(options, plan_with_small)});
    const bool small_pass = choice.small.has_value();
    SampledFaces sampled = std::move(choice.sampled);
    const LanePlan plan = small_pass ? plan_with_small : plan_without_small;
    const DetectorFactory factory = lane_factory(options, plan);

    // Lane 0 takes the pass's detector and small-faces pass; every further lane makes its own.
    std::vector<std::unique_ptr<Lane>> lanes;
    const bool threaded = plan.lanes > 1;
    lanes.push_back(std::make_unique<Lane>(create(factory, working.size(), detect_floor, options.use_gpu),
                                           std::move(choice.small), working, threaded));
    for (int i = 1; i < plan.lanes; ++i) {
        std::optional<ScalePass> small;
        if (small_pass) small = small_faces_pass(working.w, working.h, detect_floor, options.use_gpu, factory);
        lanes.push_back(std::make_unique<Lane>(create(factory, working.size(), detect_floor, options.use_gpu),
                                               std::move(small), working, threaded));
    }
    const size_t lane_count = lanes.size();
    if (probing) bar.probe(probe_steps, probe_steps);
    if (options.stage_callback) options.stage_callback(VideoStage::Frames);
    if (threaded)
        logger().info("detecting {} frames at once{}", lane_count,
                      plan.threads > 0 ? fmt::format(", {} processor thread{} each", plan.threads, plan.threads == 1 ? "" : "s")
                                       : std::string());

    FaceTracker tracker(options.iou_threshold,
                        std::max(1, static_cast<int>(pymath::round_int(fps * options.track_grace_seconds))),
                        confidence);

    FrameTracks frames;
    std::set<int> track_ids;
    tracking::WeakDetections weak_detections;
    long processed = 0;
    face_geometry::Votes shape_votes;

    PreviewGuard preview;
    if (options.make_preview)
        preview.writer = preview_copy::start_writer(input_path, {width, height, fps, total_frames},
                                                    options.preview_dir, stop);

    // Frame k goes to lane k % lane_count; the lanes keep the frames after the one the
    // tracker takes next in hand, so the faces reach the tracker in frame order. A lane on a
    // thread of its own has its next frame waiting, so that it never idles while the frames
    // before its own are taken back.
    const long in_hand = static_cast<long>(lane_count) * (threaded ? LANE_DEPTH : 1);
    FrameReader reader(cap, {.count = total_frames, .depth = 2});
    // Hard cuts are found on the frames in reading order, before they go to the lanes; the
    // tracker ends its tracks when it reaches a frame that begins a new shot.
    CutFinder cut_finder;
    std::deque<bool> shot_begins;
    std::vector<std::size_t> cuts;
    // The last frames, kept to follow a face found some frames into its shot back to where
    // its shot begins; what is seen there goes to the gap pass.
    tracking::LookBack look_back(width, height, fps, static_cast<int>(in_hand));
    tracking::FrontSightings sightings;
    long submitted = 0;
    bool read_all = false;
    bool broke_off = false;
    while (!stop->is_set()) {
        pause->wait();
        if (stop->is_set()) break;
        if (processed >= total_frames) break;
        while (!read_all && submitted < processed + in_hand) {
            std::optional<cv::Mat> frame = reader.next();
            if (!frame) {
                read_all = true;
                break;
            }
            if (preview.writer) preview.writer->add_unchanged(*frame);
            shot_begins.push_back(cut_finder.next(*frame));
            look_back.keep(*frame);
            std::optional<SampleFaces> known;
            if (auto node = sampled.extract(submitted)) known = std::move(node.mapped());
            lanes[static_cast<size_t>(submitted) % lane_count]->submit(std::move(*frame), std::move(known));
            ++submitted;
        }
        if (submitted == processed) {
            broke_off = reader.broke_off();
            break;
        }

        const std::optional<FaceRows> faces = lanes[static_cast<size_t>(processed) % lane_count]->take();

        std::vector<Detection> raw_detections;
        std::vector<Landmarks> raw_marks;
        std::vector<Detection> weak;
        const int count = faces ? faces->rows : 0;
        raw_detections.reserve(count);
        raw_marks.reserve(count);
        for (int i = 0; i < count; ++i) {
            const float* row = faces->ptr<float>(i);
            Detection d;
            d.box = detail::scale_box(row, working.inv_scale);
            d.eyes = detail::scale_eyes(row, working.inv_scale);
            d.score = static_cast<double>(row[14]);
            const Landmarks marks = detail::scale_landmarks(row, working.inv_scale);
            if (options.keep_landmarks) d.landmarks = marks;
            if (*d.score < confidence) weak.push_back(d);
            raw_detections.push_back(std::move(d));
            raw_marks.push_back(marks);
        }
        weak_detections.push_back(std::move(weak));

        if (shot_begins.front()) {
            tracker.end_all();
            cuts.push_back(static_cast<std::size_t>(processed));
        }
        shot_begins.pop_front();
        std::vector<TrackEntry> frame_tracks = tracker.update(raw_detections);
        look_back.note_tracks(static_cast<std::size_t>(processed), frame_tracks);
        for (const TrackEntry& e : frame_tracks) {
            if (!track_ids.insert(e.id).second || !e.score) continue;
            tracking::FrontSighting seen =
                look_back.follow(static_cast<std::size_t>(processed), e.box, cuts.empty() ? 0 : cuts.back(), e.id);
            if (!seen.boxes.empty()) sightings.emplace(e.id, std::move(seen));
        }

        if (!raw_detections.empty()) {
            std::map<std::array<int, 4>, size_t> by_box;
            for (size_t i = 0; i < raw_detections.size(); ++i) by_box[key(raw_detections[i].box)] = i;
            for (const TrackEntry& e : frame_tracks) {
                if (!e.score) continue;
                const auto found = by_box.find(key(e.box));
                if (found != by_box.end()) shape_votes.offer(e.id, e.box, raw_marks[found->second]);
            }
        }
        frames.push_back(std::move(frame_tracks));

        ++processed;
        bar.frames(processed, total_frames);
    }
    reader.close();
    cap.release();
    // A frame still in detection after a stop is finished before the detectors are asked.
    for (const auto& lane : lanes) lane->finish();
    const Detector* detector = &lanes.front()->detector();
    bool small_fell_back = false;
    for (const auto& lane : lanes) {
        if (lane->detector().fell_back() && !detector->fell_back()) detector = &lane->detector();
        if (lane->small() && lane->small()->detector->fell_back()) small_fell_back = true;
    }

    const bool stopped = stop->is_set();
    if (broke_off && !stopped) {
        if (processed == 0) {
            // Opened, but not a single frame decodes: an error, not an empty analysis.
            preview.abort();
            cannot_open();
        }
        if (processed < total_frames)
            logger().warning("{} broke off after source frame {}: {} of {} frames analysed", name,
                             start_frame + processed - 1, processed, total_frames);
    }

    bar.done();

    const tracking::GapFillCounts gaps =
        tracking::fill_gaps(frames, &weak_detections, options.iou_threshold, std::nullopt, cuts, &sightings);
    tracking::WeakDetections().swap(weak_detections);

    logger().info("analysis done: {} ({} frames processed, {} distinct faces, on {}{}{})", name, frames.size(),
                  track_ids.size(), detector->engine(), detector->fell_back() ? ", after falling back from the GPU" : "",
                  stopped ? ", stopped early" : "");
    logger().info("offline gap pass: {} held boxes interpolated, {} added before a track's first detection",
                  gaps.interpolated, gaps.added);
    if (!cuts.empty()) logger().info("tracks ended at {} hard cut{}", cuts.size(), cuts.size() == 1 ? "" : "s");

    const long done = static_cast<long>(frames.size());
    AnalysisResult result(fps, width, height, static_cast<int>(done), std::move(frames), std::move(track_ids),
                          {.frame_times = times_up_to(start_frame + done),
                           .start_frame = static_cast<int>(start_frame),
                           .trimmed = trimmed,
                           .start_seconds = start_seconds,
                           .end_seconds = done == total_frames ? end_seconds : std::nullopt,
                           .shape_votes = shape_votes.as_dict(),
                           .shape_reasons = shape_votes.reasons});
    result.detector_fell_back = detector->fell_back() || choice.probe_fell_back || small_fell_back;

    if (preview.writer) {
        if (stopped) {
            preview.abort();
        } else {
            const bool finished = preview.writer->finish(done);
            if (finished) result.preview_path = preview.writer->path();
            preview.writer.reset();
        }
    }
    return result;
}

} // namespace veilmark::analyzer
