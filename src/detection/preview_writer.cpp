/*
 * Turns decoded frames into a small numbered H.264 file by piping raw pictures to an ffmpeg child
 * process. The caller's thread puts frames in a bounded queue; a writer thread takes them out,
 * fits each into one reused buffer, draws its number below and writes the buffer to ffmpeg. Both
 * sides meet in one shared state block, whose failed flag stays set and turns later frames away.
 * Closing has an order: end marker, writer thread finished, ffmpeg's input closed, exit code read.
 * A copy that failed or came up short is deleted.
 */
#include "detection/preview_writer.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "core/child_process.h"
#include "core/log.h"
#include "core/pymath.h"
#include "detection/analysis_result.h"
#include "detection/preview_work_folder.h"
#include "platform/software_h264.h"
#include "platform/thread_name.h"
#include "media/area_shrink.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"

namespace veilmark::preview_copy {

namespace {

const log::Logger& logger() { return log::get("preview_copy"); }

using Clock = std::chrono::steady_clock;
// The longest single sleep in put() and wait_done(). A set stop event or a stalled write signals
// no condition variable, so both loops wake this often to look for themselves.
constexpr auto SLICE = std::chrono::milliseconds(50);
constexpr double EXIT_SECONDS = 120.0;
constexpr double ABORT_JOIN_SECONDS = 5.0;
constexpr double ABORT_WAIT_SECONDS = 10.0;

// Serves both the -r argument and the bitrate, so the two agree on 25 when the source's rate is
// unusable.
double rate_or_default(double fps) { return media::frame_timing::usable_rate(fps) ? fps : 25.0; }

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

std::optional<PreviewSize> preview_size(int src_w, int src_h)
{
    if (src_w <= 0 || src_h <= 0) return std::nullopt;
    // 1920x1080 gives a scale of 2/3 and so 1280x720. Halving, rounding and doubling keeps both
    // sides even, as yuv420p needs.
    const double scale = std::min(1.0, static_cast<double>(PREVIEW_MAX_SIDE) / std::max(src_w, src_h));
    const int w = std::max(2, static_cast<int>(2 * pymath::round_int(src_w * scale / 2)));
    const int h = std::max(2, static_cast<int>(2 * pymath::round_int(src_h * scale / 2)));
    // Leaves each band block at least 4 pixels wide. A 100x2000 source scales by 0.64 to a width
    // of 64 and gets no copy.
    if (w < detail::BITS * 4) return std::nullopt;
    return PreviewSize{w, h};
}

namespace detail {

int bitrate(int w, int h, double fps)
{
    // 1280x720 at 25 fps gives 1280 * 736 * 25 * 0.08 = 1884160; 320x180 gives 125440 and is
    // raised to 500000. The product stays a double until it is clamped, so it cannot overflow the
    // int.
    const double rate = static_cast<double>(w) * (h + PREVIEW_BAND) * rate_or_default(fps) * PREVIEW_BPP;
    return static_cast<int>(std::clamp(rate, static_cast<double>(PREVIEW_MIN_BITRATE),
                                       static_cast<double>(PREVIEW_MAX_BITRATE)));
}

int block_width(int w) { return w / BITS; }

void draw_band(cv::Mat& band, long long index)
{
    // Grey remains where the blocks do not reach: at width 1280 a block is 53 wide, 24 of them
    // cover 1272, and the last 8 columns stay grey.
    band.setTo(cv::Scalar(128, 128, 128));
    const int b = block_width(band.cols);
    for (int k = 0; k < BITS; ++k) {
        // Bit 0 is the leftmost block, so index 5 makes blocks 0 and 2 white.
        const double v = ((index >> k) & 1) ? 255 : 0;
        band(cv::Rect(k * b, 0, b, band.rows)).setTo(cv::Scalar(v, v, v));
    }
}

QStringList ffmpeg_arguments(int w, int h, double fps, const QString& path)
{
    // Order matters to ffmpeg: options before -i describe the input, those after it the output.
    // Raw video has no header, so the pixel format and the size, band included, must match what
    // write_frame sends.
    return {QStringLiteral("-y"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-f"),
            QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("bgr24"),
            QStringLiteral("-s"),
            QStringLiteral("%1x%2").arg(w).arg(h + PREVIEW_BAND),
            QStringLiteral("-r"),
            QString::number(rate_or_default(fps), 'f', 6),
            QStringLiteral("-i"),
            QStringLiteral("pipe:0"),
            QStringLiteral("-an"),
            QStringLiteral("-c:v"),
            QString::fromLatin1(platform::BITRATE_H264_CODEC),
            QStringLiteral("-g"),
            QString::number(PREVIEW_GOP),
            QStringLiteral("-b:v"),
            QString::number(bitrate(w, h, fps)),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),
            path};
}

QStringList encoder_command(int w, int h, double fps, const QString& path)
{
    QStringList args = ffmpeg_arguments(w, h, fps, path);
    // libx264's default preset cost 9 s of processor time on 250 frames of 1280x736;
    // "superfast" takes 2 s and keeps its entropy coder, at about 1.5 dB less.
    if (QLatin1String(platform::BITRATE_H264_CODEC) == QLatin1String("libx264")) {
        // The output path has to stay last, because ffmpeg applies options to the file that
        // follows them.
        const QString output = args.takeLast();
        args << QStringLiteral("-preset") << QStringLiteral("superfast") << output;
    }
    return args;
}

} // namespace detail

// What the caller's thread and the writer thread share. The writer thread holds it too, so a
// thread that outlives its writer (an abort that timed out) never touches freed memory.
struct PreviewWriter::Shared
{
    QString path;
    int w = 0;
    int h = 0;
    EventPtr stop;
    double stall_seconds = 120.0;

