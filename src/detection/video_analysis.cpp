#include "detection/video_analysis.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <deque>
#include <limits>
#include <map>
#include <opencv2/videoio.hpp>
#include <string>

#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "detection/analysis_lanes.h"
#include "detection/analysis_bar.h"
#include "detection/beside_loop.h"
#include "detection/face_geometry.h"
#include "detection/engine_probe.h"
#include "detection/face_tracker.h"
#include "detection/frame_reader.h"
#include "detection/gap_fill.h"
#include "detection/look_back.h"
#include "detection/preview_writer.h"
#include "detection/shot_cuts.h"
#include "media/frame_timing.h"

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

namespace {

// The declared rate, size and frame count of a video, from a decoder used for nothing else.
struct Declared
{
    double fps = 30.0;
    int width = 0;
    int height = 0;
    long frames = 0;
};

Declared read_declared(const QString& input_path)
{
    media::SourceCapture probe;
    if (!media::frame_timing::open_video(probe, input_path) || !probe.isOpened()) cannot_open();
    Declared d;
    d.fps = probe.get(cv::CAP_PROP_FPS);
    if (!(d.fps > 0)) d.fps = 30.0;
    d.width = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_WIDTH));
    d.height = static_cast<int>(probe.get(cv::CAP_PROP_FRAME_HEIGHT));
    d.frames = std::max(0L, static_cast<long>(probe.get(cv::CAP_PROP_FRAME_COUNT)));
    return d;
}

// What the measuring scan found: the rate, the frame times, and the stretch of source frames
// [start_frame, start_frame + total_frames) the analysis covers.
struct Stretch
{
    double fps = 0.0;
    long scanned = 0;
    std::vector<double> pts;
    FrameTimes all_times;
    long start_frame = 0;
    long total_frames = 1;
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;

    // The frame times of source frames 0 up to (not including) `end`.
    FrameTimes times_up_to(long end) const
    {
        const long n = std::min<long>(end, static_cast<long>(all_times->size()));
        if (n == static_cast<long>(all_times->size())) return all_times;
        return std::make_shared<const std::vector<double>>(all_times->begin(), all_times->begin() + n);
    }
};

// The stretch a scan gives for the trim (none: the whole file).
Stretch stretch_of(media::frame_timing::Measurement scan, const std::optional<TrimSpan>& trim)
{
    Stretch s;
    s.fps = scan.fps;
    s.scanned = scan.frame_count;
    s.pts = scan.pts ? std::move(*scan.pts) : std::vector<double>();
    s.all_times = std::make_shared<const std::vector<double>>(scan.times ? std::move(*scan.times)
                                                                         : std::vector<double>());
    long end_frame = std::max(1L, s.scanned);
    if (trim && !s.pts.empty())
        std::tie(s.start_frame, end_frame) = trim_to_frames(s.pts, s.fps, trim->start, trim->end);
    s.total_frames = end_frame - s.start_frame;
    if (s.start_frame < static_cast<long>(s.pts.size())) s.start_seconds = s.pts[s.start_frame] / 1000.0;
    const long end_index = s.start_frame + s.total_frames;
    if (trim && end_index < static_cast<long>(s.pts.size())) s.end_seconds = s.pts[end_index] / 1000.0;
    return s;
}

// Gathers the faces the lanes give back, frame after frame in order, into tracks, with the
// landmarks' votes, the weak detections for the gap pass, the cuts and the look back.
struct Tally
{
    FrameTracks frames;
    std::set<int> track_ids;
    tracking::WeakDetections weak_detections;
    face_geometry::Votes shape_votes;
    std::vector<std::size_t> cuts;
    tracking::FrontSightings sightings;
};

// One analysis of a video, step by step: the set-up (the declared size, the measuring scan,
// the stretch), the lanes (the small-faces choice and the detectors), the frame loop, and the
// finish (the gap pass and the result). The work beside the loop, when it runs there, is a
// BesideLoop's, which asks the run what the scan and the probe mean to it.
class VideoRun : private BesideLoop::Run
{
public:
    VideoRun(const QString& input_path, const VideoOptions& options)
        : input_path_(input_path), options_(options), name_(QFileInfo(input_path).fileName())
    {
        pause_ = options.pause_event;
        if (!pause_) {
            pause_ = std::make_shared<Event>();
            pause_->set();
        }
        stop_ = options.stop_event ? options.stop_event : std::make_shared<Event>();
    }

    std::optional<AnalysisResult> run()
    {
        declared_ = read_declared(input_path_);
        working_ = working_size(declared_.width, declared_.height, options_.detection_downscale);
        small_size_ = detail::small_faces_size(working_.w, working_.h);
        if (options_.large_faces) large_sizes_ = detail::large_faces_sizes(working_.w, working_.h);
        probing_ = !options_.small_faces.has_value() && small_size_.has_value();
        if (beside()) return run_beside();
        if (!measure()) return std::nullopt;
        if (options_.skip_detection) return skipped();
        detail::model_path();
        set_up();
        make_lanes(choose());
        loop(false);
        return finish();
    }

