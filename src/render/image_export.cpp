#include "render/image_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/i18n.h"
#include "core/log.h"
#include "detection/image_analysis.h"
#include "render/partial_files.h"
#include "render/render_error.h"
#include "render/source_check.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

// The first bytes of a file, enough for its format's headers; empty when it cannot be read.
QByteArray source_head(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(1 << 20);
}

} // namespace

namespace detail {

QByteArray image_format_for(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "jpeg";
    if (ext == QLatin1String("png")) return "png";
    if (ext == QLatin1String("webp")) return "webp";
    if (ext == QLatin1String("bmp")) return "bmp";
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return "tiff";
    return {};
}

namespace {

uint32_t le32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The boolean entropy decoder of a VP8 frame header, reading bits past the end as zeros.
class BoolReader
{
public:
    BoolReader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end)
    {
        value_ = (next() << 8) | next();
    }
    int bit(int prob = 128)
    {
        const uint32_t split = 1 + (((range_ - 1) * uint32_t(prob)) >> 8);
        int out = 0;
        if (value_ >= split << 8) {
            out = 1;
            range_ -= split;
            value_ -= split << 8;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bits_ == 8) {
                bits_ = 0;
                value_ |= next();
            }
        }
        return out;
    }
    int literal(int n)
    {
        int v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }
    // A flagged value of n bits with its sign; 0 when not flagged.
    int signed_if_flagged(int n)
    {
        if (!bit()) return 0;
        const int v = literal(n);
        return bit() ? -v : v;
    }
    bool overrun() const { return p_ > end_ + 2; }

private:
    uint32_t next() { return p_ < end_ ? *p_++ : (++p_, 0u); }
    const unsigned char* p_;
    const unsigned char* end_;
    uint32_t value_ = 0;
    uint32_t range_ = 255;
    int bits_ = 0;
};

// The quantiser index (0 to 127) of a VP8 key frame, from its frame header.
std::optional<double> vp8_quantiser(const unsigned char* p, qsizetype size)
{
    // Frame tag (a key frame has bit 0 clear), start code, width and height.
    if (size < 12 || (p[0] & 1) || p[3] != 0x9d || p[4] != 0x01 || p[5] != 0x2a) return std::nullopt;
    BoolReader r(p + 10, p + size);
    r.literal(2); // colour space, clamping
    std::optional<std::array<int, 4>> segments;
    bool absolute = false;
    if (r.bit()) {
        const bool update_map = r.bit();
        if (r.bit()) {
            absolute = r.bit();
            std::array<int, 4> q{};
            for (int& v : q) v = r.signed_if_flagged(7);
            segments = q;
            for (int i = 0; i < 4; ++i) r.signed_if_flagged(6);
        }
        if (update_map)
            for (int i = 0; i < 3; ++i)
                if (r.bit()) r.literal(8);
    }
    r.literal(1 + 6 + 3); // filter type, level, sharpness
    if (r.bit() && r.bit())
        for (int i = 0; i < 8; ++i) r.signed_if_flagged(6);
    r.literal(2); // partitions
    const int base = r.literal(7);
    if (r.overrun()) return std::nullopt;
    if (!segments) return double(base);
    // The encoder spreads its segments around the quality asked for, the finest ones nearer it:
    // their mean and the finest weigh alike.
    double sum = 0.0;
    int finest = 127;
    for (int v : *segments) {
        const int q = std::clamp(absolute ? v : base + v, 0, 127);
        sum += q;
        finest = std::min(finest, q);
    }
    return (sum / 4.0 + finest) / 2.0;
}

} // namespace