    std::atomic<bool> failed{false};
    ChildProcess proc;
    // A file rather than a pipe, so ffmpeg cannot block on messages that are not being read;
    // finish() reads them afterwards.
    QTemporaryFile stderr_file;
    cv::Mat buffer; // writer thread only

    // Guards queue and done. The atomics are read without it.
    std::mutex mutex;
    std::condition_variable items;
    std::condition_variable room;
    std::condition_variable done_cv;
    std::deque<std::optional<cv::Mat>> queue; // none: the end marker
    bool done = false;
    // When the write in progress began (steady clock, ns); 0 while not writing.
    std::atomic<long long> write_started{0};

    std::thread thread;

    bool stop_set() const { return stop && stop->is_set(); }

    // A write that has not come back within the limit: ffmpeg is stuck. Killing it makes the
    // write fail, so the writer thread goes on emptying the queue.
    void check_stall()
    {
        // Runs on the caller's thread, since the writer thread is the one that is blocked. One
        // load serves both tests, as the writer may reset the value to 0 in between.
        const long long started = write_started.load();
        if (started == 0 || failed.load()) return;
        if ((now_ns() - started) / 1e9 <= stall_seconds) return;
        logger().warning("preview copy stopped: ffmpeg took no input for {} s", stall_seconds);
        failed = true;
        proc.kill();
    }

    // Queues an item, waiting for room in short slices. A frame gives up when the copy has
    // failed or the stop is set; the end marker waits until the deadline, if any.
    bool put(std::optional<cv::Mat> item, std::optional<Clock::time_point> deadline = std::nullopt)
    {
        const bool marker = !item.has_value();
        std::unique_lock lock(mutex);
        while (queue.size() >= static_cast<size_t>(detail::QUEUE_FRAMES)) {
            // Once the writer thread has ended, no room will ever come.
            if (done) return false;
            if (!marker && (failed.load() || stop_set())) return false;
            if (deadline && Clock::now() >= *deadline) return false;
            // Let go so the writer thread can take items during the check. A notice sent meanwhile
            // may be missed, which costs at most one slice.
            lock.unlock();
            check_stall();
            lock.lock();
            room.wait_for(lock, SLICE);
        }
        queue.push_back(std::move(item));
        items.notify_one();
        return true;
    }

    // Waits for the writer thread to end, watching for a stalled write; false when the
    // deadline came first.
    bool wait_done(std::optional<Clock::time_point> deadline)
    {
        std::unique_lock lock(mutex);
        while (!done) {
            if (deadline && Clock::now() >= *deadline) return false;
            lock.unlock();
            // This is what frees finish(), which waits without a deadline, from a write that
            // ffmpeg does not take.
            check_stall();
            lock.lock();
            done_cv.wait_for(lock, SLICE);
        }
        return true;
    }

