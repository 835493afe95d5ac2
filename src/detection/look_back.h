#pragma once

#include <cstddef>
#include <deque>

#include <opencv2/core/mat.hpp>

#include "detection/gap_fill.h"
#include "model/track_types.h"

// The analysis keeps its last few seconds of frames, small and grey, and when a face is
// found for the first time some frames into its shot, follows the face's picture backwards
// from that detection through them: a face smeared by fast motion, which the detector finds
// only once it slows, is the same picture in the frames before. The places it was seen go to
// the gap pass as evidence for the walk in front of the track.
namespace veilmark::tracking {

// Seconds of frames kept, and at most this many frames.
inline constexpr double LOOK_BACK_SECONDS = 3.0;
inline constexpr int LOOK_BACK_MAX_FRAMES = 180;
// Frames wider than this are kept scaled down to it.
inline constexpr int LOOK_BACK_WIDTH = 1280;
// The face's picture is compared at this width at most.
inline constexpr int LOOK_TEMPLATE_WIDTH = 32;
// The search reaches this far, in face sizes, around where the face would be at its last motion.
inline constexpr double LOOK_SEARCH = 0.75;
// Likeness (normalised correlation) a place needs to the picture of the frame after, and to the
// picture of the detection, to be taken for the face.
inline constexpr double LOOK_MIN_LIKENESS = 0.5;
inline constexpr double LOOK_MIN_FIRST_LIKENESS = 0.45;

class LookBack
{
public:
    // For frames of `width` x `height` at `fps`; `ahead`: frames the caller hands in before it
    // follows a face on an earlier one.
    LookBack(int width, int height, double fps, int ahead);

    // Keeps the next frame (8-bit BGR, frames handed in order from frame 0).
    void keep(const cv::Mat& frame);

    // Where the face detected at `box` on frame `index` was on the frames before it, back to
    // frame `first` at most (the first frame of its shot) and as far as frames are kept: from
    // the frame just before, until its picture is no longer found.
    FrontSighting follow(std::size_t index, const Box& box, std::size_t first) const;

private:
    const cv::Mat* kept(std::size_t index) const;

    cv::Size picture_;
    double scale_ = 1.0;
    std::size_t capacity_ = 0;
    std::size_t next_ = 0; // index of the next frame handed in
    std::deque<cv::Mat> frames_;
};

} // namespace veilmark::tracking
