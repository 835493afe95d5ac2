/*
 * Rebuilds a review state for another timeline: decisions are filtered by track, and each audio
 * stretch goes through one shift-and-clip step that drops it when nothing remains.
 */
#include "app/carry_over.h"

#include <algorithm>

namespace veilmark::carry_over {

std::optional<FrameRange> shift_range(const FrameRange& range, int shift, int frame_count)
{
    // The end is exclusive: {10, 30} shifted by -20 becomes {0, 10}, while a shift of -30 gives an
    // end of 0 and no stretch.
    const int start = std::max(0, range.start + shift);
    const int end = std::min(frame_count, range.end + shift);
    if (end > start) return FrameRange{start, end};
    return std::nullopt;
}

ReviewState carried_state(const ReviewState& exported, const std::set<int>& kept, int shift, int frame_count)
{
    ReviewState state = exported;
    state.tracks.clear();
    for (const auto& entry : exported.tracks)
        if (kept.count(entry.first)) state.tracks.push_back(entry);

    state.mute_ranges.clear();
    for (const FrameRange& range : exported.mute_ranges)
        if (const auto moved = shift_range(range, shift, frame_count)) state.mute_ranges.push_back(*moved);

    state.voice_ranges.clear();
    state.voice_range_modes.clear();
    for (std::size_t i = 0; i < exported.voice_ranges.size(); ++i) {
        const auto moved = shift_range(exported.voice_ranges[i], shift, frame_count);
        // A dropped stretch skips its mode too, since the two lists pair by index.
        if (!moved) continue;
        state.voice_ranges.push_back(*moved);
        state.voice_range_modes.push_back(i < exported.voice_range_modes.size() ? exported.voice_range_modes[i]
                                                                                 : std::nullopt);
    }
    if (state.voice_ranges.empty()) state.voice_mode.reset();
    return state;
}

} // namespace veilmark::carry_over
