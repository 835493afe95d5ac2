#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/event.h"
#include "media/yuv420.h"
#include "render/stream_colour.h"
#include "render/source_sound.h"

class QTemporaryFile;

namespace veilmark::renderer {

// What the pipe to the encoder child is asked to hold: the most an unprivileged process may
// ask of Linux by default.
inline constexpr int ENCODER_PIPE_BYTES = 1 << 20;

// The longest one frame hand-over may block before the encoder child is killed.
inline constexpr double ENCODER_STALL_SECONDS = 30;

// How the stall watchdog is timed; tests shorten both.
struct WatchdogTiming
{
    double stall_seconds = ENCODER_STALL_SECONDS;
    double check_seconds = 1.0;
};

// The source's sound written in the same run as the picture: the stream, and its audio
// arguments ("-c:a", "copy", or the AAC encoder's).
struct EncodeSound
{
    SourceSound stream;
    QStringList audio_args;
};

// Streams raw frames (BGR, or 4:2:0 planes when its colour says so) into an ffmpeg child that encodes H.264 into an MP4, with the
// source's sound beside them when it is given one (otherwise video only).
// A watchdog kills a child that takes no frame for longer than the stall time; the export
// learns of it through a failing write() and a false close().
//
// Calling order: construct; write() from one thread; interrupt() from any thread at any time;
// close() once, after the writing thread has finished.
class FfmpegPipeWriter
{
public:
    // Starts the encode. Raises ChildStartError when the child cannot be started and
    // std::system_error when its error file cannot be made.
    FfmpegPipeWriter(const QString& path, int w, int h, double fps, const QString& encoder,
                     std::optional<double> src_bitrate = std::nullopt,
                     const std::optional<QString>& quality = std::nullopt,
                     const std::optional<QString>& deinterlace = std::nullopt, WatchdogTiming timing = {},
                     const std::optional<EncodeSound>& sound = std::nullopt, const PipeColour& colour = {});
    ~FfmpegPipeWriter();
    FfmpegPipeWriter(const FfmpegPipeWriter&) = delete;
    FfmpegPipeWriter& operator=(const FfmpegPipeWriter&) = delete;

    // Hands one w x h BGR frame to the child; blocks while the pipe is full. Raises
    // std::system_error (a broken pipe once the child has ended or been killed).
    void write(const cv::Mat& frame);
    // Hands one w x h picture of 4:2:0 planes to a writer whose colour takes planes.
    void write(const media::Yuv420& picture);
    // Kills the child so that a blocked write, and every later one, fails at once.
    void interrupt();
    // Ends the encode: true when the child finished the file with exit code 0, never stalled,
    // and the file opens and holds every frame written (ffmpeg exits 0 even when a full drive
    // kept it from writing the file's index).
    bool close(bool aborted = false);

    // Called by close() once the child has finished the file with exit code 0, before the
    // file's frames are counted: work on the finished file may go on beside the count.
    std::function<void()> on_encoded;

    bool stalled() const { return stalled_.load(); }
    // What the child printed on its standard error, read by close(); empty before.
    const QString& error_text() const { return error_text_; }

    static constexpr double FINISH_SECONDS = 120;

private:
    void watch();
    void stop_watchdog();

    QString path_;
    int w_;
    int h_;
    long long written_ = 0;
    QString error_text_;
    WatchdogTiming timing_;
    std::unique_ptr<QTemporaryFile> stderr_;
    ChildProcess proc_;
    std::atomic<bool> stalled_{false};
    // Monotonic nanoseconds of the hand-over in progress; -1 when none is.
    std::atomic<long long> busy_since_{-1};
    Event closed_;
    std::thread watchdog_;
    bool finished_ = false;
    bool planes_ = false;

    void hand_over(const char* bytes, std::size_t size);
};

namespace detail {

// The video filter chain: deinterlacing for "tff" or "bff", then padding to even sizes.
QString pipe_filter_chain(const std::optional<QString>& deinterlace);
// The full ffmpeg command line after the program path. With `sound` the source is a second
// input whose carried stream goes beside the picture; without it the file has no sound.
QStringList pipe_command(const QString& path, int w, int h, double fps, const QString& encoder,
                         std::optional<double> src_bitrate, const std::optional<QString>& quality,
                         const std::optional<QString>& deinterlace,
                         const std::optional<EncodeSound>& sound = std::nullopt, const PipeColour& colour = {});

} // namespace detail
} // namespace veilmark::renderer
