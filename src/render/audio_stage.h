#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "media/frame_clock.h"
#include "render/pipe_writer.h"
#include "render/video_export.h"
#include "render/voice.h"

// The last stage of a video export: the source's audible track with the review's silenced and
// disguised stretches laid onto the finished silent video, and how its sound was carried.
namespace veilmark::renderer {

class ExportListings;

// Silenced stretches from frames to seconds (frame f begins at clock.seconds(f): f / fps for a
// frame rate), merged; empty for a frame rate of 0.
std::vector<voice::Stretch> frames_to_seconds(const std::vector<voice::Stretch>& ranges, const media::FrameClock& clock);
// Disguised stretches from frames to seconds, each keeping its tone, in the given order and
// otherwise untouched; empty for a frame rate of 0.
std::vector<voice::ToneStretch> voice_ranges_to_seconds(const std::vector<voice::ToneStretch>& ranges,
                                                        const media::FrameClock& clock);

// What the review asks of the export's sound; stretches in analysis frames.
struct AudioRequest
{
    voice::Tone voice_mode;
    std::vector<voice::Stretch> mute_ranges;
    std::vector<voice::ToneStretch> voice_ranges;
};

// The review's stretches and tone of an export's options, in frames.
AudioRequest audio_request(const RenderVideoOptions& options);

// True when stretches in seconds (or the whole-track tone, when there are no stretches) ask
// for a disguise that no filter exists for: a stretch left without a valid tone, or a file
// tone that is none of the four. Such a request is refused, never carried as the original voice.
bool disguise_unbuildable(const voice::Tone& voice_mode, const std::vector<voice::ToneStretch>& voice_ranges);

// True when `request` asks for silenced or disguised stretches that cannot be built at the
// frame rate `fps`: stretches at a frame rate of 0, or a disguise without a valid tone. The
// export refuses such a request, and so should anything that plays it.
bool redaction_unbuildable(const AudioRequest& request, double fps);

// Lays the sound of `input_path` onto the silent export `video_path` in place. `fps` and
// `start_seconds` are the analysis's, `processed` the frames written. Raises RenderError when
// silenced or disguised stretches are asked for and cannot be built (a frame rate of 0, no
// valid tone), since the export would otherwise carry the original voice. A failed mux only
// leaves the video silent and is reported in the result.
RenderResult export_audio(const QString& input_path, const QString& video_path, const AudioRequest& request,
                          double fps, double start_seconds, int processed);
// The same, with the sound facts of both files taken from the export's listings.
RenderResult export_audio(const QString& input_path, const QString& video_path, const AudioRequest& request,
                          double fps, double start_seconds, int processed, ExportListings& listings);

// The source's sound as the encode itself writes it, beside the picture.
struct EncodedSound
{
    EncodeSound sound;                 // what the writer is given
    QString label;                     // how it is carried, as the log line says it
    std::pair<int, int> track{0, 0};   // (carried stream, audio streams in the source)
    std::pair<QString, QString> layout; // the carried stream's (codec, layout)

    // "copied" or "re-encoded".
    QString method() const;
    // Whether the export's result is read from its own listing: a stream copied as it stands
    // keeps the channels the source's listing told, while sound encoded anew may have fewer.
    bool listed_after() const;
};

// The sound of `input_path` for an export of `frames` frames at `fps`, when it goes in as it is,
// with no filter: a source with sound, no silenced or disguised stretch, no tone, no downmix.
// It is carried the way the mux would first try. None when export_audio must lay it on after the
// picture (and refuse what cannot be built).
std::optional<EncodedSound> sound_for_encode(const QString& input_path, const AudioRequest& request, double fps,
                                             double start_seconds, long long frames, ExportListings& listings);

// The result of an export whose encode carried `sound`, as export_audio gives it: how it was
// carried, the track, the channels, or the sound missing. Where `sound` is listed after, the
// export's listing tells, the one read since the encode ended (see ExportListings::refresh).
RenderResult encoded_sound_result(const QString& input_path, const QString& video_path, const EncodedSound& sound,
                                  ExportListings& listings);

} // namespace veilmark::renderer
