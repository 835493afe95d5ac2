#pragma once

#include <array>
#include <optional>
#include <vector>

// The records that carry faces between the detector, the tracker, the analysis,
// the editing model, the export and the project files.
namespace veilmark {

// A box in source-frame pixels: (x1, y1) top left, (x2, y2) bottom right.
// Boxes drawn by the tracking code are not clamped to the frame.
struct Box
{
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    bool operator==(const Box&) const = default;
};

// (right eye x, right eye y, left eye x, left eye y).
using Eyes = std::array<double, 4>;
// Five landmark points as ten numbers: right eye, left eye, nose tip, right and left mouth corner.
using Landmarks = std::array<double, 10>;

// One face of one frame as the analysis hands it to the tracker.
struct Detection
{
    Box box;
    std::optional<Eyes> eyes;
    std::optional<double> score;
    std::optional<Landmarks> landmarks;
    bool operator==(const Detection&) const = default;
};

// One face in one frame.
struct TrackEntry
{
    int id = 0;
    Box box;
    std::optional<Eyes> eyes;
    // The score of the detection under the box; none for a held, filled or bridged box.
    std::optional<double> score;
    // False on hand-drawn boxes, whose records carry no score at all (not even none).
    bool has_score = true;
    std::optional<Landmarks> landmarks;
    // The smoothed box used under a cover picture, when the track was smoothed.
    std::optional<Box> sbox;
    bool operator==(const TrackEntry&) const = default;
};

// The faces of every frame, index = frame.
using FrameTracks = std::vector<std::vector<TrackEntry>>;

} // namespace veilmark
