#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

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
// A place further than this share of the face's size from where the face would be, beyond
// twice the last motion (a face turned back at the picture's edge), is another picture the
// search found beside a face it lost.
inline constexpr double LOOK_MAX_JUMP = 0.5;
// Another track's head reaches this far around its box, in sizes of that box on each side.
inline constexpr double LOOK_HEAD_MARGIN = 0.5;
// Frames the face may stay hidden behind another head, its motion carried on, before it is
// given up; it is kept only when its picture is found again beyond, this like the detection's.
inline constexpr int LOOK_HIDDEN_FRAMES = 12;
inline constexpr double LOOK_FOUND_AGAIN_LIKENESS = 0.75;
// A path moves in step with another track's box near it when, over this many frames, it stays
// within this share of the face's size of that box's motion while the box moves at least
// LOOK_IN_STEP_MOTION of it, its centre nearer than LOOK_IN_STEP_NEAR face sizes. The faces of
// a group, or of any shot the camera pans over, all move so: in step, the path is that head's
// and not the face only where it rides on the head's box (covers LOOK_ON_HEAD of the path's box
// or more) or its picture has drifted off the detection's (likeness below LOOK_IN_STEP_LIKENESS
// on any of those frames).
inline constexpr int LOOK_IN_STEP_FRAMES = 5;
inline constexpr double LOOK_IN_STEP_TOLERANCE = 0.15;
inline constexpr double LOOK_IN_STEP_MOTION = 0.5;
inline constexpr double LOOK_IN_STEP_NEAR = 1.5;
inline constexpr double LOOK_ON_HEAD = 0.1;
inline constexpr double LOOK_IN_STEP_LIKENESS = 0.6;
// Another box that holds this share of the path's box stands on the same picture: moving with
// it says nothing.
inline constexpr double LOOK_SAME_PICTURE = 0.5;

// Where a face followed backwards from its detection is on each frame before it, and how like
// the detection's picture it is there. The path begins at the detection; each step back adds
// one place, seen or carried on unseen behind another head.
class LookPath
{
public:
    explicit LookPath(const cv::Rect2d& found) : places_{found}, likeness_{1.0} {}

    // The face's place on the next frame back: seen there with `likeness` of its picture to the
    // detection's, or carried on unseen (none).
    void push(const cv::Rect2d& place, std::optional<double> likeness)
    {
        places_.push_back(place);
        likeness_.push_back(likeness.value_or(0.0));
        hidden_ = likeness ? 0 : hidden_ + 1;
    }

    // places()[k]: where the face is k frames before the detection's (in kept pixels).
    const std::vector<cv::Rect2d>& places() const { return places_; }
    // likeness()[k]: of places()[k] to the detection; 0 where it was carried on unseen.
    const std::vector<double>& likeness() const { return likeness_; }
    // The last places, carried on unseen since the face was last seen.
    std::size_t hidden() const { return hidden_; }
    // Places after the detection's.
    std::size_t steps() const { return places_.size() - 1; }

private:
    std::vector<cv::Rect2d> places_;
    std::vector<double> likeness_;
    std::size_t hidden_ = 0;
};

class LookBack
{
public:
    // For frames of `width` x `height` at `fps`; `ahead`: frames the caller hands in before it
    // follows a face on an earlier one.
    LookBack(int width, int height, double fps, int ahead);

    // From now on the caller hands in `ahead` frames before it follows a face on an earlier
    // one; more than before keeps the frames each follow can reach as they were, fewer changes
    // nothing.
    void set_ahead(int ahead);

    // Keeps the next frame (8-bit BGR, frames handed in order from frame 0).
    void keep(const cv::Mat& frame);

    // The tracks' boxes on frame `index` (handed in order, for frames already kept).
    void note_tracks(std::size_t index, const std::vector<TrackEntry>& entries);

    // Where the face detected at `box` on frame `index` was on the frames before it, back to
    // frame `first` at most (the first frame of its shot) and as far as frames are kept: from
    // the frame just before, until its picture is no longer found. Where its path meets the
    // head of another track noted there, its motion is carried on behind it while the picture
    // is lost, and the path holds only if the picture is found again beyond; a path that moves
    // with another head near it, on that head's box or with a picture no longer the detection's,
    // ends before it began to. What is seen is noted as track `id`'s.
    FrontSighting follow(std::size_t index, const Box& box, std::size_t first, int id = 0);

private:
    struct Noted
    {
        int id;
        cv::Rect2d box; // in kept pixels
    };
    // One walk back from a detection, and its steps.
    struct Walk;
    const cv::Mat* kept(std::size_t index) const;
    std::vector<Noted>* noted(std::size_t index);
    const std::vector<Noted>* noted(std::size_t index) const;

    cv::Size picture_;
    double scale_ = 1.0;
    std::size_t window_ = 0; // frames kept before the one followed from
    std::size_t capacity_ = 0;
    std::size_t next_ = 0; // index of the next frame handed in
    std::deque<cv::Mat> frames_;
    std::size_t noted_from_ = 0; // frame of noted_.front()
    std::deque<std::vector<Noted>> noted_;
};

} // namespace veilmark::tracking