std::optional<WebpCoding> webp_coding(const QByteArray& head)
{
    if (head.size() < 20 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP") return std::nullopt;
    // The picture's chunk: first, or after the extended header and the chunks before it.
    for (qsizetype at = 12; at + 8 <= head.size();) {
        const QByteArray tag = head.mid(at, 4);
        const qsizetype size = le32(head, at + 4);
        if (tag == "VP8L") return WebpCoding{true, 100};
        if (tag == "VP8 ") {
            const qsizetype available = std::min<qsizetype>(size, head.size() - at - 8);
            const auto q = vp8_quantiser(reinterpret_cast<const unsigned char*>(head.constData()) + at + 8, available);
            if (!q) return std::nullopt;
            // The usual encoder's curve from quality to quantiser, turned round.
            const double compression = std::pow(1.0 - *q / 127.0, 3.0);
            const double quality = compression < 0.5 ? compression * 1.5 : (compression + 1.0) / 2.0;
            return WebpCoding{false, std::clamp(int(std::lround(quality * 100.0)), 1, 100)};
        }
        if (size < 0 || size > head.size()) return std::nullopt;
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

int image_quality_for(const QByteArray& format, const QByteArray& source_head)
{
    // A photograph straight from a camera is stored at about 95; the copy keeps that, so that
    // nothing but the covered faces looks different.
    if (format == "jpeg") return JPEG_QUALITY;
    if (format == "webp") {
        // A lossy source is written as it was coded: losslessly it would come out several times
        // its size with no detail to keep. Below 100, the writer codes lossily.
        if (const std::optional<WebpCoding> source = webp_coding(source_head); source && !source->lossless)
            return std::min(source->quality, 99);
        // Losslessly at 100: every pixel outside the faces stays as it was read, where the best
        // lossy setting would still halve the colour detail.
        return 100;
    }
    // PNG, BMP and TIFF (written uncompressed) are lossless whatever is asked.
    return -1;
}

} // namespace detail

void render_image(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                  const TrackSettingsMap& track_settings, const RenderImageOptions& options)
{
    refuse_changed_source(analysis, input_path);
    std::optional<cv::Mat> loaded = analyzer::load_image(input_path);
    if (!loaded) throw RenderError(_("Unable to open the input image."));
    cv::Mat picture = std::move(*loaded);
    const int h = picture.rows;
    const int w = picture.cols;
    // The boxes were found on a picture of the analysed size; on another picture (the file was
    // replaced, or read turned by a build that ignored its orientation) they would miss the faces.
    if (analysis.width > 0 && analysis.height > 0 && (w != analysis.width || h != analysis.height)) {
        logger().error("image render: {} is {}x{}, the analysis expects {}x{}", QFileInfo(input_path).fileName(), w,
                       h, analysis.width, analysis.height);
        throw RenderError(_("This picture no longer matches its analysis: its size is not what it was when it was "
                            "analysed. Analyse it again before exporting it."));
    }

    smooth_for_covers(analysis.frames, track_settings);
    static const std::vector<TrackEntry> no_entries;
    const std::vector<TrackEntry>& entries = analysis.frames.empty() ? no_entries : analysis.frames.front();
    cover_frame(picture, entries, track_settings, options.blur_strength, options.margin, options.cover, w, h);

    const QFileInfo target(output_path);
    const QString folder = target.absolutePath();
    const QByteArray format = detail::image_format_for(output_path);
    if (format.isEmpty())
        throw std::runtime_error("no image format for the extension of " + output_path.toStdString());
    if (!QDir().mkpath(folder)) {
        logger().error("image render: cannot create the folder {}", folder);
        throw RenderError(cannot_create_message(folder));
    }

    // A fresh image of the pixels alone, so nothing of the source's metadata can travel. The
    // channels are swapped in place, a band of rows at a time (OpenCV copies what it converts in
    // place): a copy of the whole would double a large picture's memory.
    cv::Mat& rgb = picture;
    constexpr int SWAP_BAND_ROWS = 256;
    for (int y = 0; y < rgb.rows; y += SWAP_BAND_ROWS) {
        cv::Mat band = rgb.rowRange(y, std::min(rgb.rows, y + SWAP_BAND_ROWS));
        cv::cvtColor(band, band, cv::COLOR_BGR2RGB);
    }
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);

    const QString temp_path = create_partial_beside(output_path, target.suffix());
    if (temp_path.isEmpty()) {
        logger().error("image render: cannot create a file in {}", folder);
        throw RenderError(out_of_space(folder) ? out_of_space_message() : cannot_create_message(folder));
    }
    // Written through a file of our own, so that a write the drive refuses (a full drive reports
    // itself only when the buffered bytes go out) is seen before the file takes its name.
    QFile file(temp_path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QString why;
    if (written) {
        QImageWriter writer(&file, format);
        if (const int quality = detail::image_quality_for(format, source_head(input_path)); quality >= 0)
            writer.setQuality(quality);
        written = writer.write(image);
        why = written ? QString() : writer.errorString();
    } else {
        why = file.errorString();
    }
    if (written && !file.flush()) {
        written = false;
        why = file.errorString();
    }
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        why = file.errorString();
    }
    if (!written) {
        const bool full = out_of_space(folder, why);
        logger().error("image render: could not write {} ({})", target.fileName(), why);
        remove_partial(temp_path);
        throw RenderError(full ? out_of_space_message() : _("Unable to create the output file."));
    }
    if (const int err = move_partial_over(temp_path, output_path)) {
        logger().error("image render: could not move the image to {} ({})", output_path, std::strerror(err));
        throw RenderError(_("Unable to create the output file."));
    }

    logger().info("image render done: {} -> {} ({}x{}, {} regions)", QFileInfo(input_path).fileName(),
                  target.fileName(), w, h, enabled_count(entries, track_settings));
    if (options.progress_callback) options.progress_callback(100);
}

} // namespace veilmark::renderer
