#include "render/video_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <system_error>
#include <thread>

#include "core/i18n.h"
#include "core/log.h"
#include "media/frame_clock.h"
#include "platform/thread_name.h"
#include "render/audio_stage.h"
#include "render/encoder_choice.h"
#include "render/export_listings.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/partial_files.h"
#include "media/picture_pool.h"
#include "media/source_capture.h"
#include "media/source_planes.h"
#include "render/frame_match.h"
#include "render/plane_covers.h"
#include "render/stream_colour.h"
#include "render/render_error.h"
#include "render/source_check.h"
#include "render/video_writers.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

constexpr double QUEUE_SLICE_SECONDS = 0.1;

// The source no longer holds the pictures that were analysed and reviewed: it ran out of
// frames early or its picture is another size. Nothing is exported from it.
[[noreturn]] void source_mismatch()
{
    throw RenderError(_("This video no longer matches its analysis: it is shorter or its picture is another size "
                        "than when it was analysed. Analyse it again before exporting it."));
}

// The source's pictures are not, one by one, the frames that were analysed: a frame left out,
// given twice or at another time. Nothing is exported from it.
[[noreturn]] void frames_mismatch()
{
    throw RenderError(_("This video no longer matches its analysis: its frames are not the ones that were analysed. "
                        "Analyse it again before exporting it."));
}

// One queued item: a frame (BGR for the OpenCV writer, else the source's planes), or the end
// marker after the last frame.
struct Item
{
    cv::Mat frame;
    media::Yuv420 picture;
    bool end = false;
};

