#pragma once

#include <vector>

namespace cv {
class Mat;
}

// Finds the hard cuts of a video on the frames the analysis decodes anyway, so that no face
// track runs from one shot into the next. Each frame is reduced to a small grey picture and a
// small picture of its colours (red against green, yellow against blue), read from a sparse
// grid of its pixels, each with its level and contrast taken out, so that fades and flashes
// that brighten the whole picture look the same. A frame begins a new shot when both pictures
// differ from the previous frame's by more than motion, a zoom or a fade makes them, and the
// grey one by far more than the frames just before it changed (so a fast pan, which changes
// every frame about as much, never reads as a cut). The colours keep a picture whose grey
// blocks flip, such as a scoreboard or a clock, from reading as a cut; between two frames
// without colour (a black-and-white film, a night camera) the grey picture decides alone.
namespace veilmark::analyzer {

// The pictures: this many cells across and down, each the mean of SAMPLES x SAMPLES pixels.
inline constexpr int CUT_THUMB_WIDTH = 32;
inline constexpr int CUT_THUMB_HEIGHT = 18;
inline constexpr int CUT_THUMB_SAMPLES = 4;
// Spread of the cells (standard deviation, 0-255 scale) below which a picture counts as flat,
// for the grey and for the colour pictures: the noise of a nearly black frame at the end of a
// fade, or of a grey one, is not blown up into structure.
inline constexpr double CUT_CONTRAST_FLOOR = 12.0;
inline constexpr double CUT_COLOUR_FLOOR = 8.0;
// Mean difference of the normalised grey cells from the previous frame at which a cut may
// begin. Measured on 640x360 clips: a face moving or a slow zoom 0.07 to 0.17, a fade or a
// flash at most 0.26, a fast pan over a whole picture 0.40 to 0.42; a cut between two people
// filmed at the same place 0.58, between two different pictures 1.03.
inline constexpr double CUT_DISTANCE = 0.5;
// ...and it must be this many times the larger of the two grey differences before it...
inline constexpr double CUT_RISE = 2.0;
// ...and the colour cells must differ by this much. Measured on the same clips: motion 0.04
// to 0.36, a flash 0.47; cuts 0.56 and 0.89; grey blocks flipping over a moving colour pattern
// at most 0.07 (with grey differences up to 1.14).
inline constexpr double CUT_COLOUR_DISTANCE = 0.3;

namespace detail {
// The normalised grey and colour cells of an 8-bit BGR frame; both empty for any other frame.
struct CutSignature
{
    std::vector<float> grey;   // CUT_THUMB_WIDTH x CUT_THUMB_HEIGHT cells, row by row
    std::vector<float> colour; // the red-green cells, then the yellow-blue ones
    bool coloured = false;     // whether either colour picture spreads beyond CUT_COLOUR_FLOOR
};
CutSignature cut_signature(const cv::Mat& frame);
// Mean absolute difference of two lists of cells of the same size (0 for any other pair).
double cut_distance(const std::vector<float>& a, const std::vector<float>& b);
} // namespace detail

class CutFinder
{
public:
    // Whether `frame` (8-bit BGR, frames handed in order) begins a new shot. The first frame
    // never does; a frame of another kind is not judged and makes the next one a first frame.
    bool next(const cv::Mat& frame);
    // The grey and colour differences of the last frame from the one before (0 for a first frame).
    double last_distance() const { return last_; }
    double last_colour_distance() const { return last_colour_; }

private:
    detail::CutSignature previous_;
    double recent_[2] = {0.0, 0.0};
    double last_ = 0.0;
    double last_colour_ = 0.0;
};

} // namespace veilmark::analyzer
