/*
 * Decides how the source's sound reaches an export and reports what became of it. Sound that needs
 * no filter can be written by the encode itself: sound_for_encode describes it and
 * encoded_sound_result reports on it afterwards. Other sound goes through export_audio, which
 * turns the requested stretches into filters and muxes onto the finished picture. Both routes
 * build their filters with redaction_filters and test the request with redaction_unbuildable, so
 * what one declines the other handles or refuses.
 */
#include "render/audio_stage.h"

#include <algorithm>

#include "core/i18n.h"
#include "render/audio_mux.h"
#include "render/audio_streams.h"
#include "render/export_listings.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/render_error.h"

namespace veilmark::renderer {

namespace {

using media::frame_timing::usable_rate;

// A stretch that ends at or before its start covers nothing and does not count as a request.
template <class R> bool any_nonempty(const std::vector<R>& ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [](const R& r) { return r.end > r.start; });
}

// The filters that lay the request's stretches and tone onto stream `track` of the source, the
// mux's second input: the per-stretch graph, or the whole-track chains. None of them when the
// sound goes in as it is.
MuxOptions redaction_filters(const AudioRequest& request, double fps, int track)
{
    const auto muted = frames_to_seconds(request.mute_ranges, fps);
    const auto disguised = voice_ranges_to_seconds(request.voice_ranges, fps);
    MuxOptions mux;
    // The graph names its input by the mux's numbering: for track 1 it reads "1:a:1", the second
    // audio stream of the second input.
    mux.audio_graph =
        voice::build_range_graph(request.voice_mode, disguised, muted, 0.0, QStringLiteral("1:a:%1").arg(track));
    // The chains are filled in only without a graph, because the graph is already given the
    // silenced stretches.
    if (!mux.audio_graph) {
        // The whole-track tone applies only when no stretch is disguised.
        if (disguised.empty()) mux.voice_filter = voice::build_filter(request.voice_mode);
        mux.mute_filter = voice::build_mute_filter(muted);
    }
    return mux;
}

// The result once the export holds sound carried by `method`: the facts of both streams, or the
// sound missing when the export's listing shows none.
RenderResult with_carried_sound(RenderResult outcome, const QString& method,
                                const std::optional<std::pair<QString, QString>>& source_layout,
                                const QString& input_path, const QString& video_path, ExportListings& listings)
{
    const auto src_probe = detail::codec_of(source_layout);
    const auto out_probe = listings.audio_codec(video_path);
    // An empty codec means the listing was read and showed no audio. A listing that could not be
    // read is none instead; it falls through, and the method is still reported.
    if (out_probe && out_probe->first.isEmpty()) {
        // The optional audio map let ffmpeg write the picture alone: the export has no sound.
        outcome.audio_missing = listings.has_audio_stream(input_path) != false;
        return outcome;
    }
    outcome.audio_method = method;
    // The channels are reported only when some were lost: 8 in the source and 6 in the export give
    // the pair (8, 6).
    if (src_probe && out_probe && !src_probe->first.isEmpty() && out_probe->second < src_probe->second)
        outcome.audio_channels = std::pair{src_probe->second, out_probe->second};
    return outcome;
}

} // namespace

std::vector<voice::Stretch> frames_to_seconds(const std::vector<voice::Stretch>& ranges, const media::FrameClock& clock)
{
    // A rate of 0 gives an empty list, which looks the same as nothing asked for. Callers that
    // must not lose a request have to test the stretches in frames, as redaction_unbuildable does.
    if (ranges.empty() || clock.fps() == 0.0) return {};
    std::vector<voice::Stretch> seconds;
    seconds.reserve(ranges.size());
    // At 25 frames per second, frames 50 to 100 become 2.0 to 4.0 seconds.
    for (const voice::Stretch& r : ranges) seconds.push_back({clock.seconds(r.start), clock.seconds(r.end)});
    return voice::merge_ranges(seconds);
}

std::vector<voice::ToneStretch> voice_ranges_to_seconds(const std::vector<voice::ToneStretch>& ranges,
                                                        const media::FrameClock& clock)
{
    if (ranges.empty() || clock.fps() == 0.0) return {};
    std::vector<voice::ToneStretch> seconds;
    seconds.reserve(ranges.size());
    for (const voice::ToneStretch& r : ranges)
        seconds.push_back({clock.seconds(r.start), clock.seconds(r.end), r.tone});
    // Not merged as the silenced stretches are, since joining neighbours could lose their separate
    // tones.
    return seconds;
}

AudioRequest audio_request(const RenderVideoOptions& options)
{
    AudioRequest request;
    request.voice_mode = options.voice_mode;
    // An option that was not set reads as an empty list, so the request then asks for no such
    // stretches.
    for (const MuteRange& r : options.mute_ranges.value_or(std::vector<MuteRange>{}))
        request.mute_ranges.push_back({static_cast<double>(r.start), static_cast<double>(r.end)});
    for (const VoiceRange& r : options.voice_ranges.value_or(std::vector<VoiceRange>{}))
        request.voice_ranges.emplace_back(r.start, r.end, r.tone);
    return request;
}

