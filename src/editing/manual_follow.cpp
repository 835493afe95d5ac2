#include "editing/manual_follow.h"

#include <algorithm>

#include "editing/manual_tracks.h"

namespace veilmark::manual_tracks {

int track_manual_forward(AnalysisResult& analysis, int track_id, int frame_idx, const QString& video_path,
                         const QString& engine, const std::function<void(int)>& progress_callback,
                         EventPtr stop_event, object_tracking::TrackerMaker make_tracker)
{
    ManualTrack& track = analysis.manual_tracks.at(track_id);
    const std::optional<Box> box = track.box_at(frame_idx);
    if (!box) return 0;
    const int range_end = detail::range_end_after(analysis, track, frame_idx);

    const std::map<int, object_tracking::BoxF> found =
        object_tracking::track_forward(video_path, frame_idx, *box, range_end, engine, progress_callback,
                                       std::move(stop_event), analysis.frame_times, analysis.start_frame,
                                       std::move(make_tracker));

    const auto clamped = [&](const CornerBox& b) { return detail::clamp_box(b, analysis.width, analysis.height); };
    for (const auto& [i, b] : found) track.tracked[i] = clamped(b);
    // A run that ended short of its range lost the object there: the frames after it hold
    // where it was last seen, not the checkpoint the run started from.
    int rewrite_from = frame_idx;
    if (!found.empty()) {
        const auto& [last, last_box] = *found.rbegin();
        if (last + 1 < range_end) {
            track.upsert_checkpoint(last, clamped(last_box));
            // A sliding box now slides towards the pinned box from the checkpoint before it,
            // which may lie before frame_idx.
            if (!track.follow) {
                if (const std::optional<int> previous = detail::previous_checkpoint(track, last))
                    rewrite_from = std::min(rewrite_from, *previous);
            }
        }
    }
    detail::materialize_range(analysis, track, rewrite_from, range_end);
    return static_cast<int>(found.size());
}

} // namespace veilmark::manual_tracks
