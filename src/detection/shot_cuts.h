#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace cv {
class Mat;
}

// Finds the hard cuts of a video on the frames the analysis decodes anyway, so that no face
// track runs from one shot into the next. Each frame is read at a sparse grid of its pixels.
// The bars and boxes around the picture that stay one flat colour (the black bars of a phone's
// portrait video of a landscape picture, the coloured frame around a picture set inside a
// larger one) are left out once they have stood for some frames, so that the picture is laid
// out over all the cells. What remains is reduced, for the frames compared alike, to a small
// grey picture and a small picture of its colours (red against green, yellow against blue).
// Two frames are compared only on the cells that change: a cell of one flat colour that stays
// in both (bars that have not settled, the plain background a picture slides over, a flat wall,
// wherever it lies and whatever its colour) says nothing of a cut and would only dilute how much
// the rest changes (where all that changes is one flat colour in both, a plain part turning
// another colour, it is judged together with what stays). Over those cells each picture has its level and contrast taken out, so that
// fades and flashes that brighten the whole picture look the same, and the older frame's is
// moved to where it matches the newer one best, so that a pan or a picture sliding over a plain
// background, which match the frame before once moved with it, are told from a cut, which
// matches it nowhere. A frame begins a new shot when both pictures differ from the previous
// frame's by more than motion, a zoom or a fade makes them, and the grey one by far more than
// the frames just before it changed (so motion too fast to be matched, which changes every
// frame about as much, never reads as a cut). The colours keep a picture whose grey blocks
// flip, such as a scoreboard or a clock, from reading as a cut; between two frames without
// colour (a black-and-white film, a night camera) the grey picture decides alone.
namespace veilmark::analyzer {

// The pictures: this many cells across and down.
inline constexpr int CUT_THUMB_WIDTH = 32;
inline constexpr int CUT_THUMB_HEIGHT = 18;
// The grid of pixels read from every frame, across and down the whole frame: fine enough that
// a picture filling a third of the frame's height or width still gives each cell two samples or
// more each way.
inline constexpr int CUT_GRID_WIDTH = 192;
inline constexpr int CUT_GRID_HEIGHT = 108;
// A line of the grid at the edge of the picture is a bar when its samples in both frames, with
// those of the bars outside it, lie within this range of each other on every channel (0-255):
// the bars are one flat colour that stays. So, on its own, is a cell left out of the comparison.
inline constexpr int CUT_BAR_RANGE = 12;
// Bars are left out once this many pairs of frames before had them with their edges within
// CUT_BAR_SHIFT samples of one place, and only where the frame judged has them too: a plain
// background around something moving over it moves its edges, something starting to move over
// it moves them at once, and the pictures of the frames just after a finder begins are judged
// whole.
inline constexpr int CUT_BAR_FRAMES = 8;
inline constexpr int CUT_BAR_SHIFT = 2;
// The older frame is moved by up to this many samples each way to match the newer one (a
// sixteenth of the frame's width, a ninth of its height), tried on a lattice of this step and
// then around its best point.
inline constexpr int CUT_SHIFT = 12;
inline constexpr int CUT_SHIFT_STEP = 3;
// Spread of the cells (standard deviation, 0-255 scale) below which a picture counts as flat,
// for the grey and for the colour pictures: the noise of a nearly black frame at the end of a
// fade, or of a grey one, is not blown up into structure.
inline constexpr double CUT_CONTRAST_FLOOR = 12.0;
inline constexpr double CUT_COLOUR_FLOOR = 8.0;
// Mean difference of the normalised grey cells from the previous frame at which a cut may
// begin. Measured on 640x360 clips: a fast pan over a whole picture, once matched, 0.02; a
// zoom, a fade or a flash at most 0.31; a cut between two people filmed at the same place 0.61,
// between two different pictures 0.88 to 0.93. The same clips between black bars in a portrait
// frame of 360x640, or inside a flat frame of 960x540: the cuts 0.59 to 0.91, the pan, fades and
// flash at most 0.40. A picture crossing or setting off over a plain background at most 0.14;
// in a 540x960 portrait frame on grey bars, pictures sliding in turn over a plain ground of the
// bars' grey: the cuts 0.82 to 0.91, the sliding and setting off at most 0.14.
inline constexpr double CUT_DISTANCE = 0.5;
// ...and it must be this many times the larger of the two grey differences before it...
inline constexpr double CUT_RISE = 2.0;
// ...and the colour cells must differ by this much. Measured on the same clips: a flash 0.47;
// the cuts 0.57 to 0.92; grey blocks flipping over a moving colour pattern at most 0.11 (with
// grey differences up to 1.46).
inline constexpr double CUT_COLOUR_DISTANCE = 0.3;

namespace detail {
// The pixels of an 8-bit BGR frame at the CUT_GRID_WIDTH x CUT_GRID_HEIGHT grid, row by row,
// three bytes each; empty for any other frame.
std::vector<std::uint8_t> cut_samples(const cv::Mat& frame);
// The part of the grid frames' samples are compared on, in samples: [left, right) across,
// [top, bottom) down.
struct CutArea
{
    int left = 0;
    int top = 0;
    int right = CUT_GRID_WIDTH;
    int bottom = CUT_GRID_HEIGHT;
    bool operator==(const CutArea&) const = default;
    // The smallest area holding both.
    CutArea joined(const CutArea& other) const;
    // Whether every edge lies within `shift` samples of the other's.
    bool near(const CutArea& other, int shift) const;
};
// The grid without the bars two frames share at its edges: the whole grid when what is left
// would give a cell no sample, none when both frames are one flat colour that stays.
std::optional<CutArea> picture_area(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
// Sums of the grid's grey (blue + 2 green + red), red-green and yellow-blue values over any
// rectangle of samples, read in four steps.
class CutSums
{
public:
    explicit CutSums(const std::vector<std::uint8_t>& samples);
    bool ready() const { return !table_.empty(); }
    // Over the samples [left, right) across and [top, bottom) down.
    std::array<int, 3> over(int left, int top, int right, int bottom) const;

private:
    std::vector<std::array<int, 3>> table_; // (CUT_GRID_WIDTH + 1) x (CUT_GRID_HEIGHT + 1)
};
// One frame's samples and their sums.
struct CutFrame
{
    std::vector<std::uint8_t> samples;
    CutSums sums;
};
// How much the newer frame differs from the older one over `area`.
struct CutDifference
{
    double grey = 0.0;
    double colour = 0.0;
    bool coloured = false; // whether either colour picture spreads beyond CUT_COLOUR_FLOOR
};
CutDifference cut_difference(const CutFrame& older, const CutFrame& newer, const CutArea& area);
} // namespace detail

class CutFinder
{
public:
    // Whether `frame` (8-bit BGR, frames handed in order) begins a new shot. The first frame
    // never does; a frame of another kind is not judged and makes the next one a first frame.
    bool next(const cv::Mat& frame);
    // The grey and colour differences of the last frame from the one before (0 for a first
    // frame), as judged: with the older frame moved wherever moving it could change the judgement.
    double last_distance() const { return last_; }
    double last_colour_distance() const { return last_colour_; }

private:
    detail::CutArea area_for(const std::optional<detail::CutArea>& found) const;
    void compare_on(const detail::CutArea& area);

    // The last frames since the finder began or met a frame it could not read, the newest last:
    // the one judged, the one before and the two whose difference it must rise above.
    std::deque<detail::CutFrame> seen_;
    // The differences of each of them from the one before, over area_.
    std::deque<detail::CutDifference> pairs_;
    // The areas within the bars found between the frames before the newest, the latest last.
    std::deque<detail::CutArea> bars_;
    detail::CutArea area_;
    double last_ = 0.0;
    double last_colour_ = 0.0;
};

} // namespace veilmark::analyzer