    // Writes the frame, let go of once it is in the buffer: the decoder may reuse its picture
    // while ffmpeg takes the buffer.
    void write_frame(cv::Mat frame, long long index)
    {
        if (frame.type() != CV_8UC3) throw std::invalid_argument("the frame is not an 8-bit BGR image");
        // A view of the buffer's first h rows, sharing its memory, so filling it fills what is
        // sent.
        cv::Mat picture = buffer.rowRange(0, h);
        if (frame.cols == w && frame.rows == h)
            frame.copyTo(picture);
        else
            media::area_shrink(frame, picture, picture.size());  // INTER_AREA's bits at half its cost
        frame.release();
        // A picture reallocated elsewhere would leave old pixels in the buffer that goes to
        // ffmpeg.
        if (picture.data != buffer.data) throw std::runtime_error("the resized picture left the buffer");
        cv::Mat band = buffer.rowRange(h, h + PREVIEW_BAND);
        detail::draw_band(band, index);
        write_started = now_ns();
        // Picture and band go out as one block of w * (h + 16) * 3 bytes, 2826240 for 1280x720.
        const bool ok = proc.write(reinterpret_cast<const char*>(buffer.data), buffer.total() * buffer.elemSize());
        write_started = 0;
        if (!ok) throw PreviewFileError("broken pipe to ffmpeg");
    }

