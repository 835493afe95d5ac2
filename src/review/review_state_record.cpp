/*
 * Packs the page's decisions, look and sound stretches into one state record, copying everything
 * by value.
 */
#include "review/review_state_record.h"

#include <algorithm>
#include <cmath>

#include "render/blur.h"
#include "render/voice.h"

namespace veilmark::review {

namespace {

// The value stored for `shape`, when it is a number.
std::optional<double> entry(const ShapeMargins& margins, const QString& shape)
{
    const auto it = std::find_if(margins.begin(), margins.end(), [&](const auto& e) { return e.first == shape; });
    // A stored value that is infinite or not a number counts as missing, so the caller falls back
    // to its default; the full list is still copied unchanged.
    if (it == margins.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

} // namespace

ReviewState form_review_state(const std::map<int, TrackSettings>& track_settings, int blur_strength,
                              const ShapeMargins& margins, const CoverKey& cover,
                              const std::vector<AudioStretch>& mute_ranges,
                              const std::vector<AudioStretch>& voice_ranges)
{
    ReviewState state;
    state.tracks.assign(track_settings.begin(), track_settings.end());
    state.blur_strength = blur_strength;
    state.margins = margins;
    state.margin = entry(margins, QStringLiteral("rect")).value_or(blur::DEFAULT_MARGIN);
    state.cover = cover;
    if (voice_ranges.empty()) {
        state.voice_mode = std::nullopt;
    } else {
        const auto& first = voice_ranges.front().mode;
        // An empty tone is treated like a missing one. Only the first stretch is looked at,
        // whatever tones follow.
        state.voice_mode = first && !first->isEmpty() ? *first : QString::fromLatin1(voice::MODES[1]);
    }
    for (const AudioStretch& r : mute_ranges) state.mute_ranges.push_back({r.start, r.end});
    for (const AudioStretch& r : voice_ranges) {
        // The two lists run in parallel, so both must grow together: a toneless stretch from 10 to
        // 50 still adds an empty mode beside its bounds.
        state.voice_ranges.push_back({r.start, r.end});
        state.voice_range_modes.push_back(r.mode);
    }
    return state;
}

} // namespace veilmark::review
