#include "detection/video_analysis.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <opencv2/videoio.hpp>
#include <string>

#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "detection/face_geometry.h"
#include "detection/face_tracker.h"
#include "detection/gap_fill.h"
#include "detection/preview_writer.h"
#include "render/frame_timing.h"

namespace veilmark::analyzer {
namespace {

const log::Logger& logger() { return log::get(LOGGER); }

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

} // namespace

std::pair<long, long> trim_to_frames(const std::vector<double>& pts, double fps, std::optional<double> start_seconds,
                                     std::optional<double> end_seconds)
{
    const long count = static_cast<long>(pts.size());
    const bool timed = count > 1 && pts.back() > 0;
    auto to_frame = [&](double seconds) -> long {
        if (timed) {
            const double target = seconds * 1000.0 - 0.5;
            return static_cast<long>(std::lower_bound(pts.begin(), pts.end(), target) - pts.begin());
        }
        return fps != 0 ? static_cast<long>(pymath::round_int(seconds * fps)) : 0L;
    };
    long start = 0;
    // A start before the first frame is the first frame, never a negative index.
    if (start_seconds && *start_seconds != 0)
        start = std::max(0L, std::min(to_frame(*start_seconds), std::max(0L, count - 1)));
    long end = count;
    if (end_seconds) end = std::min(count, to_frame(*end_seconds));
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
    {
        cv::VideoCapture probe;
        if (!frame_timing::open_video(probe, input_path) || !probe.isOpened()) cannot_open();
        declared_fps = probe.get(cv::CAP_PROP_FPS);
        if (!(declared_fps > 0)) declared_fps = 30.0;
        width = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_WIDTH));
        height = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_HEIGHT));
    }

    const bool trimmed = options.trim.has_value();
    const std::optional<double> trim_start = trimmed ? std::optional<double>(options.trim->start) : std::nullopt;
    const std::optional<double> trim_end = trimmed ? options.trim->end : std::nullopt;

    frame_timing::MeasureOptions scan_options;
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
        if (progress) progress(100);
        return AnalysisResult(fps, width, height, static_cast<int>(total_frames), FrameTracks(total_frames), {},
                              {.frame_times = times_up_to(start_frame + total_frames),
                               .start_frame = static_cast<int>(start_frame),
                               .trimmed = trimmed,
                               .start_seconds = start_seconds,
                               .end_seconds = end_seconds});
    }

    detail::model_path();

    const double confidence = options.confidence_threshold;
    const WorkingSize working = working_size(width, height, options.detection_downscale);
    const double detect_floor = std::min(DETECT_FLOOR, confidence);
    logger().info("analysis start: {} ({}x{}, declared {:.3f} fps, measured {:.3f} fps, {} frames{}, new track at "
                  "{:.2f}, detect floor {:.2f}, detect@{}x{})",
                  name, width, height, declared_fps, fps, total_frames, trim_note, confidence, detect_floor,
                  working.w, working.h);

    cv::VideoCapture cap;
    if (!frame_timing::open_video(cap, input_path) || !cap.isOpened()) cannot_open();
    if (start_frame > 0) frame_timing::position_cap_at_frame(cap, start_frame, *all_times, input_path);

    if (progress) progress(0);

    SmallFacesChoice choice = choose_small_faces(
        options.small_faces, working, detect_floor, confidence, options.use_gpu,
        {input_path, start_frame, total_frames, progress, stop, options.factory});
    ScalePass* small = choice.small ? &*choice.small : nullptr;

    DetectorPtr detector = create(options.factory, working.size(), detect_floor, options.use_gpu);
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

    bool broke_off = false;
    while (!stop->is_set()) {
        pause->wait();
        if (stop->is_set()) break;
        if (processed >= total_frames) break;
        cv::Mat frame;
        if (!cap.read(frame) || frame.empty()) {
            broke_off = true;
            break;
        }

        const cv::Mat detect_frame = to_working(frame, working);
        const std::optional<FaceRows> faces = detail::detect(*detector, small, detect_frame);
        if (preview.writer) preview.writer->add(std::move(frame));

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

        std::vector<TrackEntry> frame_tracks = tracker.update(raw_detections);
        for (const TrackEntry& e : frame_tracks) track_ids.insert(e.id);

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
        if (progress)
            progress(std::min(static_cast<int>(static_cast<double>(processed) / total_frames * 100.0), 100));
    }
    cap.release();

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

    if (progress) progress(100);

    const tracking::GapFillCounts gaps = tracking::fill_gaps(frames, &weak_detections, options.iou_threshold);
    tracking::WeakDetections().swap(weak_detections);

    logger().info("analysis done: {} ({} frames processed, {} distinct faces, on {}{}{})", name, frames.size(),
                  track_ids.size(), detector->engine(), detector->fell_back() ? ", after falling back from the GPU" : "",
                  stopped ? ", stopped early" : "");
    logger().info("offline gap pass: {} held boxes interpolated, {} added before a track's first detection",
                  gaps.interpolated, gaps.added);

    const long done = static_cast<long>(frames.size());
    AnalysisResult result(fps, width, height, static_cast<int>(done), std::move(frames), std::move(track_ids),
                          {.frame_times = times_up_to(start_frame + done),
                           .start_frame = static_cast<int>(start_frame),
                           .trimmed = trimmed,
                           .start_seconds = start_seconds,
                           .end_seconds = done == total_frames ? end_seconds : std::nullopt,
                           .shape_votes = shape_votes.as_dict(),
                           .shape_reasons = shape_votes.reasons});
    result.detector_fell_back =
        detector->fell_back() || choice.probe_fell_back || (small && small->detector->fell_back());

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
