/*
 * Gives each entry of the chosen tracks a smoothed box, averaged over its neighbours in the same
 * track. Entries are gathered per track across all frames, then each mean is clamped near the
 * entry's real box and rounded. Only sbox is written, so running it again starts from the same
 * real boxes.
 */
#include "detection/box_smoothing.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/pymath.h"

namespace veilmark::tracking {

namespace detail {

double toward(double value, double anchor, double limit)
{
    return std::max(anchor - limit, std::min(anchor + limit, value));
}

} // namespace detail

void smooth_boxes(FrameTracks& frames, const std::set<int>& track_ids, int window)
{
    if (track_ids.empty()) return;
    // A negative window counts as 0, which makes each smoothed box equal to the real one.
    window = std::max(0, window);

    // Entries are not added or removed here, so pointers into the lists stay valid.
    std::unordered_map<int, std::vector<TrackEntry*>> sequences;
    for (auto& frame : frames)
        for (TrackEntry& entry : frame)
            if (track_ids.count(entry.id)) sequences[entry.id].push_back(&entry);

    for (auto& [id, entries] : sequences) {
        std::vector<Box> boxes;
        boxes.reserve(entries.size());
        for (const TrackEntry* e : entries) boxes.push_back(e->box);
        const int n = static_cast<int>(boxes.size());
        for (int i = 0; i < n; ++i) {
            // With window 2 and five entries, half is 0, 1, 2, 1, 0. The window stays centred, so
            // a steadily moving box does not lag or lead at the ends of its track.
            const int half = std::min({window, i, n - 1 - i});
            const int count = 2 * half + 1;
            const Box& box = boxes[static_cast<std::size_t>(i)];
            // For a box with x1 100 and x2 150 the limit is 5, so a mean x1 of 108 becomes 105.
            const double limit_x = MAX_SMOOTHING_SHIFT * (box.x2 - box.x1);
            const double limit_y = MAX_SMOOTHING_SHIFT * (box.y2 - box.y1);
            std::array<double, 4> sum{0.0, 0.0, 0.0, 0.0};
            for (int j = i - half; j <= i + half; ++j) {
                const Box& b = boxes[static_cast<std::size_t>(j)];
                sum[0] += b.x1;
                sum[1] += b.y1;
                sum[2] += b.x2;
                sum[3] += b.y2;
            }
            const auto smooth = [&](double total, int own, double limit) {
                return static_cast<int>(pymath::round_int(detail::toward(total / count, own, limit)));
            };
            entries[static_cast<std::size_t>(i)]->sbox = Box{smooth(sum[0], box.x1, limit_x), smooth(sum[1], box.y1, limit_y),
                                                             smooth(sum[2], box.x2, limit_x), smooth(sum[3], box.y2, limit_y)};
        }
    }
}

void smooth_boxes(FrameTracks& frames, const std::vector<int>& track_ids, int window)
{
    smooth_boxes(frames, std::set<int>(track_ids.begin(), track_ids.end()), window);
}

} // namespace veilmark::tracking
