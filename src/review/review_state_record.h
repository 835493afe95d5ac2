#pragma once

#include <QSettings>

#include <map>
#include <vector>

#include "editing/review_state.h"
#include "review/review_settings.h"

// The review state record as the page forms it and reads it back, and the restore of the
// remembered review look. None of it needs a page, so the rules are checked on their own.
namespace veilmark::review {

// The per-shape margins a stored state carries, taking from `defaults` what it does not hold:
// a copy of `defaults` for no state or an empty one; its "margins" shape by shape (a shape it
// lacks, or holds as no number, keeps its default, never 0); else its single "margin" for all
// four shapes; else a copy of `defaults`.
ShapeMargins margins_from_state(const ReviewState* state, const ShapeMargins& defaults);

// Writes every entry of REVIEW_DEFAULTS, in order, into `settings` (the application's store when
// none is given), then syncs it. Keys are written, never removed; other review keys stay.
void restore_defaults(QSettings* settings = nullptr);

// A new state from the page's decisions, every key set: the tracks in map order, the intensity,
// the margins with "margin" their "rect" entry (DEFAULT_MARGIN without one), the cover, and the
// stretches, disguised ones split into bounds and tones, "voice_mode" the first disguised
// stretch's tone ("lower" when it has none) or none without disguised stretches. Shares nothing
// with its arguments.
ReviewState form_review_state(const std::map<int, TrackSettings>& track_settings, int blur_strength,
                              const ShapeMargins& margins, const CoverKey& cover,
                              const std::vector<AudioStretch>& mute_ranges,
                              const std::vector<AudioStretch>& voice_ranges);

// The stretches a stored state opens the page with, in their stored order and unmerged. A
// disguised stretch keeps its tone only when it is one of the voice tones; a state with no
// disguised stretch but a known "voice_mode" opens with one stretch over the whole video,
// [0, frame_count), in that tone.
struct StoredStretches
{
    std::vector<AudioStretch> mute;
    std::vector<AudioStretch> voice;
    bool operator==(const StoredStretches&) const = default;
};
StoredStretches stretches_from_state(const ReviewState& state, int frame_count);

} // namespace veilmark::review
