#include "render/image_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <opencv2/imgproc.hpp>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/i18n.h"
#include "core/log.h"
#include "detection/image_analysis.h"
#include "render/partial_files.h"
#include "render/render_error.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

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

int image_quality_for(const QByteArray& format)
{
    // A photograph straight from a camera is stored at about 95; the copy keeps that, so that
    // nothing but the covered faces looks different.
    if (format == "jpeg") return JPEG_QUALITY;
    // The WebP writer codes losslessly at 100: every pixel outside the faces stays as it was
    // read, where its best lossy setting would still halve the colour detail.
    if (format == "webp") return 100;
    // PNG, BMP and TIFF (written uncompressed) are lossless whatever is asked.
    return -1;
}

} // namespace detail

void render_image(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                  const TrackSettingsMap& track_settings, const RenderImageOptions& options)
{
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

    // A fresh image of the pixels alone, so nothing of the source's metadata can travel.
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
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
        if (const int quality = detail::image_quality_for(format); quality >= 0) writer.setQuality(quality);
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
