#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "media/frame_clock.h"
#include "model/review_state.h"
#include "review/track_timeline.h"

// What the review page's transport and its coverage strip work out without widgets: the facts
// of every track, the faces density, time positions and captions, the playback interval and the
// arithmetic of the sound clock.
namespace veilmark::review {

// Where each track is first and last seen, and its detector scores.
struct TrackScan
{
    // First appearance: frame and box. A hand-drawn box never seen in the frames: its start
    // frame and first checkpoint's box.
    std::map<int, std::pair<int, Box>> first_seen;
    // Where the row's picture is cut: the first entry with a detector score, since the boxes
    // held or added in front of a detection may lie off the face; for a track without any
    // score (hand-drawn boxes), its first appearance.
    std::map<int, std::pair<int, Box>> picture_at;
    std::map<int, int> last_seen;
    // Entries carrying a detector score, and those scores in frame order.
    std::map<int, int> real_count;
    std::map<int, std::vector<double>> scores;
    bool operator==(const TrackScan&) const = default;
};

TrackScan scan_tracks(const AnalysisResult& analysis);

// Per frame, how many detected faces will be covered (a track without settings counts as on;
// hand-drawn boxes never count).
std::vector<int> faces_density(const FrameTracks& frames, const std::map<int, TrackSettings>& track_settings);

// One lane per hand-drawn box, in creation order (ids from -1 down). follow_color is the colour
// of boxes that follow their object; fixed boxes are amber.
std::vector<TimelineLane> timeline_lanes(const AnalysisResult& analysis, const QColor& follow_color);
inline const QColor FIXED_BOX_LANE{200, 145, 40};

// When frame frame_idx is shown on `clock`, as "M:SS" or "H:MM:SS", whole seconds truncated;
// "0:00" without a frame rate.
QString timecode(int frame_idx, const media::FrameClock& clock);
// "Frame 120 / 199   ·   0:04 / 0:08", translated; the length is where the last frame ends, to
// the nearest second (as fmt_seconds gives it).
QString frame_caption(int idx, int frame_count, const media::FrameClock& clock);
// The widest caption a video can show: its last frame's, with every digit an 8.
QString widest_caption(int frame_count, const media::FrameClock& clock);
// Legend items with their spaces made no-break, so a wrapped legend breaks between items only.
QStringList hint_legend_items(const QStringList& items);
// The playback tick: max(1, round(1000 / fps)) ms; 40 ms when there is no frame rate.
int play_interval_ms(double fps);

// Where the sound of analysed frame frame_idx lies in the source, in whole milliseconds.
std::int64_t clock_start_ms(double start_seconds, int frame_idx, const media::FrameClock& clock);
// The frame the sound has reached at a player position (unclamped); none without a frame rate.
std::optional<int> clock_frame_at(std::int64_t position_ms, double start_seconds, const media::FrameClock& clock);

} // namespace veilmark::review
