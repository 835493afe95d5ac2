/*
 * Merges the remembered preferences, an analysis and an optional earlier review into the values a
 * page opens with, and answers small questions about tracks and frames. Stored values are filtered
 * on the way in: settings for unknown ids are dropped, and non-finite margins and unknown tones
 * give way to a fallback. initial_decisions drives the stored-state helpers, while the
 * one-argument suspect_shape folds joined pieces together before it calls the two-argument one. No
 * state is kept between calls, and the analysis is only read.
 */
#include "review/review_page_state.h"

#include <algorithm>
#include <cmath>

#include "core/i18n.h"
#include "render/blur.h"
#include "render/voice.h"

namespace veilmark::review {

namespace {

bool empty_state(const std::optional<ReviewState>& state) { return !state || *state == ReviewState{}; }

std::optional<QString> known_tone(const std::optional<QString>& tone)
{
    if (tone && voice::is_tone(*tone)) return tone;
    return std::nullopt;
}

} // namespace

ShapeMargins margins_from_state(const std::optional<ReviewState>& state, const ShapeMargins& defaults)
{
    ShapeMargins out = defaults;
    if (empty_state(state)) return out;
    // Once a margins list is present the single margin is not consulted, even if no entry matches.
    // Only shapes in the defaults are filled: with A 10 and B 20 as defaults and B 35, C 5 stored,
    // the result is A 10, B 35.
    if (state->margins) {
        for (auto& [shape, value] : out)
            for (const auto& [s, v] : *state->margins)
                if (s == shape && std::isfinite(v)) value = v;
        return out;
    }
    if (state->margin && std::isfinite(*state->margin)) {
        ShapeMargins single;
        for (const char* shape : blur::MARGIN_SHAPES) single.emplace_back(QString::fromLatin1(shape), *state->margin);
        return single;
    }
    return out;
}

InitialDecisions initial_decisions(ReviewPreferences& preferences, const AnalysisResult& analysis,
                                   const std::optional<ReviewState>& initial_state)
{
    InitialDecisions d;
    const QString default_shape = preferences.default_shape();
    // A remembered intensity outside the slider's range would be shown while another is used.
    const int default_strength = std::clamp(preferences.blur_strength(), 3, 201);
    const ShapeMargins default_margins = preferences.margins();
    const CoverKey default_cover = preferences.cover();

    for (int id : analysis.track_ids)
        d.track_settings[id] = TrackSettings{true, id < 0 ? QStringLiteral("rect") : default_shape, std::nullopt};

    const bool given = !empty_state(initial_state);
    const ReviewState state_in = given ? *initial_state : ReviewState{};
    // Stored settings replace the starting ones whole: with tracks 1 and 2 and settings stored for
    // 2 and 7, track 1 keeps its start values and 7 is ignored.
    for (const auto& [id, s] : state_in.tracks) {
        const auto it = d.track_settings.find(id);
        if (it != d.track_settings.end()) it->second = s;
    }
    d.init_strength = state_in.blur_strength.value_or(default_strength);
    d.init_margins = margins_from_state(initial_state, default_margins);
    d.init_cover = state_in.cover && !state_in.cover->isEmpty() ? *state_in.cover : default_cover;

    for (const MuteRange& r : state_in.mute_ranges) d.mute_ranges.push_back({r.start, r.end, std::nullopt});
    // Tones are matched to ranges by index; a range past the end of the tones keeps its frames and
    // gets no tone.
    for (std::size_t i = 0; i < state_in.voice_ranges.size(); ++i) {
        const FrameRange& r = state_in.voice_ranges[i];
        const std::optional<QString> tone =
            i < state_in.voice_range_modes.size() ? state_in.voice_range_modes[i] : std::nullopt;
        d.voice_ranges.push_back({r.start, r.end, known_tone(tone)});
    }
    // The single tone counts only when no range was stored; it then spans the whole video, and an
    // unknown one adds no stretch.
    if (d.voice_ranges.empty()) {
        if (const std::optional<QString> legacy = known_tone(state_in.voice_mode))
            d.voice_ranges.push_back({0, analysis.frame_count, legacy});
    }
    return d;
}

// Written as !(fps > 0.0) so that a NaN rate also counts as none.
bool is_still_image(int frame_count, double fps) { return frame_count <= 1 && !(fps > 0.0); }

std::map<int, QString> suspect_shape(const std::set<int>& suspects, const ShapeReasons& reasons)
{
    std::map<int, QString> out;
    for (int id : suspects) {
        const auto it = reasons.find(id);
        out[id] = it != reasons.end() ? it->second : _("its landmarks aren't where a face's would be");
    }
    return out;
}

std::map<int, QString> suspect_shape(const AnalysisResult& analysis)
{
    ShapeVotes votes = analysis.shape_votes;
    ShapeReasons reasons = analysis.shape_reasons;
    // In the order the joins were made, so that a piece that had pieces joined into it brings
    // theirs along.
    for (const JoinRecord& join : analysis.joins) {
        // With votes 1: (0, 6), 2: (2, 5), 3: (1, 4) and joins 3 into 2, then 2 into 1, face 2
        // reaches (3, 9) and face 1 ends at (3, 15).
        if (const auto piece = votes.find(join.other); piece != votes.end()) {
            auto& face = votes[join.keep];
            face.first += piece->second.first;
            face.second += piece->second.second;
            // A piece left here could be named a suspect under an id that was joined away.
            votes.erase(join.other);
        }
        if (const auto piece = reasons.find(join.other); piece != reasons.end()) {
            reasons.try_emplace(join.keep, piece->second);
            reasons.erase(join.other);
        }
    }
    return suspect_shape(analysis.suspect_ids(votes), reasons);
}

bool thumbnails_cover(const std::optional<std::map<int, QPixmap>>& thumbnails,
                      const std::map<int, std::pair<int, Box>>& first_seen)
{
    if (!thumbnails) return false;
    for (const auto& entry : first_seen)
        if (!thumbnails->count(entry.first)) return false;
    return true;
}

std::vector<TrackEntry> frame_tracks(const AnalysisResult& analysis, int idx)
{
    // Clamped before the cast, since a negative int would become a huge size_t: -5 reads frame 0.
    const std::size_t i = std::size_t(std::max(0, idx));
    return i < analysis.frames.size() ? analysis.frames[i] : std::vector<TrackEntry>{};
}

EnabledMap boxes_enabled(const std::vector<TrackEntry>& tracks, const std::map<int, TrackSettings>& decisions)
{
    EnabledMap enabled;
    for (const TrackEntry& t : tracks) {
        const auto decision = decisions.find(t.id);
        enabled[t.id] = decision == decisions.end() || decision->second.enabled;
    }
    return enabled;
}

// Read from manual_tracks, not from the frames, so a box that appears in no frame is still listed.
std::set<int> hand_drawn_ids(const AnalysisResult& analysis)
{
    std::set<int> ids;
    for (const ManualTrack& t : analysis.manual_tracks) ids.insert(t.id);
    return ids;
}

} // namespace veilmark::review
