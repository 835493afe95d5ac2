#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Putting one audio stream of the source onto a finished silent MP4, in place: copied when the
// MP4 can carry it, otherwise re-encoded to AAC with the voice redactions and a 5.1 downmix.
// The picture is stream-copied. The video is replaced only by a complete result; sound fails an
// export only when the drive is full.
namespace veilmark::renderer {

struct MuxOptions
{
    // The least time limit of each ffmpeg run; large videos raise it.
    double timeout = 600;
    // The whole-track disguise chain and the silencing chain (times on the export's timeline).
    std::optional<QString> voice_filter;
    std::optional<QString> mute_filter;
    // Where in the source the video begins.
    double start_seconds = 0.0;
    // The per-stretch graph reading "1:a:N" and ending in "[aout]"; when given the chains are unused.
    std::optional<QString> audio_graph;
    // The video's length; none or 0 reads the whole source sound.
    std::optional<double> duration;
    // The carried audio stream among the source's audio streams.
    int track = 0;
    // That stream's (codec, layout) as audio_layout gives it, when the caller has read it
    // already; none: read here.
    std::optional<std::pair<QString, QString>> source_layout;
};

inline constexpr const char* AUDIO_COPIED = "copied";
inline constexpr const char* AUDIO_REENCODED = "re-encoded";

// One way of carrying a stream: its label in the log line and its audio arguments.
struct SoundWay
{
    QString label;       // "copy, aac 2 ch", "aac, from pcm_s16le 2 ch"
    QStringList audio_args;
    // "copied" or "re-encoded".
    QString method() const;
};

// How an unedited stream of (codec, layout) goes into an export when that needs no filter: the
// first way the mux would try for it. None when the stream must be mixed down or its codec is
// unknown.
std::optional<SoundWay> unfiltered_way(const std::pair<QString, QString>& layout);

// "copied" or "re-encoded" when the sound went in, none when the video was left silent (a
// warning is logged). Chapters and container metadata of both inputs are dropped. A result is
// taken only when it holds every frame of the video. Raises RenderError when the temporary file
// cannot be created beside the video, and out_of_space_message() when the drive is full.
std::optional<QString> mux_audio(const QString& video_path, const QString& source_path, const MuxOptions& options = {});

namespace detail {

// The time limit of each mux run for a video of `size` bytes (none when unreadable).
double mux_time_limit(double timeout, std::optional<qint64> size);

} // namespace detail
} // namespace veilmark::renderer
