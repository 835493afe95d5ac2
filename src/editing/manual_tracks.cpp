/*
 * Changes a hand-drawn track's record and then rewrites the frame lists from it, so a frame's
 * entry is derived data and the record decides. An edit works out the span of frames its change
 * can reach, clears what no longer holds there, and has materialize_range ask the track for its
 * box frame by frame. Spans include their start and exclude their end. Boxes drawn or tracked pass
 * through clamp_box first, while carry_manual_tracks copies stored boxes as they are.
 */
#include "editing/manual_tracks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace veilmark::manual_tracks {

namespace detail {

Box clamp_box(const CornerBox& box, int w, int h)
{
    // Without this check a NaN would come out of the min and max below as 0, a plausible edge, and
    // pass unnoticed.
    for (double v : {box.x1, box.y1, box.x2, box.y2})
        if (std::isnan(v)) throw std::invalid_argument("box coordinate is not a number");
    // In a frame 1920 wide, x1 = 1950.7 and x2 = -3.2 become 1920 and 0, and the swap below orders
    // them as 0 and 1920.
    auto clamp = [](double v, int hi) { return std::max(0.0, std::min(v, double(hi))); };
    double x1 = clamp(box.x1, w), y1 = clamp(box.y1, h);
    double x2 = clamp(box.x2, w), y2 = clamp(box.y2, h);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    // All four are 0 or more here, so the cast drops the fraction.
    return Box{int(x1), int(y1), int(x2), int(y2)};
}

// A box from (100, 100) to (200, 300) puts the eyes at x = 130 and 170, both at y = 180.
Eyes estimate_eyes(const Box& box)
{
    const double w = box.x2 - box.x1;
    const double h = box.y2 - box.y1;
    return Eyes{box.x1 + 0.3 * w, box.y1 + 0.4 * h, box.x1 + 0.7 * w, box.y1 + 0.4 * h};
}

void materialize_range(AnalysisResult& analysis, const ManualTrack& track, int start, int end)
{
    const int stop = std::min<long long>(end, static_cast<long long>(analysis.frames.size()));
    for (int i = std::max(start, 0); i < stop; ++i) {
        const std::optional<Box> box = track.box_at(i);
        // A frame without a box is skipped, not emptied: an entry already there stays, so
        // shortening a track takes clear_range as well.
        if (!box) continue;
        auto& list = analysis.frames[i];
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const TrackEntry& e) { return e.id == track.id; });
        if (it != list.end()) {
            it->box = *box;
            it->eyes = estimate_eyes(*box);
        } else {
            TrackEntry e;
            e.id = track.id;
            e.box = *box;
            e.eyes = estimate_eyes(*box);
            e.has_score = false;
            list.push_back(std::move(e));
        }
    }
}

void clear_range(AnalysisResult& analysis, int track_id, int start, int end)
{
    const int stop = std::min<long long>(end, static_cast<long long>(analysis.frames.size()));
    for (int i = std::max(start, 0); i < stop; ++i) {
        auto& list = analysis.frames[i];
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const TrackEntry& e) { return e.id == track_id; });
        if (it != list.end()) list.erase(it);
    }
}

void clear_tracked(ManualTrack& track, int start, int end)
{
    // For a reversed range the first iterator would lie behind the second, which map::erase does
    // not allow.
    if (end <= start) return;
    track.tracked.erase(track.tracked.lower_bound(start), track.tracked.lower_bound(end));
}

int range_end_after(const AnalysisResult& analysis, const ManualTrack& track, int frame_idx)
{
    // Relies on the checkpoints being in frame order, so that the first one past frame_idx is the
    // nearest. With checkpoints at 10, 40 and 90, frame 40 gives 90, and frame 90 gives the
    // track's end.
    for (const Checkpoint& cp : track.checkpoints)
        if (cp.frame > frame_idx) return cp.frame;
    return track.end_frame(analysis.frame_count);
}

std::optional<int> previous_checkpoint(const ManualTrack& track, int frame_idx)
{
    std::optional<int> previous;
    // The last match wins, and a checkpoint at frame_idx itself does not count: with 10, 40 and
    // 90, frame 90 gives 40.
    for (const Checkpoint& cp : track.checkpoints)
        if (cp.frame < frame_idx) previous = cp.frame;
    return previous;
}

} // namespace detail

using namespace detail;

int allocate_manual_track_id(AnalysisResult& analysis)
{
    // The counter holds the last id given out, not the next free one.
    analysis.next_manual_id -= 1;
    return analysis.next_manual_id;
}

ManualTrack& create_manual_track(AnalysisResult& analysis, int frame_idx, const CornerBox& box,
                                 int track_id, bool follow)
{
    // Clamped first, so a coordinate that is not a number throws before the analysis is touched.
    const Box clamped = clamp_box(box, analysis.width, analysis.height);
    ManualTrack& track =
        analysis.manual_tracks.insert_or_assign(ManualTrack(track_id, frame_idx, clamped, follow));
    analysis.track_ids.insert(track_id);
    materialize_range(analysis, track, frame_idx, track.end_frame(analysis.frame_count));
    return track;
}

void move_manual_checkpoint(AnalysisResult& analysis, int track_id, int frame_idx,
                            const CornerBox& box)
{
    const Box clamped = clamp_box(box, analysis.width, analysis.height);
    ManualTrack& track = analysis.manual_tracks.at(track_id);
    track.upsert_checkpoint(frame_idx, clamped);
    const int range_end = range_end_after(analysis, track, frame_idx);
    if (!track.follow) {
        // The stretch from the previous checkpoint now slides towards the new position.
        if (const std::optional<int> previous = previous_checkpoint(track, frame_idx))
            materialize_range(analysis, track, *previous, frame_idx);
    }
    // The user has said where the object is: the tracker's boxes up to the next checkpoint
    // no longer apply.
    clear_tracked(track, frame_idx, range_end);
    // Comes after the clearing, so that dropped tracker boxes are not written back into the
    // frames.
    materialize_range(analysis, track, frame_idx, range_end);
}

