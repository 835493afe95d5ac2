/*
 * Finds out whether a video's key pictures differ from a stated size, and reads its pictures
 * through an ffmpeg child that fits each into one fixed size. The scan result is kept for each
 * state of the file. The picture stream only runs forward: next_ is the index of the picture the
 * pipe yields next, so reading ahead drops pictures and reading back starts a new child. A null
 * child_ means that no stream is running.
 */
#include "media/fitted_frames.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/log.h"
#include "media/ffmpeg_run.h"
#include "media/file_facts.h"

namespace veilmark::media {
namespace {

const log::Logger& logger() { return log::get("media"); }

// The key picture scan of a long file is a demux of the whole file and a decode of one picture in
// a few hundred; a file that takes longer than this is read the slow way.
constexpr double SCAN_SECONDS = 300;

struct SizeScan
{
    bool ran = false;
    bool timed_out = false;
    std::vector<cv::Size> sizes;
};

// The output goes to the null muxer, because only the showinfo report on standard error is wanted.
// That report is logged at info level, so a quieter -loglevel here would leave no sizes to read.
SizeScan scan_sizes(const QString& path)
{
    SizeScan scan;
    const QString program = media::ffmpeg_path();
    if (!QFileInfo::exists(program)) return scan;
    const QString shown = media::input_argument(path);
    // The stored pictures, unturned and unscaled, one report line each: the decoder's own sizes.
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-noautorotate"),
                           QStringLiteral("-skip_frame"),  QStringLiteral("nokey"),    QStringLiteral("-i"),
                           shown,                          QStringLiteral("-map"),     QStringLiteral("0:v:0"),
                           QStringLiteral("-an"),          QStringLiteral("-sn"),      QStringLiteral("-dn"),
                           QStringLiteral("-fps_mode"),    QStringLiteral("passthrough"), QStringLiteral("-vf"),
                           QStringLiteral("showinfo"),     QStringLiteral("-f"),       QStringLiteral("null"),
                           QStringLiteral("-")};
    try {
        const ChildProcess::Output r = run_child(program, args, SCAN_SECONDS);
        scan.ran = true;
        if (const std::optional<QString> report = media::after_input(media::decode_output(r.err), shown))
            scan.sizes = picture_sizes_in(*report);
        if (scan.sizes.size() > 1) {
            QStringList seen;
            for (const cv::Size& s : scan.sizes) seen << QStringLiteral("%1x%2").arg(s.width).arg(s.height);
            logger().info("the picture of {} changes size ({}); its pictures are read through ffmpeg",
                          QFileInfo(path).fileName(), seen.join(QStringLiteral(", ")));
        }
    } catch (const ChildTimeoutError&) {
        // This handler must stay ahead of the ChildRunError one, which would also take the timeout
        // and leave timed_out false.
        logger().warning("the picture sizes of {} took more than {} s to scan; its pictures are read through ffmpeg",
                         QFileInfo(path).fileName(), SCAN_SECONDS);
        scan.ran = true;
        scan.timed_out = true;
    } catch (const ChildRunError&) {
    }
    return scan;
}

} // namespace

std::vector<cv::Size> picture_sizes_in(const QString& report)
{
    // Six digits at most keep toInt() within range; report lines without this field are skipped
    // below.
    static const QRegularExpression size_field(QStringLiteral(" s:(\\d{1,6})x(\\d{1,6}) "));
    std::vector<cv::Size> sizes;
    for (const QString& line : media::lines_starting_with(report, QStringLiteral("[Parsed_showinfo_"))) {
        const QRegularExpressionMatch m = size_field.match(line);
        if (!m.hasMatch()) continue;
        const cv::Size size(m.captured(1).toInt(), m.captured(2).toInt());
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    }
    return sizes;
}

bool changes_size(const QString& path, cv::Size stored)
{
    static FileFacts<SizeScan> known;
    const SizeScan scan = known.get(path, [&path] { return scan_sizes(path); });
    // A timeout counts as a change of size. A scan that found no sizes gives false, since any_of
    // over an empty list is false.
    if (scan.timed_out) return true;
    return std::any_of(scan.sizes.begin(), scan.sizes.end(), [stored](const cv::Size& s) { return s != stored; });
}

namespace detail {

// Every picture leaves the filter chain at exactly the given size, which next() relies on. For
// 1280x720, a 640x480 picture is scaled to 960x720 and gets 160 black columns on each side.
QStringList fitted_frames_args(const QString& path, cv::Size size)
{
    const QString w = QString::number(size.width);
    const QString h = QString::number(size.height);
    // Converted to BGR first, so that the fitting and the black around it are exact to the pixel
    // whatever the sizes; a picture of the stated size passes the scaler untouched.
    const QString fit = QStringLiteral("format=bgr24,scale=%1:%2:force_original_aspect_ratio=decrease,"
                                       "pad=%1:%2:-1:-1,setsar=1")
                            .arg(w, h);
    return media::raw_video_args(path, fit, QStringLiteral("bgr24"), QStringLiteral("error"));
}

} // namespace detail

FittedFrames::FittedFrames(QString path, cv::Size size) : path_(std::move(path)), size_(size) {}

FittedFrames::~FittedFrames() = default;

bool FittedFrames::start()
{
    child_.reset();
    next_ = 0;
    if (size_.width <= 0 || size_.height <= 0) return false;
    auto child = std::make_unique<ChildProcess>();
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Null;
    o.out = ChildProcess::Stream::Pipe;
    // Nothing here reads standard error; as a pipe it could fill up and stall ffmpeg.
    o.err = ChildProcess::Stream::Null;
    try {
        child->start(media::ffmpeg_path(), detail::fitted_frames_args(path_, size_), o);
    } catch (const ChildRunError& e) {
        logger().warning("cannot read the pictures of {} through ffmpeg ({})", QFileInfo(path_).fileName(), e.what());
        return false;
    }
    child_ = std::move(child);
    return true;
}

// Needs a running child_ and a continuous `into`. Raw video has no marks between pictures, so the
// byte count alone finds the boundary: 1280x720 takes 2,764,800 bytes, which may arrive over
// several reads.
bool FittedFrames::next(cv::Mat& into)
{
    into.create(size_, CV_8UC3);
    char* at = reinterpret_cast<char*>(into.data);
    size_t left = into.total() * into.elemSize();
    while (left > 0) {
        const long n = child_->read_stdout(at, left);
        if (n <= 0) {
            // The stream has ended or failed, perhaps within a picture, so a later read() must
            // start again from picture 0.
            child_.reset();
            return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    ++next_;
    return true;
}

bool FittedFrames::read(long index, cv::OutputArray out)
{
    if (index < 0) return false;
    // With next_ at 5, index 7 drops pictures 5 and 6, while index 3 restarts the child and drops
    // 0 to 2.
    if ((!child_ || index < next_) && !start()) return false;
    while (next_ < index)
        if (!next(skipped_)) return false;
    out.create(size_, CV_8UC3);
    cv::Mat frame = out.getMat();
    // A view into a wider picture has gaps between its rows, which next() would write across, so
    // the picture goes through skipped_.
    if (!frame.isContinuous()) {
        if (!next(skipped_)) return false;
        skipped_.copyTo(frame);
        return true;
    }
    return next(frame);
}

} // namespace veilmark::media
