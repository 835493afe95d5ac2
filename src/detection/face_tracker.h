#pragma once

#include <optional>
#include <vector>

#include "detection/held_box.h"
#include "model/track_types.h"

namespace veilmark {

// Links the faces found in each frame of one video into tracks with stable ids.
// A detection at or above `score_threshold` may start a track; any detection may
// continue one. Strong detections are matched before weak ones, each against the
// track's predicted box. A face that goes undetected is drawn as a held box for up
// to `max_missed` frames; after that it comes back under a new id.
// One tracker per video, used from one thread.
class FaceTracker
{
public:
    // One live track: the last detection that confirmed it, exactly as that detection gave it.
    struct Track
    {
        int id = 0;
        Box box;
        std::optional<Eyes> eyes;
        std::optional<Landmarks> landmarks;
        std::optional<double> score;
        int missed = 0; // frames since that detection
        tracking::Velocity velocity{0.0, 0.0, 0.0, 0.0};
    };

    explicit FaceTracker(double iou_threshold = 0.3, int max_missed = 8,
                         std::optional<double> score_threshold = std::nullopt);

    // Advances every track by one frame with all of this frame's detections (possibly
    // none) and returns one entry per live track, detected or held, oldest track first.
    // Call it for every frame, in order: a frame without a call does not count as missed.
    std::vector<TrackEntry> update(const std::vector<Detection>& detections);

    // Ends every live and held track: called before the first frame of a new shot, so that a
    // face found after a hard cut starts a track of its own, even where another face stood.
    void end_all() { tracks_.clear(); }

    const std::vector<Track>& tracks() const { return tracks_; }
    double iou_threshold() const { return iou_threshold_; }
    int max_missed() const { return max_missed_; }
    std::optional<double> score_threshold() const { return score_threshold_; }

private:
    bool may_start_a_track(const Detection& detection) const;
    static TrackEntry public_entry(const Track& track);

    double iou_threshold_;
    int max_missed_;
    std::optional<double> score_threshold_;
    std::vector<Track> tracks_;
    int next_id_ = 1;
};

} // namespace veilmark
