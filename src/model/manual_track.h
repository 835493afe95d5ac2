#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/track_types.h"

// A box drawn by hand in the review, and the insertion-ordered map of them that an
// analysis result owns.
namespace veilmark {

// A frame of the analysis (not of the source file) and the box the user set there.
struct Checkpoint
{
    int frame = 0;
    Box box;
    bool operator==(const Checkpoint&) const = default;
};

// A hand-drawn track. Its box at a frame comes from the object tracker's box for that
// frame when there is one, else from the checkpoints: a sliding box ("Add box", follow
// false) moves in a straight line between checkpoints, a stepping box ("Track", follow
// true) holds the last checkpoint's box until the next one. After the last checkpoint
// both hold still, so a lost object keeps a stale box rather than none.
class ManualTrack
{
public:
    // One checkpoint at frame_idx; the box is stored as given (callers clamp it first).
    ManualTrack(int track_id, int frame_idx, Box box, bool follow = false);

    // The first checkpoint's frame.
    int start_frame() const { return checkpoints.front().frame; }
    // Exclusive end for a video of frame_count frames.
    int end_frame(int frame_count) const;
    // The box covering the object at that frame; none before the start or from removed_at on.
    std::optional<Box> box_at(int frame_idx) const;
    // Replaces the checkpoint at that frame, or inserts one keeping the list ascending.
    void upsert_checkpoint(int frame_idx, Box box);

    bool operator==(const ManualTrack&) const = default;

    // Negative for every hand-drawn track, never 0.
    int id = 0;
    // Ascending by frame, at most one per frame, never empty.
    std::vector<Checkpoint> checkpoints;
    // Exclusive end frame once the user removed the box from a frame on.
    std::optional<int> removed_at;
    // The object tracker's boxes by frame, already clamped; they win over the checkpoints.
    std::map<int, Box> tracked;
    bool follow = false;
    // Set while a follow pass that no decision closed (keep, "Ends here", reaching the end) is
    // on the record: the tracker's boxes reach this frame, exclusive; beyond it the box was never
    // followed and only holds still.
    std::optional<int> followed_to;
};

// Hand-drawn tracks by id, iterated in the order they were added. Replacing a track keeps
// its place; references to stored tracks stay valid until that track is erased.
class ManualTrackMap
{
public:
    using iterator = std::list<ManualTrack>::iterator;
    using const_iterator = std::list<ManualTrack>::const_iterator;

    ManualTrackMap() = default;
    ManualTrackMap(const ManualTrackMap& other);
    ManualTrackMap& operator=(const ManualTrackMap& other);
    ManualTrackMap(ManualTrackMap&&) noexcept = default;
    ManualTrackMap& operator=(ManualTrackMap&&) noexcept = default;

    // Throws std::out_of_range for an id that is not stored.
    ManualTrack& at(int id);
    const ManualTrack& at(int id) const;
    ManualTrack* find(int id);
    const ManualTrack* find(int id) const;
    bool contains(int id) const { return index_.count(id) != 0; }

    // Stores the track under its id: a track already there is replaced in its place,
    // else the track goes last.
    ManualTrack& insert_or_assign(ManualTrack track);
    // True when a track was stored under that id.
    bool erase(int id);

    std::size_t size() const { return tracks_.size(); }
    bool empty() const { return tracks_.empty(); }
    iterator begin() { return tracks_.begin(); }
    iterator end() { return tracks_.end(); }
    const_iterator begin() const { return tracks_.begin(); }
    const_iterator end() const { return tracks_.end(); }

    bool operator==(const ManualTrackMap& other) const { return tracks_ == other.tracks_; }

private:
    void rebuild_index();

    std::list<ManualTrack> tracks_;
    std::unordered_map<int, iterator> index_;
};

} // namespace veilmark
