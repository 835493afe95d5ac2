#include "detection/image_analysis.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSysInfo>
#include <QDateTime>
#include <QtEndian>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/i18n.h"
#include "core/log.h"
#include "detection/detection_size.h"
#include "detection/face_geometry.h"
#include "detection/scale_passes.h"

namespace veilmark::analyzer {
namespace {

const log::Logger& logger() { return log::get(LOGGER); }

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

// Qt refuses images that need more than 256 MB by default, which a 108-megapixel photograph
// does; allow decoding such photographs (about 180 megapixels at four bytes a pixel).
constexpr int IMAGE_ALLOCATION_LIMIT_MB = 1024;

// Qt's JPEG reader reports a file that ends early only as a warning, and hands back the picture
// with its missing part filled in grey. The warnings raised on the reading thread while a file is
// decoded are gathered here, so that such a file is refused like any other decoding failure.
thread_local QStringList* t_decoder_warnings = nullptr;
QtMessageHandler previous_message_handler = nullptr;

void gather_decoder_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_decoder_warnings != nullptr && type == QtWarningMsg) t_decoder_warnings->append(message);
    if (previous_message_handler != nullptr) previous_message_handler(type, context, message);
}

class DecoderWarnings {
public:
    DecoderWarnings() { t_decoder_warnings = &warnings_; }
    ~DecoderWarnings() { t_decoder_warnings = nullptr; }
    DecoderWarnings(const DecoderWarnings&) = delete;
    DecoderWarnings& operator=(const DecoderWarnings&) = delete;

    // The codec's own words when it ran out of data before the last pixel.
    std::optional<QString> premature_end() const
    {
        for (const QString& w : warnings_)
            if (w.contains(QLatin1String("premature end"), Qt::CaseInsensitive)) return w.trimmed();
        return std::nullopt;
    }

private:
    QStringList warnings_;
};

void prepare_reader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < IMAGE_ALLOCATION_LIMIT_MB)
            QImageReader::setAllocationLimit(IMAGE_ALLOCATION_LIMIT_MB);
        previous_message_handler = qInstallMessageHandler(gather_decoder_warnings);
    });
}

// Qt's BMP reader stops at the end of a short file without a word and leaves the rows it never
// read as the memory held them. An uncompressed bitmap's size follows from its header, so a file
// shorter than that is refused before its pixels can be used.
bool bitmap_ends_early(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = file.read(34);
    if (h.size() < 26 || !h.startsWith("BM")) return false;
    const auto at = [&h](int offset) { return h.constData() + offset; };
    const qint64 offset = qFromLittleEndian<quint32>(at(10));
    const quint32 header_size = qFromLittleEndian<quint32>(at(14));
    qint64 width = 0, height = 0, bits = 0, compression = 0;
    if (header_size == 12) {
        width = qFromLittleEndian<quint16>(at(18));
        height = qFromLittleEndian<quint16>(at(20));
        bits = qFromLittleEndian<quint16>(at(24));
    } else if (header_size >= 40 && h.size() >= 34) {
        width = qFromLittleEndian<qint32>(at(18));
        height = std::abs(static_cast<qint64>(qFromLittleEndian<qint32>(at(22))));
        bits = qFromLittleEndian<quint16>(at(28));
        compression = qFromLittleEndian<quint32>(at(30));
    } else {
        return false;
    }
    constexpr quint32 BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;
    if (compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS) return false;
    if (width <= 0 || bits <= 0) return false;
    const qint64 row_bytes = (width * bits + 31) / 32 * 4;
    return file.size() < offset + row_bytes * height;
}

// Qt converts a large picture on its shared thread pool, where the window's painting, which
// uses the same pool, then waits for the whole picture. So the picture goes a band of rows at a
// time, each band too small for the pool, straight into the new contiguous BGR buffer.
constexpr qsizetype BAND_PIXELS = 1 << 16;

