/*
 * Repairs finished tracks in two ways: held boxes between two detections are replaced by
 * interpolated ones, and each track is extended backwards from its first detection. fill_gaps
 * first gathers the entries of each id into a Run, then handles the runs one after another,
 * closing gaps before walking back. Both steps write straight into the shared frame lists, so a
 * later track's walk sees what earlier ones added. Shot cuts bound both steps.
 */
#include "detection/gap_fill.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/pymath.h"
#include "detection/track_match.h"

namespace veilmark::tracking {

namespace {

int to_pixel(double v) { return static_cast<int>(pymath::round_int(v)); }

// Where one entry of a track sits: frame index and position in that frame's list.
// Positions stay valid while entries are appended to the lists.
struct Slot
{
    std::size_t frame;
    std::size_t pos;
};

// All entries of one track, in ascending frame order because fill_gaps scans the frames in order.
// The `real` lists used below hold indices into `slots`, not frame numbers.
struct Run
{
    int id;
    std::vector<Slot> slots;
};

// The first frame of the shot that holds `frame`: the last cut at or before it, else 0.
std::size_t shot_start(const std::vector<std::size_t>& cuts, std::size_t frame)
{
    // With cuts 50 and 120, frame 80 finds 120 and steps back to 50; frame 50 itself also gives
    // 50, as a cut belongs to the shot it begins.
    const auto after = std::upper_bound(cuts.begin(), cuts.end(), frame);
    return after == cuts.begin() ? 0 : *(after - 1);
}

// Redraws the held entries between each pair of neighbouring detections. Scores are left as they
// are, so a redrawn entry still reads as held, not detected.
void fill_closed_gaps(FrameTracks& frames, const Run& run, const std::vector<std::size_t>& real,
                      const std::vector<std::size_t>& cuts, int& interpolated)
{
    for (std::size_t r = 0; r + 1 < real.size(); ++r) {
        const std::size_t left = real[r];
        const std::size_t right = real[r + 1];
        // Counts the track's entries between the two detections; neighbouring detections give 0
        // and are skipped.
        const int length = static_cast<int>(right - left) - 1;
        if (length <= 0) continue;
        // Two detections in different shots are not one face moving between them.
        if (shot_start(cuts, run.slots[right].frame) > run.slots[left].frame) continue;
        const TrackEntry first = frames[run.slots[left].frame][run.slots[left].pos];
        const TrackEntry last = frames[run.slots[right].frame][run.slots[right].pos];
        const std::vector<Box> boxes = detail::interpolate_closed_gap(first.box, last.box, length);
        for (int k = 1; k <= length; ++k) {
            const Slot& slot = run.slots[left + k];
            TrackEntry& entry = frames[slot.frame][slot.pos];
            entry.box = boxes[k - 1];
            const double ratio = static_cast<double>(k) / (length + 1);
            std::optional<Eyes> eyes = detail::lerp_eyes(first.eyes, last.eyes, ratio);
            // When no blend is available, the eyes come from one detection, the first if it has
            // any, moved from that detection's box to the new one.
            if (!eyes) {
                const TrackEntry& side = first.eyes ? first : last;
                eyes = carry_eyes(side.eyes, side.box, entry.box);
            }
            entry.eyes = eyes;
            ++interpolated;
        }
    }
}

// Walks backwards from the first detection, one frame per step. Each step takes its box from the
// best weak detection, else from a sighting, else from a blind guess, and that becomes the anchor
// for the next step. The walk ends at its reach, after too many blind steps, on overlap with
// another track, or where the sightings say the face left the picture.
void walk_back(FrameTracks& frames, const WeakDetections* weak, double iou_threshold, int back_extend,
               const std::vector<std::size_t>& cuts, const FrontSighting* sighting, const Run& run,
               const std::vector<std::size_t>& real, int& added)
{
    const std::size_t seen_steps = sighting ? sighting->boxes.size() : 0;
    // Sightings that end with the face lost, not gone, leave room for the blind steps after them.
    const long long blind_after = seen_steps > 0 && !sighting->left_picture ? BACK_EXTEND_BLIND_FRAMES : 0;
    const Slot first_slot = run.slots[real.front()];
    const std::size_t first_index = first_slot.frame;
    const TrackEntry first_entry = frames[first_slot.frame][first_slot.pos];
    const Box& first = first_entry.box;

    Velocity velocity{0.0, 0.0, 0.0, 0.0};
    if (real.size() >= 2) {
        // Takes the last detection within ten frames of the first, as a longer span evens out
        // jitter. Detections at frames 20, 22, 28 and 35 give 28, and x1 moving from 100 to 116
        // gives 2 per frame. If even the second lies further off, it is used anyway.
        std::size_t second_pos = real[1];
        for (std::size_t r = 1; r < real.size(); ++r) {
            if (run.slots[real[r]].frame > first_index + BACK_EXTEND_VELOCITY_SPAN) break;
            second_pos = real[r];
        }
        const Slot second_slot = run.slots[second_pos];
        const Box& second = frames[second_slot.frame][second_slot.pos].box;
        // The floor of 1 keeps the division defined.
        const double span = std::max<double>(1.0, static_cast<double>(second_slot.frame) - first_index);
        velocity = {(second.x1 - first.x1) / span, (second.y1 - first.y1) / span, (second.x2 - first.x2) / span,
                    (second.y2 - first.y2) / span};
    }

    Box anchor = first;
    std::optional<Eyes> anchor_eyes = first_entry.eyes;
    const double first_diag = std::max(1.0, std::hypot(first.x2 - first.x1, first.y2 - first.y1));
    const double first_cx = (first.x1 + first.x2) / 2.0;
    const double first_cy = (first.y1 + first.y2) / 2.0;
    const double vel_cx = (velocity[0] + velocity[2]) / 2.0;
    const double vel_cy = (velocity[1] + velocity[3]) / 2.0;
    int blind = 0;

    // The walk stays in the shot of the track's first detection.
    const long long last_step =
        std::min<long long>(std::max<long long>(back_extend, static_cast<long long>(seen_steps) + blind_after),
                            static_cast<long long>(first_index - shot_start(cuts, first_index)));
    // The limit also keeps index from going below zero. With a reach of 15 and 20 sightings that
    // don't end in leaving the picture, it is 22 steps; a first detection 8 frames into its shot
    // cuts that to 8.
    for (long long steps = 1; steps <= last_step; ++steps) {
        const std::size_t index = first_index - static_cast<std::size_t>(steps);
        std::vector<TrackEntry>& target = frames[index];

        const Box guess = detail::one_step_back(anchor, velocity);
        // Measured from the first box rather than the moving anchor, so rounding and a chain of
        // slightly wrong matches can't pull the path along with them.
        const double path_x = first_cx - vel_cx * steps;
        const double path_y = first_cy - vel_cy * steps;
        // For a diagonal of 100 the radius is 53 at the first step and reaches its cap of 80 at
        // the tenth.
        const double corridor =
            first_diag * std::min(BACK_EXTEND_CORRIDOR + BACK_EXTEND_CORRIDOR_PER_FRAME * steps, BACK_EXTEND_CORRIDOR_MAX);

        const Detection* found = nullptr;
        if (weak && index < weak->size()) {
            std::optional<MatchCost> best;
            for (const Detection& candidate : (*weak)[index]) {
                // A weak detection whose exact box is already in this frame belongs to some track,
                // so it can't be used twice.
                const bool taken = std::any_of(target.begin(), target.end(),
                                               [&](const TrackEntry& e) { return e.box == candidate.box; });
                if (taken) continue;
                const auto cost = detail::match_cost(guess, candidate.box, 1, iou_threshold);
                if (cost && (!best || *cost < *best)) {
                    best = cost;
                    found = &candidate;
                }
            }
            if (found) {
                const double cx = (found->box.x1 + found->box.x2) / 2.0;
                const double cy = (found->box.y1 + found->box.y2) / 2.0;
                // Only the best match is held against the corridor; if it lies outside, the step
                // goes on to a sighting or a blind box, not to the next best candidate.
                if (std::hypot(cx - path_x, cy - path_y) > corridor) found = nullptr;
            }
        }

        const bool seen = !found && static_cast<std::size_t>(steps) <= seen_steps;
        // The face's picture went out of the picture in front of the last place it was seen.
        if (!found && !seen && sighting && sighting->left_picture) break;

        Box box;
        if (found) {
            box = found->box;
            blind = 0;
        } else if (seen) {
            box = sighting->boxes[static_cast<std::size_t>(steps) - 1];
            blind = 0;
        } else {
            ++blind;
            // Any weak match or sighting resets the count, so the limit applies to blind steps in
            // a row.
            if (blind > BACK_EXTEND_BLIND_FRAMES) break;
            // Half the growth goes to each side: a guess 50 wide gains 2 pixels left and right on
            // the second blind step.
            const double pad_x = (guess.x2 - guess.x1) * BACK_EXTEND_BLIND_GROWTH * blind / 2.0;
            const double pad_y = (guess.y2 - guess.y1) * BACK_EXTEND_BLIND_GROWTH * blind / 2.0;
            box = {to_pixel(guess.x1 - pad_x), to_pixel(guess.y1 - pad_y), to_pixel(guess.x2 + pad_x),
                   to_pixel(guess.y2 + pad_y)};
        }

        const bool overlaps = std::any_of(target.begin(), target.end(), [&](const TrackEntry& e) {
            return e.id != run.id && detail::iou(box, e.box) > BACK_EXTEND_MAX_OVERLAP;
        });
        // Tested before the entry is added, so the frame where two tracks would cover the same
        // face gets none from this walk.
        if (overlaps) break;

        TrackEntry entry;
        entry.id = run.id;
        entry.box = box;
        entry.eyes = found ? found->eyes : carry_eyes(anchor_eyes, anchor, box);
        // Without a score the added entry doesn't pass for a detection, while has_score marks it
        // as part of the track.
        entry.score = std::nullopt;
        entry.has_score = true;
        target.push_back(std::move(entry));
        ++added;

        if (found) {
            anchor = found->box;
            anchor_eyes = found->eyes;
        } else {
            // After a blind step the unwidened guess is the anchor; using the padded box would
            // make the widening compound. The eyes must be carried over before the anchor they
            // refer to is replaced.
            const Box next = seen ? box : guess;
            anchor_eyes = carry_eyes(anchor_eyes, anchor, next);
            anchor = next;
        }
    }
}

} // namespace

GapFillCounts fill_gaps(FrameTracks& frames, const WeakDetections* weak_detections, double iou_threshold,
                        std::optional<int> back_extend, const std::vector<std::size_t>& cuts,
                        const FrontSightings* sightings)
{
    const int reach = back_extend.value_or(BACK_EXTEND_FRAMES);

    // Runs are kept in order of first appearance and the map only finds them, so the result
    // doesn't depend on hash order. That matters because earlier runs can block later ones.
    std::vector<Run> runs;
    std::unordered_map<int, std::size_t> run_of;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t p = 0; p < frames[f].size(); ++p) {
            const TrackEntry& e = frames[f][p];
            if (e.id <= 0 || !e.has_score) continue;
            auto [it, inserted] = run_of.try_emplace(e.id, runs.size());
            if (inserted) runs.push_back({e.id, {}});
            runs[it->second].slots.push_back({f, p});
        }
    }

    GapFillCounts counts;
    for (const Run& run : runs) {
        std::vector<std::size_t> real;
        for (std::size_t i = 0; i < run.slots.size(); ++i)
            if (frames[run.slots[i].frame][run.slots[i].pos].score) real.push_back(i);
        // A track without a single scored entry has nothing to interpolate from or walk back from.
        if (real.empty()) continue;
        fill_closed_gaps(frames, run, real, cuts, counts.interpolated);
        // A reach of 0 also turns off extension through sightings, although these could otherwise
        // go beyond the reach.
        if (reach == 0) continue;
        const FrontSighting* sighting = nullptr;
        if (sightings) {
            const auto found = sightings->find(run.id);
            if (found != sightings->end()) sighting = &found->second;
        }
        walk_back(frames, weak_detections, iou_threshold, reach, cuts, sighting, run, real, counts.added);
    }
    return counts;
}

