#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "core/child_process.h"

// Running the bundled ffmpeg program and reading facts from the stream listing it prints when
// it opens an input. Every run is an argument vector, never a shell; failures to start and
// timeouts are the two ChildRunError kinds, handled together by the caller.
namespace veilmark::media {

// The bundled ffmpeg: "assets/ffmpeg" beside the program. The system search path, the
// environment and the settings are never consulted.
QString ffmpeg_path();

// Standard error of a listing decoded as UTF-8, each undecodable byte replaced.
QString decode_output(const std::string& bytes);

// Splits a listing into lines and keeps, in order, those that begin (after white space) with
// `prefix` ("Duration:", a filter's report), each kept whole. A title printed in the listing never
// starts such a line. A file name can: ffmpeg prints it as it stands, line breaks included, so
// the text given here must be what follows the input's own line (see after_input).
QStringList lines_starting_with(const QString& text, const QString& prefix);

// What follows the line "Input #0, <formats>, from '<shown>':" in a listing, where `shown` is
// the path exactly as ffmpeg was given it; none when no such line is there. Facts are read only
// from this part, where every line is ffmpeg's own.
std::optional<QString> after_input(const QString& text, const QString& shown);

// The path of `path` as every listing run hands it to ffmpeg: absolute, so that a relative name
// such as "x:y.mp4" is never read as a protocol.
QString input_argument(const QString& path);

// The arguments that read the first video stream of path, untouched by its rotation tag, through
// the filter chain `filters` and write every picture as raw `pix_fmt` to standard output, one
// for each decoded frame (no rate conversion), logging at `loglevel`.
QStringList raw_video_args(const QString& path, const QString& filters, const QString& pix_fmt,
                           const QString& loglevel);

// The decoded standard error of "ffmpeg -hide_banner -i path" from the end of the input's own
// line on (after_input), or none when ffmpeg is missing, the run failed or the input was not
// opened.
std::optional<QString> listing(const QString& path, double timeout = 30);

namespace detail {

// Runs ffmpeg -y -hide_banner -loglevel error followed by `args`, both outputs captured.
// Raises ChildStartError or ChildTimeoutError; the exit status is only reported.
ChildProcess::Output run_ffmpeg(const QStringList& args, double timeout);

// One stream line of the input, as ffmpeg prints it at its own indent:
//   "  Stream #0:1[0x2](eng): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s (default)"
// gives index 1, kind "Audio" and the description from "aac" on.
struct StreamLine
{
    int index = 0;
    QString kind;        // "Video", "Audio", "Subtitle", "Data", "Attachment" or "Unknown"
    QString description; // what follows "<kind>: "
};
// The stream line `line` is, or none when it is not one of the input's own stream lines.
std::optional<StreamLine> read_stream_line(const QString& line);

// The stream lines of the listing of `path`, or none when they cannot be told. Never raises.
std::optional<QStringList> stream_lines(const QString& path, double timeout = 30);
// The stream lines of a listing already read (as listing() gives it), each whole, in stream
// order; none when there are none or they cannot be told. This is the one reader of stream
// lines: tags and titles are printed raw, line breaks included, so a line only counts when it
// has the exact shape and indent of the input's own stream lines, and the stream numbers it
// gives run on from 0 without a gap. A number listed again with other text (not a stream
// shown under two programs, which repeats its line) leaves the listing untold.
std::optional<QStringList> stream_lines_in(const std::optional<QString>& text);
// Those of `lines` (stream lines) that list a stream of `kind`, in order.
QStringList streams_of_kind(const QStringList& lines, QStringView kind);
// has_audio_stream for stream lines already read.
std::optional<bool> audio_stream_in(const std::optional<QStringList>& lines);

} // namespace detail

// True when the file carries an audio stream, false when none of its streams is audio, none
// when this cannot be told. Never raises.
std::optional<bool> has_audio_stream(const QString& path, double timeout = 30);

} // namespace veilmark::media
