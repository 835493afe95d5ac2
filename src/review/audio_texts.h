#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "review/review_settings.h"

// The Audio tab's two information lines, worked out from the facts alone: what sound the source
// has and what the export does with it, and which risk to the voice is still open.
namespace veilmark::review {

// The codec's name as shown: the table's name, "PCM" for any "pcm_" codec, else upper case.
QString shown_codec_name(const QString& codec);
// "mono", "stereo", else "{n} channels", translated.
QString channel_layout(int channels);

// The source-sound line and its tooltip (plain text, not yet shaped as a tooltip), and whether it
// alone takes the warning colour (a file without sound), from what the sound probe found: the
// carried stream's codec name and channel count (none when the file could not be read, an empty
// name without sound), that stream's index and how many sound streams there are. `stretches` is
// whether any stretch is silenced or disguised, which means the sound is encoded again.
struct SoundLine
{
    QString text;
    QString tooltip;
    bool warning = false;
    bool operator==(const SoundLine&) const = default;
};
SoundLine source_sound_line(const std::optional<std::pair<QString, int>>& codec, int track, int tracks, bool stretches);

// The voice warning for the disguised stretches of a video of `frame_count` frames. The whole
// track counts as disguised only when the stretches together cover every frame (overlapping
// stretches are counted once).
QString voice_warning_text(const std::vector<AudioStretch>& voice_ranges, int frame_count);

} // namespace veilmark::review
