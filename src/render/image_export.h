#pragma once

#include <QString>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>

#include "detection/analysis_result.h"
#include "render/blur.h"
#include "render/covering.h"

// The covered export of a still image, by the same decisions as a video's one frame. The
// picture is read from the file's pixels alone, upright, and written from them, so the exported
// file carries no metadata of its source (no EXIF, GPS, camera, time stamp or colour profile)
// and looks as its source does in every viewer.
namespace veilmark::renderer {

struct RenderImageOptions
{
    int blur_strength = 35;
    blur::Margin margin = 0.2;
    std::optional<CoverKey> cover;
    std::function<void(int)> progress_callback; // receives 100 once, at the end
};

// Writes the covered picture to `output_path` in the format its extension names (.jpg/.jpeg,
// .png, .webp, .bmp, .tif/.tiff). Raises RenderError "Unable to open the input image." when the
// source cannot be read, out_of_space_message() when the output folder's drive is full, and
// "Unable to create the output file." when the folder cannot be made or written (read-only, say);
// other failures propagate. A source whose size or content changed since its analysis raises
// SourceChangedError (source_check.h), and one that cannot be read to tell the check's
// RenderError, before anything is read or written. The file takes its name only once written; a failed write leaves
// nothing behind.
void render_image(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                  const TrackSettingsMap& track_settings, const RenderImageOptions& options = {});

namespace detail {

// The quality a JPEG copy is written at.
inline constexpr int JPEG_QUALITY = 95;

// The image format that an output extension names, or empty when it names none.
QByteArray image_format_for(const QString& path);
// The writer's quality setting for `format`: JPEG at JPEG_QUALITY; WebP lossless, unless the
// picture comes from a lossy WebP (`source_head`, the first bytes of its file), which is written
// at about the quality it was coded at; -1 (the writer's own, lossless) for the formats that have
// no lossy coding.
int image_quality_for(const QByteArray& format, const QByteArray& source_head = {});

// How a WebP file's picture is coded, read from the first bytes of the file: lossless (a VP8L
// picture), or lossy (VP8) with the quality, 1 to 100, its quantiser amounts to in the usual
// encoder's scale. None when the bytes are no WebP or its picture could not be read.
struct WebpCoding
{
    bool lossless = false;
    int quality = 100;
};
std::optional<WebpCoding> webp_coding(const QByteArray& head);

} // namespace detail
} // namespace veilmark::renderer
