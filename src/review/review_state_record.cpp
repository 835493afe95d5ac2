#include "review/review_state_record.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "render/blur.h"
#include "render/voice.h"

namespace veilmark::review {

namespace {

// The value stored for `shape`, when it is a number.
std::optional<double> entry(const ShapeMargins& margins, const QString& shape)
{
    const auto it = std::find_if(margins.begin(), margins.end(), [&](const auto& e) { return e.first == shape; });
    if (it == margins.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

void put(ShapeMargins& margins, const QString& shape, double value)
{
    const auto it = std::find_if(margins.begin(), margins.end(), [&](const auto& e) { return e.first == shape; });
    if (it != margins.end())
        it->second = value;
    else
        margins.emplace_back(shape, value);
}

std::optional<QString> known_tone(const std::optional<QString>& tone)
{
    return voice::is_tone(tone) ? tone : std::nullopt;
}

} // namespace

ShapeMargins margins_from_state(const ReviewState* state, const ShapeMargins& defaults)
{
    ShapeMargins out = defaults;
    if (!state || *state == ReviewState{}) return out;
    if (state->margins) {
        for (const char* shape : blur::MARGIN_SHAPES) {
            const QString key = QString::fromLatin1(shape);
            if (const auto value = entry(*state->margins, key)) put(out, key, *value);
        }
        return out;
    }
    if (state->margin && std::isfinite(*state->margin)) {
        ShapeMargins single;
        for (const char* shape : blur::MARGIN_SHAPES) single.emplace_back(QString::fromLatin1(shape), *state->margin);
        return single;
    }
    return out;
}

void restore_defaults(QSettings* settings)
{
    std::unique_ptr<QSettings> own;
    if (!settings) {
        own = std::make_unique<QSettings>();
        settings = own.get();
    }
    for (const ReviewDefault& d : REVIEW_DEFAULTS()) settings->setValue(d.key, d.value);
    settings->sync();
}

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
        state.voice_mode = first && !first->isEmpty() ? *first : QString::fromLatin1(voice::MODES[1]);
    }
    for (const AudioStretch& r : mute_ranges) state.mute_ranges.push_back({r.start, r.end});
    for (const AudioStretch& r : voice_ranges) {
        state.voice_ranges.push_back({r.start, r.end});
        state.voice_range_modes.push_back(r.mode);
    }
    return state;
}

StoredStretches stretches_from_state(const ReviewState& state, int frame_count)
{
    StoredStretches out;
    for (const FrameRange& r : state.mute_ranges) out.mute.push_back({r.start, r.end, std::nullopt});
    for (size_t i = 0; i < state.voice_ranges.size(); ++i) {
        const FrameRange& r = state.voice_ranges[i];
        const std::optional<QString> tone =
            i < state.voice_range_modes.size() ? known_tone(state.voice_range_modes[i]) : std::nullopt;
        out.voice.push_back({r.start, r.end, tone});
    }
    if (out.voice.empty() && voice::is_tone(state.voice_mode))
        out.voice.push_back({0, frame_count, state.voice_mode});
    return out;
}

} // namespace veilmark::review