    // The probe beside the loop reads the run: it is ended first; no lane waits at the gate for
    // a frame another lane dropped.
    ~VideoRun()
    {
        beside_.reset();
        close_gate();
    }

private:
    void close_gate()
    {
        if (gate_) gate_->close();
    }

    bool beside() const { return options_.overlap_setup && !options_.trim && !options_.skip_detection; }

    // The work of the probe over a stretch of `frames`, in frames of the loop.
    double probe_units(long frames, double sample_cost = PROBE_SAMPLE_COST) const
    {
        return probing_ ? detail::probe_count(working_.size(), frames) * sample_cost : 0.0;
    }

    // Marks a result whose frames end well before the length the container declares, and says
    // so in the log: a file cut short keeps the index that names its whole length. A container's
    // length is approximate, so a second or a twentieth of it is no sign of anything.
    void note_early_end(AnalysisResult& result) const
    {
        if (options_.trim || stretch_.scanned <= 0 || !(declared_.fps > 0) || !(stretch_.fps > 0)) return;
        const double declared = static_cast<double>(declared_.frames) / declared_.fps;
        const double decoded = static_cast<double>(stretch_.scanned) / stretch_.fps;
        if (!(declared - decoded > std::max(1.0, 0.05 * declared))) return;
        logger().warning("{} ends early: {} frames decode ({:.1f} s) of the {} its container declares ({:.1f} s)",
                         name_, stretch_.scanned, decoded, declared_.frames, declared);
        result.declared_seconds = declared;
    }

    std::string trim_note() const
    {
        return options_.trim ? fmt::format(", trimmed to source frames {}-{}", stretch_.start_frame,
                                           stretch_.start_frame + stretch_.total_frames)
                             : "";
    }

    // The measuring scan, with the bar planned from the container's frame count; false when
    // it was stopped.
    bool measure()
    {
        const std::optional<TrimSpan>& trim = options_.trim;
        const std::optional<double> trim_end = trim ? trim->end : std::nullopt;
        long expected_scan = declared_.frames;
        long expected_stretch = declared_.frames;
        if (trim && declared_.fps > 0) {
            const long start = static_cast<long>(std::max(0.0, trim->start) * declared_.fps);
            if (trim_end)
                expected_scan =
                    std::min(expected_scan, static_cast<long>(std::ceil((*trim_end + 1.0) * declared_.fps)));
            const long end = trim_end
                                 ? std::min(declared_.frames, static_cast<long>(std::ceil(*trim_end * declared_.fps)))
                                 : declared_.frames;
            expected_stretch = std::max(1L, end - start);
        }
        bar_.emplace(options_.progress_callback, expected_scan * SCAN_COST,
                     options_.skip_detection ? 0.0
                                             : probe_units(expected_stretch) + static_cast<double>(expected_stretch));

        media::frame_timing::MeasureOptions scan_options;
        scan_options.progress = [this, expected_scan](int done) { bar_->scan(done, expected_scan); };
        scan_options.max_seconds = trim_end;
        scan_options.decoder_threads = decoder_threads();
        scan_options.return_times = true;
        scan_options.return_pts = true;
        // The scan is the work of this thread here: a pause holds it too.
        scan_options.stop_requested = [stop = stop_, pause = pause_] {
            pause->wait();
            return stop->is_set();
        };
        stretch_ = stretch_of(media::frame_timing::measure_real_fps(input_path_, declared_.fps, scan_options), trim);
        if (stop_->is_set()) {
            logger().info("analysis stopped while measuring: {}", name_);
            return false;
        }
        return true;
    }

    // The result of a run without detection: every frame without faces.
    AnalysisResult skipped()
    {
        // Not one frame could be decoded: there is nothing to draw boxes on.
        if (stretch_.scanned == 0) cannot_open();
        const long total = stretch_.total_frames;
        logger().info("analysis skipped (manual only): {} ({}x{}, {:.3f} fps, {} frames{})", name_, declared_.width,
                      declared_.height, stretch_.fps, total, trim_note());
        bar_->done();
        AnalysisResult result(stretch_.fps, declared_.width, declared_.height, static_cast<int>(total),
                              FrameTracks(total), {},
                              {.frame_times = stretch_.times_up_to(stretch_.start_frame + total),
                               .start_frame = static_cast<int>(stretch_.start_frame),
                               .trimmed = options_.trim.has_value(),
                               .start_seconds = stretch_.start_seconds,
                               .end_seconds = stretch_.end_seconds});
        result.detection_skipped = true;
        note_early_end(result);
        return result;
    }

