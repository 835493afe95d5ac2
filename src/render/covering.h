#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "model/track_types.h"
#include "model/review_state.h"
#include "render/blur.h"

// The review's decisions applied the same way by the video and the still-image export:
// fresh smoothed boxes under cover pictures, then every enabled face of a frame covered.
// A face with no decision is covered as a rectangle, never left uncovered by omission.
namespace veilmark::renderer {

// Track id to decision, in the order the review wrote them.
using TrackSettingsMap = std::vector<std::pair<int, TrackSettings>>;

// The decision for a track: its entry, or enabled "rect" when it has none.
TrackSettings settings_for(const TrackSettingsMap& track_settings, int track_id);

// Recomputes "sbox" for every enabled "sticker" track, whatever was stored before.
void smooth_for_covers(FrameTracks& frames, const TrackSettingsMap& track_settings);

// One enabled entry of a frame and the cover picture it gets (its own, else the default).
struct EntryCover
{
    const TrackEntry* entry = nullptr;
    TrackSettings settings;
    std::optional<CoverKey> cover;
};
// The enabled entries of a frame in list order, as cover_frame lays them.
std::vector<EntryCover> enabled_covers(const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings,
                                       const std::optional<CoverKey>& default_cover);

// Covers the enabled entries of one frame in place, in list order (later over earlier).
void cover_frame(cv::Mat& frame, const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings,
                 int blur_strength, const blur::Margin& margin, const std::optional<CoverKey>& default_cover, int w,
                 int h);

// The number of entries whose decision is enabled.
int enabled_count(const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings);

} // namespace veilmark::renderer
