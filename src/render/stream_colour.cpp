/*
 * Reads the colour facts of a source out of ffmpeg's text listing and turns them into the output
 * arguments that tag the export. The export parses the listing first, then uses the result twice:
 * to pick the matrix its covers are drawn with, and to fill the encoder's tags. Both go through
 * the same matrix choice, so the two agree. Missing or unparsable text yields unset names and
 * false flags, not an error.
 */
#include "render/stream_colour.h"

#include <QRegularExpression>

#include "media/ffmpeg_run.h"

namespace veilmark::renderer {
namespace {

// The source's pixel format, and what its listing's parentheses after it state.
const QRegularExpression& video_format()
{
    // For "h264 (High), yuv420p(tv, bt709)" the first capture is "yuv420p" and the second "tv,
    // bt709"; the optional group steps over a profile whose parentheses hold a comma.
    static const QRegularExpression re(QStringLiteral("^[^,(]+(?:\\([^)]*\\))?[^,]*,\\s*([a-z0-9_]+)(?:\\(([^)]*)\\))?"));
    return re;
}

} // namespace

QStringList PipeColour::tag_args() const
{
    QStringList args;
    if (matrix) args << QStringLiteral("-colorspace") << *matrix;
    args << QStringLiteral("-color_range") << QStringLiteral("tv");
    if (primaries) args << QStringLiteral("-color_primaries") << *primaries;
    if (transfer) args << QStringLiteral("-color_trc") << *transfer;
    return args;
}

SourceColour source_colour_in(const std::optional<QString>& listing)
{
    SourceColour out;
    const auto lines = media::detail::stream_lines_in(listing);
    if (!lines) return out;
    const QStringList video = media::detail::streams_of_kind(*lines, u"Video");
    if (video.isEmpty()) return out;
    const auto line = media::detail::read_stream_line(video.front());
    if (!line) return out;
    const QRegularExpressionMatch m = video_format().match(line->description);
    if (!m.hasMatch()) return out;
    const QString format = m.captured(1);
    QString range;
    QStringList description;
    // A word with slashes replaces an earlier plain one, while a plain word is kept only if
    // nothing came before it, so a trailing "progressive" cannot displace the colours.
    for (const QString& part : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed();
        if (word == QLatin1String("tv") || word == QLatin1String("pc"))
            range = word;
        else if (word.contains(QLatin1Char('/')) || description.isEmpty())
            description = word.split(QLatin1Char('/'));
    }
    // One name stands for all three; "progressive" and the like are no colour names.
    static const QRegularExpression colour_name(QStringLiteral("^(bt|smpte|iec|arib|fcc|gbr|ycgco|linear|log|gamma|film|chroma|ictcp|unknown)"));
    // Two names fit neither form and leave all three unset.
    if (!description.isEmpty() && colour_name.match(description.front()).hasMatch()) {
        if (description.size() == 1) description = {description[0], description[0], description[0]};
        const auto named = [](const QString& n) { return n == QLatin1String("unknown") || n.isEmpty() ? std::optional<QString>() : std::optional<QString>(n); };
        if (description.size() == 3) {
            out.matrix = named(description[0]);
            out.primaries = named(description[1]);
            out.transfer = named(description[2]);
        }
    }
    // A range that is not stated counts as limited.
    out.limited_yuv420p = format == QLatin1String("yuv420p") && range != QLatin1String("pc");
    static const QRegularExpression rgb_format(QStringLiteral("^((a|0|x2)?(rgb|bgr)|gbr|pal8)"));
    out.rgb = rgb_format.match(format).hasMatch();
    return out;
}

QString assumed_matrix(cv::Size size)
{
    return size.width >= 1280 || size.height > 576 ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
}

QString planes_matrix(const SourceColour& source, cv::Size stored)
{
    // ffmpeg's scaler makes an RGB picture's planes by BT.601.
    if (source.rgb) return QStringLiteral("smpte170m");
    return source.matrix.value_or(assumed_matrix(stored));
}

PipeColour pipe_colour_for(const SourceColour& source, cv::Size stored, cv::Size copy)
{
    PipeColour out;
    // A 1279x500 source evened to 1280x500 would switch from smpte170m to bt709, so smpte170m is
    // stated.
    if (source.rgb || source.matrix || assumed_matrix(stored) != assumed_matrix(copy))
        out.matrix = planes_matrix(source, stored);
    out.primaries = source.primaries;
    out.transfer = source.transfer;
    return out;
}

} // namespace veilmark::renderer
