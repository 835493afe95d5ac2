#pragma once

#include <map>
#include <vector>

#include "model/review_state.h"
#include "review/review_settings.h"

// The review state record as the page forms it. (Reading a stored state back is the page's initial_decisions, review_page_state.h.) None of it
// needs a page, so the rules are checked on their own.
namespace veilmark::review {

// A new state from the page's decisions, every key set: the tracks in map order, the intensity,
// the margins with "margin" their "rect" entry (DEFAULT_MARGIN without one), the cover, and the
// stretches, disguised ones split into bounds and tones, "voice_mode" the first disguised
// stretch's tone ("lower" when it has none) or none without disguised stretches. Shares nothing
// with its arguments.
ReviewState form_review_state(const std::map<int, TrackSettings>& track_settings, int blur_strength,
                              const ShapeMargins& margins, const CoverKey& cover,
                              const std::vector<AudioStretch>& mute_ranges,
                              const std::vector<AudioStretch>& voice_ranges);

} // namespace veilmark::review
