#include "media/frame_clock.h"

#include <algorithm>
#include <cmath>

#include "core/pymath.h"
#include "media/frame_timing.h"

namespace veilmark::media {

std::vector<double> analysed_times(const std::vector<double>* frame_times, int start_frame, int frame_count)
{
    std::vector<double> pts;
    if (!frame_times) return pts;
    // Entry k of the frame times is read just before source frame k, so it is the time of
    // source frame k - 1.
    const std::vector<double>& times = *frame_times;
    const size_t first = static_cast<size_t>(std::max(0, start_frame)) + 1;
    const size_t wanted = static_cast<size_t>(std::max(0, frame_count));
    for (size_t k = first; k < times.size() && pts.size() < wanted; ++k) pts.push_back(times[k]);
    return pts;
}

FrameClock::FrameClock(double fps) : fps_(fps) {}

FrameClock::FrameClock(double fps, const std::vector<double>& times, int frame_count) : fps_(fps)
{
    if (!timeline()) return;
    places_ = media::frame_timing::frame_places(times, static_cast<size_t>(std::max(0, frame_count)), 1000.0 / fps_);
    const double origin = places_.empty() ? 0.0 : places_.front();
    for (double& p : places_) p -= origin;
}

double FrameClock::seconds(double frame) const
{
    if (fps_ == 0.0) return 0.0;
    const double n = static_cast<double>(places_.size());
    if (places_.empty() || frame <= 0) return frame / fps_;
    const double step = 1000.0 / fps_;
    if (frame >= n - 1) return (places_.back() + (frame - (n - 1)) * step) / 1000.0;
    const auto i = static_cast<size_t>(frame);
    const double part = frame - static_cast<double>(i);
    return (places_[i] + part * (places_[i + 1] - places_[i])) / 1000.0;
}

int FrameClock::frame_at(double seconds) const
{
    if (!timeline()) return 0;
    if (places_.empty()) return static_cast<int>(pymath::round_half_even(seconds * fps_));
    const double step = 1000.0 / fps_;
    const double ms = seconds * 1000.0;
    if (ms < 0) return static_cast<int>(pymath::round_half_even(ms / step));
    if (ms >= places_.back())
        return static_cast<int>(places_.size()) - 1 + static_cast<int>(pymath::round_half_even((ms - places_.back()) / step));
    // The frame before the next time, unless the time is nearer the next frame's and within half
    // a frame interval of it.
    const auto next = std::upper_bound(places_.begin(), places_.end(), ms);
    const auto k = static_cast<int>(next - places_.begin());
    const double from = std::max((*(next - 1) + *next) / 2.0, *next - step / 2.0);
    return ms > from ? k : k - 1;
}

} // namespace veilmark::media
