#pragma once

#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// One file's review decisions, as the review hands them to the export and the project files.
namespace veilmark {

// A cover picture: "emoji:" followed by one emoji for a built-in cover, or a picture file's path.
using CoverKey = QString;

// One face's decision.
struct TrackSettings
{
    bool enabled = true;
    QString shape = QStringLiteral("rect"); // "rect", "ellipse", "eyes" or "sticker"
    // The face's own cover picture; none or empty means the file's default cover.
    std::optional<CoverKey> cover;
    bool operator==(const TrackSettings&) const = default;
};

// Per shape, the fraction of the box added on each side, in the order shapes were set.
using ShapeMargins = std::vector<std::pair<QString, double>>;

// A stretch of analysis frames, end excluded.
struct FrameRange
{
    int start = 0;
    int end = 0;
    bool operator==(const FrameRange&) const = default;
};
using MuteRange = FrameRange;

// A review state's keys; an absent optional is a key the state does not hold, and readers
// apply their own defaults to it.
struct ReviewState
{
    // Track id to decision, in the order the review wrote them.
    std::vector<std::pair<int, TrackSettings>> tracks;
    std::optional<int> blur_strength;
    std::optional<ShapeMargins> margins;
    std::optional<double> margin;
    std::optional<CoverKey> cover;
    std::optional<QString> voice_mode;
    std::vector<MuteRange> mute_ranges;
    std::vector<FrameRange> voice_ranges;
    // The tone of each disguised stretch, same order and length as voice_ranges.
    std::vector<std::optional<QString>> voice_range_modes;
    bool operator==(const ReviewState&) const = default;
};

} // namespace veilmark
