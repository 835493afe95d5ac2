#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "media/frame_clock.h"
#include "model/review_state.h"
#include "review/review_playback.h"

// The Faces tab's rules that need no widget: the order and numbering of the list, each row's kind
// and time range, the header line, the Check badge's rule and wording, and the Show filter's
// entries and test.
namespace veilmark::review {

// (number, track id) in list order: hand-drawn boxes first, oldest first (ids -1, -2, ...) with
// number 0; then detected faces by first appearance (the smaller id first on one frame),
// numbered 1, 2, 3...
std::vector<std::pair<int, int>> ordered_ids(const std::map<int, std::pair<int, Box>>& first_seen);

// "auto" for a detected face, "object" for a hand-drawn box that follows its object, "manual"
// for a fixed one.
QString track_kind(const AnalysisResult& analysis, int track_id);

// When the track is on screen, "0:00–0:02", or one position when both ends fall into the same
// whole second; empty for a still image. A hand-drawn box reads its range off its model.
// The times are where the frames are shown on `clock`, the analysis's.
QString range_text(const AnalysisResult& analysis, const TrackScan& scan, int track_id, bool is_still,
                   const media::FrameClock& clock);
QString range_text(const AnalysisResult& analysis, const TrackScan& scan, int track_id, bool is_still);

// What the header line counts.
struct FaceListHeader
{
    bool has_boxes = false;              // any hand-drawn row ("Faces and regions")
    int total_faces = 0;
    QString filter_mode = QStringLiteral("all");
    int shown = 0;                       // faces the filter shows
    int marked = 0;                      // faces carrying the Check badge
    int selected = 0;
};
QString face_list_header(const FaceListHeader& h);

// Why the face deserves a second look, or none: at most CHECK_MAX_REAL_DETECTIONS real
// detections, or a median score below CHECK_MEDIAN_SCORE. Never for a hand-drawn box, nor for any
// face of an analysis without detector scores. A still image has one frame, so every face in it
// has a single detection: there the score alone decides.
std::optional<QString> check_reason(int track_id, const TrackScan& scan, const std::map<int, QString>& suspect_shape,
                                    bool is_still = false);

// The Show filter's entries in order, (mode, translated label); "check" only while a built row
// carries the badge.
std::vector<std::pair<QString, QString>> filter_entries(bool has_flagged);
// Whether a row is shown under `mode`; `enabled` is the face's on/off decision.
bool row_passes_filter(const QString& mode, bool flagged, bool enabled);

// The faces a change made on a row reaches: the selected faces that have decisions, in ascending
// id order (hand-drawn boxes first), when the row is one of several selected; else that face alone.
std::vector<int> selection_targets(int track_id, const std::set<int>& selected,
                                   const std::map<int, TrackSettings>& track_settings);

// A Ctrl or Shift click on a row. Shift with an anchor whose row is built and both rows in
// `visible` (the rows shown, in list order) selects the span between them, added to the selection
// when Ctrl is held too, and keeps the anchor; anything else toggles the row and makes it the
// anchor. An empty selection has no anchor. `mods` holds Qt's keyboard-modifier bits.
struct SelectionChange
{
    std::set<int> selection;
    std::optional<int> anchor;
    bool operator==(const SelectionChange&) const = default;
};
SelectionChange select_with_keys(int track_id, int mods, const std::set<int>& selected, std::optional<int> anchor,
                                 bool anchor_built, const std::vector<int>& visible);

} // namespace veilmark::review