bool disguise_unbuildable(const voice::Tone& voice_mode, const std::vector<voice::ToneStretch>& voice_ranges)
{
    // The whole-track tone is judged alone only when there are no stretches. An unset or empty
    // tone asks for nothing and so cannot fail.
    if (voice_ranges.empty()) return voice_mode && !voice_mode->isEmpty() && !voice::is_tone(voice_mode);
    const auto flat = voice::flatten_modal_ranges(voice_ranges, voice_mode);
    // One stretch without a valid tone is enough to refuse the whole request.
    return std::any_of(flat.begin(), flat.end(), [](const voice::ToneStretch& r) { return !voice::is_tone(r.tone); });
}

bool redaction_unbuildable(const AudioRequest& request, double fps)
{
    // Looks at the stretches in frames, before conversion could empty them. A whole-track tone
    // needs no frame rate, so it is still judged when no stretch is asked for.
    const bool asks = any_nonempty(request.mute_ranges) || any_nonempty(request.voice_ranges);
    if (asks && !usable_rate(fps)) return true;
    return disguise_unbuildable(request.voice_mode, voice_ranges_to_seconds(request.voice_ranges, fps));
}

RenderResult export_audio(const QString& input_path, const QString& video_path, const AudioRequest& request,
                          double fps, double start_seconds, int processed)
{
    // These listings live for this one call; a caller that already has listings passes its own to
    // the other overload.
    ExportListings listings;
    return export_audio(input_path, video_path, request, fps, start_seconds, processed, listings);
}

RenderResult export_audio(const QString& input_path, const QString& video_path, const AudioRequest& request,
                          double fps, double start_seconds, int processed, ExportListings& listings)
{
    RenderResult outcome;
    const auto [track, total] = listings.audio_track(input_path);
    outcome.audio_track = {track, total};

    // A source without any audio stream has nothing to carry and nothing to redact.
    if (total == 0 && listings.has_audio_stream(input_path) == false) return outcome;

    // Asked-for redactions that cannot be built fail the export rather than carry the voice.
    if (redaction_unbuildable(request, fps))
        throw RenderError(_("The voice disguise or the silenced stretches set for this video cannot be applied, so "
                            "it was not exported with its original sound. Check the sound settings in the review."));

    MuxOptions mux = redaction_filters(request, fps, track);
    mux.start_seconds = start_seconds;
    // 300 frames at 25 frames per second give 12 seconds of sound. At a rate of 0 the duration
    // stays unset, and the whole source sound is read.
    if (fps != 0.0) mux.duration = processed / fps;
    mux.track = track;
    const auto source_layout = listings.audio_layout(input_path, track);
    // An unreadable layout is passed on as an empty pair, which keeps mux_audio from reading it
    // again. The optional itself is kept for the result, where unread and empty differ.
    mux.source_layout = source_layout.value_or(std::pair{QString(), QString()});

    const auto method = mux_audio(video_path, input_path, mux);
    // The mux may have replaced the video, so a listing read earlier would describe the silent
    // file and make the sound look missing.
    listings.forget(video_path);
    if (!method) {
        // Anything but a definite "no audio" in the source counts as sound that was lost.
        outcome.audio_missing = listings.has_audio_stream(input_path) != false;
        return outcome;
    }
    return with_carried_sound(outcome, *method, source_layout, input_path, video_path, listings);
}

std::optional<EncodedSound> sound_for_encode(const QString& input_path, const AudioRequest& request, double fps,
                                             double start_seconds, long long frames, ExportListings& listings)
{
    // The rate divides the frame count below, and a length of 0 would mean the whole source sound
    // to the mux, so both must be usable.
    if (!usable_rate(fps) || frames <= 0) return std::nullopt;
    const auto [track, total] = listings.audio_track(input_path);
    // No sound, or none that can be told: the separate pass judges what to report.
    if (total == 0 || redaction_unbuildable(request, fps)) return std::nullopt;
    const MuxOptions filters = redaction_filters(request, fps, track);
    // Even one filter rules this route out, as the encode is handed plain audio arguments only.
    if (filters.audio_graph || filters.voice_filter || filters.mute_filter) return std::nullopt;
    const auto layout = listings.audio_layout(input_path, track);
    if (!layout) return std::nullopt;
    const auto way = unfiltered_way(*layout);
    if (!way) return std::nullopt;
    EncodedSound sound;
    // The sound is cut to the length of the picture: 1500 frames at 25 per second give 60 seconds.
    sound.sound.stream = {input_path, start_seconds, static_cast<double>(frames) / fps, track};
    sound.sound.audio_args = way->audio_args;
    sound.label = way->label;
    sound.track = {track, total};
    sound.layout = *layout;
    return sound;
}

QString EncodedSound::method() const
{
    // Goes through SoundWay so that the rule telling a copy from a re-encode stays in one place.
    return SoundWay{label, sound.audio_args}.method();
}

bool EncodedSound::listed_after() const
{
    return method() != QLatin1String(AUDIO_COPIED);
}

RenderResult encoded_sound_result(const QString& input_path, const QString& video_path, const EncodedSound& sound,
                                  ExportListings& listings)
{
    RenderResult outcome;
    outcome.audio_track = sound.track;
    // A copied stream is reported without reading the export's listing, so neither the channels
    // nor missing sound is looked at here.
    if (!sound.listed_after()) {
        outcome.audio_method = sound.method();
        return outcome;
    }
    return with_carried_sound(outcome, sound.method(), sound.layout, input_path, video_path, listings);
}

} // namespace veilmark::renderer
