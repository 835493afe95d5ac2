#pragma once

#include <QString>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "model/track_types.h"

// Whether a detection's five landmarks look like a face at all, tallied per track, so
// that the review can point at tracks that are probably a hand or a pattern. A face is
// never dropped for this; it only gets a mark.
namespace veilmark::face_geometry {

// Bands are passed when lo <= value <= hi (a NaN passes none).
inline constexpr std::pair<double, double> EYE_SPAN_OF_BOX{0.12, 0.9};  // eye separation / box width
inline constexpr std::pair<double, double> NOSE_BELOW_EYES{0.1, 1.4};   // in eye units
inline constexpr std::pair<double, double> MOUTH_BELOW_EYES{0.5, 2.4};  // in eye units
inline constexpr double ORDER_SLACK = 0.1;                               // mouth above nose allowance
inline constexpr std::pair<double, double> MOUTH_WIDTH{0.3, 1.9};       // in eye units
inline constexpr double MAX_OFF_AXIS = 1.0;                              // sideways offset, eye units

struct Verdict
{
    bool plausible = true;
    // The first thing found wrong, translated; none when plausible.
    std::optional<QString> reason;
};

// Judges one detection. `box` is x1, y1, x2, y2 (only the first four numbers are read;
// none at all counts as no box); `marks` the ten landmark numbers (right eye, left eye,
// nose, right and left mouth corner; only the first ten are read). Missing or degenerate
// input is plausible. A box of one to three numbers is a caller error (std::invalid_argument).
Verdict check(std::span<const double> box, std::span<const double> marks);
Verdict check(const Box& box, const std::optional<Landmarks>& marks);

// Track id -> (implausible, total).
using VoteMap = std::map<int, std::pair<int, int>>;

// The verdicts of one analysis, per track. Used from the analysis thread only.
class Votes
{
public:
    static constexpr int MIN_DETECTIONS = 4;
    static constexpr double SUSPECT_RATIO = 0.6666666666666666;

    // Judges one detection and counts it for `track_id`.
    void offer(int track_id, std::span<const double> box, std::span<const double> marks);
    void offer(int track_id, const Box& box, const std::optional<Landmarks>& marks);

    VoteMap as_dict() const;

    // [implausible, total] per track.
    std::map<int, std::array<int, 2>> counts;
    // The reason of each track's first implausible detection.
    std::map<int, QString> reasons;
};

// The tracks to mark: at least `min_detections` detections, of which at least two thirds
// implausible (one of one). `votes` may be null.
std::set<int> suspect_ids(const VoteMap* votes, int min_detections = Votes::MIN_DETECTIONS);
std::set<int> suspect_ids(const VoteMap& votes, int min_detections = Votes::MIN_DETECTIONS);

} // namespace veilmark::face_geometry