// A bounded first-in-first-out queue whose waits give up once `halt` is set.
class FrameQueue
{
public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}

    // True once queued, false once halt is set first.
    bool put(Item item, const Event& halt)
    {
        std::unique_lock lock(mutex_);
        while (items_.size() >= capacity_) {
            if (halt.is_set()) return false;
            not_full_.wait_for(lock, std::chrono::duration<double>(QUEUE_SLICE_SECONDS));
        }
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // The next item; none once halt is set and nothing is waiting.
    std::optional<Item> get(const Event& halt)
    {
        std::unique_lock lock(mutex_);
        while (items_.empty()) {
            if (not_empty_.wait_for(lock, std::chrono::duration<double>(QUEUE_SLICE_SECONDS)) ==
                    std::cv_status::timeout &&
                items_.empty() && halt.is_set())
                return std::nullopt;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

private:
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<Item> items_;
};

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

// A fresh, empty file beside `target` that the writers overwrite: hidden, and ending with the
// target's extension so that the container is chosen by it.
QString temporary_beside(const QString& target)
{
    const QString suffix = QFileInfo(target).suffix();
    const QString path = create_partial_beside(target, suffix.isEmpty() ? QStringLiteral("mp4") : suffix);
    if (path.isEmpty()) throw RenderError(cannot_create_message(QFileInfo(target).absolutePath()));
    return path;
}

// Moves the finished file over the target in one replace.
void finish_file(const QString& temp_path, const QString& target)
{
    if (const int err = move_partial_over(temp_path, target)) {
        logger().error("could not move the finished export to {} ({})", target, std::strerror(err));
        const QString folder = QFileInfo(target).absolutePath();
        throw RenderError(QFileInfo(folder).isDir() ? _("Unable to create the output file.") : folder_gone_message(folder));
    }
}

// Removes the partial file of an attempt, with its hold, unless it was handed on.
struct PartialFile
{
    QString path;
    ~PartialFile() { remove_partial(path); }
};

// An analysed frame's place in the export's frames; past the last analysed frame the
// frames go on one to one.
double slot_of(const std::vector<long long>& slots, double frame)
{
    const long long n = static_cast<long long>(slots.size()) - 1;
    if (frame <= 0 || n <= 0) return frame;
    const long long f = static_cast<long long>(frame);
    if (f >= n) return static_cast<double>(slots[static_cast<size_t>(n)] + (f - n));
    return static_cast<double>(slots[static_cast<size_t>(f)]);
}

// What the review asks of the export's sound, its silenced and disguised stretches (given in
// analysed frames) moved to where those frames lie in the export.
AudioRequest export_request(const RenderVideoOptions& options, const std::vector<long long>& slots)
{
    AudioRequest request = audio_request(options);
    for (voice::Stretch& r : request.mute_ranges) r = {slot_of(slots, r.start), slot_of(slots, r.end)};
    for (voice::ToneStretch& r : request.voice_ranges) {
        r.start = slot_of(slots, r.start);
        r.end = slot_of(slots, r.end);
    }
    return request;
}

// The sound of the export laid onto the finished video, in a pass of its own.
RenderResult run_audio_stage(const QString& input_path, const QString& video_path, const AnalysisResult& analysis,
                             const RenderVideoOptions& options, int written, const std::vector<long long>& slots,
                             ExportListings& listings)
{
    return export_audio(input_path, video_path, export_request(options, slots), analysis.fps,
                        analysis.start_seconds(), written, listings);
}

enum class Outcome { Finished, Stopped, EncoderFailed };

struct Attempt
{
    Outcome outcome = Outcome::Finished;
    std::optional<QString> encoder;
    int processed = 0;
    int written = 0;    // frames handed to the writer, repeats included
    QString error_text; // what the ffmpeg encoder printed, when it was one
    // The sound the encode carried beside the picture, when it carried it.
    std::optional<EncodedSound> sound;
};

// The writer of an attempt, open on its partial file, and the sound the encode carries, when
// it carries it.
struct AttemptWriter
{
    OpenedWriter writer;
    std::optional<EncodedSound> sound;
};

// The size the source stores its pictures at: the analysed (upright) size before the turn.
cv::Size stored_size(const AnalysisResult& analysis, int turn)
{
    const bool sideways = turn % 180 != 0;
    return sideways ? cv::Size(analysis.height, analysis.width) : cv::Size(analysis.width, analysis.height);
}

// Opens the writer of an attempt on a fresh partial file beside the output, which `partial`
// then holds, once the listings its command needs are read.
AttemptWriter open_attempt_writer(const QString& input_path, const QString& decode_path, const QString& output_path,
                                  PartialFile& partial, const AnalysisResult& analysis,
                                  const RenderVideoOptions& options, const std::vector<long long>& slots,
                                  ExportListings& listings, bool sound_in_encode, std::future<void>& encoder_listing,
                                  const SourceColour& colour, cv::Size stored)
{
    if (!QDir().mkpath(QFileInfo(output_path).absolutePath()))
        throw RenderError(cannot_create_message(QFileInfo(output_path).absolutePath()));
    partial.path = temporary_beside(output_path);

    const std::optional<QString> field = listings.field_order(decode_path);
    const double duration = analysis.fps != 0 ? analysis.frame_count / analysis.fps : 0.0;
    WriterOptions wopts;
    wopts.force_cv2 = options.force_cv2;
    wopts.use_gpu = options.use_gpu;
    wopts.skip = options.skip_encoders;
    wopts.src_bitrate = listings.source_bitrate(input_path, duration);
    wopts.quality = options.quality;
    wopts.deinterlace = field;
    wopts.watchdog = options.encoder_watchdog;
    const auto [even_width, even_height] = detail::even_picture(analysis.width, analysis.height);
    // The pipe is handed the source's own planes, and the stream states what the source states.
    wopts.colour = pipe_colour_for(colour, stored, cv::Size(even_width, even_height));
    wopts.colour.planes = true;
    AttemptWriter opened;
    if (sound_in_encode && !options.force_cv2)
        opened.sound = sound_for_encode(input_path, export_request(options, slots), analysis.fps,
                                        analysis.start_seconds(), slots.back(), listings);
    if (opened.sound) wopts.sound = opened.sound->sound;
    if (encoder_listing.valid()) encoder_listing.get();
    opened.writer = detail::open_writer(partial.path, even_width, even_height, analysis.fps, wopts);
    if (!opened.writer.carries_sound) opened.sound.reset();
    // Once an encode that carries sound encoded anew has ended, the export's listing, which
    // tells the channels it holds, is read beside the count of its frames.
    if (opened.sound && opened.writer.pipe && opened.sound->listed_after())
        opened.writer.pipe->on_encoded = [&listings, path = partial.path] { listings.refresh(path); };

    const QString deinterlace_piece =
        field && opened.writer.encoder ? QStringLiteral(", deinterlaced (") + *field + QLatin1Char(')') : QString();
    const QString start_piece =
        analysis.start_frame != 0 ? QStringLiteral(", from source frame %1").arg(analysis.start_frame) : QString();
    const QString even_piece = even_width != analysis.width || even_height != analysis.height
                                   ? QStringLiteral(", written as %1x%2 with its edge repeated").arg(even_width).arg(even_height)
                                   : QString();
    logger().info("render start: {} -> {} ({}x{} @ {:.3f} fps, {} frames, encoder={}, quality={}{}{}{})",
                  base_name(input_path), base_name(output_path), analysis.width, analysis.height, analysis.fps,
                  analysis.frame_count, opened.writer.label, options.quality.value_or(QStringLiteral("None")),
                  deinterlace_piece, start_piece, even_piece);
    return opened;
}

// The queues and signals the decode, cover and encode steps of an attempt share.
struct Pipeline
{
    FrameQueue decoded{PIPELINE_DEPTH};
    FrameQueue blurred{PIPELINE_DEPTH};
    Event halt;
    Event aborting;
    Event encoder_broke;
    std::mutex reader_error_mutex;
    std::exception_ptr reader_error; // written by the decode thread, read by the cover loop
};

// The decode thread's shell: `read` puts the analysed frames into `decoded`; then the end
// marker. A source that no longer matches its analysis is held as the reader's error.
template <class Read> void decode_frames(Pipeline& p, Read&& read)
{
    try {
        platform::set_current_thread_name("render-decode");
        read();
    } catch (...) {
        std::lock_guard lock(p.reader_error_mutex);
        p.reader_error = std::current_exception();
    }
    try {
        p.decoded.put(Item{cv::Mat(), {}, true}, p.halt);
    } catch (...) {
    }
}

// A source that ended after `read` of the analysed frames: short by more than a last frame
// the decoder may hold back, it is not the file that was analysed.
void ended_at(int read, int frame_count)
{
    logger().warning("the source yielded {} frames, the analysis expects {}", read, frame_count);
    if (read < frame_count - SHORT_SOURCE_TOLERANCE) source_mismatch();
}

// The analysed frames as OpenCV decodes them, BGR (for the OpenCV writer).
void read_bgr(media::SourceCapture& cap, const AnalysisResult& analysis, Pipeline& p)
{
    const int frame_count = analysis.frame_count;
    int read = 0;
    // A queued, covered or encoding frame is never overwritten: the pool decodes only into
    // pictures that nothing else holds any more.
    media::PicturePool pool;
    while (read < frame_count) {
        cv::Mat frame;
        if (!pool.read(frame, [&cap](cv::Mat& m) { return cap.read(m); })) {
            ended_at(read, frame_count);
            break;
        }
        if (frame.cols != analysis.width || frame.rows != analysis.height) {
            logger().warning("the source's frames are {}x{}, the analysis expects {}x{}", frame.cols, frame.rows,
                             analysis.width, analysis.height);
            source_mismatch();
        }
        ++read;
        if (!p.decoded.put(Item{std::move(frame)}, p.halt)) break;
    }
}

// The source's pictures from source frame 0, each matched to the frame the analysis saw at
// its place (by its time, and the first two by their look, against what `looked` gives once
// the first has come); the analysed ones go on as their planes.
void read_planes(media::SourcePlanes& planes, const AnalysisResult& analysis, std::future<StartMatch>& looked,
                 Pipeline& p)
{
    std::optional<StartMatch> start;
    FrameMatch match(media::frame_timing::shown_times(analysis.frame_times ? *analysis.frame_times : std::vector<double>(),
                                                      analysis.fps));
    const long first = analysis.start_frame;
    const long end = first + analysis.frame_count;
    media::PicturePool pool;
    for (long index = 0; index < end; ++index) {
        media::PictureFacts facts;
        cv::Mat bytes;
        const cv::Size size = planes.size();
        const bool got = pool.read(bytes, [&](cv::Mat& m) {
            media::Yuv420 picture{m, size.width, size.height};
            if (!planes.read(picture, facts)) return false;
            m = picture.bytes;
            return true;
        });
        if (!got) {
            if (const QString said = planes.messages(); !said.isEmpty()) logger().warning("ffmpeg: {}", said);
            ended_at(static_cast<int>(std::max(0L, index - first)), analysis.frame_count);
            break;
        }
        const media::Yuv420 picture{bytes, size.width, size.height};
        if (!start) start = looked.get();
        const bool matched = match.matches(index, facts.ms);
        if (!matched || !start->matches(index, picture.y())) {
            logger().warning("the source's pictures are not the analysed frames: {}", matched ? start->why() : match.why());
            frames_mismatch();
        }
        if (index < first) continue;
        if (!p.decoded.put(Item{cv::Mat(), picture}, p.halt)) break;
    }
    if (const std::vector<cv::Size> sizes = planes.sizes_seen(); sizes.size() > 1) {
        QStringList seen;
        for (const cv::Size& z : sizes) seen << QStringLiteral("%1x%2").arg(z.width).arg(z.height);
        logger().info("the picture changes size ({}); each picture was fitted into {}x{}", seen.join(QStringLiteral(", ")),
                      planes.size().width, planes.size().height);
    }
}

// The encode thread's work: the covered frames into the writer until the end marker; a
// failed write ends the attempt as the encoder's failure.
void encode_frames(OpenedWriter& writer, Pipeline& p)
{
    try {
        platform::set_current_thread_name("render-encode");
        cv::Mat even; // reused from frame to frame
        media::Yuv420 even_planes;
        for (;;) {
            std::optional<Item> item = p.blurred.get(p.halt);
            if (!item || item->end || p.aborting.is_set()) return;
            if (item->picture.empty()) writer.write(detail::evened(item->frame, even));
            else writer.write(evened(item->picture, even_planes));
        }
    } catch (const std::exception& e) {
        logger().warning("frame write to {} failed ({})", writer.label, e.what());
    } catch (...) {
        logger().warning("frame write to {} failed", writer.label);
    }
    p.encoder_broke.set();
    p.halt.set();
}

// The loop on the calling thread: each decoded frame covered and queued for the encoder as
// often as its slots ask, with progress, pause and stop. Gives the frames covered; an error
// of the reader is raised here.
int cover_frames(AnalysisResult& analysis, const TrackSettingsMap& track_settings, const RenderVideoOptions& options,
                 const std::vector<long long>& slots, const YuvMatrix& matrix, Pipeline& p)
{
    cv::Mat scratch; // the covers' BGR, reused from frame to frame
    const Event& pause = *options.pause_event;
    const Event& stop = *options.stop_event;
    const int frame_count = analysis.frame_count;
    const int total_frames = frame_count == 0 ? 1 : frame_count;
    int processed = 0;
    while (processed < frame_count) {
        if (stop.is_set() || p.halt.is_set()) break;
        pause.wait();
        if (stop.is_set() || p.halt.is_set()) break;
        std::optional<Item> item = p.decoded.get(p.halt);
        if (!item || item->end) {
            std::exception_ptr error;
            {
                std::lock_guard lock(p.reader_error_mutex);
                error = p.reader_error;
            }
            if (error) std::rethrow_exception(error);
            break;
        }
        // A frame of a variable-rate source is shown as often as the constant-rate export
        // needs to keep it at its own time: once, more than once, or not at all.
        const size_t at = static_cast<size_t>(processed);
        const long long shows = slots[at + 1] - slots[at];
        if (shows > 0 && !item->picture.empty())
            cover_planes(item->picture, analysis.frames[at], track_settings, options.blur_strength, options.margin,
                         options.cover, matrix, scratch);
        else if (shows > 0)
            cover_frame(item->frame, analysis.frames[at], track_settings, options.blur_strength, options.margin,
                        options.cover, analysis.width, analysis.height);
        bool queued = true;
        for (long long k = 0; k < shows && queued; ++k) queued = p.blurred.put(*item, p.halt);
        if (!queued) break;
        ++processed;
        if (options.progress_callback)
            options.progress_callback(
                static_cast<int>(std::min(100.0, static_cast<double>(processed) / total_frames * 100.0)));
    }
    return processed;
}

// One export attempt, from opening the source to closing the writer; the file is written
// under the temporary name that `partial` then holds. With `sound_in_encode` the encode
// carries the source's sound itself wherever that sound needs no filter.
Attempt export_attempt(const QString& input_path, const QString& output_path, PartialFile& partial,
                       AnalysisResult& analysis, const TrackSettingsMap& track_settings,
                       const RenderVideoOptions& options, const std::vector<long long>& slots,
                       ExportListings& listings, bool sound_in_encode)
{
    const QString decode_path = analysis.video_path(input_path);
    // The listings the encoder's command needs are read while the source opens: the source's
    // own and, on the first export, the build's list of encoders.
    std::future<void> encoder_listing;
    if (!options.force_cv2 && QFileInfo::exists(media::ffmpeg_path()))
        encoder_listing = std::async(std::launch::async, detail::read_encoder_listing);
    listings.prefetch(decode_path);
    listings.prefetch(input_path);
    media::SourceCapture cap;
    if (!media::frame_timing::open_video(cap, decode_path) || !cap.isOpened()) throw RenderError(_("Unable to open the input video."));

    const int turn = cap.turn();
    const cv::Size stated(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)),
                          static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT)));

    smooth_for_covers(analysis.frames, track_settings);
    const SourceColour colour = listings.source_colour(decode_path);
    const cv::Size stored = stored_size(analysis, turn);
    AttemptWriter opened = open_attempt_writer(input_path, decode_path, output_path, partial, analysis, options, slots,
                                               listings, sound_in_encode, encoder_listing, colour, stored);
    OpenedWriter& writer = opened.writer;

    // The pipe takes the source's own planes from an ffmpeg child; the OpenCV writer, BGR
    // frames as OpenCV decodes them.
    std::unique_ptr<media::SourcePlanes> planes;
    std::future<StartMatch> start;
    if (writer.pipe) {
        cap.release();
        if (stated != cv::Size(analysis.width, analysis.height)) {
            logger().warning("the source's frames are {}x{}, the analysis expects {}x{}", stated.width, stated.height,
                             analysis.width, analysis.height);
            source_mismatch();
        }
        planes = std::make_unique<media::SourcePlanes>(
            decode_path, media::PlanesRequest{stored, turn, !colour.limited_yuv420p});
        try {
            planes->start();
        } catch (const ChildRunError& e) {
            logger().error("cannot read the pictures of {} through ffmpeg ({})", base_name(decode_path), e.what());
            throw RenderError(_("Unable to open the input video."));
        }
        // The source's first frames are decoded while the child starts.
        start = std::async(std::launch::async, [&decode_path] { return StartMatch::first_frames_of(decode_path); });
    } else if (analysis.start_frame != 0) {
        analysis.seek(cap, 0, decode_path);
    }
    const YuvMatrix matrix = yuv_matrix(planes_matrix(colour, stored));

    Pipeline p;
    std::thread decode_thread([&] {
        decode_frames(p, [&] { planes ? read_planes(*planes, analysis, start, p) : read_bgr(cap, analysis, p); });
    });
    std::thread encode_thread([&] { encode_frames(writer, p); });

    // Should anything below raise before the joins, the threads are still ended and joined
    // before the writer, the queues and the capture go away.
    struct JoinGuard
    {
        std::thread& a;
        std::thread& b;
        Pipeline& p;
        OpenedWriter& writer;
        media::SourcePlanes* planes;
        ~JoinGuard()
        {
            if (!a.joinable() && !b.joinable()) return;
            p.aborting.set();
            p.halt.set();
            writer.interrupt();
            if (planes) planes->interrupt();
            if (a.joinable()) a.join();
            if (b.joinable()) b.join();
        }
    } join_guard{encode_thread, decode_thread, p, writer, planes.get()};

    std::exception_ptr loop_error;
    int processed = 0;
    try {
        processed = cover_frames(analysis, track_settings, options, slots, matrix, p);
    } catch (...) {
        loop_error = std::current_exception();
    }

    const bool stopped = options.stop_event->is_set();
    bool encode_ok = false;
    // After an error the partial file is thrown away: the encoder is not left to finish it.
    if (stopped || loop_error) {
        p.aborting.set();
        p.halt.set();
        writer.interrupt();
        if (planes) planes->interrupt();
        encode_thread.join();
        encode_ok = writer.close(true);
    } else {
        p.blurred.put(Item{cv::Mat(), {}, true}, p.halt);
        encode_thread.join();
        p.halt.set();
        encode_ok = writer.close();
    }
    decode_thread.join();
    cap.release();
    if (loop_error) std::rethrow_exception(loop_error);

    Attempt attempt;
    attempt.encoder = writer.encoder;
    attempt.processed = processed;
    attempt.written = static_cast<int>(slots[static_cast<size_t>(processed)]);
    attempt.sound = std::move(opened.sound);
    if (writer.pipe) attempt.error_text = writer.pipe->error_text();
    if (stopped) attempt.outcome = Outcome::Stopped;
    else if (p.encoder_broke.is_set() || !encode_ok) attempt.outcome = Outcome::EncoderFailed;
    return attempt;
}

} // namespace

