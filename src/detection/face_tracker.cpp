/*
 * Carries face identities from frame to frame by matching new detections to the predicted boxes of
 * known tracks. Each update splits the detections by score, matches strong then weak ones,
 * refreshes matched tracks, ages the rest, starts tracks from leftover strong detections, drops
 * those missed too long and returns an entry for each survivor. Track state changes only after
 * both matching passes, so all predictions rest on the state left by the previous frame.
 */
#include "detection/face_tracker.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "detection/track_match.h"

namespace veilmark {

FaceTracker::FaceTracker(double iou_threshold, int max_missed, std::optional<double> score_threshold)
    : iou_threshold_(iou_threshold), max_missed_(max_missed), score_threshold_(score_threshold)
{
}

bool FaceTracker::may_start_a_track(const Detection& detection) const
{
    if (!score_threshold_) return true;
    // A caller that measures no confidence must go on finding faces.
    if (!detection.score) return true;
    return *detection.score >= *score_threshold_;
}

TrackEntry FaceTracker::public_entry(const Track& track)
{
    TrackEntry entry;
    entry.id = track.id;
    // The stored box stays as last detected; the shift for missed frames is worked out anew here
    // and does not build up in the track.
    entry.box = tracking::detail::drift(track.box, track.velocity, track.missed);
    if (track.missed > 0) {
        entry.eyes = tracking::carry_eyes(track.eyes, track.box, entry.box);
        entry.score = std::nullopt;
    } else {
        entry.eyes = track.eyes;
        entry.score = track.score;
    }
    // Set for held entries too: the flag with an empty score is how fill_gaps recognises an entry
    // it may redraw.
    entry.has_score = true;
    entry.landmarks = track.landmarks;
    return entry;
}

std::vector<TrackEntry> FaceTracker::update(const std::vector<Detection>& detections)
{
    const std::size_t n_tracks = tracks_.size();
    const std::size_t n_dets = detections.size();
    std::vector<bool> track_matched(n_tracks, false);
    std::vector<bool> det_matched(n_dets, false);

    std::vector<std::size_t> strong;
    std::vector<std::size_t> weak;
    for (std::size_t d = 0; d < n_dets; ++d) (may_start_a_track(detections[d]) ? strong : weak).push_back(d);

    struct Candidate
    {
        tracking::MatchCost cost;
        std::size_t track;
        std::size_t det;
    };
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    std::vector<Candidate> candidates;

    // Weak detections compete only for tracks that no strong one took, so a weak match can't
    // displace a strong one.
    for (const std::vector<std::size_t>* pass : {&strong, &weak}) {
        if (pass->empty()) continue;
        candidates.clear();
        for (std::size_t t = 0; t < n_tracks; ++t) {
            if (track_matched[t]) continue;
            const Track& track = tracks_[t];
            // A track missed for two frames is predicted three steps ahead, since this frame
            // counts as well.
            const int gap = track.missed + 1;
            const tracking::RealBox predicted = tracking::detail::extrapolate(track.box, track.velocity, gap);
            for (std::size_t d : *pass) {
                if (det_matched[d]) continue;
                if (auto cost = tracking::detail::match_cost(predicted, detections[d].box, gap, iou_threshold_))
                    candidates.push_back({*cost, t, d});
            }
        }
        // Rank decides before cost; track and detection index settle ties, so equal costs give the
        // same result on each run.
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.cost.rank, a.cost.cost, a.track, a.det) < std::tie(b.cost.rank, b.cost.cost, b.track, b.det);
        });
        // Greedy choice: the cheapest pair wins and later pairs that use either side are skipped,
        // so both are matched at most once.
        for (const Candidate& c : candidates) {
            if (track_matched[c.track] || det_matched[c.det]) continue;
            track_matched[c.track] = true;
            det_matched[c.det] = true;
            matches.emplace_back(c.track, c.det);
        }
    }

    for (const auto& [t, d] : matches) {
        Track& track = tracks_[t];
        const Detection& det = detections[d];
        const double steps = track.missed + 1;
        // This must run before the box and the missed count are overwritten. If x1 goes from 100
        // to 112 after two missed frames, steps is 3 and the velocity 4 per frame.
        track.velocity = {(det.box.x1 - track.box.x1) / steps, (det.box.y1 - track.box.y1) / steps,
                          (det.box.x2 - track.box.x2) / steps, (det.box.y2 - track.box.y2) / steps};
        track.box = det.box;
        track.eyes = det.eyes;
        track.landmarks = det.landmarks;
        track.score = det.score;
        track.missed = 0;
    }

    // n_tracks was taken before new tracks are added, which keeps it in step with track_matched.
    for (std::size_t t = 0; t < n_tracks; ++t)
        if (!track_matched[t]) ++tracks_[t].missed;

    for (std::size_t d : strong) {
        if (det_matched[d]) continue;
        const Detection& det = detections[d];
        Track track;
        // Ids only count up, and end_all leaves the counter alone, so an ended track's id isn't
        // given out again.
        track.id = next_id_++;
        track.box = det.box;
        track.eyes = det.eyes;
        track.landmarks = det.landmarks;
        track.score = det.score;
        tracks_.push_back(std::move(track));
    }

    // With max_missed 8 a track survives eight missed frames and goes on the ninth. Erasing keeps
    // the order, so the oldest track stays first.
    std::erase_if(tracks_, [this](const Track& t) { return t.missed > max_missed_; });

    std::vector<TrackEntry> entries;
    entries.reserve(tracks_.size());
    for (const Track& track : tracks_) entries.push_back(public_entry(track));
    return entries;
}

} // namespace veilmark