    // The thresholds, the loop's decoder placed on the stretch, and the rest of the bar after the scan.
    void set_up()
    {
        confidence_ = options_.confidence_threshold;
        detect_floor_ = std::min(DETECT_FLOOR, confidence_);
        logger().info("analysis start: {} ({}x{}, declared {:.3f} fps, measured {:.3f} fps, {} frames{}, new track at "
                      "{:.2f}, detect floor {:.2f}, detect@{}x{})",
                      name_, declared_.width, declared_.height, declared_.fps, stretch_.fps, stretch_.total_frames,
                      trim_note(), confidence_, detect_floor_, working_.w, working_.h);
        cap_.set_decoder_threads(decoder_threads());
        if (!media::frame_timing::open_video(cap_, input_path_) || !cap_.isOpened()) cannot_open();
        if (stretch_.start_frame > 0)
            media::frame_timing::position_cap_at_frame(cap_, stretch_.start_frame, *stretch_.all_times, input_path_);
        // Beside the loop, the bar is the frames' alone (and started over for a loop done over).
        if (!beside()) bar_->plan_rest(probe_units(stretch_.total_frames), static_cast<double>(stretch_.total_frames));
    }

    // The small-faces pass asked for, or settled by the probe before the frame loop.
    SmallFacesChoice choose()
    {
        // The probe reports each sample of each of its two looks.
        const long samples = detail::probe_count(working_.size(), stretch_.total_frames);
        long probe_done = 0;
        if (probing_ && options_.stage_callback && !frames_told_) options_.stage_callback(VideoStage::Probe);
        SmallFacesChoice choice = choose_small_faces(
            options_.small_faces, working_, detect_floor_, confidence_, options_.use_gpu,
            probe_context([&](int) { bar_->probe(probe_share(++probe_done, samples, look_share())); }, stop_));
        if (probing_) bar_->probe(1.0);
        return choice;
    }

    // Where the small-faces choice reads from: the stretch measured by the scan. The probe's
    // detectors have sessions of their own: a session that a lane uses at the same time grows
    // to hold the working memory of both runs, and keeps it.
    SmallFacesContext probe_context(ProgressCallback progress, EventPtr stop) const
    {
        return {.input_path = input_path_,
                .start_frame = stretch_.start_frame,
                .total_frames = stretch_.total_frames,
                .progress = std::move(progress),
                .stop = std::move(stop),
                .factory = lane_factory(options_, {.lanes = 1, .threads = probe_threads()}),
                .frame_times = stretch_.all_times ? std::span<const double>(*stretch_.all_times)
                                                  : std::span<const double>(),
                .pass_factory = lane_factory(options_, plan_for(true)),
                .read = beside_ && beside_->keeper() ? &beside_->keeper()->frames() : nullptr};
    }

    // The processor threads of the probe's sessions: every processor when the probe runs
    // alone, else those the lanes that wait for its verdict leave.
    int probe_threads() const
    {
        const int processors = face_detector::detail::processors();
        if (!probe_pending()) return processors;
        const LanePlan waiting = waiting_plan();
        return std::max(1, processors - waiting.lanes * waiting.threads);
    }

    // The lanes while the probe beside the loop has not settled: as few as with the pass on, so
    // that they and the probe's enlarged network together hold no more memory than the pass,
    // and, on the engine's processor, with sessions of half the processors, the probe taking
    // the rest. A lane session of every processor beside the probe's took 10% longer over a
    // 1080p analysis on four processors than half of them each; a lane of a single thread
    // leaves processors idle while the measuring scan decodes, before the probe begins.
    LanePlan waiting_plan() const
    {
        LanePlan plan = plan_for(true);
        if (plan.threads == 0 && !options_.factory && plan.lanes == 1 &&
            face_detector::probe(options_.use_gpu).engine == QLatin1String(face_detector::ENGINE_CPU))
            plan.threads = std::max(1, face_detector::detail::processors() / 2);
        return plan;
    }

    LanePlan plan_for(bool small_pass) const
    {
        const double working_pixels = static_cast<double>(working_.w) * working_.h;
        const double small_pixels = small_pass && small_size_ ? static_cast<double>(small_size_->area()) : 0.0;
        return plan_lanes(options_, working_pixels + small_pixels);
    }

