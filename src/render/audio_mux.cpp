/*
 * Puts one audio stream of the source onto a finished video by running ffmpeg into a temporary
 * file and swapping that in. sound_facts reads the codec and layout once, and the ways of carrying
 * the stream, each a label with its audio arguments, are built from those facts. mux_audio tries
 * these ways in order behind one shared argument list and stops at the first result that passes
 * its checks. unfiltered_way hands out the same first choice, so sound carried elsewhere is
 * treated as the mux would treat it.
 */
#include "render/audio_mux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/child_process.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/safe_replace.h"
#include "render/audio_streams.h"
#include "render/channel_layouts.h"
#include "media/ffmpeg_run.h"
#include "render/partial_files.h"
#include "render/render_error.h"
#include "render/source_sound.h"
#include "render/video_writers.h"

namespace veilmark::renderer {

namespace {

const log::Logger& logger() { return log::get("renderer"); }

// What the ways of carrying a stream are built from.
struct SoundFacts
{
    QString codec;
    int channels = 2;
    std::optional<QString> mix; // the 5.1 downmix of more than six channels
    QString mixed;              // ", mixed down to 5.1" with a mix
    QString source;             // "aac 2 ch"
};

// An empty codec stands for an unknown stream and is taken as two channels. As an example, ("aac",
// "5.1(side)") gives 6 channels and the source text "aac 6 ch".
SoundFacts sound_facts(const std::pair<QString, QString>& layout)
{
    SoundFacts f;
    f.codec = layout.first;
    f.channels = f.codec.isEmpty() ? 2 : detail::channel_count(layout.second);
    f.mix = downmix_filter(layout.second, f.channels);
    if (f.mix) f.mixed = QStringLiteral(", mixed down to 5.1");
    f.source = (f.codec.isEmpty() ? QStringLiteral("unknown") : f.codec) + QStringLiteral(" %1 ch").arg(f.channels);
    return f;
}

// An unedited stream: copied first when an MP4 carries it safely, else re-encoded first; the
// other way second.
std::vector<SoundWay> plain_ways(const SoundFacts& f)
{
    // The bitrate follows the source's channels: 192k up to two, 384k above, which also serves the
    // 5.1 that a mix leaves.
    QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                    f.channels <= 2 ? QStringLiteral("192k") : QStringLiteral("384k")};
    // Only the re-encoding way gets the mix, because ffmpeg cannot filter a stream it copies.
    if (f.mix) aac << QStringLiteral("-af") << *f.mix;
    const SoundWay copy{QStringLiteral("copy, ") + f.source, {QStringLiteral("-c:a"), QStringLiteral("copy")}};
    // So aac with 2 channels is tried as a copy and then as aac at 192k, while pcm_s16le is
    // encoded first and copied only if that fails.
    if (copies_audio(f.codec, f.channels)) return {copy, {QStringLiteral("aac, from ") + f.source, aac}};
    return {{QStringLiteral("aac, from ") + f.source + f.mixed, aac}, copy};
}

// Deletes the temporary file, with its hold, on every way out, ignoring a failure to delete.
struct TempGuard
{
    QString path;
    ~TempGuard() { remove_partial(path); }
};

} // namespace

QString SoundWay::method() const
{
    // A copy's arguments end in "copy", a re-encode's in a bitrate or a filter, so the last one
    // tells them apart. The list must not be empty.
    return QString::fromLatin1(audio_args.last() == QLatin1String("copy") ? AUDIO_COPIED : AUDIO_REENCODED);
}

std::optional<SoundWay> unfiltered_way(const std::pair<QString, QString>& layout)
{
    const SoundFacts facts = sound_facts(layout);
    // Without a codec the channel count is only an assumption, so no way is offered.
    if (facts.codec.isEmpty() || facts.mix) return std::nullopt;
    return plain_ways(facts).front();
}

namespace detail {

double mux_time_limit(double timeout, std::optional<qint64> size)
{
    if (!size) return timeout;
    // Adds one second per 5 MiB to a base of 600: a 10 GiB video gives 600 + 2048 = 2648 seconds.
    // A longer timeout from the caller wins.
    return std::max(timeout, 600.0 + static_cast<double>(*size) / 5242880.0);
}

} // namespace detail

