/*
 * Builds both halves of an ffmpeg command line and works out the numbers they carry.
 * raw_input_args describes the frames fed in, and encoder_args picks the codec's own options. For
 * an encoder driven by bitrate, encoder_args asks target_bitrate, which combines the quality row,
 * the frame size and rate, and a cap taken from the source. The remaining functions read the
 * source's bitrate and field order out of listing text, each split into a part that fetches the
 * listing and a part that parses it, so that text already at hand can be parsed without another
 * read.
 */
#include "render/encoder_args.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "platform/software_h264.h"
#include "media/ffmpeg_run.h"

namespace veilmark::renderer {
namespace {

const QualityModel STANDARD_MODEL{OPENH264_BPP, SOURCE_BITRATE_FACTOR, OPENH264_MAX_BITRATE, X264_CRF};
// For 1920x1080 at 30 fps, 0.3 bits per pixel ask for 18,662,400 bit/s, where the standard row's
// 0.12 ask for 7,464,960.
const QualityModel HIGH_MODEL{0.3, SOURCE_BITRATE_FACTOR, 80000000, "16"};

// A bitrate in whole bits per second within [low, high]; a value that is no number reads as low.
long long bounded_bitrate(double v, long long low, long long high)
{
    // Written as a negated comparison because NaN compares false with everything: `v < low` would
    // let it through to the cast.
    if (!(v >= static_cast<double>(low))) return low;
    // The cast below is undefined for a double outside the range of long long, so the upper bound
    // has to come first.
    if (v >= static_cast<double>(high)) return high;
    return static_cast<long long>(std::trunc(v));
}

} // namespace

const QualityModel& quality_model(const std::optional<QString>& quality)
{
    if (quality && *quality == QLatin1String(QUALITY_HIGH)) return HIGH_MODEL;
    return STANDARD_MODEL;
}

std::optional<double> source_bitrate(const QString& path, double duration)
{
    return detail::source_bitrate_from(detail::header_bitrate(path), path, duration);
}

std::optional<double> detail::source_bitrate_from(std::optional<long long> header, const QString& path,
                                                  double duration)
{
    // A header bitrate of 0 counts as not stated and falls through to the file size.
    if (header && *header != 0) return static_cast<double>(*header);
    if (!(duration > 0)) return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable()) return std::nullopt;
    // Bytes to bits over seconds: 15,000,000 bytes in 60 s give 2,000,000 bit/s, sound and
    // container included.
    return static_cast<double>(info.size()) * 8.0 / duration;
}

long long target_bitrate(int w, int h, double fps, std::optional<double> src_bitrate,
                         const std::optional<QString>& quality)
{
    const QualityModel& q = quality_model(quality);
    // Worked out in floating point and bounded before it becomes an integer, so that no frame
    // rate or source bitrate, however large, overflows.
    double bitrate = static_cast<double>(static_cast<long long>(w) * h) * fps * q.bpp;
    // The cap comes before the floor: a source of 500,000 bit/s caps the target at 700,000, which
    // the next line lifts to OPENH264_MIN_BITRATE.
    if (src_bitrate && *src_bitrate != 0) bitrate = std::min(bitrate, *src_bitrate * q.source_factor);
    return bounded_bitrate(bitrate, OPENH264_MIN_BITRATE, q.max);
}

std::optional<QString> field_order(const QString& path, double timeout)
{
    const auto text = media::listing(path, timeout);
    if (!text) return std::nullopt;
    return detail::parse_field_order(*text);
}

namespace detail {

std::optional<long long> parse_header_bitrate(const QString& text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString& line : media::lines_starting_with(text, QStringLiteral("Duration:"))) {
        // A line without a bitrate is passed over; the first one that has it decides, even when
        // its value turns out unreadable.
        const qsizetype at = line.indexOf(QLatin1String("bitrate:"));
        if (at < 0) continue;
        const QStringList words =
            line.mid(at + 8).trimmed().split(spaces, Qt::SkipEmptyParts);
        // "2500 kb/s" splits into a number and a unit. "N/A" leaves a single word and gives none.
        if (words.size() < 2 || !words[1].startsWith(QLatin1String("kb"))) return std::nullopt;
        bool ok = false;
        const double value = words[0].toDouble(&ok);
        // Also turns away NaN and infinity, and keeps the product below within 1e11, well inside
        // long long.
        if (!ok || !(value >= 0 && value <= MAX_LISTED_KBPS)) return std::nullopt;
        return static_cast<long long>(std::trunc(value * 1000.0));
    }
    return std::nullopt;
}

std::optional<long long> header_bitrate(const QString& path, double timeout)
{
    const auto text = media::listing(path, timeout);
    if (!text) return std::nullopt;
    return parse_header_bitrate(*text);
}

std::optional<QString> parse_field_order(const QString& text)
{
    const auto lines = media::detail::stream_lines_in(text);
    if (!lines) return std::nullopt;
    const QStringList video = media::detail::streams_of_kind(*lines, u"Video");
    if (video.isEmpty()) return std::nullopt;
    const QString line = media::detail::read_stream_line(video.front())->description;
    if (line.contains(QLatin1String("top first")) || line.contains(QLatin1String("top coded first")))
        return QStringLiteral("tff");
    if (line.contains(QLatin1String("bottom first")) || line.contains(QLatin1String("bottom coded first")))
        return QStringLiteral("bff");
    return std::nullopt;
}

QStringList raw_input_args(int w, int h, const QString& rate, const QString& pix_fmt)
{
    // Raw video has no header, so layout, size and rate must stand before -i, where ffmpeg applies
    // them to the input. -y matters because standard input carries the frames and could not answer
    // a question about overwriting.
    return {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), pix_fmt, QStringLiteral("-s"),
            QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("-r"), rate, QStringLiteral("-i"),
            QStringLiteral("pipe:0")};
}

QStringList encoder_args(const QString& encoder, int w, int h, double fps, std::optional<double> src_bitrate,
                         const std::optional<QString>& quality)
{
    const QualityModel& q = quality_model(quality);
    // libx264 works to a constant quality, so the frame rate, the size and the source's bitrate
    // play no part in its arguments.
    if (encoder == QLatin1String("libx264"))
        return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QLatin1String(X264_PRESET), QStringLiteral("-crf"), QLatin1String(q.crf),
                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    const QString bitrate = QString::number(target_bitrate(w, h, fps, src_bitrate, quality));
    if (encoder == QLatin1String("h264_mf"))
        return {QStringLiteral("-c:v"), QStringLiteral("h264_mf"), QStringLiteral("-hw_encoding"),
                QStringLiteral("1"), QStringLiteral("-profile:v"), QStringLiteral("100"),
                QStringLiteral("-b:v"), bitrate, QStringLiteral("-pix_fmt"), QStringLiteral("nv12")};
    // Any other name ends here, and the codec written is the platform's constant, not the name
    // passed in.
    return {QStringLiteral("-c:v"), QLatin1String(platform::BITRATE_H264_CODEC), QStringLiteral("-profile"),
            QStringLiteral("high"), QStringLiteral("-coder"), QStringLiteral("cabac"),
            QStringLiteral("-b:v"), bitrate, QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
}

} // namespace detail
} // namespace veilmark::renderer
