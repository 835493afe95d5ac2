/*
 * Builds the ffmpeg arguments that read, cut and map a source's sound.
 */
#include "render/source_sound.h"

#include <QFileInfo>
#include <fmt/format.h>

namespace veilmark::renderer {
namespace {

// fmt ignores the locale here, so the decimal mark stays a point: 1.5 gives "1.500".
QString three(double v) { return QString::fromStdString(fmt::format("{:.3f}", v)); }

} // namespace

QStringList SourceSound::input_args() const
{
    QStringList args;
    if (start_seconds > 0) args << QStringLiteral("-ss") << three(start_seconds);
    if (duration && *duration != 0.0) args << QStringLiteral("-t") << three(*duration);
    args << QStringLiteral("-i") << QFileInfo(source).absoluteFilePath();
    return args;
}

// Input 1 with track 0 gives "1:a:0?"; the question mark makes the map optional to ffmpeg.
QString SourceSound::map_of(int input) const { return QStringLiteral("%1:a:%2?").arg(input).arg(track); }

QStringList drop_metadata_args()
{
    return {QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-map_chapters"),
            QStringLiteral("-1")};
}

} // namespace veilmark::renderer
