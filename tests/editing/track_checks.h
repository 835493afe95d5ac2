#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "detection/analysis_result.h"
#include "editing/manual_tracks.h"

// Checks shared by the editing tests.
namespace veilmark::test {

// Empty when the frames agree with the hand-drawn track records: every frame from a track's
// start up to its end holds exactly one entry for it (box = box_at, estimated eyes, no score
// key), no other frame holds one, no frame holds an entry of an unknown hand-drawn id, and
// the id set holds exactly the stored hand-drawn ids. Else the first disagreement found.
inline std::string manual_disagreement(const AnalysisResult& a)
{
    std::ostringstream out;
    for (const ManualTrack& t : a.manual_tracks)
        if (!a.track_ids.count(t.id)) return "track " + std::to_string(t.id) + " not in track_ids";
    for (int id : a.track_ids)
        if (id < 0 && !a.manual_tracks.contains(id))
            return "id " + std::to_string(id) + " in track_ids without a track";
    const int end_all = std::min<int>(a.frame_count, int(a.frames.size()));
    for (int i = 0; i < int(a.frames.size()); ++i) {
        std::map<int, int> seen;
        for (const TrackEntry& e : a.frames[i]) {
            if (e.id >= 0) continue;
            const ManualTrack* t = a.manual_tracks.find(e.id);
            if (!t) {
                out << "frame " << i << ": entry of unknown hand-drawn id " << e.id;
                return out.str();
            }
            ++seen[e.id];
            const std::optional<Box> box = t->box_at(i);
            if (!box || !(e.box == *box) || e.has_score || e.score ||
                e.eyes != manual_tracks::detail::estimate_eyes(e.box)) {
                out << "frame " << i << ": entry of " << e.id << " disagrees with box_at";
                return out.str();
            }
        }
        for (const ManualTrack& t : a.manual_tracks) {
            const bool active = t.start_frame() <= i && i < std::min(t.end_frame(a.frame_count), end_all);
            const int n = seen.count(t.id) ? seen[t.id] : 0;
            if (n != (active ? 1 : 0)) {
                out << "frame " << i << ": " << n << " entries of " << t.id << ", expected "
                    << (active ? 1 : 0);
                return out.str();
            }
        }
    }
    return {};
}

// Empty when the ids agree: every id with an entry is in track_ids, every detected id in
// track_ids has an entry, and no frame holds two entries of one id.
inline std::string id_disagreement(const AnalysisResult& a)
{
    std::set<int> present;
    for (int i = 0; i < int(a.frames.size()); ++i) {
        std::set<int> here;
        for (const TrackEntry& e : a.frames[i]) {
            if (!here.insert(e.id).second)
                return "frame " + std::to_string(i) + ": two entries of " + std::to_string(e.id);
            if (!a.track_ids.count(e.id))
                return "frame " + std::to_string(i) + ": id " + std::to_string(e.id) + " not in track_ids";
            present.insert(e.id);
        }
    }
    for (int id : a.track_ids)
        if (id > 0 && !present.count(id)) return "detected id " + std::to_string(id) + " has no entry";
    return {};
}

// Both checks.
inline std::string disagreement(const AnalysisResult& a)
{
    std::string m = manual_disagreement(a);
    return m.empty() ? id_disagreement(a) : m;
}

} // namespace veilmark::test