    // The lanes that detect the frames, with the pass the choice settled on.
    void make_lanes(SmallFacesChoice choice)
    {
        const bool small_pass = choice.small.has_value();
        take_samples(choice);
        // While the probe beside the loop has not settled, the lanes wait for it (waiting_plan).
        plan_ = small_pass || !probe_pending() ? plan_for(small_pass) : waiting_plan();
        const DetectorFactory factory = lane_factory(options_, plan_);

        // Lane 0 takes the pass's detector and small-faces pass; every further lane makes its own.
        // Every lane has large-faces passes of its own. A single lane of the engine's detectors
        // runs on a thread of its own as well (see in_hand in loop()).
        threaded_ = plan_.lanes > 1 || !options_.factory;
        const auto large = [&] {
            return large_sizes_.empty()
                       ? std::vector<ScalePass>()
                       : large_faces_passes(working_.w, working_.h, detect_floor_, options_.use_gpu, factory);
        };
        // The lanes of one loop share its gate, also those that take over from others.
        if (!large_sizes_.empty() && !gate_)
            gate_ = std::make_shared<LargeFacesGate>(
                rate_use(stretch_measured() ? tracking_fps() : declared_.fps).grace_frames);
        DetectorPtr first = create(factory, working_.size(), detect_floor_, options_.use_gpu);
        lanes_.push_back(
            std::make_unique<Lane>(std::move(first), std::move(choice.small), large(), working_, threaded_, gate_));
        for (int i = 1; i < plan_.lanes; ++i) {
            DetectorPtr detector = create(factory, working_.size(), detect_floor_, options_.use_gpu);
            std::optional<ScalePass> small;
            if (small_pass) small = small_faces_pass(working_.w, working_.h, detect_floor_, options_.use_gpu, factory);
            lanes_.push_back(
                std::make_unique<Lane>(std::move(detector), std::move(small), large(), working_, threaded_, gate_));
        }
        if (!frames_told_ && !large_sizes_.empty()) logger().info("{}", large_faces_note(large_sizes_).substr(2));
        if (options_.stage_callback && !frames_told_) options_.stage_callback(VideoStage::Frames);
        frames_told_ = true;
        if (plan_.lanes > 1)
            logger().info("detecting {} frames at once{}", lanes_.size(),
                          plan_.threads > 0 ? fmt::format(", {} processor thread{} each", plan_.threads,
                                                          plan_.threads == 1 ? "" : "s")
                                            : std::string());
    }

    // Ends the lanes, keeping whether a detector of theirs fell back: the faces they found are
    // kept.
    void retire_lanes()
    {
        for (const auto& lane : lanes_) {
            lane->finish();
            large_looked_ += lane->large_looked();
            retired_fell_back_ = retired_fell_back_ || lane->detector().fell_back() ||
                                 (lane->small() && lane->small()->detector->fell_back()) || lane->large_fell_back();
        }
        lanes_.clear();
    }

    // Ends the lanes and the preview copy of a loop whose work is not kept.
    void drop_loop()
    {
        close_gate();
        retire_lanes();
        gate_.reset();
        preview_.abort();
        tally_ = Tally();
        broke_off_ = false;
        large_looked_ = 0;
    }

    // The faces of one frame, at source pixels, into the tracker and the tally.
    void track(const std::optional<FaceRows>& faces, bool shot_begins, FaceTracker& tracker,
               tracking::LookBack& look_back)
    {
        const long index = static_cast<long>(tally_.frames.size());
        std::vector<Detection> raw_detections;
        std::vector<Landmarks> raw_marks;
        std::vector<Detection> weak;
        const int count = faces ? faces->rows : 0;
        raw_detections.reserve(count);
        raw_marks.reserve(count);
        for (int i = 0; i < count; ++i) {
            const float* row = faces->ptr<float>(i);
            Detection d;
            d.box = detail::scale_box(row, working_.inv_scale);
            d.eyes = detail::scale_eyes(row, working_.inv_scale);
            d.score = static_cast<double>(row[14]);
            const Landmarks marks = detail::scale_landmarks(row, working_.inv_scale);
            if (options_.keep_landmarks) d.landmarks = marks;
            if (*d.score < confidence_) weak.push_back(d);
            raw_detections.push_back(std::move(d));
            raw_marks.push_back(marks);
        }
        tally_.weak_detections.push_back(std::move(weak));

        if (shot_begins) {
            tracker.end_all();
            tally_.cuts.push_back(static_cast<std::size_t>(index));
        }
        std::vector<TrackEntry> frame_tracks = tracker.update(raw_detections);
        look_back.note_tracks(static_cast<std::size_t>(index), frame_tracks);
        for (const TrackEntry& e : frame_tracks) {
            if (!tally_.track_ids.insert(e.id).second || !e.score) continue;
            tracking::FrontSighting seen = look_back.follow(static_cast<std::size_t>(index), e.box,
                                                            tally_.cuts.empty() ? 0 : tally_.cuts.back(), e.id);
            if (!seen.boxes.empty()) tally_.sightings.emplace(e.id, std::move(seen));
        }

        if (!raw_detections.empty()) {
            std::map<std::array<int, 4>, size_t> by_box;
            for (size_t i = 0; i < raw_detections.size(); ++i) by_box[key(raw_detections[i].box)] = i;
            for (const TrackEntry& e : frame_tracks) {
                if (!e.score) continue;
                const auto found = by_box.find(key(e.box));
                if (found != by_box.end()) tally_.shape_votes.offer(e.id, e.box, raw_marks[found->second]);
            }
        }
        tally_.frames.push_back(std::move(frame_tracks));
    }

