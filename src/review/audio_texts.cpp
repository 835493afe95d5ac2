/*
 * Turns facts about a file's sound into the sentences the Audio tab shows. The source line follows
 * the same questions the export has to settle: is there sound, do stretches force encoding, are
 * there too many channels, can the codec be copied. The voice warning measures how many frames the
 * disguised stretches cover together. The functions hold no state and work from their arguments.
 */
#include "review/audio_texts.h"

#include <algorithm>
#include <limits>

#include "core/fill.h"
#include "core/i18n.h"
#include "render/audio_streams.h"

namespace veilmark::review {

// The table is asked first, so a "pcm_" codec it names keeps that name; only the others are
// shortened to "PCM".
QString shown_codec_name(const QString& codec)
{
    if (const auto name = audio_codec_name(codec)) return *name;
    if (codec.startsWith(QLatin1String("pcm_"))) return QStringLiteral("PCM");
    return codec.toUpper();
}

QString channel_layout(int channels)
{
    if (channels == 1) return _("mono");
    if (channels == 2) return _("stereo");
    return fill(ngettext("{n} channel", "{n} channels", channels), {{"n", channels}});
}

SoundLine source_sound_line(const std::optional<std::pair<QString, int>>& codec, int track, int tracks, bool stretches)
{
    // No value means the probe failed, while an empty name means it succeeded and found no sound.
    // Only the second is certain enough to set the warning flag.
    if (!codec)
        return {_("The sound could not be read. Use Listen to check it."),
                _("Veilmark could not tell whether this file has sound. Listen plays a few seconds of it."), false};
    const auto& [name, channels] = *codec;
    if (name.isEmpty())
        return {_("No sound in this file: the export will be silent."),
                _("The file has no sound track, so there is nothing to carry over."), true};

    // N_ only marks a string for the translators; the lookup happens once, at _(text) and
    // _(tooltip) below.
    const char* text = nullptr;
    const char* tooltip = nullptr;
    // The combined case has to come first, since either of the next two conditions would also
    // match it and tell only half of what happens.
    if (stretches && renderer::mixes_down(channels)) {
        text = N_("Sound: {codec}, {layout}. The export encodes it again as 5.1, with your stretches.");
        tooltip = N_("Disguising or silencing part of the sound means encoding it again, as AAC. Not every player "
                     "can play more than six channels, so they are mixed down to 5.1, every one still in the mix.");
    } else if (stretches) {
        text = N_("Sound: {codec}, {layout}. The export encodes it again, with your stretches.");
        tooltip = N_("Disguising or silencing part of the sound means encoding it again, as AAC.");
    } else if (renderer::mixes_down(channels)) {
        text = N_("Sound: {codec}, {layout}. The export mixes it down to 5.1 AAC.");
        tooltip = N_("Not every player can play more than six channels, so the export mixes them down to 5.1, every "
                     "one still in the mix.");
    } else if (!renderer::copies_audio(name, channels)) {
        // Reached only without stretches and without a mixdown, so the codec is the sole reason
        // left for converting.
        text = N_("Sound: {codec}, {layout}. The export converts it to AAC.");
        tooltip = N_("Not every player can play {codec} inside an MP4, so the export converts it.");
    } else {
        text = N_("Sound: {codec}, {layout}. The export keeps it as it is.");
        tooltip = N_("The sound is copied into the export unchanged.");
    }
    const QString shown = shown_codec_name(name);
    const QString layout = channel_layout(channels);
    // Placeholders are filled after translation, so a translator may move them freely. The layout
    // is already translated when it goes in.
    SoundLine line{fill(_(text), {{"codec", shown}, {"layout", layout}}), fill(_(tooltip), {{"codec", shown}}), false};
    // The track index counts from 0 and is shown from 1: index 0 of two tracks reads "Track 1 of
    // 2."
    if (tracks > 1) {
        line.text += QLatin1Char(' ') +
                     fill(_("Track {n} of {total}."), {{"n", track + 1}, {"total", tracks}});
        line.tooltip += QLatin1Char(' ') + fill(_("This file has {total} sound tracks. The export carries the first "
                                                  "one with sound and leaves the others out."),
                                                {{"total", tracks}});
    }
    return line;
}

QString voice_warning_text(const std::vector<AudioStretch>& voice_ranges, int frame_count)
{
    if (voice_ranges.empty()) return _("Untouched — a voice identifies too.");
    // With no known length the total is 1 and not 0, so that nothing covered cannot pass for the
    // whole track.
    const int total = frame_count > 0 ? frame_count : 1;
    // Frames covered by at least one stretch: overlapping stretches of different tones count once.
    std::vector<std::pair<int, int>> spans;
    for (const AudioStretch& r : voice_ranges)
        if (r.end > r.start) spans.emplace_back(r.start, r.end);
    std::sort(spans.begin(), spans.end());
    long long covered = 0;
    int reach = std::numeric_limits<int>::min();
    // Sorted by start, each span adds only the part beyond the furthest end reached so far. For
    // 0–50, 30–80 and 60–100 that is 50, then 30, then 20, so 100 frames in all.
    for (const auto& [start, end] : spans) {
        const int from = std::max(start, reach);
        if (end > from) covered += end - from;
        // The maximum matters when a span lies inside an earlier one: after 0–100, the span 10–20
        // must not pull the reach back to 20.
        reach = std::max(reach, end);
    }
    if (covered >= total) return _("Irreversible. Whole track, every voice.");
    return _("Irreversible where marked. The rest is the original voice.");
}

} // namespace veilmark::review