RenderResult render_video(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                          const TrackSettingsMap& track_settings, RenderVideoOptions options)
{
    refuse_changed_source(analysis, input_path);
    // An analysis that holds no rate a video can have (a project of an earlier version, whose
    // scan of a short clip could read a rate of nearly 0) is written at the rate its source
    // declares, as a fresh analysis would measure it: an encoder refuses a rate of 0.
    if (!media::frame_timing::usable_rate(analysis.fps)) {
        const double declared = media::frame_timing::declared_rate(analysis.video_path(input_path));
        logger().warning("render: {} holds no usable frame rate ({}); written at its declared {:.3f} fps",
                         base_name(input_path), analysis.fps, declared);
        analysis.fps = declared;
    }
    if (!options.pause_event) {
        options.pause_event = std::make_shared<Event>();
        options.pause_event->set();
    }
    if (!options.stop_event) options.stop_event = std::make_shared<Event>();

    // Each file's listing is read once for the whole export, whatever the attempts.
    ExportListings listings;
    const std::vector<long long> slots =
        detail::output_slots(analysed_times(analysis), analysis.frame_count, analysis.fps);
    // The sound goes into the encode of the picture when it needs no filter, so the finished
    // file is not read and written again to lay it on.
    bool sound_in_encode = true;
    for (;;) {
        PartialFile partial;
        const Attempt attempt = export_attempt(input_path, output_path, partial, analysis, track_settings, options,
                                               slots, listings, sound_in_encode);

        if (attempt.outcome == Outcome::EncoderFailed) {
            // A full drive fails every encoder alike: said at once, the partial file removed.
            const QString folder = QFileInfo(output_path).absolutePath();
            if (out_of_space(folder, attempt.error_text)) {
                logger().error("render failed: {} - the output folder's drive is full", base_name(output_path));
                throw RenderError(out_of_space_message());
            }
            // A folder that went away fails every encoder and the fallback writer alike; no
            // encoder is to blame.
            if (!QFileInfo(folder).isDir()) {
                logger().error("render failed: {} - the output folder {} is gone", base_name(output_path), folder);
                throw RenderError(folder_gone_message(folder));
            }
            if (attempt.sound) {
                // The sound may be what the encode could not take: the same encoder writes the
                // picture alone, and the sound is laid on after it, with the mux's own fallbacks.
                logger().warning("ffmpeg encode with {} and the source's sound failed; encoding {} again with the "
                                 "sound laid on afterwards",
                                 *attempt.encoder, base_name(output_path));
                sound_in_encode = false;
                if (options.restart_callback) options.restart_callback();
                continue;
            }
            if (!attempt.encoder) throw RenderError(_("Video encoding failed. See the log for details."));
            if (HARDWARE_ENCODERS.contains(*attempt.encoder)) detail::mark_broken(*attempt.encoder);
            logger().warning("ffmpeg encode with {} failed; retrying {} with the next encoder", *attempt.encoder,
                             base_name(output_path));
            options.skip_encoders << *attempt.encoder;
            if (options.restart_callback) options.restart_callback();
            continue; // the partial file of this attempt is removed on the way
        }

        RenderResult result;
        if (attempt.outcome == Outcome::Stopped) {
            logger().info("render stopped: {} ({}/{} frames)", base_name(output_path), attempt.processed,
                          analysis.frame_count);
        } else {
            // A source that ended short of the analysis leaves the encode's sound longer than its
            // picture: the sound is laid on again, cut to the frames written.
            if (attempt.sound && attempt.written == slots.back()) {
                result = encoded_sound_result(input_path, partial.path, *attempt.sound, listings);
                logger().info("audio encoded with the picture ({}) into {}", attempt.sound->label,
                              base_name(partial.path));
            } else {
                listings.forget(partial.path);
                result = run_audio_stage(input_path, partial.path, analysis, options, attempt.written, slots, listings);
            }
            result.frames_written = attempt.written;
            const std::pair<int, int> even = detail::even_picture(analysis.width, analysis.height);
            if (even != std::make_pair(analysis.width, analysis.height)) result.picture_size = even;
            // The source is read for the whole export: one rewritten meanwhile (an editor saving over
            // it) may have given frames the boxes were never found on. The partial file goes.
            refuse_changed_source(analysis, input_path);
            finish_file(partial.path, output_path);
            partial.path.clear();
            logger().info("render done: {} ({} frames)", base_name(output_path), attempt.processed);
        }
        if (options.progress_callback) options.progress_callback(100);
        return result;
    }
}