    // What the tracking derives from the frame rate: the tracker's grace in frames and the
    // frames the look back keeps. The preview copy's rate is not among them: the review finds
    // its frames by number, so a copy begun on the declared rate serves as well.
    struct RateUse
    {
        int grace_frames = 0;
        long look_back_frames = 0;
        bool operator==(const RateUse&) const = default;
    };

    RateUse rate_use(double fps) const
    {
        return {std::max(1, static_cast<int>(pymath::round_int(fps * options_.track_grace_seconds))),
                std::lround(fps * tracking::LOOK_BACK_SECONDS)};
    }

    // The rate the frames are tracked on once the scan has measured them: the declared one when
    // the measured rate is the same as far as the frame times can tell, else the measured one.
    double tracking_fps() const
    {
        const double span = stretch_.pts.size() > 1 ? stretch_.pts.back() - stretch_.pts.front() : 0.0;
        return media::frame_timing::same_rate(stretch_.fps, declared_.fps, span) ? declared_.fps : stretch_.fps;
    }

    // The frames of the stretch, as far as they are known: every frame until the scan beside
    // the loop has counted them.
    long stretch_end() const
    {
        return stretch_measured() ? stretch_.total_frames : std::numeric_limits<long>::max();
    }

    // The stretch is measured: before the loop, or by the scan beside it.
    bool stretch_measured() const { return !beside_ || beside_->scanned(); }

    bool probe_pending() const { return beside_ && beside_->probe_pending(); }

    // Beside the loop, the scan has measured the file: its stretch.
    void measured(media::frame_timing::Measurement scan) override { stretch_ = stretch_of(std::move(scan), std::nullopt); }

    // Beside the loop, once measured: the frames so far must be tracked again when the measured
    // rate is another rate than the declared one and would have the tracker hold a lost face or
    // look back over another number of frames than it did, or more frames were read than the
    // scan counted.
    bool track_again() const override
    {
        return rate_use(tracking_fps()) != rate_use(declared_.fps) || submitted_ > stretch_.total_frames;
    }

    // Beside the loop, on the probe's thread: whether the small-faces pass runs.
    SmallFacesChoice probe(EventPtr stop) override
    {
        return choose_small_faces(std::nullopt, working_, detect_floor_, confidence_, options_.use_gpu,
                                  probe_context([probed = probed_](int) { ++*probed; }, std::move(stop)));
    }

    // Beside the loop, the probe left the pass off: its samples are kept, and the frames go on
    // in other lanes when the pass's memory and processors were holding some back.
    bool left_off(SmallFacesChoice& choice) override
    {
        take_samples(choice);
        const LanePlan free = plan_for(false);
        if (free == plan_) return false;
        logger().info("small-faces pass off after {} frames: the frames go on in {}", processed_,
                      free.lanes > plan_.lanes ? "more lanes" : "lanes of more processor threads");
        return true;
    }

    // The probe's samples and fallback, for a loop that carries on without the pass.
    void take_samples(SmallFacesChoice& choice)
    {
        for (auto& [index, faces] : choice.sampled) sampled_[index] = std::move(faces);
        probe_fell_back_ = probe_fell_back_ || choice.probe_fell_back;
    }

