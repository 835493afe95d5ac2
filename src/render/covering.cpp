/*
 * Joins the tracks found in a frame with the review's decisions and hands each enabled face to the
 * blur code. smooth_for_covers has to run before cover_frame, which passes the stored sbox on to
 * place cover pictures.
 */
#include "render/covering.h"

#include "detection/box_smoothing.h"

namespace veilmark::renderer {

TrackSettings settings_for(const TrackSettingsMap& track_settings, int track_id)
{
    // The first entry for an id wins if the list holds duplicates.
    for (const auto& [id, s] : track_settings)
        if (id == track_id) return s;
    return TrackSettings{};
}

void smooth_for_covers(FrameTracks& frames, const TrackSettingsMap& track_settings)
{
    std::vector<int> ids;
    for (const auto& [id, s] : track_settings)
        if (s.enabled && s.shape == QLatin1String("sticker")) ids.push_back(id);
    tracking::smooth_boxes(frames, ids);
}

void cover_frame(cv::Mat& frame, const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings,
                 int blur_strength, const blur::Margin& margin, const std::optional<CoverKey>& default_cover, int w,
                 int h)
{
    for (const EntryCover& c : enabled_covers(entries, track_settings, default_cover)) {
        const TrackEntry& t = *c.entry;
        blur::apply_blur(frame, t.box, t.eyes, c.settings.shape, blur_strength, margin, w, h, c.cover, t.sbox);
    }
}

std::vector<EntryCover> enabled_covers(const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings,
                                       const std::optional<CoverKey>& default_cover)
{
    // The results point into entries, so that vector must outlive them and not be resized
    // meanwhile.
    std::vector<EntryCover> out;
    for (const TrackEntry& t : entries) {
        TrackSettings s = settings_for(track_settings, t.id);
        if (!s.enabled) continue;
        // An empty cover of its own counts as none. If the default is missing too, a "sticker"
        // face is still blurred, just without a picture.
        std::optional<CoverKey> cover = s.cover && !s.cover->isEmpty() ? s.cover : default_cover;
        out.push_back(EntryCover{&t, std::move(s), std::move(cover)});
    }
    return out;
}

int enabled_count(const std::vector<TrackEntry>& entries, const TrackSettingsMap& track_settings)
{
    int n = 0;
    for (const TrackEntry& t : entries) n += settings_for(track_settings, t.id).enabled ? 1 : 0;
    return n;
}

} // namespace veilmark::renderer
