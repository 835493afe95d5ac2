#pragma once

#include <QString>
#include <array>
#include <map>
#include <set>
#include <optional>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/covering.h"
#include "render/voice.h"

// The export record's account of what the review decided for one exported file: how many
// regions were found, drawn or followed by hand, how many were covered and how many left
// visible, the shapes and cover pictures in use, the box margin and the silenced stretches.
// Every text here is English and never translated. Counts only: nothing names a track or says
// which regions were left visible.
namespace veilmark::export_record {

// The record's wording of the four cover shapes, in the order in which the record lists them.
inline constexpr std::array<std::pair<const char*, const char*>, 4> SHAPE_NAMES{{
    {"rect", "rectangle"},
    {"ellipse", "oval"},
    {"eyes", "eye strip"},
    {"sticker", "cover image"},
}};

// The wording of a shape key; a key that is none of the four is its own wording.
QString shape_name(const QString& key);

// The regions of one export. detected + manual + tracked == blurred + excluded == the number of
// regions; the values of shapes add up to blurred.
struct RegionCounts
{
    int detected = 0;
    int manual = 0;
    int tracked = 0;
    int blurred = 0;
    int excluded = 0;
    // Shape wording to the number of covered regions drawn with it; no entry for an unused shape.
    std::map<QString, int> shapes;
    // The shape keys whose margin the export applied to those regions: a cover image without a
    // picture is tallied as a rectangle but drawn with the cover image's margin.
    std::set<QString> margin_shapes;
    bool operator==(const RegionCounts&) const = default;
};

// A cover picture and the number of covered regions that wear it.
using CoverUse = std::pair<std::optional<CoverKey>, int>;

namespace detail {

// The regions are the analysis's live track ids, each covered as the export covers it: its
// settings, or an enabled rectangle when it has none. Ids that left the analysis (joined into
// another track, removed) are not counted. A hand-drawn id counts as tracked when it was
// followed, else as added by hand; any other id is a detected face. A cover-image region that
// has no picture at all (neither its own nor the video's default) is blurred only, and is
// tallied as the rectangle the export draws for it.
RegionCounts counts(const AnalysisResult& analysis, const renderer::TrackSettingsMap& track_settings,
                    const std::optional<CoverKey>& default_cover);

// The cover pictures worn by the regions that counts() tallies as cover images, commonest first;
// equal counts by the cover's label (character codes ascending), then in the order first met.
std::vector<CoverUse> cover_usage(const AnalysisResult& analysis, const renderer::TrackSettingsMap& track_settings,
                                  const std::optional<CoverKey>& default_cover);

// The box margin in words: one number with two decimals when every shape whose margin was applied
// (`margin_shapes` is RegionCounts::margin_shapes) has the same margin, else "per cover type: "
// and one item per shape. The values are those the export applies to each shape.
QString margin_text(const blur::Margin& margin, const std::set<QString>& margin_shapes);

// "none", or the number of stretches, their total and their times (voice::detail::clock).
QString describe_mute(const std::vector<voice::Stretch>& muted);

} // namespace detail
} // namespace veilmark::export_record