namespace detail {

// Blends the corners evenly and then widens each box by its distance to the nearer end. From x 100
// to 200 towards 140 to 240 with length 3, the left edges blend to 110, 120 and 130; growth of 2,
// 4 and 2 percent moves them to 109, 118 and 129.
std::vector<Box> interpolate_closed_gap(const Box& before, const Box& after, int length)
{
    std::vector<Box> boxes;
    if (length <= 0) return boxes;
    boxes.reserve(static_cast<std::size_t>(length));
    for (int k = 1; k <= length; ++k) {
        const double ratio = static_cast<double>(k) / (length + 1);
        const double x1 = before.x1 + (after.x1 - before.x1) * ratio;
        const double y1 = before.y1 + (after.y1 - before.y1) * ratio;
        const double x2 = before.x2 + (after.x2 - before.x2) * ratio;
        const double y2 = before.y2 + (after.y2 - before.y2) * ratio;
        const int from_end = std::min(k, length + 1 - k);
        // The cap is reached 13 entries from the nearer end, so it only matters in gaps of 25
        // entries or more.
        const double grow = std::min(GAP_FILL_GROWTH_PER_FRAME * from_end, GAP_FILL_GROWTH_MAX);
        const double pad_x = (x2 - x1) * grow / 2.0;
        const double pad_y = (y2 - y1) * grow / 2.0;
        boxes.push_back({to_pixel(x1 - pad_x), to_pixel(y1 - pad_y), to_pixel(x2 + pad_x), to_pixel(y2 + pad_y)});
    }
    return boxes;
}

Box one_step_back(const Box& box, const Velocity& velocity)
{
    return {to_pixel(box.x1 - velocity[0]), to_pixel(box.y1 - velocity[1]), to_pixel(box.x2 - velocity[2]),
            to_pixel(box.y2 - velocity[3])};
}

} // namespace detail
} // namespace veilmark::tracking