bool remove_manual_track_from(AnalysisResult& analysis, int track_id, int frame_idx,
                              int frame_count)
{
    ManualTrack& track = analysis.manual_tracks.at(track_id);
    // The extent the frames hold now, read before removed_at changes.
    const int old_end = track.end_frame(frame_count);
    if (frame_idx <= track.start_frame()) {
        clear_range(analysis, track_id, track.start_frame(), old_end);
        analysis.manual_tracks.erase(track_id);
        analysis.track_ids.erase(track_id);
        return true;
    }
    if (frame_idx >= old_end) return false;
    // Checkpoints and tracker boxes past the new end stay in the record. For a track over frames
    // 10 to 99 cut at 60, the entries of frames 60 to 99 are cleared.
    track.removed_at = frame_idx;
    clear_range(analysis, track_id, frame_idx, old_end);
    return false;
}

void restore_manual_track(AnalysisResult& analysis, const ManualTrack& track)
{
    ManualTrack& stored = analysis.manual_tracks.insert_or_assign(track);
    analysis.track_ids.insert(stored.id);
    materialize_range(analysis, stored, stored.start_frame(),
                      stored.end_frame(analysis.frame_count));
}

void apply_tracked_box(AnalysisResult& analysis, int track_id, int frame_idx,
                       const CornerBox& box)
{
    ManualTrack& track = analysis.manual_tracks.at(track_id);
    // The right side is evaluated first, so a coordinate that is not a number throws before the
    // map gains an entry for this frame.
    track.tracked[frame_idx] = clamp_box(box, analysis.width, analysis.height);
    materialize_range(analysis, track, frame_idx, frame_idx + 1);
}

void freeze_after(AnalysisResult& analysis, int track_id, int frame_idx)
{
    ManualTrack& track = analysis.manual_tracks.at(track_id);
    const std::optional<Box> box = track.box_at(frame_idx);
    if (!box) return;
    track.upsert_checkpoint(frame_idx, *box);
    if (!track.follow) {
        // The stretch from the previous checkpoint now slides towards the pinned box.
        if (const std::optional<int> previous = previous_checkpoint(track, frame_idx))
            materialize_range(analysis, track, *previous, frame_idx);
    }
    const int end = track.end_frame(analysis.frame_count);
    // The entry of frame_idx itself is left alone: the pinned box is the one it already shows.
    clear_tracked(track, frame_idx + 1, end);
    materialize_range(analysis, track, frame_idx + 1, end);
}

std::set<int> carry_manual_tracks(const AnalysisResult& source, AnalysisResult& target,
                                  int shift)
{
    std::set<int> carried;
    const int count = target.frame_count;
    for (const ManualTrack& track : source.manual_tracks) {
        const int start = track.start_frame() + shift;
        std::optional<int> end;
        if (track.removed_at) end = *track.removed_at + shift;
        if (start >= count || (end && *end <= 0)) continue; // wholly outside the new timeline

        // A box already in place where the new timeline begins keeps covering from frame 0.
        std::optional<Box> at_zero;
        // With shift = -100, source frame 100 lands on frame 0: a track with checkpoints at 80 and
        // 150 gets its box of frame 100 as a checkpoint at 0, and the one at 150 moves to 50.
        if (start < 0) at_zero = track.box_at(-shift);

        ManualTrack moved(track.id, 0, Box{}, track.follow);
        moved.checkpoints.clear();
        for (const Checkpoint& cp : track.checkpoints)
            if (cp.frame + shift >= 0) moved.checkpoints.push_back({cp.frame + shift, cp.box});
        if (at_zero && (moved.checkpoints.empty() || moved.checkpoints.front().frame > 0))
            moved.checkpoints.insert(moved.checkpoints.begin(), Checkpoint{0, *at_zero});
        if (moved.checkpoints.empty()) continue;
        for (const auto& [f, box] : track.tracked)
            if (0 <= f + shift && f + shift < count) moved.tracked[f + shift] = box;
        moved.removed_at = end;
        if (track.followed_to) moved.followed_to = std::max(0, *track.followed_to + shift);

        // A track already there under this id is replaced; its entries outside the new
        // track's frames go with it, so the frames keep agreeing with the records.
        if (const ManualTrack* old = target.manual_tracks.find(track.id)) {
            const int old_start = old->start_frame();
            const int old_end = old->end_frame(count);
            const int new_start = moved.start_frame();
            const int new_end = moved.end_frame(count);
            // If the old track covered frames 10 to 99 and the new one covers 30 to 79, these two
            // calls clear 10 to 29 and 80 to 99; the frames between are rewritten in place below.
            clear_range(target, track.id, old_start, std::min(old_end, new_start));
            clear_range(target, track.id, std::max(old_start, new_end), old_end);
        }

        ManualTrack& stored = target.manual_tracks.insert_or_assign(std::move(moved));
        target.track_ids.insert(stored.id);
        materialize_range(target, stored, stored.start_frame(), stored.end_frame(count));
        carried.insert(stored.id);
    }
    // Ids count downwards, so the lower counter is clear of both analyses: from -3 and -5 the next
    // id given is -6.
    target.next_manual_id = std::min(target.next_manual_id, source.next_manual_id);
    return carried;
}

} // namespace veilmark::manual_tracks