    // Every frame of the stretch read once, handed to the preview copy, the cut finder, the
    // look back and a lane, and its faces taken back in frame order into the tracker. `beside`:
    // the scan, and then the probe, still run beside the loop. Again when its work must be done
    // over (see BesideLoop::settle()).
    LoopStep loop(bool beside)
    {
        const double fps = stretch_measured() ? stretch_.fps : declared_.fps;
        const double track_fps = stretch_measured() ? tracking_fps() : declared_.fps;
        const long planned = stretch_measured() ? stretch_.total_frames : std::max(1L, declared_.frames);
        FaceTracker tracker(options_.iou_threshold, rate_use(track_fps).grace_frames, confidence_);
        if (options_.make_preview)
            preview_.writer =
                preview_copy::start_writer(input_path_, {declared_.width, declared_.height, fps, planned}, stop_);

        // Frame k goes to lane k % the lanes' count; the lanes keep the frames after the one the
        // tracker takes next in hand, so the faces reach the tracker in frame order. Each lane
        // is handed its next frame once the tracker has its last: a second frame waiting in
        // each of three lanes held 15-45 MB more at the peak, and bought no speed on two or four
        // processors (on eight, 3%). A single lane on a thread of its own has two: while it
        // detects one, this thread reads the next and hands it to the preview copy, the cut
        // finder and the look back, instead of leaving the lane's processors idle meanwhile.
        const auto in_hand = [this] {
            return static_cast<long>(lanes_.size() == 1 && threaded_ ? 2 : lanes_.size());
        };
        FrameReader reader(cap_, {.count = stretch_end(),
                                  .depth = 2});
        // Hard cuts are found on the frames in reading order, before they go to the lanes; the
        // tracker ends its tracks when it reaches a frame that begins a new shot.
        CutFinder cut_finder;
        std::deque<bool> shot_begins;
        // The last frames, kept to follow a face found some frames into its shot back to where
        // its shot begins; what is seen there goes to the gap pass.
        tracking::LookBack look_back(declared_.width, declared_.height, track_fps, static_cast<int>(in_hand()));
        submitted_ = 0;
        processed_ = 0;
        // The faces of the next frame, in the tracker.
        const auto take_next = [&] {
            Detected found = lanes_[static_cast<size_t>(processed_) % lanes_.size()]->take();
            if (beside && beside_->keeps(processed_))
                beside_->record({found.rows, lanes_.front()->small() != nullptr, found.large});
            track(found.faces, shot_begins.front(), tracker, look_back);
            shot_begins.pop_front();
            ++processed_;
            bar_->frames(processed_, stretch_measured() ? stretch_.total_frames : planned);
        };
        bool read_all = false;
        LoopStep step = LoopStep::Go;
        while (!stop_->is_set()) {
            pause_->wait();
            if (stop_->is_set()) break;
            if (beside && (step = beside_->settle(false, processed_)) == LoopStep::Again) break;
            if (step == LoopStep::More) {
                // The frames in hand are finished by the lanes they went to, then the rest go
                // to the new ones: the tracker, the cut finder, the look back and the preview
                // copy go on as they were.
                while (processed_ < submitted_) take_next();
                retire_lanes();
                make_lanes({});
                look_back.set_ahead(static_cast<int>(in_hand()));
                step = LoopStep::Go;
            }
            if (processed_ >= stretch_end()) break;
            while (!read_all && submitted_ < std::min(processed_ + in_hand(), stretch_end())) {
                std::optional<cv::Mat> frame = reader.next();
                if (!frame) {
                    read_all = true;
                    break;
                }
                if (preview_.writer) preview_.writer->add_unchanged(*frame);
                const bool begins = cut_finder.next(*frame);
                shot_begins.push_back(begins);
                look_back.keep(*frame);
                submit(std::move(*frame), looks_anyway(submitted_, begins));
            }
            if (submitted_ == processed_) {
                if (beside && (step = beside_->settle(true, processed_)) == LoopStep::Again) break;
                step = LoopStep::Go;  // every frame is done: no lanes to add
                broke_off_ = beside ? processed_ < stretch_end() : reader.broke_off();
                break;
            }
            take_next();
        }
        // A frame still in detection (after a stop, or a loop to be done over) may wait for one
        // that is not: it goes on without.
        close_gate();
        // The probe is not waited for once the loop is stopped.
        if (beside && stop_->is_set()) beside_->stop_probe();
        if (beside && step == LoopStep::Go && !stop_->is_set() && beside_->settle(true, processed_) == LoopStep::Again)
            step = LoopStep::Again;
        reader.close();
        cap_.release();
        // A frame still in detection after a stop is finished before the detectors are asked.
        for (const auto& lane : lanes_) lane->finish();
        return step;
    }

    // Hands the next frame to its lane, with the faces found on it before: by the probe, or by
    // a loop done over; the large-faces passes look at it when `look_large`, or when the gate
    // lets it through.
    void submit(cv::Mat frame, bool look_large)
    {
        std::optional<SampleFaces> known;
        bool enlarged_known = true;
        std::optional<LargeLooks> large_known;
        if (auto node = sampled_.extract(submitted_)) {
            enlarged_known = node.mapped().looked;
            known = std::move(node.mapped());
        } else if (const FoundFaces* found = beside_ ? beside_->found(submitted_) : nullptr) {
            known = SampleFaces{found->rows, std::nullopt};
            enlarged_known = found->with_small;
            large_known = found->large;
        }
        lanes_[static_cast<size_t>(submitted_) % lanes_.size()]->submit(
            submitted_, look_large, std::move(frame), std::move(known), enlarged_known, std::move(large_known));
        ++submitted_;
    }

    // Stopped before the scan had measured the file: no result.
    std::nullopt_t stopped_measuring()
    {
        drop_loop();
        logger().info("analysis stopped while measuring: {}", name_);
        return std::nullopt;
    }

