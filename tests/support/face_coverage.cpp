/*
 * Scores an analysis against known faces in two passes over the frames. The first notes where each
 * id is first detected. The second needs that to tell entries in front of a detection from the
 * rest, and also counts covered faces and runs of bare ones. Both passes stop at the end of the
 * shorter frame list.
 */
#include "support/face_coverage.h"

#include <algorithm>
#include <map>

namespace veilmark::test {

namespace {

long long overlap(const std::array<int, 4>& a, const Box& b)
{
    const long long w = std::min(a[2], b.x2) - std::max(a[0], b.x1);
    const long long h = std::min(a[3], b.y2) - std::max(a[1], b.y1);
    // Boxes apart on both axes give two negative sides, whose product would otherwise pass for a
    // real area.
    return w > 0 && h > 0 ? w * h : 0;
}

long long area(const std::array<int, 4>& a) { return static_cast<long long>(a[2] - a[0]) * (a[3] - a[1]); }

// A box stands on a face when a third of the smaller of the two lies in both.
bool on_face(const std::array<int, 4>& face, const Box& box)
{
    const long long box_area = static_cast<long long>(box.x2 - box.x1) * (box.y2 - box.y1);
    return 3 * overlap(face, box) >= std::min(area(face), box_area);
}

int shot_of(const FaceTruth& truth, std::size_t frame)
{
    // Needs the starts sorted: with starts 0 and 50, frame 49 gives shot 0 and frame 50 gives shot
    // 1.
    return static_cast<int>(std::upper_bound(truth.shot_starts.begin(), truth.shot_starts.end(), int(frame)) -
                            truth.shot_starts.begin()) - 1;
}

} // namespace

FaceCoverage face_coverage(const FrameTracks& frames, const FaceTruth& truth)
{
    FaceCoverage c;
    const std::size_t n = std::min(frames.size(), truth.boxes.size());
    std::map<int, std::size_t> first_detected;
    // Frames go upwards and try_emplace keeps an existing value, so the earliest detection stays.
    for (std::size_t i = 0; i < n; ++i)
        for (const TrackEntry& e : frames[i])
            if (e.score) first_detected.try_emplace(e.id, i);

    // Runs are kept by a face's place in the frame's list, so a face must hold its place from
    // frame to frame.
    std::vector<int> bare;
    std::vector<bool> bare_from_cut;
    for (std::size_t i = 0; i < n; ++i) {
        const bool cut = std::binary_search(truth.shot_starts.begin(), truth.shot_starts.end(), int(i));
        const auto& faces = truth.boxes[i];
        bare.resize(std::max(bare.size(), faces.size()), 0);
        bare_from_cut.resize(bare.size(), false);
        for (std::size_t f = 0; f < faces.size(); ++f) {
            ++c.face_frames;
            // One box has to reach half by itself: two that cover 40% each leave the face bare.
            const bool covered = std::any_of(frames[i].begin(), frames[i].end(), [&](const TrackEntry& e) {
                return 2 * overlap(faces[f], e.box) >= area(faces[f]);
            });
            // Comes before the covered test, so that a face covered on the cut frame itself loses
            // the flag again. With a cut at 50 and the face bare on 50 to 52, the run after the
            // cut is 3.
            if (cut) {
                bare[f] = 0;
                bare_from_cut[f] = true;
            }
            if (covered) {
                ++c.covered;
                bare[f] = 0;
                bare_from_cut[f] = false;
                continue;
            }
            ++bare[f];
            c.longest_bare = std::max(c.longest_bare, bare[f]);
            if (bare_from_cut[f]) c.longest_bare_after_cut = std::max(c.longest_bare_after_cut, bare[f]);
        }
        for (const TrackEntry& e : frames[i]) {
            const auto first = first_detected.find(e.id);
            const bool off_face =
                std::none_of(faces.begin(), faces.end(), [&](const auto& face) { return on_face(face, e.box); });
            if (e.score && off_face) ++c.detected_off_face;
            // What passes has no score, a positive id and a first detection on a later frame.
            if (e.score || e.id <= 0 || first == first_detected.end() || first->second <= i) continue;
            ++c.added;
            if (off_face) ++c.added_off_face;
            if (shot_of(truth, i) != shot_of(truth, first->second)) ++c.added_across_cut;
        }
    }
    return c;
}

} // namespace veilmark::test