std::optional<QString> mux_audio(const QString& video_path, const QString& source_path, const MuxOptions& o)
{
    const QFileInfo video(video_path);
    const std::optional<qint64> size = video.exists() ? std::optional<qint64>(video.size()) : std::nullopt;
    const double limit = detail::mux_time_limit(o.timeout, size);

    const QString program = media::ffmpeg_path();
    if (!QFileInfo::exists(program)) {
        logger().warning("mux skipped: ffmpeg not found at {}", program);
        return std::nullopt;
    }

    QString folder = video.path();
    if (folder.isEmpty()) folder = QStringLiteral(".");
    // The file lies in the video's own folder, so the swap stays on one drive. Its .mp4 ending
    // matters, since ffmpeg picks the container from it. The guard is set up before the try block,
    // so it covers the throws as well.
    TempGuard guard{create_held(QDir(folder).filePath(QStringLiteral(".veilmark-mux-XXXXXX.mp4")))};
    if (guard.path.isEmpty()) throw RenderError(_("Unable to create the output file."));
    const QString temp_path = guard.path;
    const QString name = video.fileName();

    try {
        const SourceSound sound{source_path, o.start_seconds, o.duration, o.track};
        // The order of the inputs is fixed: the video is input 0 and the source input 1, as
        // "0:v:0", map_of(1) and the graph's "1:a:N" expect.
        QStringList base{QStringLiteral("-i"), video.absoluteFilePath()};
        base << sound.input_args() << QStringLiteral("-map") << QStringLiteral("0:v:0");
        qsizetype graph_at = -1;
        if (o.audio_graph) {
            base << QStringLiteral("-filter_complex");
            // Remembers where the graph stands, because it may have to be rewritten once the
            // layout is known.
            graph_at = base.size();
            base << *o.audio_graph << QStringLiteral("-map") << QStringLiteral("[aout]");
        } else {
            base << QStringLiteral("-map") << sound.map_of(1);
        }
        base << QStringLiteral("-c:v") << QStringLiteral("copy") << drop_metadata_args()
             << QStringLiteral("-movflags") << QStringLiteral("+faststart");

        // A layout given as a pair of empty strings counts as already read, so the source is not
        // listed a second time.
        const auto layout =
            o.source_layout ? *o.source_layout : audio_layout(source_path, o.track).value_or(std::pair{QString(), QString()});
        const SoundFacts facts = sound_facts(layout);
        const QStringList edited{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                 QStringLiteral("128k")};

        // An empty chain counts as none, so a request with only empty chains takes the plain ways
        // and may be copied.
        const bool has_voice = o.voice_filter && !o.voice_filter->isEmpty();
        const bool has_mute = o.mute_filter && !o.mute_filter->isEmpty();
        // Redacted sound gets exactly one attempt. A fallback to copying would put the original
        // voice into the export.
        std::vector<SoundWay> attempts;
        if (o.audio_graph) {
            // Cuts the six characters of "[aout]" off the end and sends the graph through the mix:
            // "...[aout]" becomes "...[premix];[premix]" plus the mix and "[aout]". The output
            // keeps its name, so the -map already in the list still fits.
            if (facts.mix && o.audio_graph->endsWith(QLatin1String("[aout]")))
                base[graph_at] = o.audio_graph->chopped(6) + QStringLiteral("[premix];[premix]") + *facts.mix +
                                 QStringLiteral("[aout]");
            attempts.push_back(
                {QStringLiteral("aac, voice anonymised in parts, from ") + facts.source + facts.mixed, edited});
        } else if (has_voice || has_mute) {
            QStringList chain;
            QStringList words{QStringLiteral("aac")};
            if (has_voice) {
                chain << *o.voice_filter;
                words << QStringLiteral("voice anonymised");
            }
            if (has_mute) {
                chain << *o.mute_filter;
                words << QStringLiteral("ranges silenced");
            }
            if (facts.mix) chain << *facts.mix;
            // The filters are joined into a single -af, since ffmpeg would use only the last of
            // several. The mix comes at the end, so the redactions work on the source's own
            // channels.
            attempts.push_back({words.join(QStringLiteral(", ")) + QStringLiteral(", from ") + facts.source + facts.mixed,
                                QStringList{QStringLiteral("-af"), chain.join(QLatin1Char(','))} + edited});
        } else {
            attempts = plain_ways(facts);
        }

        // The muxed file must hold every frame of the video: ffmpeg exits 0 even when a full drive
        // kept it from writing the file's index.
        const std::optional<long long> frames = listed_frames(video_path);
        for (const SoundWay& attempt : attempts) {
            const auto r = media::detail::run_ffmpeg(base + attempt.audio_args + QStringList{QFileInfo(temp_path).absoluteFilePath()},
                                              limit);
            // When the video's own frame count is unknown, the exit code and the size alone
            // decide.
            const bool whole = r.returncode == 0 && QFileInfo(temp_path).size() > 0 &&
                               (!frames || frames_in_file(temp_path, *frames) >= *frames);
            // Checked before the next way is tried, as another attempt would meet the same full
            // drive.
            if (!whole && out_of_space(folder, media::decode_output(r.err))) {
                logger().error("audio mux into {} ran out of room", name);
                throw RenderError(out_of_space_message());
            }
            if (!whole) continue;
            // The temporary file is private to this user; the export keeps the video's own permissions.
            QFile::setPermissions(temp_path, QFileInfo(video_path).permissions());
            // The permissions are set before the swap, so the video does not appear under its name
            // with the private ones.
            if (!replace_with_retry(temp_path, video_path)) return std::nullopt;
            logger().info("audio muxed ({}) into {}", attempt.label, name);
            return attempt.method();
        }
        logger().warning("audio mux failed for {}; keeping silent video", name);
        return std::nullopt;
    } catch (const ChildRunError& e) {
        logger().warning("audio mux errored for {} ({}); keeping silent video", name, e.what());
    } catch (const std::system_error& e) {
        logger().warning("audio mux errored for {} ({}); keeping silent video", name, e.what());
    }
    return std::nullopt;
}

} // namespace veilmark::renderer
