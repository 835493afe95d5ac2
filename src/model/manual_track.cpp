/*
 * Works out where a hand-drawn box lies at a frame, and keeps such tracks in insertion order with
 * lookup by id. box_at takes a tracked entry first and otherwise reads the checkpoints, relying on
 * the ascending frame order that upsert_checkpoint keeps. ManualTrackMap pairs tracks_ with an
 * index of iterators into it, so whatever adds, removes or copies tracks must bring both into
 * step.
 */
#include "model/manual_track.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/pymath.h"

namespace veilmark {

ManualTrack::ManualTrack(int track_id, int frame_idx, Box box, bool follows)
    : id(track_id), checkpoints{{frame_idx, box}}, follow(follows)
{
}

int ManualTrack::end_frame(int frame_count) const
{
    if (!removed_at) return frame_count;
    return std::min(*removed_at, frame_count);
}

std::optional<Box> ManualTrack::box_at(int frame_idx) const
{
    if (checkpoints.empty() || frame_idx < start_frame()) return std::nullopt;
    // The removal frame itself already has no box, which matches the exclusive end that end_frame
    // gives.
    if (removed_at && frame_idx >= *removed_at) return std::nullopt;
    if (auto it = tracked.find(frame_idx); it != tracked.end()) return it->second;

    const Checkpoint* before = &checkpoints.front();
    for (const Checkpoint& cp : checkpoints) {
        if (cp.frame <= frame_idx) {
            before = &cp;
            continue;
        }
        if (follow) return before->box;
        // Between checkpoints at frames 10 and 20 with x1 of 100 and 200, frame 13 gives t = 0.3
        // and x1 = 130.
        const double t = static_cast<double>(frame_idx - before->frame) / (cp.frame - before->frame);
        auto lerp = [t](int a, int b) {
            return static_cast<int>(pymath::round_int(a + (b - a) * t));
        };
        const Box& a = before->box;
        const Box& b = cp.box;
        return Box{lerp(a.x1, b.x1), lerp(a.y1, b.y1), lerp(a.x2, b.x2), lerp(a.y2, b.y2)};
    }
    // Past the last checkpoint its box is held.
    return before->box;
}

void ManualTrack::upsert_checkpoint(int frame_idx, Box box)
{
    // Finds the first checkpoint not before frame_idx, which is either the one to overwrite or the
    // place to insert: with 10 and 30 present, 20 goes in ahead of 30.
    auto it = std::lower_bound(checkpoints.begin(), checkpoints.end(), frame_idx,
                               [](const Checkpoint& cp, int f) { return cp.frame < f; });
    if (it != checkpoints.end() && it->frame == frame_idx)
        it->box = box;
    else
        checkpoints.insert(it, Checkpoint{frame_idx, box});
}

ManualTrackMap::ManualTrackMap(const ManualTrackMap& other) : tracks_(other.tracks_)
{
    // Copied iterators would still point into the other map's tracks.
    rebuild_index();
}

ManualTrackMap& ManualTrackMap::operator=(const ManualTrackMap& other)
{
    if (this != &other) {
        tracks_ = other.tracks_;
        rebuild_index();
    }
    return *this;
}

void ManualTrackMap::rebuild_index()
{
    index_.clear();
    for (auto it = tracks_.begin(); it != tracks_.end(); ++it) index_[it->id] = it;
}

ManualTrack& ManualTrackMap::at(int id)
{
    if (ManualTrack* t = find(id)) return *t;
    throw std::out_of_range("no hand-drawn track " + std::to_string(id));
}

const ManualTrack& ManualTrackMap::at(int id) const
{
    if (const ManualTrack* t = find(id)) return *t;
    throw std::out_of_range("no hand-drawn track " + std::to_string(id));
}

ManualTrack* ManualTrackMap::find(int id)
{
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &*it->second;
}

const ManualTrack* ManualTrackMap::find(int id) const
{
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &*it->second;
}

ManualTrack& ManualTrackMap::insert_or_assign(ManualTrack track)
{
    // A known id is overwritten in place, so the track keeps its position and its index entry
    // stays valid.
    if (auto it = index_.find(track.id); it != index_.end()) {
        *it->second = std::move(track);
        return *it->second;
    }
    const int id = track.id;
    tracks_.push_back(std::move(track));
    auto last = std::prev(tracks_.end());
    index_[id] = last;
    return *last;
}

bool ManualTrackMap::erase(int id)
{
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    // The track goes first, because its iterator is read from the index entry erased next.
    tracks_.erase(it->second);
    index_.erase(it);
    return true;
}

} // namespace veilmark