    void run()
    {
        try {
            platform::set_current_thread_name("preview-copy-writer");
        } catch (...) {
        }
        // Rises only after a successful write, and the first failure ends writing, so the numbers
        // sent run from 0 without gaps.
        long long index = 0;
        for (;;) {
            std::optional<cv::Mat> item;
            try {
                std::unique_lock lock(mutex);
                items.wait(lock, [this] { return !queue.empty(); });
                item = std::move(queue.front());
                queue.pop_front();
                room.notify_all();
            } catch (...) {
                failed = true;
                break;
            }
            if (!item) break;
            // Goes on emptying the queue after a failure, so that a waiting put() finds room and
            // the end marker is reached.
            if (failed.load()) continue;
            try {
                write_frame(std::move(*item), index);
                ++index;
            } catch (const std::exception& e) {
                logger().warning("preview copy stopped: {}", e.what());
                failed = true;
            } catch (...) {
                logger().warning("preview copy stopped: {}", "unknown error");
                failed = true;
            }
        }
        std::lock_guard lock(mutex);
        done = true;
        done_cv.notify_all();
        // put() may be waiting for room too, and has to see that the thread is gone.
        room.notify_all();
    }
};

PreviewWriter::PreviewWriter(const QString& path, int src_w, int src_h, double fps, Options options)
{
    const auto size = preview_size(src_w, src_h);
    if (!size) throw PreviewSizeError("source too small for a preview copy");
    const QString program = media::ffmpeg_path();
    if (!QFileInfo::exists(program)) throw PreviewFileError("ffmpeg is missing");

    s_ = std::make_shared<Shared>();
    s_->path = path;
    s_->w = size->w;
    s_->h = size->h;
    s_->stop = std::move(options.stop);
    s_->stall_seconds = options.stall_seconds;
    // QTemporaryFile has no file name to give ffmpeg until it is opened.
    if (!s_->stderr_file.open()) throw PreviewFileError("cannot make a file for ffmpeg's messages");

    ChildProcess::Options io;
    io.in = ChildProcess::Stream::Pipe;
    io.out = ChildProcess::Stream::Null;
    io.err_file = s_->stderr_file.fileName();
    s_->proc.start(program, detail::encoder_command(s_->w, s_->h, fps, path), io);

    s_->buffer.create(s_->h + PREVIEW_BAND, s_->w, CV_8UC3);
    // Started last, because run() uses the child process and the buffer without checking that they
    // are ready.
    s_->thread = std::thread([shared = s_] { shared->run(); });
}

PreviewWriter::~PreviewWriter()
{
    if (!closed_) {
        try {
            abort();
        } catch (...) {
        }
    }
}

const QString& PreviewWriter::path() const { return s_->path; }
int PreviewWriter::w() const { return s_->w; }
int PreviewWriter::h() const { return s_->h; }
bool PreviewWriter::failed() const { return s_->failed.load(); }

// Pass the frame with std::move: a caller that keeps its own reference raises the count above 1
// and pays for a clone.
void PreviewWriter::add(cv::Mat frame)
{
    if (closed_ || s_->failed.load()) return;
    // Queued without a copy only when nothing else holds the buffer.
    if (!frame.u || frame.u->refcount != 1) frame = frame.clone();
    // A dropped frame is not counted, which is how finish() notices that the copy is short.
    if (s_->put(std::move(frame))) ++count_;
}

void PreviewWriter::add_unchanged(cv::Mat frame)
{
    if (closed_ || s_->failed.load()) return;
    if (s_->put(std::move(frame))) ++count_;
}

bool PreviewWriter::finish(std::optional<long long> expected)
{
    if (closed_) return false;
    closed_ = true;
    s_->put(std::nullopt);
    s_->wait_done(std::nullopt);
    if (s_->thread.joinable()) s_->thread.join();
    // Closing the pipe tells ffmpeg that the input is over, so it can complete the file. The
    // writer thread must be done with the pipe first.
    s_->proc.close_stdin();
    std::optional<int> rc = s_->proc.wait(EXIT_SECONDS);
    if (!rc) {
        s_->proc.kill();
        rc = s_->proc.wait();
        s_->failed = true;
    }
    // count_ holds frames queued, not written; the failed flag covers those lost after queueing.
    // With 100 expected and one dropped, 99 discards the copy.
    const bool ok = !s_->failed.load() && rc && *rc == 0 && (!expected || count_ == *expected);
    if (!ok) {
        s_->stderr_file.seek(0);
        const QString text = QString::fromUtf8(s_->stderr_file.readAll()).trimmed();
        logger().warning("preview copy discarded (rc={}, {} frames{}): {}", rc ? QString::number(*rc) : QStringLiteral("None"),
                         count_, expected ? QStringLiteral(" of %1").arg(*expected) : QString(), text.right(300));
        discard(s_->path);
    }
    s_->stderr_file.close();
    return ok;
}

void PreviewWriter::abort()
{
    if (closed_) return;
    closed_ = true;
    // Set before the kill, so the writer thread skips the remaining frames once its blocked write
    // returns.
    s_->failed = true;
    s_->proc.kill();
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(ABORT_JOIN_SECONDS));
    // Shares one 5 second deadline with the wait below, so the two together do not double it.
    s_->put(std::nullopt, deadline);
    if (s_->wait_done(deadline)) {
        if (s_->thread.joinable()) s_->thread.join();
    } else if (s_->thread.joinable()) {
        // Destroying a joinable std::thread ends the program, so a thread that is still busy has
        // to be let go.
        s_->thread.detach();
    }
    // Gives the killed process time to exit and release the output file before it is deleted.
    s_->proc.wait(ABORT_WAIT_SECONDS);
    s_->stderr_file.close();
    discard(s_->path);
}

std::unique_ptr<PreviewWriter> start_writer(const QString& source, const AnalysisLike& like, EventPtr stop)
{
    const QString name = QFileInfo(source).fileName();
    try {
        const QString folder = work_dir();
        if (const auto problem = room_problem(folder, like.frame_count, like.width, like.height, like.fps)) {
            logger().info("no preview copy for {}: {}", name, *problem);
            return nullptr;
        }
        PreviewWriter::Options options;
        options.stop = std::move(stop);
        return std::make_unique<PreviewWriter>(new_path(source), like.width, like.height, like.fps,
                                               options);
    } catch (const std::exception& e) {
        logger().info("no preview copy for {}: {}", name, e.what());
        return nullptr;
    }
}

std::optional<QString> build_from_source(const QString& source, const AnalysisResult& analysis, EventPtr stop_event)
{
    auto writer = start_writer(source, {analysis.width, analysis.height, analysis.fps, analysis.frame_count},
                               stop_event);
    if (!writer) return std::nullopt;
    media::SourceCapture cap;
    try {
        media::frame_timing::open_video(cap, source);
        // Frame 0 of the copy must be the analysis's first frame, so a nonzero start is sought
        // before reading.
        if (analysis.start_frame != 0) analysis.seek(cap, 0, source);
        for (long long i = 0; i < analysis.frame_count; ++i) {
            if (stop_event && stop_event->is_set()) {
                writer->abort();
                cap.release();
                return std::nullopt;
            }
            // A new Mat for each read, moved into add(), can be queued without a clone when the
            // decoder keeps no reference.
            cv::Mat frame;
            // An early end is not an error here; the count then falls short in finish() and the
            // result is none.
            if (!cap.read(frame)) break;
            writer->add(std::move(frame));
        }
    } catch (...) {
        writer->abort();
        cap.release();
        throw;
    }
    cap.release();
    if (writer->finish(analysis.frame_count)) return writer->path();
    return std::nullopt;
}

} // namespace veilmark::preview_copy
