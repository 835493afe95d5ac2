/*
 * Builds the key under which analyses are compared and reused, and derives export arguments and
 * engine lines from plain values. key_of wraps the parameters; equality and the hash then read the
 * same fields, so a key works in hashed containers. The remaining functions keep no state and
 * depend only on their arguments.
 */
#include "app/batch_params.h"

#include <QHash>

#include "core/fill.h"
#include "core/i18n.h"

namespace veilmark::batch {

// A parameter that changes the analysis must be compared here, or a result made with another value
// would be reused. The hash may use only fields compared here, since equal keys must hash alike.
bool AnalysisKey::operator==(const AnalysisKey& other) const
{
    const AnalysisParams& a = params;
    const AnalysisParams& b = other.params;
    return a.input_path == b.input_path && a.source_stamp == b.source_stamp
           && a.confidence_threshold == b.confidence_threshold && a.track_grace_seconds == b.track_grace_seconds
           && a.iou_threshold == b.iou_threshold && a.detection_downscale == b.detection_downscale
           && a.skip_detection == b.skip_detection && a.use_gpu == b.use_gpu && a.small_faces == b.small_faces
           && a.trim == b.trim;
}

namespace {

void mix(std::size_t& seed, std::size_t value)
{
    // Shifting the old seed into the sum makes order count: the same two values mixed the other
    // way round generally give another hash.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t AnalysisKeyHash::operator()(const AnalysisKey& key) const
{
    const AnalysisParams& p = key.params;
    std::size_t seed = qHash(p.input_path);
    // A missing stamp adds nothing to the hash; equality still tells it from a present one.
    if (p.source_stamp) {
        mix(seed, std::hash<long long>{}(p.source_stamp->size));
        mix(seed, std::hash<long long>{}(p.source_stamp->mtime_ns));
    }
    mix(seed, std::hash<double>{}(p.confidence_threshold));
    mix(seed, std::hash<double>{}(p.track_grace_seconds));
    mix(seed, std::hash<double>{}(p.iou_threshold));
    // Each switch has its own bit, so combinations stay distinct: downscale with the graphics card
    // gives 1 | 4 = 5.
    mix(seed, (p.detection_downscale ? 1u : 0u) | (p.skip_detection ? 2u : 0u) | (p.use_gpu ? 4u : 0u)
                  | (p.small_faces ? 8u : 0u));
    if (p.trim) {
        mix(seed, std::hash<double>{}(p.trim->start));
        if (p.trim->end) mix(seed, std::hash<double>{}(*p.trim->end));
    }
    return seed;
}

AnalysisKey key_of(const AnalysisParams& params)
{
    return AnalysisKey{params};
}

analyzer::VideoOptions cycle_video_options(const AnalysisParams& params)
{
    analyzer::VideoOptions o;
    // Assigning through the base reference copies just the AnalysisChoices part; the other options
    // keep their defaults.
    static_cast<analyzer::AnalysisChoices&>(o) = params;
    o.make_preview = true;
    return o;
}

blur::Margin margins_of(const ReviewState& state)
{
    if (state.margins && !state.margins->empty()) return blur::Margin(*state.margins);
    if (state.margin) return blur::Margin(*state.margin);
    return blur::Margin(blur::DEFAULT_MARGIN);
}

std::vector<renderer::VoiceRange> with_modes(const ReviewState& state)
{
    std::vector<renderer::VoiceRange> out;
    out.reserve(state.voice_ranges.size());
    for (std::size_t i = 0; i < state.voice_ranges.size(); ++i) {
        const FrameRange& range = state.voice_ranges[i];
        std::optional<QString> tone;
        // The modes may be fewer than the stretches: with three stretches and two modes, the third
        // gets no tone.
        if (i < state.voice_range_modes.size()) tone = state.voice_range_modes[i];
        out.push_back({range.start, range.end, tone});
    }
    return out;
}

std::optional<double> hdr_until(const std::optional<TrimSpan>& trim)
{
    // An end of 12.5 gives 13.5.
    if (trim && trim->end && *trim->end != 0.0) return *trim->end + 1.0;
    return std::nullopt;
}

std::pair<QString, bool> detection_engine_text(bool use_gpu, const std::optional<face_detector::EngineInfo>& info)
{
    // A finished probe that names another engine falls through to the processor line.
    if (use_gpu && info && info->engine == QLatin1String("gpu"))
        return {fill(_("Detection on the graphics card: {device}"), {{"device", info->device}}), true};
    if (use_gpu && !info) return {_("Detection on the graphics card, if it passes its check"), true};
    return {_("Detection on the processor"), false};
}

std::pair<QString, bool> encoding_engine_text(bool use_gpu, std::optional<bool> hardware_encoder_ok)
{
    if (!use_gpu) return {_("Encoding on the processor"), false};
    // This tests whether an answer exists, not the answer itself, and must come before the
    // dereference below.
    if (!hardware_encoder_ok) return {_("Encoding on the graphics card, if its encoder passes its check"), true};
    if (*hardware_encoder_ok) return {_("Encoding on the graphics card"), true};
    return {_("Encoding on the processor"), false};
}

} // namespace veilmark::batch
