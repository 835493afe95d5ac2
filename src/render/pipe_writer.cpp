/*
 * Encodes a video by piping raw frames into an ffmpeg child process, one blocking write per frame.
 * A watchdog thread shares two atomics with the writing thread: the start time of the write in
 * progress, and a flag that the encoder was killed for stalling. The caller writes frames and then
 * calls close, which waits for ffmpeg, reads its error log and compares the file's frame count
 * with the number handed over. Destruction without close kills the encoder.
 */
#include "render/pipe_writer.h"
#include "render/partial_files.h"

#include <QDir>
#include <QTemporaryFile>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "platform/thread_name.h"
#include "render/encoder_args.h"
#include "media/ffmpeg_run.h"
#include "render/video_writers.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

// The steady clock never jumps when the system time is changed, so a clock correction cannot look
// like a stall.
long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace detail {

QString pipe_filter_chain(const std::optional<QString>& deinterlace)
{
    // 4:2:0 video needs even sides: a width of 1919 gives ceil(959.5)*2 = 1920, while an even size
    // stays as it is. Deinterlacing runs before this, on the picture's own lines, and send_frame
    // keeps one frame out for one in, which the count in close relies on.
    const QString pad = QStringLiteral("pad=ceil(iw/2)*2:ceil(ih/2)*2");
    if (deinterlace && (*deinterlace == QLatin1String("tff") || *deinterlace == QLatin1String("bff")))
        return QStringLiteral("bwdif=mode=send_frame:parity=") + *deinterlace + QStringLiteral(":deint=all,") + pad;
    return pad;
}

// The order of arguments matters to ffmpeg: the raw pipe is input 0, the sound, if there is one,
// input 1, and the options after them apply to the output path, which comes last.
QStringList pipe_command(const QString& path, int w, int h, double fps, const QString& encoder,
                         std::optional<double> src_bitrate, const std::optional<QString>& quality,
                         const std::optional<QString>& deinterlace, const std::optional<EncodeSound>& sound,
                         const PipeColour& colour)
{
    QStringList args = raw_input_args(w, h, QString::number(fps, 'f', 6),
                                      colour.planes ? QStringLiteral("yuv420p") : QStringLiteral("bgr24"));
    if (sound)
        args << sound->stream.input_args() << QStringLiteral("-map") << QStringLiteral("0:v:0")
             << QStringLiteral("-map") << sound->stream.map_of(1);
    else
        args << QStringLiteral("-an");
    // Exact rounding in the BGR to YUV conversion: without it every picture comes out a few
    // levels off in colour (a grey of 128 decodes as 123, 126, 124).
    args << QStringLiteral("-sws_flags") << QStringLiteral("bicubic+accurate_rnd")
         << QStringLiteral("-vf") << pipe_filter_chain(deinterlace);
    args += encoder_args(encoder, w, h, fps, src_bitrate, quality);
    // BGR frames become ffmpeg's BT.601 planes, and the stream says so.
    PipeColour stated = colour;
    // Only BGR input without a matrix of its own gets this tag; planes that come ready-made keep
    // whatever their source stated.
    if (!stated.planes && !stated.matrix) stated.matrix = QStringLiteral("smpte170m");
    args += stated.tag_args();
    if (sound) args << sound->audio_args << drop_metadata_args();
    args << QStringLiteral("-movflags") << QStringLiteral("+faststart") << path;
    return args;
}

} // namespace detail

FfmpegPipeWriter::FfmpegPipeWriter(const QString& path, int w, int h, double fps, const QString& encoder,
                                   std::optional<double> src_bitrate, const std::optional<QString>& quality,
                                   const std::optional<QString>& deinterlace, WatchdogTiming timing,
                                   const std::optional<EncodeSound>& sound, const PipeColour& colour)
    : path_(path), w_(w), h_(h), timing_(timing), planes_(colour.planes)
{
    // Held while it is written, so that another instance's start-up clean-up leaves it alone; one
    // that clean-up removed before the hold was taken is made again.
    for (int attempt = 0; attempt < 8 && !stderr_; ++attempt) {
        auto log = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("veilmark_encode_XXXXXX.log")));
        if (!log->open())
            throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot create the encoder error file");
        if (hold_open_file(log->handle(), log->fileName())) stderr_ = std::move(log);
    }
    if (!stderr_) throw std::system_error(EIO, std::generic_category(), "cannot hold the encoder error file");

    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Pipe;
    o.out = ChildProcess::Stream::Null;
    // The error output goes to a file and not a pipe, because nobody reads it during the encode
    // and a full pipe would block ffmpeg.
    o.err_file = stderr_->fileName();
    // A frame is megabytes; through the default pipe ffmpeg's reading thread would be woken,
    // among the encoder's busy threads, for every 64 KiB of it, and left the encoder waiting.
    o.in_pipe_bytes = ENCODER_PIPE_BYTES;
    proc_.start(media::ffmpeg_path(), detail::pipe_command(path, w, h, fps, encoder, src_bitrate, quality, deinterlace, sound, colour), o);

    // Started last: if an earlier step throws, the destructor does not run, and destroying a
    // thread that is still joinable would end the program.
    watchdog_ = std::thread([this] { watch(); });
}

