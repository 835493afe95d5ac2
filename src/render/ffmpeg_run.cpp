/*
 * Runs the ffmpeg that lies beside the program and reads what it prints about a media file.
 * has_audio_stream() asks stream_lines(), which filters the text from listing(); an empty optional
 * passes up through all three, so "could not tell" stays distinct from "no audio". run_ffmpeg() is
 * the separate path for real work and, unlike listing(), lets ChildRunError reach its caller.
 */
#include "render/ffmpeg_run.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "core/paths.h"

namespace veilmark::renderer {

QString ffmpeg_path() { return paths::beside_program(QStringLiteral("assets/ffmpeg")); }

QString decode_output(const std::string& bytes)
{
    // Passing the size keeps text after a zero byte, and malformed UTF-8 turns into replacement
    // characters instead of failing.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QStringList lines_starting_with(const QString& text, const QString& prefix)
{
    // The pair comes first so that "\r\n" is one break; otherwise it would yield an extra empty
    // line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList found;
    for (const QString& line : text.split(breaks)) {
        // Indentation is skipped for the test only; the line is returned with it.
        qsizetype i = 0;
        while (i < line.size() && line.at(i).isSpace()) ++i;
        if (QStringView(line).mid(i).startsWith(prefix)) found.push_back(line);
    }
    return found;
}

std::optional<QString> listing(const QString& path, double timeout)
{
    const QString program = ffmpeg_path();
    if (!QFileInfo::exists(program)) return std::nullopt;
    try {
        // By its absolute path: a relative name such as "x:y.mp4" is never read as a protocol.
        const auto r = run_child(program, {QStringLiteral("-hide_banner"), QStringLiteral("-i"),
                                           QFileInfo(path).absoluteFilePath()},
                                 timeout);
        // Given an input but no output, ffmpeg prints the listing on stderr and ends with an error
        // status, so only the text is used here.
        return decode_output(r.err);
    } catch (const ChildRunError&) {
        return std::nullopt;
    }
}

namespace detail {

ChildProcess::Output run_ffmpeg(const QStringList& args, double timeout)
{
    // -y keeps ffmpeg from stopping to ask before it overwrites a file.
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error")};
    all += args;
    return run_child(ffmpeg_path(), all, timeout);
}

std::optional<QStringList> stream_lines(const QString& path, double timeout)
{
    const auto text = listing(path, timeout);
    if (!text) return std::nullopt;
    QStringList lines = lines_starting_with(*text, QStringLiteral("Stream #"));
    // A listing without streams counts as unknown, so a returned list is never empty.
    if (lines.isEmpty()) return std::nullopt;
    return lines;
}

} // namespace detail

std::optional<bool> has_audio_stream(const QString& path, double timeout)
{
    const auto lines = detail::stream_lines(path, timeout);
    if (!lines) return std::nullopt;
    for (const QString& line : *lines)
        if (line.contains(QLatin1String("Audio:"))) return true;
    return false;
}

} // namespace veilmark::renderer
