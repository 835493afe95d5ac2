#pragma once

#include <vector>

// When each analysed frame is shown, from the analysis's own frame times: the one account of
// time that the review's clock and captions, the export's sound and its record all read, so that
// a stretch marked on a frame is the stretch that is silenced and written down. A file whose
// frames are not evenly spaced (a phone's variable rate) is timed frame by frame; without frame
// times (a project that kept none, a test) frames are evenly spaced at the frame rate.
namespace veilmark::media {

// The analysed frames' own times in milliseconds, from analysed frame 0 on, as many as the frame
// times hold (they end one frame before the last analysed frame); empty without frame times.
// `frame_times` are a scan's, indexed by source frame and one frame behind (frame_timing.h);
// analysed frame 0 is source frame `start_frame`, and `frame_count` frames were analysed.
std::vector<double> analysed_times(const std::vector<double>* frame_times, int start_frame, int frame_count);

class FrameClock
{
public:
    // Evenly spaced frames at `fps`; no timeline at all for a rate of 0 (a still image). Not
    // explicit: a frame rate is the simplest clock.
    FrameClock(double fps = 0.0);
    // `frame_count` frames at `fps`, shown at their own times (analysed_times); the frames past
    // those times follow as media::frame_timing::frame_places lays them out.
    FrameClock(double fps, const std::vector<double>& times, int frame_count);

    bool timeline() const { return fps_ > 0.0 && fps_ < 1e9; }
    double fps() const { return fps_; }

    // Seconds from analysed frame 0 at which `frame` begins: frame_count is the end of the last
    // frame, which is shown for one frame interval, like every frame past it. A fraction of a
    // frame lies that far between its frame's time and the next. 0 without a timeline.
    double seconds(double frame) const;
    // The frame shown `seconds` after analysed frame 0, each frame counted from halfway after the
    // frame before it but at most half a frame interval before its own time (a constant rate thus
    // rounds to the nearest frame, and a frame held long is not left early); unclamped, so that a
    // time past the end names a frame past it. 0 without a timeline.
    int frame_at(double seconds) const;

private:
    double fps_ = 0.0;
    // Milliseconds from analysed frame 0 of every analysed frame; empty: evenly spaced.
    std::vector<double> places_;
};

} // namespace veilmark::media
