/*
 * Opens the writer of an export attempt and checks what OpenCV's writer leaves behind. open_writer
 * tries an ffmpeg pipe first and falls back to Cv2Writer, which prefers a codec that survives a
 * round trip: probe frames go to a scratch file, are read back, and each is matched by PSNR to the
 * frames sent. The verdicts are kept per codec in a map shared under encoder_lock(), so later
 * exports skip the probe. Cv2Writer counts what it is given, and close() holds that count against
 * the finished file.
 */
#include "render/video_writers.h"

#include <QFileInfo>
#include <map>
#include <system_error>

#include "core/i18n.h"
#include "core/log.h"
#include "render/encoder_choice.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/partial_files.h"
#include "render/render_error.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

// Guarded by detail::encoder_lock().
std::map<QString, bool> g_cv2_codec_ok;

// The name must have at least four characters, since its first four bytes become the code.
int fourcc(const QString& codec)
{
    const QByteArray c = codec.toLatin1();
    return cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]);
}

// Opening can fail by an exception or by a writer that is simply not open; both end as false.
bool open_cv_writer(cv::VideoWriter& out, const QString& path, const QString& codec, double fps, int w, int h)
{
    try {
        out.open(path.toStdString(), fourcc(codec), fps, cv::Size(w, h));
    } catch (const cv::Exception&) {
        return false;
    }
    if (out.isOpened()) return true;
    out.release();
    return false;
}

// The container's frame count of an opened capture, or -1.
long long stated_frames(cv::VideoCapture& cap)
{
    const double n = cap.get(cv::CAP_PROP_FRAME_COUNT);
    // A NaN or negative count fails the first test, and the upper bound keeps the cast within long
    // long.
    return n >= 0 && n < 1e15 ? static_cast<long long>(n) : -1;
}

} // namespace

std::optional<long long> listed_frames(const QString& path)
{
    media::SourceCapture cap;
    if (!media::frame_timing::open_video(cap, path) || !cap.isOpened()) return std::nullopt;
    const long long n = stated_frames(cap);
    if (n < 0) return std::nullopt;
    return n;
}

long long frames_in_file(const QString& path, long long expected)
{
    media::SourceCapture cap;
    if (!media::frame_timing::open_video(cap, path) || !cap.isOpened()) return -1;
    const long long listed = stated_frames(cap);
    // An agreeing count is taken as it stands, which spares reading a long file to its end.
    if (listed == expected) return listed;
    long long n = 0;
    while (cap.grab()) ++n;
    return n;
}

// The codecs are tried in the order of CV2_CODECS; the first that opens with the real size and
// rate and passes the probe is used. The trial openings go to the target path itself, so a file
// already there is overwritten.
Cv2Writer::Cv2Writer(const QString& path, int w, int h, double fps) : path_(path)
{
    QStringList opened_here;
    for (const QString& codec : CV2_CODECS) {
        cv::VideoWriter test;
        if (!open_cv_writer(test, path, codec, fps, w, h)) continue;
        // Released before the codec is opened again below, because both openings use the same
        // path.
        test.release();
        opened_here << codec;
        if (detail::cv2_codec_usable(codec)) {
            open_cv_writer(out_, path, codec, fps, w, h);
            codec_ = QStringLiteral("opencv/") + codec;
            break;
        }
    }
    if (codec_.isEmpty() && !opened_here.isEmpty()) {
        open_cv_writer(out_, path, opened_here.first(), fps, w, h);
        codec_ = QStringLiteral("opencv/") + opened_here.first();
        logger().warning("no OpenCV codec on this PC returns what it is given; writing with {} anyway",
                         opened_here.first());
    }
    // The results of the two reopenings are not looked at where they happen; isOpened() catches
    // one that failed after codec_ was set.
    if (codec_.isEmpty() || !out_.isOpened()) throw RenderError(_("Unable to create the output file."));
}

// VideoWriter::write reports no failure, so written_ counts frames handed over, not frames stored;
// close() compares the two.
void Cv2Writer::write(const cv::Mat& frame)
{
    out_.write(frame);
    ++written_;
}

bool Cv2Writer::close(bool aborted)
{
    // The container is finished by the release, so it has to come before the frames are counted.
    out_.release();
    if (aborted) return true;
    const long long held = frames_in_file(path_, written_);
    if (held == written_) return true;
    if (held < 0)
        logger().error("OpenCV writer {} left no readable file after {} frames", codec_, written_);
    else
        logger().error("OpenCV writer {} was given {} frames and the file holds {}", codec_, written_, held);
    return false;
}

