/*
 * Builds one ffmpeg command that seeks into the source, applies the disguise and the silences, and
 * writes a short mono excerpt. The filters come from the voice helpers either as one labelled
 * graph or as a plain chain, and both are given the excerpt's start because the ranges count from
 * the export's beginning. A failed run is logged and returned as false.
 */
#include "render/listen_excerpt.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "core/child_process.h"
#include "core/log.h"
#include "render/audio_stage.h"
#include "media/ffmpeg_run.h"

namespace veilmark::renderer {

namespace {

const log::Logger& logger() { return log::get("renderer"); }

QString three(double v) { return QString::fromStdString(fmt::format("{:.3f}", v)); }

} // namespace

bool extract_audio_preview(const QString& input_path, const QString& output_path, double start_seconds,
                           double duration, const ListenOptions& o)
{
    // Checked before any filter is built: below, a tone without a filter just adds nothing to the
    // chain, and the excerpt would play the undisguised voice.
    if (disguise_unbuildable(o.voice_mode, o.voice_ranges)) {
        logger().warning("audio preview refused: the voice disguise asked for cannot be built");
        return false;
    }
    const QString source = QStringLiteral("0:a:%1").arg(o.track);
    QStringList filter;
    if (const auto graph = voice::build_range_graph(o.voice_mode, o.voice_ranges, o.mute_ranges, start_seconds, source)) {
        filter << QStringLiteral("-filter_complex") << *graph << QStringLiteral("-map") << QStringLiteral("[aout]");
    } else {
        QStringList chain;
        // With disguised stretches set but no graph returned, the file's tone must not spread over
        // the whole excerpt, so only the silences are added.
        if (o.voice_ranges.empty())
            if (const auto v = voice::build_filter(o.voice_mode)) chain << *v;
        if (const auto m = voice::build_mute_filter(o.mute_ranges, start_seconds)) chain << *m;
        filter << QStringLiteral("-map") << source;
        if (!chain.isEmpty()) filter << QStringLiteral("-af") << chain.join(QLatin1Char(','));
    }
    // The seek is on the source's clock, the filters on the export's: an offset of 2.5 and a start
    // of 10 seek to "12.500". A negative sum starts at 0.
    QStringList args{QStringLiteral("-ss"), three(std::max(0.0, o.source_offset + start_seconds)),
                     QStringLiteral("-i"), QFileInfo(input_path).absoluteFilePath(), QStringLiteral("-t"),
                     three(duration)};
    args << filter << QStringLiteral("-vn") << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar")
         << QStringLiteral("44100") << QFileInfo(output_path).absoluteFilePath();
    // Files are named by their absolute paths: a relative name such as "x:y.mp4" is never read as
    // a protocol, and an output name never as an option.
    ChildProcess::Output r;
    try {
        r = media::detail::run_ffmpeg(args, o.timeout);
    } catch (const ChildRunError& e) {
        logger().warning("audio preview failed ({})", e.what());
        return false;
    } catch (const std::system_error& e) {
        logger().warning("audio preview failed ({})", e.what());
        return false;
    }
    if (r.returncode != 0) {
        logger().warning("audio preview failed: {}", media::decode_output(r.err).trimmed().left(200));
        return false;
    }
    const QFileInfo out(output_path);
    // A zero exit code alone is not enough, since ffmpeg can succeed without writing any sound.
    return out.exists() && out.size() > 0;
}

} // namespace veilmark::renderer
