/*
 * Builds an analysis result directly in memory: spans become scored entries frame by frame, and
 * the ids of spans and drawn tracks go into one set.
 */
#include "support/face_analysis.h"

#include <set>
#include <utility>

namespace veilmark::test {

std::shared_ptr<AnalysisResult> analysis_with_faces(int frame_count, const std::vector<FaceSpan>& faces,
                                                    std::vector<ManualTrack> drawn, std::vector<JoinRecord> joins,
                                                    const FaceBox& box)
{
    FrameTracks frames(static_cast<std::size_t>(frame_count));
    std::set<int> ids;
    for (const FaceSpan& f : faces) {
        ids.insert(f.id);
        // The last frame is included, so a span must lie within 0 to frame_count - 1; with last
        // below first, the id is recorded but gets no entry.
        for (int i = f.first; i <= f.last; ++i) {
            TrackEntry e;
            e.id = f.id;
            e.box = box ? box(f.id) : Box{20, 20, 60, 60};
            e.score = f.score;
            frames[std::size_t(i)].push_back(e);
        }
    }
    AnalysisResultArgs args;
    for (ManualTrack& t : drawn) {
        // The id is read before the track is moved from.
        ids.insert(t.id);
        args.manual_tracks.insert_or_assign(std::move(t));
    }
    args.joins = std::move(joins);
    return std::make_shared<AnalysisResult>(25.0, 320, 240, frame_count, std::move(frames), std::move(ids),
                                            std::move(args));
}

} // namespace veilmark::test