std::optional<cv::Mat> to_bgr(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    // The decoders' common 32-bit layouts hold each pixel as B, G, R and an alpha or padding
    // byte in memory: the BGR picture is those bytes less the fourth, in one pass on OpenCV's
    // threads (not Qt's pool), where Qt's conversion and a swap would go over the picture twice.
    const bool bgra_bytes = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    if (bgra_bytes && QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        const cv::Mat bgra(h, w, CV_8UC4, const_cast<uchar*>(image.constBits()),
                           static_cast<size_t>(image.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        return bgr;
    }
    const int band_rows = static_cast<int>(std::max<qsizetype>(1, BAND_PIXELS / std::max(1, w)));
    const bool alpha = image.hasAlphaChannel();
    const bool deep = image.depth() > 32;
    cv::Mat bgr(h, w, CV_8UC3);
    for (int y = 0; y < h; y += band_rows) {
        const int rows = std::min(band_rows, h - y);
        QImage band(image.constScanLine(y), w, rows, image.bytesPerLine(), image.format());
        band.setColorTable(image.colorTable());
        if (alpha) {
            // Drop alpha without compositing: the colour channels as they are stored.
            band = band.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
            band.reinterpretAsFormat(deep ? QImage::Format_RGBX64 : QImage::Format_RGBX8888);
        }
        band = band.convertToFormat(QImage::Format_RGB888);
        if (band.isNull()) return std::nullopt;
        const cv::Mat rgb(rows, w, CV_8UC3, const_cast<uchar*>(band.constBits()),
                          static_cast<size_t>(band.bytesPerLine()));
        cv::Mat into = bgr.rowRange(y, y + rows);
        cv::cvtColor(rgb, into, cv::COLOR_RGB2BGR);
    }
    return bgr;
}

// How the picture's buffer is had. `copy`: a BGR copy of the decoded image, made to its size.
// `in_place`: where the decoder gives 32-bit pixels already upright (Qt's JPEG and PNG readers),
// it decodes straight into the buffer of the picture returned, which then becomes BGR where it
// lies. A picture read in place costs its decode alone, not the decode and a copy beside it (a
// 108-megapixel photograph 432 MB at most, not 756), and keeps the whole buffer while it lives
// (108 MB of it unused).
enum class Buffer { copy, in_place };

// The image to decode into: one over `own`, allocated here, when the decoder can fill it; else null.
QImage decode_target(const QImageReader& reader, cv::Mat& own)
{
    const QSize size = reader.scaledSize().isValid() ? reader.scaledSize() : reader.size();
    if (reader.imageFormat() != QImage::Format_RGB32 || reader.transformation() != QImageIOHandler::TransformationNone ||
        QSysInfo::ByteOrder != QSysInfo::LittleEndian || size.isEmpty())
        return {};
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
    if (limit > 0 && qint64(size.width()) * size.height() * 4 > limit) return {};
    own.create(size.height(), size.width(), CV_8UC4);
    return QImage(own.data, own.cols, own.rows, static_cast<qsizetype>(own.step), QImage::Format_RGB32);
}

// The BGR picture of the B, G, R, padding bytes in `bgrx`, made in its own buffer: each pixel's
// three bytes move down to their packed place, never past a byte still to be read.
cv::Mat bgr_in_place(cv::Mat& bgrx)
{
    const std::size_t pixels = bgrx.total();
    uchar* to = bgrx.data;
    const uchar* from = bgrx.data;
    for (std::size_t i = 0; i < pixels; ++i, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
    const int rows = bgrx.rows;
    return bgrx.reshape(1, 1).colRange(0, static_cast<int>(pixels * 3)).reshape(3, rows);
}

// The picture of an opened reader as load_image gives it, or none with the warning logged.
std::optional<cv::Mat> read_image(QImageReader& reader, const QString& path, Buffer buffer = Buffer::copy)
{
    const QByteArray format = reader.format();  // empty once the file has been read
    cv::Mat own;
    QImage image = buffer == Buffer::in_place ? decode_target(reader, own) : QImage();
    bool read = false;
    std::optional<QString> premature_end;
    {
        const DecoderWarnings warnings;
        read = reader.read(&image);
        premature_end = warnings.premature_end();
    }
    if (!read || image.isNull()) {
        logger().warning("could not read the image {} ({})", base_name(path), reader.errorString());
        return std::nullopt;
    }
    if (!premature_end && format == "bmp" && bitmap_ends_early(path))
        premature_end = QStringLiteral("the file ends before its last row of pixels");
    if (premature_end) {
        logger().warning("could not read the image {} ({})", base_name(path), *premature_end);
        return std::nullopt;
    }
    if (!own.empty() && image.constBits() == own.data && image.format() == QImage::Format_RGB32)
        return bgr_in_place(own);
    std::optional<cv::Mat> bgr = to_bgr(image);
    if (!bgr)
        logger().warning("could not read the image {} ({})", base_name(path), QStringLiteral("unsupported pixel format"));
    return bgr;
}

// The reader of every still: through Qt's own file layer, so any Unicode path works, and
// upright as every viewer shows it. An EXIF orientation is applied to the pixels, so that the
// analysis, the review and the covered copy (which carries no metadata) all see the picture its
// owner sees.
void open_upright(QImageReader& reader, const QString& path)
{
    prepare_reader();
    reader.setFileName(path);
    reader.setAutoTransform(true);
}

} // namespace

std::optional<QSize> image_size(const QString& path)
{
    QImageReader reader;
    open_upright(reader, path);
    QSize size = reader.size();  // as stored
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    return size;
}

std::optional<cv::Mat> load_image(const QString& path)
{
    QImageReader reader;
    open_upright(reader, path);
    return read_image(reader, path);
}

namespace {

// One file's picture while anyone holds it: the first caller decodes it under `decoding`, the
// callers that come meanwhile wait there and take the same picture.
struct SharedPicture
{
    std::mutex decoding;
    bool read = false;
    std::optional<cv::Mat> picture;
};

struct SharedPictures
{
    std::mutex lock;
    std::map<QString, std::weak_ptr<SharedPicture>> by_file;
};

SharedPictures& shared_pictures()
{
    static SharedPictures pictures;
    return pictures;
}

// The file as it is now: a file written again under the same name is another picture.
QString file_identity(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

std::shared_ptr<const cv::Mat> load_image_shared(const QString& path)
{
    std::shared_ptr<SharedPicture> entry;
    {
        SharedPictures& pictures = shared_pictures();
        const std::lock_guard hold(pictures.lock);
        std::erase_if(pictures.by_file, [](const auto& item) { return item.second.expired(); });
        std::weak_ptr<SharedPicture>& slot = pictures.by_file[file_identity(path)];
        entry = slot.lock();
        if (!entry) {
            entry = std::make_shared<SharedPicture>();
            slot = entry;
        }
    }
    const std::lock_guard decode(entry->decoding);
    if (!entry->read) {
        // Held for as long as a page shows it: read in place, so that a photograph's review
        // costs its decode, not the decode and a copy.
        QImageReader reader;
        open_upright(reader, path);
        entry->picture = read_image(reader, path, Buffer::in_place);
        entry->read = true;
    }
    if (!entry->picture) return nullptr;
    // The picture lives as long as its entry, which every holder keeps.
    return std::shared_ptr<const cv::Mat>(entry, &*entry->picture);
}

namespace {

// The analysis of the picture itself.
AnalysisResult analyze_picture(const QString& input_path, const ImageOptions& options)
{
    const std::optional<cv::Mat> image = load_image(input_path);
    if (!image) throw AnalysisError(_("Unable to open the input image."));
    const int w = image->cols;
    const int h = image->rows;
    const QString name = base_name(input_path);

    if (options.skip_detection) {
        logger().info("analysis skipped (manual only): {} (still image {}x{})", name, w, h);
        AnalysisResult result(0.0, w, h, 1, FrameTracks(1), {});
        result.detection_skipped = true;
        return result;
    }

    detail::model_path();

    const WorkingSize working = working_size(w, h, options.detection_downscale);
    const cv::Mat frame = to_working(*image, working);
    const double threshold = options.confidence_threshold;
    const bool extra_passes = options.extra_passes != false;

    DetectorPtr detector = create(options.factory, working.size(), threshold, options.use_gpu);
    std::optional<ScalePass> small;
    if (extra_passes) small = small_faces_pass(working.w, working.h, threshold, options.use_gpu, options.factory);
    std::optional<FaceRows> rows = detail::detect(*detector, small ? &*small : nullptr, frame);
    // The two passes never hold their working memory at once.
    detector->release_memory();
    if (small) small->detector->release_memory();
    LargeFacesRun large;
    if (extra_passes) large = large_faces(rows, frame, threshold, options.use_gpu, options.factory);

    FrameTracks frames(1);
    std::set<int> ids;
    face_geometry::Votes votes;
    const int count = rows ? rows->rows : 0;
    for (int i = 0; i < count; ++i) {
        const float* row = rows->ptr<float>(i);
        TrackEntry entry;
        entry.id = i + 1;
        entry.box = detail::scale_box(row, working.inv_scale);
        entry.eyes = detail::scale_eyes(row, working.inv_scale);
        entry.score = static_cast<double>(row[14]);
        frames[0].push_back(entry);
        ids.insert(entry.id);
        votes.offer(entry.id, entry.box, detail::scale_landmarks(row, working.inv_scale));
    }

    logger().info("analysis done: {} (still image {}x{}, {} faces, on {}{}{})", name, w, h, count, detector->engine(),
                  small_faces_note(extra_passes, small ? &*small : nullptr), large_faces_note(large.sizes));

    AnalysisResult result(0.0, w, h, 1, std::move(frames), std::move(ids),
                          {.shape_votes = votes.as_dict(), .shape_reasons = votes.reasons});
    result.detector_fell_back =
        detector->fell_back() || (small && small->detector->fell_back()) || large.fell_back;
    return result;
}

} // namespace

AnalysisResult analyze_image(const QString& input_path, const ImageOptions& options)
{
    // Taken before the picture is read, so that a file replaced meanwhile does not pass.
    const std::optional<media::SourceIdentity> identity = media::source_identity::of(input_path);
    AnalysisResult result = analyze_picture(input_path, options);
    result.source_identity = identity;
    return result;
}

} // namespace veilmark::analyzer