    // The analysis with the measuring scan and the small-faces probe beside the frame loop:
    // the loop starts on the declared rate and without the pass, and is done over, with the
    // faces it found kept, when the scan or the probe tells otherwise; the result is the one
    // of the scan, the probe and the loop one after the other.
    std::optional<AnalysisResult> run_beside()
    {
        detail::model_path();
        // The scan keeps the frames the probe will look at, when it counts the frames the
        // container declares: the probe then seeks to none of them.
        std::shared_ptr<SampleKeeper> keeper;
        if (probing_) keeper = std::make_shared<SampleKeeper>(working_.size(), declared_.frames);
        beside_.emplace(static_cast<BesideLoop::Run&>(*this), input_path_, declared_.fps, stop_, probing_, std::move(keeper));
        if (stop_->is_set() && !beside_->take_scan()) return stopped_measuring();
        confidence_ = options_.confidence_threshold;
        detect_floor_ = std::min(DETECT_FLOOR, confidence_);
        logger().info("analysis start: {} ({}x{}, declared {:.3f} fps, {} frames declared, measured beside, new "
                      "track at {:.2f}, detect floor {:.2f}, detect@{}x{})",
                      name_, declared_.width, declared_.height, declared_.fps, declared_.frames, confidence_,
                      detect_floor_, working_.w, working_.h);
        cap_.set_decoder_threads(decoder_threads());
        if (!media::frame_timing::open_video(cap_, input_path_) || !cap_.isOpened()) cannot_open();
        bar_.emplace(options_.progress_callback, 0.0, static_cast<double>(std::max(1L, declared_.frames)));
        bar_->plan_rest(0.0, static_cast<double>(std::max(1L, declared_.frames)));
        count_beside();
        if (probing_ && options_.stage_callback) options_.stage_callback(VideoStage::Probe);
        SmallFacesChoice asked;
        if (options_.small_faces == true)
            asked = choose_small_faces(true, working_, detect_floor_, confidence_, options_.use_gpu,
                                       probe_context({}, stop_));
        make_lanes(std::move(asked));
        while (loop(true) == LoopStep::Again) {
            std::optional<SmallFacesChoice> choice = beside_->take_choice();
            const bool for_small = choice.has_value();
            if (options_.stage_callback)
                options_.stage_callback(for_small ? VideoStage::FramesAgainForSmallFaces : VideoStage::FramesAgainAtRate);
            drop_loop();
            set_up();
            bar_->start_over(beside_->found_count(), known_frame_cost(for_small));
            make_lanes(choice ? std::move(*choice) : SmallFacesChoice());
        }
        // A scan that a stop did not cut short still measured the file.
        if (!beside_->scanned() && beside_->scan_pending()) beside_->take_scan();
        if (!beside_->scanned()) return stopped_measuring();
        return finish();
    }

    // The bar counts the scan's and the probe's work beside the frames: the frames go at about
    // half their pace until both are done, and a bar of the frames alone told a pace that
    // doubles once the probe has settled. The scan's work is planned from the frames the
    // container declares, the probe's from the stretch as far as it is known.
    void count_beside()
    {
        const long expected_scan = std::max(1L, declared_.frames);
        const double probe_beside = probe_units(expected_scan, PROBE_BESIDE_SAMPLE_COST);
        bar_->beside(expected_scan * SCAN_BESIDE_COST + probe_beside, [this, expected_scan, probe_beside] {
            const bool scanned = beside_->scanned();
            const double scan =
                scanned ? 1.0 : std::min(1.0, static_cast<double>(beside_->grabbed()) / expected_scan);
            const long frames = scanned ? stretch_.total_frames : expected_scan;
            const double probe =
                probe_pending()
                    ? probe_share(probed_->load(), detail::probe_count(working_.size(), frames), look_share())
                    : 1.0;
            return scan * expected_scan * SCAN_BESIDE_COST + probe * probe_beside;
        });
    }

    // The enlarged look's part of the work of a sample of the probe.
    double look_share() const
    {
        if (!small_size_) return 0.5;
        const double small_pixels = static_cast<double>(small_size_->area());
        return small_pixels / (static_cast<double>(working_.w) * working_.h + small_pixels);
    }

    // The work of a frame whose faces a loop done over keeps, against one searched afresh: it
    // is decoded and tracked again, and with the small-faces pass switched on that pass looks
    // at it, the pass's share of a frame's network.
    double known_frame_cost(bool small_pass) const
    {
        if (!small_pass || !small_size_) return SCAN_COST;
        const double small_pixels = static_cast<double>(small_size_->area());
        return std::max(SCAN_COST, small_pixels / (static_cast<double>(working_.w) * working_.h + small_pixels));
    }