namespace detail {

OpenedWriter open_writer(const QString& output_path, int w, int h, double fps, const WriterOptions& options)
{
    OpenedWriter opened;
    if (!options.force_cv2 && QFileInfo::exists(media::ffmpeg_path())) {
        if (const auto encoder = pick_encoder(options.use_gpu, options.skip)) {
            try {
                opened.pipe = std::make_unique<FfmpegPipeWriter>(output_path, w, h, fps, *encoder, options.src_bitrate,
                                                                 options.quality, options.deinterlace, options.watchdog,
                                                                 options.sound, options.colour);
                opened.label = QStringLiteral("ffmpeg/") + *encoder;
                // Set on the pipe path alone: after a fallback it stays false, which tells the
                // caller that the sound is still to be added.
                opened.carries_sound = options.sound.has_value();
                opened.encoder = *encoder;
                return opened;
            } catch (const ChildStartError& e) {
                logger().warning("ffmpeg encoder unavailable ({}); falling back to OpenCV writer", e.what());
            } catch (const std::system_error& e) {
                logger().warning("ffmpeg encoder unavailable ({}); falling back to OpenCV writer", e.what());
            }
        }
    }
    opened.cv = std::make_unique<Cv2Writer>(output_path, w, h, fps);
    opened.label = opened.cv->codec();
    return opened;
}

// The lock is let go while the probe runs, since that writes and reads a whole file. Two threads
// may therefore probe one codec at once; each stores its verdict and the later one stands.
bool cv2_codec_usable(const QString& codec)
{
    {
        std::lock_guard lock(encoder_lock());
        const auto it = g_cv2_codec_ok.find(codec);
        if (it != g_cv2_codec_ok.end()) return it->second;
    }
    const bool ok = probe_cv2_codec(codec);
    logger().info("OpenCV writer {}: {}", codec, ok ? "usable" : "not usable on this machine");
    std::lock_guard lock(encoder_lock());
    g_cv2_codec_ok[codec] = ok;
    return ok;
}

bool judge_cv2_readback(const QString& codec, const std::vector<cv::Mat>& sent, const std::vector<cv::Mat>& got)
{
    if (got.size() != sent.size()) {
        logger().warning("OpenCV writer {} took {} frames and gave back {} - not used", codec, sent.size(), got.size());
        return false;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        // Checked before the comparison below, as PSNR is defined for pictures of equal shape.
        if (got[i].rows != sent[0].rows || got[i].cols != sent[0].cols || got[i].channels() != sent[0].channels()) {
            logger().warning("OpenCV writer {} changed the frame size - not used", codec);
            return false;
        }
        // If frames 0, 1, 2 come back as 0, 0, 1, the second matches sent frame 0 best, so best is
        // 0 where i is 1 and the codec is rejected.
        size_t best = 0;
        double best_psnr = -1e300;
        for (size_t j = 0; j < sent.size(); ++j) {
            const double p = psnr(got[i], sent[j]);
            if (p > best_psnr) {
                best_psnr = p;
                best = j;
            }
        }
        if (best != i) {
            logger().warning("OpenCV writer {} puts frame {} where frame {} belongs - not used", codec, best, i);
            return false;
        }
    }
    return true;
}

bool probe_cv2_codec(const QString& codec)
{
    std::vector<cv::Mat> sent = probe_frames();
    sent.resize(CV2_PROBE_FRAMES);
    const ScratchFile file(QStringLiteral("veilmark_cv2probe_XXXXXX.mp4"));
    // Raising instead of returning false keeps a scratch file that could not be created from being
    // remembered as the codec's verdict.
    if (file.path().isEmpty())
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot create the codec test file");
    const QString& path = file.path();

    try {
        cv::VideoWriter out;
        if (!open_cv_writer(out, path, codec, 24, PROBE_WIDTH, PROBE_HEIGHT)) return false;
        for (const cv::Mat& f : sent) out.write(f);
        out.release();
        // Up to seven frames are read for the six sent, so that an added frame shows in the size
        // check. Each is cloned because read() may reuse the buffer of `frame`.
        std::vector<cv::Mat> got;
        cv::VideoCapture cap(path.toStdString());
        cv::Mat frame;
        while (static_cast<int>(got.size()) < CV2_PROBE_FRAMES + 1 && cap.read(frame)) got.push_back(frame.clone());
        cap.release();
        return judge_cv2_readback(codec, sent, got);
    } catch (const cv::Exception& e) {
        logger().info("OpenCV writer {} could not be tested ({})", codec, e.what());
        return false;
    }
}

void reset_cv2_verdicts()
{
    std::lock_guard lock(encoder_lock());
    g_cv2_codec_ok.clear();
}

} // namespace detail
} // namespace veilmark::renderer