FfmpegPipeWriter::~FfmpegPipeWriter()
{
    if (!finished_) {
        proc_.kill();
        proc_.wait();
    }
    stop_watchdog();
}

void FfmpegPipeWriter::stop_watchdog()
{
    // Wakes the watchdog from its wait instead of letting the check interval run out. A second
    // call, as from the destructor after close, finds nothing to join.
    closed_.set();
    if (watchdog_.joinable()) watchdog_.join();
}

void FfmpegPipeWriter::watch()
{
    try {
        platform::set_current_thread_name("render-encoder-watchdog");
        const long long limit_ns = static_cast<long long>(timing_.stall_seconds * 1e9);
        while (!closed_.wait_for(timing_.check_seconds)) {
            const long long since = busy_since_.load();
            // Only time spent inside a pipe write counts, so slow rendering between frames is
            // never a stall; -1 means no write is running. With a limit of 60 s and a check every
            // 5 s, the kill comes roughly 60 to 65 s into the blocked write.
            if (since >= 0 && now_ns() - since > limit_ns) {
                logger().error("encoder took no frame for {} s - killing it", static_cast<int>(timing_.stall_seconds));
                // Set before the kill, so that close reports failure whatever exit code follows.
                // The kill also frees the writing thread, whose blocked pipe write then fails.
                stalled_.store(true);
                proc_.kill();
                return;
            }
        }
    } catch (...) {
        // Nothing the watchdog does raises; a thread entry still catches everything.
    }
}

void FfmpegPipeWriter::write(const cv::Mat& frame)
{
    if (planes_ || frame.type() != CV_8UC3 || frame.cols != w_ || frame.rows != h_)
        throw std::invalid_argument("frame does not match the encoder's size");
    // ffmpeg expects rows packed without gaps, and a view into a larger picture has them; cloning
    // packs it. A 1920x1080 frame is then 6,220,800 bytes.
    const cv::Mat pixels = frame.isContinuous() ? frame : frame.clone();
    hand_over(reinterpret_cast<const char*>(pixels.data), pixels.total() * pixels.elemSize());
}

void FfmpegPipeWriter::write(const media::Yuv420& picture)
{
    if (!planes_ || picture.width != w_ || picture.height != h_)
        throw std::invalid_argument("picture does not match the encoder's size");
    hand_over(reinterpret_cast<const char*>(picture.bytes.data), media::Yuv420::byte_size(w_, h_));
}

void FfmpegPipeWriter::hand_over(const char* bytes, std::size_t size)
{
    busy_since_.store(now_ns());
    const bool ok = proc_.write(bytes, size);
    // Saved at once, before a later call can overwrite it. The busy mark is cleared before the
    // throw, so a failed write does not go on counting as a stall.
    const int err = errno;
    busy_since_.store(-1);
    if (!ok) throw std::system_error(err ? err : EPIPE, std::generic_category(), "encoder pipe write");
    ++written_;
}

// Makes a write blocked in the pipe fail. The process is still to be waited for, by close or the
// destructor.
void FfmpegPipeWriter::interrupt() { proc_.kill(); }

bool FfmpegPipeWriter::close(bool aborted)
{
    // The watchdog times writes only, so from here the wait below has its own limit. An aborted
    // encode returns true without any judgement of the file.
    stop_watchdog();
    finished_ = true;
    if (aborted) {
        proc_.kill();
        proc_.wait();
        stderr_.reset();
        return true;
    }
    // The end of input tells ffmpeg to flush its last frames and finish the file, including the
    // faststart rewrite, which can take a while on a long video.
    proc_.close_stdin();
    auto code = proc_.wait(std::max(FINISH_SECONDS, timing_.stall_seconds));
    if (!code) {
        logger().error("encoder did not finish the file - killing it");
        stalled_.store(true);
        proc_.kill();
        code = proc_.wait();
    }
    stderr_->seek(0);
    error_text_ = QString::fromUtf8(stderr_->readAll()).trimmed();
    stderr_.reset();
    const bool ran = code && *code == 0 && !stalled_.load();
    if (!ran) {
        logger().error("ffmpeg encode failed (rc={}): {}", code ? *code : -1, error_text_);
        return false;
    }
    // Runs only after a clean exit and before the frames are counted, so the count can still turn
    // the result into a failure.
    if (on_encoded) on_encoded();
    if (written_ > 0) {
        const long long held = frames_in_file(path_, written_);
        // A zero exit code does not prove a whole file: 300 frames given and 298 found is a
        // failure, and so is a negative count, logged as 0. More frames than given are accepted.
        if (held < written_) {
            logger().error("ffmpeg encode was given {} frames and the file holds {}: {}", written_, std::max(held, 0LL),
                           error_text_);
            return false;
        }
    }
    return true;
}

} // namespace veilmark::renderer
