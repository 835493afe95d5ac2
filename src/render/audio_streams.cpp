/*
 * Finds out which audio streams a source has, what they hold and which one to carry. Codec and
 * layout come from the stream lines ffmpeg prints, while the MPEG layer and the peak level each
 * take an extra ffmpeg run. layout_in and track_of take the lines, or a way to get them, from the
 * caller, so a listing read before can be used again; audio_layout and audio_track fetch their
 * own. Chosen tracks are kept in one cache for the whole process, guarded by track_lock.
 */
#include "render/audio_streams.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "core/child_process.h"
#include "core/log.h"
#include "media/ffmpeg_run.h"

namespace veilmark::renderer {

namespace {

const log::Logger& logger() { return log::get("renderer"); }

struct NamedLayout
{
    const char* name;
    int channels;
};
// Layout names without a count in figures; names such as "5.1" are worked out by channel_count.
constexpr NamedLayout NAMED_LAYOUTS[] = {
    {"mono", 1}, {"stereo", 2},    {"binaural", 2},  {"downmix", 2},       {"quad", 4},
    {"hexagonal", 6}, {"octagonal", 8}, {"cube", 8}, {"hexadecagonal", 16},
};

// mp2 is not among them, which is why layout_in takes care to tell it from mp3.
constexpr const char* MP4_SAFE_AUDIO[] = {"aac", "mp3"};

// The position in this list is the stream's number among the audio streams, the N of ffmpeg's
// "0:a:N".
QStringList audio_lines(const QStringList& lines) { return media::detail::streams_of_kind(lines, u"Audio"); }

// What an audio stream line says after "Audio:".
QString audio_description(const QString& line)
{
    const auto stream = media::detail::read_stream_line(line);
    return stream ? stream->description.trimmed() : QString();
}

using TrackKey = std::tuple<QString, qint64, double>;
// Held only around lookups and stores, not while ffmpeg runs. Two threads may therefore measure
// the same file at once, and the later one overwrites the entry.
std::mutex track_lock;
std::map<TrackKey, std::pair<int, int>>& track_cache()
{
    static std::map<TrackKey, std::pair<int, int>> cache;
    return cache;
}

} // namespace

namespace detail {

// Tries the forms in turn: a known name, "N channels", figures with dots, then speakers joined by
// plus signs. What fits none of them reads as 2.
int channel_count(const QString& layout)
{
    // Drops a suffix in brackets, so "5.1(side)" is read as "5.1".
    const qsizetype paren = layout.indexOf(QLatin1Char('('));
    const QString base = (paren < 0 ? layout : layout.left(paren)).trimmed();
    for (const NamedLayout& n : NAMED_LAYOUTS)
        if (base == QLatin1String(n.name)) return n.channels;
    // Counts are summed in 64 bits from parts of at most four digits, so no claim can overflow;
    // one beyond what a stream can carry reads as unrecognised.
    const auto bounded = [](long long count) { return count >= 1 && count <= MAX_LISTED_CHANNELS ? int(count) : 2; };
    static const QRegularExpression counted(QStringLiteral("^(\\d{1,4}) channels"));
    if (const auto m = counted.match(layout); m.hasMatch()) return bounded(m.captured(1).toLongLong());
    // The final lookahead keeps a longer number from being read in part: "5.12345" does not match
    // at all and ends as 2.
    static const QRegularExpression speakers(QStringLiteral("^(\\d{1,4})\\.(\\d{1,4})(?:\\.(\\d{1,4}))?(?!\\d)"));
    // The parts are added up: "5.1" gives 6 and "5.1.2" gives 8.
    if (const auto m = speakers.match(base); m.hasMatch())
        return bounded(m.captured(1).toLongLong() + m.captured(2).toLongLong() +
                       (m.hasCaptured(3) ? m.captured(3).toLongLong() : 0));
    // There is one speaker more than there are plus signs, so "FL+FR+LFE" gives 3.
    if (base.contains(QLatin1Char('+'))) return bounded(base.count(QLatin1Char('+')) + 1);
    return 2;
}

std::optional<int> layer_from_packet(const std::string& packet)
{
    const size_t size = std::min<size_t>(packet.size(), 4096);
    // Written as i + 1 < size so that an empty packet ends the loop at once, where size - 1 would
    // wrap around.
    for (size_t i = 0; i + 1 < size; ++i) {
        const auto b0 = static_cast<unsigned char>(packet[i]);
        const auto b1 = static_cast<unsigned char>(packet[i + 1]);
        // An MPEG audio frame starts with eleven set bits: the whole first byte and the top three
        // of the second.
        if (b0 == 0xFF && (b1 & 0xE0) == 0xE0) {
            // The two layer bits count backwards. For the bytes FF FB they are 1, which is layer
            // 3; for FF FD they are 2, which is layer 2. The value 0 is reserved and gives none.
            switch ((b1 >> 1) & 3) {
            case 3: return 1;
            case 2: return 2;
            case 1: return 3;
            default: return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<int> mpeg_layer(const QString& path, int track, double timeout)
{
    try {
        // Copies a single packet to standard output as raw data, so nothing is decoded. A run that
        // yields no bytes gives none.
        const auto r = run_child(media::ffmpeg_path(),
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-v"), QStringLiteral("error"),
                                  QStringLiteral("-i"), media::input_argument(path), QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(track),
                                  QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-frames:a"),
                                  QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("data"), QStringLiteral("-")},
                                 timeout);
        return layer_from_packet(r.out);
    } catch (const ChildRunError&) {
        return std::nullopt;
    }
}

std::optional<double> peak_db(const QString& path, int track, double timeout)
{
    const QString input = media::input_argument(path);
    ChildProcess::Output r;
    try {
        // Decodes the whole track and throws the sound away. The log level is left alone, because
        // volumedetect reports at the info level and a quieter setting would hide the result.
        r = run_child(media::ffmpeg_path(),
                      {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), input,
                       QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(track), QStringLiteral("-vn"),
                       QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-af"), QStringLiteral("volumedetect"),
                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                      timeout);
    } catch (const ChildRunError&) {
        return std::nullopt;
    }
    // Only the measurement's own lines are read, and only after the input's line: the file name,
    // stream titles and tags are printed before them and may hold any text, "max_volume: ..."
    // included.
    const auto report = media::after_input(media::decode_output(r.err), input);
    if (!report) return std::nullopt;
    static const QRegularExpression re(QStringLiteral("max_volume: (-?[\\d.]+|-inf) dB"));
    QRegularExpressionMatch m;
    for (const QString& line : media::lines_starting_with(*report, QStringLiteral("[Parsed_volumedetect"))) {
        m = re.match(line);
        if (m.hasMatch()) break;
    }
    if (!m.hasMatch()) return std::nullopt;
    // A wholly silent track is a valid measurement, not a failure. Minus infinity fails the
    // audible test in track_of without a special case.
    if (m.captured(1) == QLatin1String("-inf")) return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    // The pattern also lets through text such as "1.2.3", which is no number.
    if (!ok) return std::nullopt;
    return v;
}

void clear_track_cache()
{
    std::lock_guard lock(track_lock);
    track_cache().clear();
}

} // namespace detail

std::optional<std::pair<QString, QString>> audio_layout(const QString& path, int track, double timeout)
{
    return detail::layout_in(media::detail::stream_lines(path, timeout), path, track, timeout);
}

std::optional<std::pair<QString, QString>> detail::layout_in(const std::optional<QStringList>& lines,
                                                             const QString& path, int track, double timeout)
{
    // The answers differ on purpose: none means the listing could not be read, while a pair of
    // empty strings means it was read but has no such track.
    if (!lines) return std::nullopt;
    const QStringList audio = audio_lines(*lines);
    if (track < 0 || track >= audio.size()) return std::pair{QString(), QString()};
    const QString description = audio_description(audio.at(track));

    QString codec;
    if (!description.isEmpty()) {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        // From "aac (LC), 48000 Hz, stereo, fltp" this takes "aac", and the third field below
        // gives "stereo". A codec directly followed by a comma comes out as "opus,", hence the
        // trimming.
        codec = description.split(space, Qt::SkipEmptyParts).value(0);
        while (codec.startsWith(QLatin1Char(','))) codec.remove(0, 1);
        while (codec.endsWith(QLatin1Char(','))) codec.chop(1);
    }
    QString layout;
    const QStringList fields = description.split(QLatin1Char(','));
    if (fields.size() >= 3) layout = fields.at(2).trimmed();

    if (codec == QLatin1String("mp3")) {
        const auto layer = detail::mpeg_layer(path, track, timeout);
        // Renaming layers 1 and 2 makes copies_audio turn the stream down. A layer that cannot be
        // read leaves "mp3" standing. The extra ffmpeg run is spent only on streams listed as mp3.
        if (layer == 1 || layer == 2) codec = QStringLiteral("mp2");
    }
    return std::pair{codec, layout};
}

std::optional<std::pair<QString, int>> audio_codec(const QString& path, int track, double timeout)
{
    return detail::codec_of(audio_layout(path, track, timeout));
}

std::optional<std::pair<QString, int>> detail::codec_of(const std::optional<std::pair<QString, QString>>& layout)
{
    if (!layout) return std::nullopt;
    // A missing stream counts 0 channels here, whereas channel_count would read its empty layout
    // as 2.
    if (layout->first.isEmpty()) return std::pair{QString(), 0};
    return std::pair{layout->first, detail::channel_count(layout->second)};
}

bool copies_audio(const QString& codec, int channels)
{
    const bool safe = std::any_of(std::begin(MP4_SAFE_AUDIO), std::end(MP4_SAFE_AUDIO),
                                  [&](const char* c) { return codec == QLatin1String(c); });
    // Both must hold: a fitting codec with too many channels is still re-encoded, since a copy
    // cannot be mixed down.
    return safe && channels <= MAX_EXPORT_CHANNELS;
}

bool mixes_down(int channels) { return channels > MAX_EXPORT_CHANNELS; }

std::pair<int, int> audio_track(const QString& path, double timeout)
{
    // The listing is passed as a function, so it is read only when the cache has no answer.
    return detail::track_of(path, timeout, [&] { return media::detail::stream_lines(path); });
}

std::pair<int, int> detail::track_of(const QString& path, double timeout,
                                     const std::function<std::optional<QStringList>()>& lines)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return {0, 0};
    // Size and modification time belong to the key, so a file changed under the same path is
    // measured anew.
    const TrackKey key{info.absoluteFilePath(), info.size(),
                       static_cast<double>(info.lastModified().toMSecsSinceEpoch()) / 1000.0};
    {
        std::lock_guard lock(track_lock);
        const auto found = track_cache().find(key);
        if (found != track_cache().end()) return found->second;
    }

    const QStringList audio = audio_lines(lines().value_or(QStringList()));
    const int total = static_cast<int>(audio.size());
    int track = 0;
    // A single track needs no measuring. Without ffmpeg nothing can be measured, and the first
    // track is taken.
    if (total > 1 && QFileInfo::exists(media::ffmpeg_path())) {
        std::vector<int> order(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) order[static_cast<size_t>(i)] = i;
        // Puts the tracks flagged as default first and otherwise keeps the file's order: with only
        // track 2 of 0 to 3 flagged, the order is 2, 0, 1, 3.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const auto flagged = [&](int i) { return audio_description(audio.at(i)).contains(QLatin1String("(default)")); };
            return flagged(a) && !flagged(b);
        });
        for (int index : order) {
            const auto peak = detail::peak_db(path, index, timeout);
            // The first audible track in that order wins and the rest are not measured. If none is
            // audible, track 0 stays, even when another one is flagged.
            if (peak && *peak > detail::AUDIBLE_PEAK_DB) {
                track = index;
                break;
            }
        }
        logger().info("audio: {} tracks in {}, carrying track {}", total, info.fileName(), track + 1);
    }
    const std::pair answer{track, total};
    std::lock_guard lock(track_lock);
    track_cache()[key] = answer;
    return answer;
}

} // namespace veilmark::renderer