    // The gap pass over the whole timeline, the log and the result, with the preview copy.
    AnalysisResult finish()
    {
        const Detector* detector = &lanes_.front()->detector();
        bool extra_fell_back = false;
        long large_looked = large_looked_;
        for (const auto& lane : lanes_) {
            large_looked += lane->large_looked();
            if (lane->detector().fell_back() && !detector->fell_back()) detector = &lane->detector();
            if ((lane->small() && lane->small()->detector->fell_back()) || lane->large_fell_back())
                extra_fell_back = true;
        }

        const long total_frames = stretch_.total_frames;
        const long processed = static_cast<long>(tally_.frames.size());
        const bool stopped = stop_->is_set();
        if (broke_off_ && !stopped) {
            if (processed == 0) {
                // Opened, but not a single frame decodes: an error, not an empty analysis.
                preview_.abort();
                cannot_open();
            }
            if (processed < total_frames)
                logger().warning("{} broke off after source frame {}: {} of {} frames analysed", name_,
                                 stretch_.start_frame + processed - 1, processed, total_frames);
        }

        bar_->done();

        const tracking::GapFillCounts gaps = tracking::fill_gaps(tally_.frames, &tally_.weak_detections,
                                                                 options_.iou_threshold, std::nullopt, tally_.cuts,
                                                                 &tally_.sightings);
        tracking::WeakDetections().swap(tally_.weak_detections);

        logger().info("analysis done: {} ({} frames processed, {} distinct faces, on {}{}{})", name_,
                      tally_.frames.size(), tally_.track_ids.size(), detector->engine(),
                      detector->fell_back() ? ", after falling back from the GPU" : "",
                      stopped ? ", stopped early" : "");
        logger().info("offline gap pass: {} held boxes interpolated, {} added before a track's first detection",
                      gaps.interpolated, gaps.added);
        if (!tally_.cuts.empty())
            logger().info("tracks ended at {} hard cut{}", tally_.cuts.size(), tally_.cuts.size() == 1 ? "" : "s");
        if (!large_sizes_.empty())
            logger().info("large-faces passes looked at {} of {} frames", large_looked, processed);

        const long done = processed;
        AnalysisResult result(stretch_.fps, declared_.width, declared_.height, static_cast<int>(done),
                              std::move(tally_.frames), std::move(tally_.track_ids),
                              {.frame_times = stretch_.times_up_to(stretch_.start_frame + done),
                               .start_frame = static_cast<int>(stretch_.start_frame),
                               .trimmed = options_.trim.has_value(),
                               .start_seconds = stretch_.start_seconds,
                               .end_seconds = done == total_frames ? stretch_.end_seconds : std::nullopt,
                               .shape_votes = tally_.shape_votes.as_dict(),
                               .shape_reasons = tally_.shape_votes.reasons});
        result.detector_fell_back = detector->fell_back() || probe_fell_back_ || extra_fell_back || retired_fell_back_;
        if (!stopped) note_early_end(result);

        if (preview_.writer) {
            if (stopped) {
                preview_.abort();
            } else {
                const bool finished = preview_.writer->finish(done);
                if (finished) result.preview_path = preview_.writer->path();
                preview_.writer.reset();
            }
        }
        return result;
    }

    const QString& input_path_;
    const VideoOptions& options_;
    const QString name_;
    EventPtr pause_;
    EventPtr stop_;

    Declared declared_;
    WorkingSize working_;
    std::optional<cv::Size> small_size_;
    // The sizes of the large-faces passes, finest first.
    std::vector<cv::Size> large_sizes_;
    bool probing_ = false;
    std::optional<AnalysisBar> bar_;
    Stretch stretch_;

    double confidence_ = 0.0;
    double detect_floor_ = 0.0;
    media::SourceCapture cap_;

    SampledFaces sampled_;
    bool probe_fell_back_ = false;
    // A detector of lanes that were replaced fell back.
    bool retired_fell_back_ = false;
    LanePlan plan_;
    bool threaded_ = false;
    // The preview copy is declared before the lanes, so that the lanes' threads end first.
    PreviewGuard preview_;
    // Which frames of the loop the large-faces passes look at, shared by its lanes.
    std::shared_ptr<LargeFacesGate> gate_;
    std::vector<std::unique_ptr<Lane>> lanes_;

    Tally tally_;
    bool broke_off_ = false;
    // The frames the large-faces passes of the loop's lanes that were replaced looked at.
    long large_looked_ = 0;
    long submitted_ = 0;
    long processed_ = 0;
    bool frames_told_ = false;

    // Beside the loop: the measuring scan, then the probe, and what the loop found until both
    // settled.
    std::optional<BesideLoop> beside_;
    // The steps the probe beside the loop has been through, as its thread counts them.
    std::shared_ptr<std::atomic<long>> probed_ = std::make_shared<std::atomic<long>>(0);
};

} // namespace

std::optional<AnalysisResult> analyze_video(const QString& input_path, const VideoOptions& options)
{
    // Taken before the first read, so that a file replaced during the analysis does not pass.
    const std::optional<media::SourceIdentity> identity =
        media::source_identity::of(options.identity_path.isEmpty() ? input_path : options.identity_path);
    std::optional<AnalysisResult> result = VideoRun(input_path, options).run();
    if (result) result->source_identity = identity;
    return result;
}

} // namespace veilmark::analyzer
