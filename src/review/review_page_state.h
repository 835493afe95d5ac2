#pragma once

#include <QPixmap>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "review/review_preferences.h"
#include "review/review_settings.h"

// How a review page starts: the remembered look read from the preferences, the file's
// earlier decisions turned into the page's starting decisions, and the small facts of the page's
// working state that need no widget.
namespace veilmark::review {

// The page's starting decisions and look.
struct InitialDecisions
{
    // One entry per track id of the analysis.
    std::map<int, TrackSettings> track_settings;
    int init_strength = 100;
    ShapeMargins init_margins;
    CoverKey init_cover;
    std::vector<AudioStretch> mute_ranges;
    // Tones are voice tones or none when no known tone was stored.
    std::vector<AudioStretch> voice_ranges;
};

// Reads the remembered look (writing the per-shape margin keys the store lacks, nothing else) and
// applies the earlier state, which wins where it holds a value. An empty state counts as none.
InitialDecisions initial_decisions(ReviewPreferences& preferences, const AnalysisResult& analysis,
                                   const std::optional<ReviewState>& initial_state);

// The per-shape margins of a stored state, taking from defaults what it does not hold: its
// "margins" shape by shape, else its single older "margin" for every shape, else the defaults.
// A margin that is not a finite number counts as absent, never as 0.
ShapeMargins margins_from_state(const std::optional<ReviewState>& state, const ShapeMargins& defaults);

// A still image: at most one frame and no frame rate.
bool is_still_image(int frame_count, double fps);

// For every suspect track, why it does not look like a face: its stored reason, else a default.
std::map<int, QString> suspect_shape(const std::set<int>& suspects, const ShapeReasons& reasons);
// The same for the faces as the user's joins made them: a face joined from pieces is judged on
// the landmark votes of all of them together, and gives the reason of its earliest-joined
// piece that has one when it has none of its own.
std::map<int, QString> suspect_shape(const AnalysisResult& analysis);

// Whether the thumbnails handed in already cover every track seen; none handed in: false.
bool thumbnails_cover(const std::optional<std::map<int, QPixmap>>& thumbnails,
                      const std::map<int, std::pair<int, Box>>& first_seen);

// The boxes of analysed frame idx (none outside the video), as the analysis holds them now.
std::vector<TrackEntry> frame_tracks(const AnalysisResult& analysis, int idx);

// The boxes of a frame as the canvas colours them: each covered as its decision says, covered
// when it has none.
EnabledMap boxes_enabled(const std::vector<TrackEntry>& tracks, const std::map<int, TrackSettings>& decisions);

// The ids of the analysis's hand-drawn tracks.
std::set<int> hand_drawn_ids(const AnalysisResult& analysis);

} // namespace veilmark::review