namespace detail {

std::pair<int, int> even_picture(int width, int height) { return {width + width % 2, height + height % 2}; }

const cv::Mat& evened(const cv::Mat& frame, cv::Mat& out)
{
    const auto [width, height] = even_picture(frame.cols, frame.rows);
    if (width == frame.cols && height == frame.rows) return frame;
    cv::copyMakeBorder(frame, out, 0, height - frame.rows, 0, width - frame.cols, cv::BORDER_REPLICATE);
    return out;
}

std::vector<long long> output_slots(const std::vector<double>& pts, int frame_count, double fps)
{
    const size_t n = static_cast<size_t>(std::max(0, frame_count));
    std::vector<long long> slots(n + 1);
    const bool usable = fps > 0 && fps < 1e6 && !pts.empty();
    if (!usable || n == 0) {
        for (size_t i = 0; i <= n; ++i) slots[i] = static_cast<long long>(i);
        return slots;
    }
    const double step = 1000.0 / fps;
    const std::vector<double> at = media::frame_timing::frame_places(pts, n, step);
    for (size_t i = 0; i < n; ++i) slots[i] = std::llround((at[i] - at[0]) / step);
    // The last frame is shown for one frame interval.
    slots[n] = slots[n - 1] + 1;
    return slots;
}

} // namespace detail
} // namespace veilmark::renderer
