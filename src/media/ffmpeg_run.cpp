/*
 * Builds ffmpeg command lines, runs them as child processes and reads facts from the text ffmpeg
 * prints. For a question about a file, listing() runs ffmpeg and cuts its error text down to what
 * follows the input's header, stream_lines_in() picks the stream lines out of that, and
 * audio_stream_in() answers from them. An empty optional passes through the whole chain, so
 * "cannot be told" stays distinct from "no".
 */
#include "media/ffmpeg_run.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <map>

#include "core/paths.h"

namespace veilmark::media {

QString ffmpeg_path() { return paths::beside_program(QStringLiteral("assets/ffmpeg")); }

QString decode_output(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QStringList lines_starting_with(const QString& text, const QString& prefix)
{
    // The two-character break comes first in the pattern; otherwise a Windows line end would count
    // as two breaks with an empty line between.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList found;
    for (const QString& line : text.split(breaks)) {
        qsizetype i = 0;
        while (i < line.size() && line.at(i).isSpace()) ++i;
        if (QStringView(line).mid(i).startsWith(prefix)) found.push_back(line);
    }
    return found;
}

std::optional<QString> after_input(const QString& text, const QString& shown)
{
    const QString named = QStringLiteral("from '") + shown + QStringLiteral("':");
    // A match inside some other line is passed over and the search resumes one character later.
    // For shown "/v/a.mp4", the line "Input #0, mov, from '/v/a.mp4':" is accepted, and the result
    // starts right after its colon.
    for (qsizetype at = text.indexOf(named); at >= 0; at = text.indexOf(named, at + 1)) {
        // The line that holds the start of the name must be the input's header itself.
        qsizetype start = at;
        while (start > 0 && text.at(start - 1) != QLatin1Char('\n') && text.at(start - 1) != QLatin1Char('\r')) --start;
        if (QStringView(text).mid(start, at - start).trimmed().startsWith(QLatin1String("Input #")))
            return text.mid(at + named.size());
    }
    return std::nullopt;
}

QString input_argument(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

QStringList raw_video_args(const QString& path, const QString& filters, const QString& pix_fmt,
                           const QString& loglevel)
{
    // ffmpeg applies options before -i to the input and those after it to the output, so
    // -noautorotate must stay ahead of -i and the mapping, filters and format behind it.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),      QStringLiteral("-loglevel"),
            loglevel,                      QStringLiteral("-noautorotate"), QStringLiteral("-i"),
            input_argument(path),          QStringLiteral("-map"),          QStringLiteral("0:v:0"),
            QStringLiteral("-an"),         QStringLiteral("-sn"),           QStringLiteral("-dn"),
            QStringLiteral("-fps_mode"),   QStringLiteral("passthrough"),   QStringLiteral("-vf"),
            filters,                       QStringLiteral("-f"),            QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"),    pix_fmt,                         QStringLiteral("pipe:1")};
}

std::optional<QString> listing(const QString& path, double timeout)
{
    const QString program = ffmpeg_path();
    if (!QFileInfo::exists(program)) return std::nullopt;
    try {
        const QString shown = input_argument(path);
        // With no output file named, ffmpeg prints the listing and then exits with an error, so
        // the exit status says nothing here and is not looked at.
        const auto r = run_child(program, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), shown}, timeout);
        return after_input(decode_output(r.err), shown);
    } catch (const ChildRunError&) {
        return std::nullopt;
    }
}

namespace detail {

ChildProcess::Output run_ffmpeg(const QStringList& args, double timeout)
{
    // -y makes ffmpeg overwrite an existing output file instead of asking first.
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error")};
    all += args;
    return run_child(ffmpeg_path(), all, timeout);
}

std::optional<QStringList> stream_lines(const QString& path, double timeout)
{
    return stream_lines_in(listing(path, timeout));
}

std::optional<StreamLine> read_stream_line(const QString& line)
{
    // Two spaces, input 0, the stream number, the stream id of some formats, the language as
    // the file gives it, then the kind. The language is the file's own text, so the first
    // closing parenthesis followed by a kind ends it.
    static const QRegularExpression shape(QStringLiteral(
        "^  Stream #0:(\\d{1,6})(?:\\[0x[0-9a-fA-F]{1,8}\\])?(?:\\(.*?\\))?: "
        "(Video|Audio|Subtitle|Data|Attachment|Unknown): (.*)$"));
    const auto m = shape.match(line);
    if (!m.hasMatch()) return std::nullopt;
    // The pattern allows at most six digits, so toInt() cannot overflow.
    return StreamLine{m.captured(1).toInt(), m.captured(2), m.captured(3)};
}

std::optional<QStringList> stream_lines_in(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    std::map<int, QString> by_index;
    for (const QString& line : text->split(breaks)) {
        const auto stream = read_stream_line(line);
        if (!stream) continue;
        // emplace keeps the earlier entry, so a repeated number is compared with the first line
        // seen for it.
        const auto [at, added] = by_index.emplace(stream->index, line);
        if (!added && at->second != line) return std::nullopt;
    }
    // ffmpeg lists every stream of the input, numbered from 0; a number past the first gap is
    // none of the input's.
    QStringList lines;
    for (const auto& [index, line] : by_index) {
        // The map runs in ascending order, so index equals the number of lines taken until the
        // first gap: streams 0, 1 and 3 give the lines of 0 and 1, and a list that begins at 1
        // gives none.
        if (index != lines.size()) break;
        lines.push_back(line);
    }
    if (lines.isEmpty()) return std::nullopt;
    return lines;
}

QStringList streams_of_kind(const QStringList& lines, QStringView kind)
{
    QStringList found;
    for (const QString& line : lines)
        if (const auto stream = read_stream_line(line); stream && stream->kind == kind) found.push_back(line);
    return found;
}

std::optional<bool> audio_stream_in(const std::optional<QStringList>& lines)
{
    if (!lines) return std::nullopt;
    return !streams_of_kind(*lines, u"Audio").isEmpty();
}

} // namespace detail

std::optional<bool> has_audio_stream(const QString& path, double timeout)
{
    return detail::audio_stream_in(detail::stream_lines(path, timeout));
}

} // namespace veilmark::media
