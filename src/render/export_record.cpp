/*
 * Writes the text record that goes beside an exported file. write_for_export collects what the
 * export reported into ReportOptions, build_report turns that and the analysis into text, and
 * write_report puts the text on disk. Within build_report, gather works out the shared Facts once
 * and the add_ functions append their blocks to one list of lines, so that the blocks agree with
 * each other. The output must be finished before this runs, because its size, digest and sound are
 * read from the file itself. A record that cannot be made is logged and gives none, without
 * stopping the export.
 */
#include "render/export_record.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>
#include <exception>
#include <fmt/format.h>

#include "core/errors.h"
#include "core/log.h"
#include "core/path_extension.h"
#include "core/version.h"
#include "core/safe_replace.h"
#include "media/frame_clock.h"
#include "render/audio_mux.h"
#include "render/export_record_check.h"
#include "media/ffmpeg_run.h"
#include "render/stickers.h"
#include "render/voice.h"

namespace veilmark::export_record {
namespace {

const log::Logger& logger() { return log::get("export_log"); }

const QString NOT_APPLICABLE = QStringLiteral("not applicable (no audio in the output)");

// A labelled line: the label padded to `width` characters, then the value.
QString labelled(const char* label, int width, const QString& value)
{
    // leftJustified pads but does not cut, so a label longer than `width` would run straight into
    // its value.
    return QString::fromLatin1(label).leftJustified(width, QLatin1Char(' ')) + value;
}
QString head_line(const char* label, const QString& value) { return labelled(label, 17, value); }
QString wide_line(const char* label, const QString& value) { return labelled(label, 33, value); }
// As wide as the label of wide_line, so that a second line of a value starts under the first.
const QString CONTINUATION = QString(33, QLatin1Char(' '));

QString fixed(double value, int decimals) { return QString::fromStdString(fmt::format("{:.{}f}", value, decimals)); }

QString plural(long long n, const char* one, const char* many)
{
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

// "2025-03-14 15:09:26 +0100".
QString stamp_text(const QDateTime& stamp)
{
    const int offset = stamp.offsetFromUtc() / 60;
    // The sign is written apart from the digits: an offset of -210 minutes gives "-0330", where
    // dividing the negative number would put a minus before the minutes too.
    const int magnitude = offset < 0 ? -offset : offset;
    return stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QString::fromStdString(fmt::format(" {}{:02}{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60));
}

// The file's name without its folder.
QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// Outside text (a file name) on one line of the record: each line break becomes "?", so that a
// name can never start a line of its own, such as a second OUTPUT block for the check to read.
QString one_line(QString text)
{
    for (QChar& c : text)
        if (detail::is_line_break(c.unicode())) c = QLatin1Char('?');
    return text;
}

void add_file_block(QStringList& lines, const char* heading, const QString& path)
{
    lines << QString::fromLatin1(heading);
    lines << head_line("  File", one_line(file_name(path)));
    lines << head_line("  Size", detail::size(path));
    // Hashes the whole file, which takes time for a long video. A file that cannot be read leaves
    // "unavailable" in the record instead of ending it.
    lines << head_line("  SHA-256", file_digest(path).value_or(QStringLiteral("unavailable")));
    lines << QString();
}

QString colour_wording(const QString& kind)
{
    const QString k = kind.toLower();
    if (k == QLatin1String("pq")) return QStringLiteral("HDR10 (PQ, tone-mapped)");
    if (k == QLatin1String("hlg")) return QStringLiteral("HDR (HLG)");
    // Any other kind is still stated as HDR, just without naming its curve.
    return QStringLiteral("HDR");
}

QString joins_text(const AnalysisResult& analysis)
{
    long long bridged = 0;
    // A bridge runs from its first frame up to, but not including, its last. It is cut at the end
    // of the analysis: 100 to 130 in 120 frames counts 20, and one that starts past the end counts
    // 0 rather than a negative number.
    for (const JoinRecord& j : analysis.joins)
        bridged += std::max(0LL, static_cast<long long>(std::min(j.bridge[1], analysis.frame_count)) - j.bridge[0]);
    const auto n = static_cast<long long>(analysis.joins.size());
    return plural(n, "join", "joins") + QStringLiteral(", ") + plural(bridged, "frame", "frames")
        + QStringLiteral(" in between covered by a box moved in a straight line");
}

QString shapes_text(const std::map<QString, int>& shapes)
{
    if (shapes.empty()) return QStringLiteral("-");
    QStringList items;
    // A shape of a damaged project is its own wording: written as it is, on one line.
    for (const auto& [name, n] : shapes) items << one_line(name) + QStringLiteral(" (%1)").arg(n);
    return items.join(QStringLiteral(", "));
}

} // namespace

namespace detail {

QString size(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return QStringLiteral("unavailable");
    QString digits = QString::number(info.size());
    // Works from the right so that the places still to come do not shift: "1234567" becomes
    // "1234,567", then "1,234,567". Stopping above 0 keeps "123" free of a leading comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits + QStringLiteral(" bytes");
}

bool is_line_break(char16_t c)
{
    // Wider than the newline alone: a reader that splits on one of the rarer separators would
    // otherwise see a new line inside a file name.
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || (c >= 0x1C && c <= 0x1E) || c == 0x85
        || c == 0x2028 || c == 0x2029;
}

} // namespace detail

QString report_path(const QString& output_path)
{
    const qsizetype dot = path_extension_at(output_path);
    // "clip.mp4" gives "clip_record.txt", and so does "clip.mov" in the same folder;
    // record_name_held settles which of them owns the name.
    return output_path.left(dot < 0 ? output_path.size() : dot) + QStringLiteral("_record.txt");
}

std::optional<QString> file_digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger().warning("could not hash {} ({})", file_name(path), file.errorString());
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Read piece by piece, so that memory use does not grow with the video. The buffer can start
    // uninitialised because only the n bytes just read are hashed.
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), CHUNK);
        // A failed read gives none: the digest of the part read so far would look valid and match
        // no file.
        if (n < 0) {
            logger().warning("could not hash {} ({})", file_name(path), file.errorString());
            return std::nullopt;
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// What the record states about the output, worked out once from the analysis, the decisions and
// what the export reported.
struct Facts
{
    // These two are references, so the analysis and the options must outlive the Facts.
    // build_report holds both for the whole of its run.
    const AnalysisResult& analysis;
    const ReportOptions& options;
    double fps = 0.0;
    // The source has a timeline: stretches in frames can be given in seconds.
    bool timeline = false;
    // A single picture without a timeline; it gets the IMAGE block and no AUDIO block.
    bool still = false;
    // Frames in the output, which can differ from the analysis' count when the export says how
    // many it wrote.
    long long frames = 0;
    double duration = 0.0;
    RegionCounts counts;
    // Regions that carry a cover picture.
    int covered = 0;
    std::vector<CoverUse> covers;
    std::vector<voice::Stretch> muted;
    std::vector<voice::ToneStretch> disguised;
    bool voiced = false;
    // Whether the output's sound could be confirmed; "cannot tell" is stated as such and
    // otherwise treated as sound, so the record never says less was done than was asked for.
    bool sound_known = false;
    // False for a still, whatever was reported about its audio.
    bool sound = false;
};

// The silenced and disguised stretches of the options, in seconds of the output: from the times
// the frames are shown, as the review showed them and the export's sound lies.
void add_stretches(Facts& f)
{
    // Without a timeline frames have no seconds, and both lists stay empty.
    if (!f.timeline) return;
    const media::FrameClock clock = frame_clock(f.analysis);
    std::vector<voice::Stretch> mute_seconds;
    for (const MuteRange& r : f.options.mute_ranges) mute_seconds.push_back({clock.seconds(r.start), clock.seconds(r.end)});
    // Merged so that overlapping or repeated ranges are stated as one stretch.
    f.muted = voice::merge_ranges(mute_seconds);
    std::vector<voice::ToneStretch> voice_seconds;
    for (const renderer::VoiceRange& r : f.options.voice_ranges)
        voice_seconds.emplace_back(clock.seconds(r.start), clock.seconds(r.end), r.tone);
    f.disguised = voice::flatten_modal_ranges(voice_seconds, f.options.voice_mode);
}

Facts gather(const AnalysisResult& analysis, const renderer::TrackSettingsMap& track_settings,
             const ReportOptions& options)
{
    Facts f{analysis, options};
    f.fps = analysis.fps;
    f.timeline = f.fps != 0.0;
    f.counts = detail::counts(analysis, track_settings, options.cover);
    // The counts are keyed by the wording of a shape, not its internal name, so the lookup has to
    // go through shape_name. No entry means no covers.
    const auto cover_entry = f.counts.shapes.find(shape_name(QStringLiteral("sticker")));
    f.covered = cover_entry == f.counts.shapes.end() ? 0 : cover_entry->second;
    f.covers = detail::cover_usage(analysis, track_settings, options.cover);
    // Needs `timeline` set above, and has to run before `voiced` is worked out below from the
    // disguised stretches.
    add_stretches(f);
    // What the output holds: the frames the export wrote where it says, else the analysis' count.
    f.frames = options.frames_written.value_or(analysis.frame_count);
    // 750 frames at 25 fps give 30 s. The test also keeps a rate of 0 out of the division.
    f.duration = f.timeline ? f.frames / f.fps : 0.0;
    // A one-frame file that has a frame rate is still a video; only one without a rate is an
    // image.
    f.still = analysis.frame_count <= 1 && !f.timeline;
    // The sound is disguised when the file's tone is one, or when any stretch carries one of
    // its own: the export disguises those stretches even without a file tone.
    f.voiced = voice::is_tone(options.voice_mode);
    for (const voice::ToneStretch& s : f.disguised) f.voiced = f.voiced || voice::is_tone(s.tone);
    f.sound_known = options.audio_muxed.has_value();
    f.sound = !f.still && options.audio_muxed.value_or(true);
    return f;
}

void add_preamble(QStringList& lines, const QString& app_version, const QDateTime& stamp)
{
    lines << QStringLiteral("VEILMARK ANONYMISATION RECORD") << QString(60, QLatin1Char('=')) << QString()
          << QStringLiteral("This is a record of what the software did. It is NOT a signed")
          << QStringLiteral("certificate: this file can be edited by anyone. What it does allow is")
          << QStringLiteral("verification - the SHA-256 digests below identify the exact files")
          << QStringLiteral("involved, so anyone holding them can recompute the digests and confirm")
          << QStringLiteral("this record describes those files.") << QString()
          << head_line("Produced by", QStringLiteral("Veilmark ") + app_version)
          << head_line("Date", stamp_text(stamp)) << QString();
}

// The IMAGE block of a still, the VIDEO block of anything else.
void add_picture_block(QStringList& lines, const Facts& f)
{
    const AnalysisResult& analysis = f.analysis;
    const QString resolution = QStringLiteral("%1 x %2").arg(analysis.width).arg(analysis.height);
    // A still stops here: rate, length, trim and colour conversion are stated for video only.
    if (f.still) {
        lines << QStringLiteral("IMAGE") << head_line("  Resolution", resolution);
        return;
    }
    lines << QStringLiteral("VIDEO") << head_line("  Resolution", resolution);
    // Written only when the encoded size differs from the analysed one.
    if (const std::optional<std::pair<int, int>>& size = f.options.picture_size;
        size && *size != std::make_pair(analysis.width, analysis.height)) {
        // Each side is compared by itself: 1919 x 1080 encoded as 1920 x 1080 names the column
        // only, 1919 x 1079 names both.
        const bool column = size->first != analysis.width;
        const bool row = size->second != analysis.height;
        const QString repeated = column && row ? QStringLiteral("column and row")
                                 : column      ? QStringLiteral("column")
                                               : QStringLiteral("row");
        lines << head_line("  Output size", QStringLiteral("%1 x %2 (H.264 needs even sides: the last %3 repeated)")
                                                .arg(size->first)
                                                .arg(size->second)
                                                .arg(repeated));
    }
    lines << head_line("  Frame rate", fixed(f.fps, 3) + QStringLiteral(" fps (measured from the source)"))
          << head_line("  Frames", QString::number(f.frames))
          << head_line("  Duration", fixed(f.duration, 1) + QStringLiteral(" s"));
    if (analysis.trimmed) {
        const double start = analysis.start_seconds();
        // Where the analysis gives no end, it follows from the output's length: a start of 12 s
        // and a duration of 30 s end at 42 s.
        const double end = analysis.end_seconds.value_or(start + f.duration);
        lines << head_line("  Trimmed", QStringLiteral("yes - the output is ") + voice::detail::clock(start)
                                            + QStringLiteral(" to ") + voice::detail::clock(end)
                                            + QStringLiteral(" of the source"));
    }
    if (analysis.hdr && !analysis.hdr->isEmpty())
        lines << head_line("  Colour",
                           colour_wording(*analysis.hdr) + QStringLiteral(" source, converted to SDR (BT.709)"));
}

void add_cover_lines(QStringList& lines, const std::vector<CoverUse>& covers)
{
    // One picture goes on the label's own line; several get a count and a line each; none leaves
    // the block without a cover line.
    if (covers.size() == 1) {
        lines << wide_line("  Cover image", one_line(stickers::describe(covers.front().first)));
    } else if (covers.size() > 1) {
        lines << wide_line("  Cover images", QStringLiteral("%1 different pictures:").arg(covers.size()));
        for (const auto& [key, n] : covers)
            lines << CONTINUATION + QStringLiteral("%1 x %2").arg(n).arg(one_line(stickers::describe(key)));
    }
}

void add_anonymised_block(QStringList& lines, const Facts& f, int blur_strength, const blur::Margin& margin)
{
    const RegionCounts& counts = f.counts;
    lines << QString() << QStringLiteral("WHAT WAS ANONYMISED")
          << wide_line("  Faces detected automatically", QString::number(counts.detected))
          << wide_line("  Faces added by hand", QString::number(counts.manual))
          << wide_line("  Objects tracked by hand", QString::number(counts.tracked));
    // The only optional count. The others are written even at 0, so that the record says outright
    // that, for instance, nothing was left visible.
    if (!f.analysis.joins.empty()) lines << wide_line("  Joined by hand", joins_text(f.analysis));
    lines << wide_line("  Blurred", QString::number(counts.blurred))
          << wide_line("  Left visible on purpose", QString::number(counts.excluded))
          << wide_line("  Blur", QStringLiteral("Gaussian, intensity %1/201, margin %2")
                                     .arg(blur_strength)
                                     .arg(detail::margin_text(margin, counts.margin_shapes)))
          << wide_line("  Shapes used", shapes_text(counts.shapes));
    add_cover_lines(lines, f.covers);
}

void add_metadata_block(QStringList& lines, bool still)
{
    lines << QString() << QStringLiteral("METADATA");
    // Fixed wording, not measured from the output: a change to what the export strips must be
    // carried over here. The labels are padded by hand to the 33 columns of wide_line.
    lines << (still ? QStringLiteral("  EXIF and other tags            removed (location/GPS, creation time,")
                    : QStringLiteral("  Container metadata             removed (location/GPS, creation time,"))
          << CONTINUATION + QStringLiteral("device make and model, author, comments)");
}

// What was done to the source's sound, in a few words.
QString sound_handling(const Facts& f)
{
    // The order of these tests matters. Sound that could not be checked has `sound` set but not
    // `sound_known`, so it passes this line and is caught by the next, before anything is claimed
    // about how it was handled.
    if (!f.sound) return QStringLiteral("not present");
    if (!f.sound_known) return QStringLiteral("unknown - the output could not be checked for sound");
    // Comes before the AAC case, whose "sound unaltered" would be untrue for a disguised or
    // silenced track.
    if (f.voiced || !f.muted.empty()) return QStringLiteral("re-encoded");
    if (f.options.audio_reencoded) return QStringLiteral("re-encoded to AAC, sound unaltered");
    return QStringLiteral("copied unchanged");
}

void add_audio_block(QStringList& lines, const Facts& f)
{
    const ReportOptions& options = f.options;
    lines << QString() << QStringLiteral("AUDIO") << wide_line("  Source audio", sound_handling(f));
    // The pair holds the track's index from 0 and the number of tracks: (0, 2) reads "2; track 1
    // exported". A single track needs no line.
    if (f.sound && options.audio_track && options.audio_track->second > 1)
        lines << wide_line("  Source audio tracks", QStringLiteral("%1; track %2 exported, the others left out")
                                                        .arg(options.audio_track->second)
                                                        .arg(options.audio_track->first + 1));
    // The pair holds the channels before and after: (8, 6) reads "8; mixed down to 5.1 in the
    // export".
    if (f.sound && options.audio_channels) {
        const auto [from, to] = *options.audio_channels;
        lines << wide_line("  Source audio channels", QStringLiteral("%1; mixed down to %2 in the export")
                                                          .arg(from)
                                                          .arg(to == 6 ? QStringLiteral("5.1") : QString::number(to)));
    }
    // Without sound in the output, a disguise or silence that was asked for is not listed as done.
    lines << wide_line("  Voice anonymisation",
                       f.sound ? voice::describe_ranges(options.voice_mode, f.disguised, f.duration) : NOT_APPLICABLE)
          << wide_line("  Audio silenced", f.sound ? detail::describe_mute(f.muted) : NOT_APPLICABLE);
}

// The note on the sound: what a listener can still learn from it.
void add_voice_note(QStringList& lines, const Facts& f)
{
    if (!f.sound) return;
    // Silence without a disguise comes first, then sound left alone. Any disguise at all, with or
    // without silenced stretches, gets the last wording.
    if (!f.voiced && !f.muted.empty())
        lines << QStringLiteral("  - The voice is not disguised: apart from the silenced stretches")
              << QStringLiteral("    listed above, the audio is the original. A voice can identify a")
              << QStringLiteral("    person as surely as a face: consider whether this file can be")
              << QStringLiteral("    published as is.");
    else if (!f.voiced)
        lines << QStringLiteral("  - The audio is unaltered. A voice can identify a person as surely")
              << QStringLiteral("    as a face: consider whether this file can be published as is.");
    else
        lines << QStringLiteral("  - The disguised voice cannot be restored from this file: the phase")
              << QStringLiteral("    was randomised, not merely shifted. This does NOT guarantee that")
              << QStringLiteral("    an automatic speaker-recognition system is unable to match the")
              << QStringLiteral("    speaker, and inside a disguised stretch every voice was")
              << QStringLiteral("    processed, not one.");
}

void add_notes(QStringList& lines, const Facts& f)
{
    lines << QString() << QStringLiteral("NOTES")
          << QStringLiteral("  - The blur is burnt into the pixels; it cannot be undone from the")
          << QStringLiteral("    output file.")
          << QStringLiteral("  - Which regions were left visible is deliberately not listed here:")
          << QStringLiteral("    that would document precisely what was chosen not to hide.");
    // Singular and plural are pieced together: 1 gives "1 region carries", 3 gives "3 regions
    // carry".
    if (f.covered > 0)
        lines << QStringLiteral("  - %1 region%2 carr%3 a cover image. The pixels")
                     .arg(f.covered)
                     .arg(f.covered == 1 ? QString() : QStringLiteral("s"))
                     .arg(f.covered == 1 ? QStringLiteral("ies") : QStringLiteral("y"))
              << QStringLiteral("    under it are blurred as well, so the image is decoration over an")
              << QStringLiteral("    anonymised area, not a sticker hiding an intact face.");
    // Told because the source digest covers the whole file while only a part of it was processed,
    // which a reader could otherwise take for a mismatch.
    if (!f.still && f.analysis.trimmed)
        lines << QStringLiteral("  - The video was trimmed before processing: only the stretch given")
              << QStringLiteral("    under VIDEO was analysed and is in the output. The rest of the")
              << QStringLiteral("    source was not processed and is not in the output. The source")
              << QStringLiteral("    SHA-256 is of the whole, uncut file.");
    add_voice_note(lines, f);
}

} // namespace

// Only builds the text, though it reads both files to hash them. The order of the calls is the
// order of the blocks. The preamble and the file blocks end with an empty line, while the blocks
// after the picture begin with one, so a new block must follow the habit of its neighbours.
QString build_report(const QString& input_path, const QString& output_path, const AnalysisResult& analysis,
                     const renderer::TrackSettingsMap& track_settings, int blur_strength, const blur::Margin& margin,
                     const QString& app_version, const ReportOptions& options)
{
    const Facts facts = gather(analysis, track_settings, options);
    QStringList lines;
    // A caller that passes a stamp gets a repeatable text; otherwise it is the current local time.
    add_preamble(lines, app_version, options.stamp.value_or(QDateTime::currentDateTime()));
    add_file_block(lines, "SOURCE", input_path);
    add_file_block(lines, "OUTPUT", output_path);
    add_picture_block(lines, facts);
    add_anonymised_block(lines, facts, blur_strength, margin);
    add_metadata_block(lines, facts.still);
    if (!facts.still) add_audio_block(lines, facts);
    add_notes(lines, facts);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// True means the name is taken by something that must not be overwritten. A record of this same
// output gives false, so exporting again replaces it.
bool record_name_held(const QString& output_path)
{
    const QString path = report_path(output_path);
    const QFileInfo info(path);
    // exists() follows links, so a link to a missing target looks absent; the second test keeps
    // such a link from being taken for a free name.
    if (!info.exists() && !info.isSymLink()) return false;
    // Folders and links are left alone, even a link that leads to a matching record.
    if (!info.isFile() || info.isSymLink()) return true;
    QFile file(path);
    // A record is a few kilobytes; a larger file is no record of ours.
    if (info.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) return true;
    const RecordClaims claims = parse_report(QString::fromUtf8(file.readAll()));
    // The name goes through the same one_line as when it was written, so a file name with a line
    // break still matches its own record. Text that does not parse as a record counts as someone
    // else's.
    return !claims.output || !claims.output->file || *claims.output->file != one_line(file_name(output_path)).trimmed();
}

std::optional<QString> write_report(const QString& output_path, const QString& text)
{
    const QString path = report_path(output_path);
    // Written under a second name first, so that a write that fails halfway leaves an earlier
    // record as it was.
    const QString part = path + QStringLiteral(".part");
    // Stays empty while all goes well. The failures below fill it in, and one place after the try
    // removes the partial file and logs.
    QString error;
    try {
        if (record_name_held(output_path)) {
            logger().warning("could not write the export record ({} belongs to another output)", file_name(path));
            return std::nullopt;
        }
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            error = file.errorString();
        } else {
            const QByteArray bytes = text.toUtf8();
            // Both are needed: a write can be accepted into the buffer in full and fail only when
            // it is flushed, as on a full disk.
            const bool written = file.write(bytes) == bytes.size() && file.flush();
            // Closed before the replacement, since Windows does not normally let an open file be
            // renamed. The error is asked for afterwards so that a failure on closing counts too.
            file.close();
            if (!written || file.error() != QFileDevice::NoError)
                error = file.errorString();
            else if (!replace_with_retry(part, path))
                error = QStringLiteral("the record is held open by another program");
        }
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    if (!error.isEmpty()) {
        QFile::remove(part);
        logger().warning("could not write the export record ({})", error);
        return std::nullopt;
    }
    logger().info("export record written: {}", file_name(path));
    return path;
}

// The entry point for an export. Exceptions from gathering, building or writing end in the log and
// a none, because the exported file is already complete without its record.
std::optional<QString> write_for_export(const AnalysisResult& analysis, const ExportFacts& facts)
{
    try {
        ReportOptions options;
        options.cover = facts.cover;
        // Stated from the exported file, so that a source without sound or a mux that failed is
        // recorded as such; a still image never has sound.
        options.audio_muxed = facts.still ? std::optional<bool>(false) : media::has_audio_stream(facts.output_path);
        options.voice_mode = facts.voice_mode;
        options.mute_ranges = facts.mute_ranges;
        options.voice_ranges = facts.voice_ranges;
        // Without a result the options keep their defaults, and the frame count in the record
        // falls back to the analysis.
        if (facts.result) {
            // Only changes the wording when nothing was disguised or silenced; see sound_handling.
            options.audio_reencoded = facts.result->audio_method == QLatin1String(renderer::AUDIO_REENCODED);
            options.audio_track = facts.result->audio_track;
            options.audio_channels = facts.result->audio_channels;
            options.frames_written = facts.result->frames_written;
            options.picture_size = facts.result->picture_size;
        }
        const QString text = build_report(facts.input_path, facts.output_path, analysis, facts.track_settings,
                                          facts.blur_strength, facts.margin, QString::fromLatin1(APP_VERSION),
                                          options);
        return write_report(facts.output_path, text);
    } catch (...) {
        log_caught_error(logger(), fmt::format("Could not build the export record for {}", facts.output_path));
    }
    return std::nullopt;
}

} // namespace veilmark::export_record
