#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <vector>

#include "render/pipe_writer.h"

// Opening the writer of one export: the ffmpeg pipe writer with the best usable H.264
// encoder, else a writer over OpenCV's own video writer whose codecs must first prove that
// they give back every frame in its place.
namespace veilmark::renderer {

inline const QStringList CV2_CODECS{QStringLiteral("avc1"), QStringLiteral("mp4v")};
inline constexpr int CV2_PROBE_FRAMES = 6;

// The frame count a video file's container states, or none when it does not open as a video (a
// write cut short leaves no index, say).
std::optional<long long> listed_frames(const QString& path);
// The frames a finished file holds: the container's count, confirmed by decoding when it
// disagrees with `expected`; -1 when the file does not open as a video.
long long frames_in_file(const QString& path, long long expected);

// The last-resort writer over OpenCV's VideoWriter. It counts the frames it is given and,
// after release, checks that the file holds all of them.
class Cv2Writer
{
public:
    // Raises RenderError "Unable to create the output file." when no codec opens.
    Cv2Writer(const QString& path, int w, int h, double fps);
    void write(const cv::Mat& frame);
    // Does nothing: releasing while another thread is inside write() is not safe.
    void interrupt() {}
    // Releases the writer. After a stop it answers true; otherwise true only when the file
    // opens and holds every frame that was written.
    bool close(bool aborted = false);
    const QString& codec() const { return codec_; }
    long long frames_written() const { return written_; }

private:
    QString path_;
    cv::VideoWriter out_;
    QString codec_;
    long long written_ = 0;
};

// The writer of one export attempt with its label ("ffmpeg/libx264", "opencv/mp4v") and the
// ffmpeg encoder in use (none for the OpenCV writer). The export drives it through write,
// interrupt and close alone.
struct OpenedWriter
{
    std::unique_ptr<FfmpegPipeWriter> pipe;
    std::unique_ptr<Cv2Writer> cv;
    QString label;
    std::optional<QString> encoder;
    // True when the file gets the sound it was asked to carry in the same run.
    bool carries_sound = false;

    void write(const cv::Mat& frame) { pipe ? pipe->write(frame) : cv->write(frame); }
    // Planes go to the pipe alone.
    void write(const media::Yuv420& picture) { pipe->write(picture); }
    void interrupt() { pipe ? pipe->interrupt() : cv->interrupt(); }
    bool close(bool aborted = false) { return pipe ? pipe->close(aborted) : cv->close(aborted); }
};

struct WriterOptions
{
    bool force_cv2 = false;
    std::optional<double> src_bitrate;
    bool use_gpu = true;
    QStringList skip;
    std::optional<QString> quality;
    std::optional<QString> deinterlace;
    // The pipe writer's stall watchdog (tests shorten it).
    WatchdogTiming watchdog;
    // The sound the pipe writer carries beside the picture; the OpenCV writer carries none.
    std::optional<EncodeSound> sound;
    // How the pipe writer's frames reach the encoder, and the colours its stream states.
    PipeColour colour;
};

namespace detail {

// Opens the writer of one export attempt. Raises RenderError "Unable to create the output
// file." when no writer can be opened.
OpenedWriter open_writer(const QString& output_path, int w, int h, double fps, const WriterOptions& options = {});

// The remembered verdict of a codec, tested on first use.
bool cv2_codec_usable(const QString& codec);
// Writes the test frames with `codec` and reads them back: true when each comes back in its place.
bool probe_cv2_codec(const QString& codec);
// The verdict on what came back from a test file; logs the reason of a rejection.
bool judge_cv2_readback(const QString& codec, const std::vector<cv::Mat>& sent, const std::vector<cv::Mat>& got);
// Forgets the codec verdicts (tests only).
void reset_cv2_verdicts();

} // namespace detail
} // namespace veilmark::renderer
