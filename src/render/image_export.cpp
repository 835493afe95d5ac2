#include "render/image_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <opencv2/imgproc.hpp>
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

} // namespace detail

void render_image(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                  const TrackSettingsMap& track_settings, const RenderImageOptions& options)
{
    std::optional<cv::Mat> loaded = analyzer::load_image(input_path);
    if (!loaded) throw RenderError(_("Unable to open the input image."));
    cv::Mat picture = std::move(*loaded);
    const int h = picture.rows;
    const int w = picture.cols;

    smooth_for_covers(analysis.frames, track_settings);
    static const std::vector<TrackEntry> no_entries;
    const std::vector<TrackEntry>& entries = analysis.frames.empty() ? no_entries : analysis.frames.front();
    cover_frame(picture, entries, track_settings, options.blur_strength, options.margin, options.cover, w, h);

    const QFileInfo target(output_path);
    if (!QDir().mkpath(target.absolutePath()))
        throw std::runtime_error("cannot create the folder " + target.absolutePath().toStdString());
    const QByteArray format = detail::image_format_for(output_path);
    if (format.isEmpty())
        throw std::runtime_error("no image format for the extension of " + output_path.toStdString());

    // A fresh image of the pixels alone, so nothing of the source's metadata can travel.
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);

    const QString temp_path = create_partial_beside(output_path, target.suffix());
    if (temp_path.isEmpty()) throw std::runtime_error("cannot write into " + target.absolutePath().toStdString());
    QImageWriter writer(temp_path, format);
    if (!writer.write(image)) {
        const QString why = writer.errorString();
        QFile::remove(temp_path);
        throw std::runtime_error("could not write " + output_path.toStdString() + ": " + why.toStdString());
    }
    if (const int err = move_partial_over(temp_path, output_path))
        throw std::system_error(err, std::generic_category(), "could not move the image to " + output_path.toStdString());

    logger().info("image render done: {} -> {} ({}x{}, {} regions)", QFileInfo(input_path).fileName(),
                  target.fileName(), w, h, enabled_count(entries, track_settings));
    if (options.progress_callback) options.progress_callback(100);
}

} // namespace veilmark::renderer
