#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

// Facts about a file's audio streams, read from ffmpeg's stream listing: the codec, layout and
// channel count of one stream, whether an export copies, re-encodes or mixes it down, and which
// of several streams really carries sound. A track is a stream's number among the file's audio
// streams, counted from 0 in listing order, as in ffmpeg's "0:a:N".
namespace veilmark::renderer {

// The most channels an export carries; a stream with more is mixed down to 5.1.
inline constexpr int MAX_EXPORT_CHANNELS = 6;
// The most channels a listed layout is believed to have (as many as ffmpeg's mixing filter
// takes); a listing that claims more is not read.
inline constexpr int MAX_LISTED_CHANNELS = 64;

// (codec name, layout description) of audio stream `track`; ("", "") when there is no such
// stream; none when the file cannot be read. An "mp3" stream whose first frame header says
// layer 1 or 2 is named "mp2".
std::optional<std::pair<QString, QString>> audio_layout(const QString& path, int track = 0, double timeout = 30);

// (codec name, channel count) of audio stream `track`; ("", 0) when there is no such stream;
// none when the file cannot be read.
std::optional<std::pair<QString, int>> audio_codec(const QString& path, int track = 0, double timeout = 30);

// True when an export without audio edits carries the stream across unchanged ("aac" or
// "mp3" with at most six channels).
bool copies_audio(const QString& codec, int channels = 2);
// True when a stream of this many channels is mixed down to 5.1.
bool mixes_down(int channels);

// (track, total): the first audible audio stream, default-flagged streams tried first; the first
// stream when none is audible or it cannot be told; (0, 0) without audio streams. Answers are
// kept per (path, size, modification time) for the process. `timeout` bounds each loudness
// measurement.
std::pair<int, int> audio_track(const QString& path, double timeout = 600);

namespace detail {

inline constexpr double AUDIBLE_PEAK_DB = -50.0;

// Channels of a layout description ("5.1(side)" 6, "7.1.4" 12, "16 channels" 16, "FL+FR+LFE" 3);
// anything unrecognised, the empty text and counts above MAX_LISTED_CHANNELS included, counts as 2.
int channel_count(const QString& layout);
// audio_layout of `path` with its stream lines already read (the layer check still reads
// the file).
std::optional<std::pair<QString, QString>> layout_in(const std::optional<QStringList>& lines, const QString& path,
                                                     int track, double timeout = 30);
// audio_codec from what audio_layout gave.
std::optional<std::pair<QString, int>> codec_of(const std::optional<std::pair<QString, QString>>& layout);
// audio_track of `path`, its stream lines read through `lines` when the answer is not yet kept.
std::pair<int, int> track_of(const QString& path, double timeout,
                             const std::function<std::optional<QStringList>()>& lines);

// The MPEG audio layer (1, 2 or 3) of the first frame header in `packet`, or none.
std::optional<int> layer_from_packet(const std::string& packet);
// The MPEG audio layer of stream `track`'s first packet, or none when it cannot be read.
std::optional<int> mpeg_layer(const QString& path, int track, double timeout);
// The loudest sample of stream `track` in dB (minus infinity for digital silence), or none.
std::optional<double> peak_db(const QString& path, int track, double timeout);
// Forgets every cached track answer (tests only).
void clear_track_cache();

} // namespace detail
} // namespace veilmark::renderer
