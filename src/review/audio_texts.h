#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "review/review_settings.h"

// The Audio tab's two information lines, worked out from the facts alone: what sound the source
// has and what the export does with it, and which risk to the voice is still open.
namespace veilmark::review {

// The sound of a source as the probe found it: the ffmpeg codec name of the stream the export
// carries ("" without any sound) and its channel count.
struct SourceAudio
{
    QString codec;
    int channels = 0;
    bool operator==(const SourceAudio&) const = default;
};

// The probe's whole answer: the sound (none when the file could not be read), the carried
// stream's index among the file's audio streams and how many there are.
struct SourceAudioAnswer
{
    std::optional<SourceAudio> audio;
    int track = 0;
    int tracks = 0;
    bool operator==(const SourceAudioAnswer&) const = default;
};

// Asks ffmpeg about the source's sound; slow (it may measure every stream's loudness), so it runs
// off the GUI thread.
SourceAudioAnswer read_source_audio(const QString& input_path);

// The codec's name as shown: the table's name, "PCM" for any "pcm_" codec, else upper case.
QString shown_codec_name(const QString& codec);
// "mono", "stereo", else "{n} channels", translated.
QString channel_layout(int channels);

// The source-sound line and its tooltip (plain text, not yet shaped as a tooltip), and whether it
// alone takes the warning colour (a file without sound). `stretches` is whether any stretch is
// silenced or disguised, which means the sound is encoded again.
struct SoundLine
{
    QString text;
    QString tooltip;
    bool warning = false;
    bool operator==(const SoundLine&) const = default;
};
SoundLine source_sound_line(const SourceAudioAnswer& answer, bool stretches);

// The voice warning for the disguised stretches of a video of `frame_count` frames. The whole
// track counts as disguised only when the stretches together cover every frame (overlapping
// stretches are counted once).
QString voice_warning_text(const std::vector<AudioStretch>& voice_ranges, int frame_count);

} // namespace veilmark::review
