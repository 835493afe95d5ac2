#include "render/frame_match.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace veilmark::renderer {
namespace {

// Times that agree to this are the same time (both clocks read a frame's stored time exactly).
constexpr double SAME_MS = 1.0;
// A picture stands in its frame's place within this share of the spacing to its neighbours.
constexpr double SHARE_OF_SPACING = 0.4;

} // namespace

FrameMatch::FrameMatch(std::vector<double> own) : own_(std::move(own)), known_(own_.size(), false)
{
    // A frame's time is known where it moves on from the frame before: the decoder gives its
    // last pictures no time (they repeat the time before), and a frame may share its time.
    for (size_t i = 0; i + 1 < own_.size(); ++i) {
        known_[i] = i == 0 || own_[i] > own_[i - 1] + SAME_MS / 2;
        if (known_[i]) last_known_ = static_cast<long>(i);
    }
    // The pictures past the last known time are placed only where the analysis ran at one rate,
    // every frame at a time of its own.
    double low = 1e300;
    double high = -1e300;
    bool each_timed = last_known_ > 0;
    for (long i = 1; i <= last_known_ && each_timed; ++i) {
        each_timed = known_[static_cast<size_t>(i)];
        const double gap = own_[static_cast<size_t>(i)] - own_[static_cast<size_t>(i - 1)];
        low = std::min(low, gap);
        high = std::max(high, gap);
    }
    if (each_timed && high - low <= SAME_MS) step_ = (high + low) / 2;
}

std::optional<double> FrameMatch::expected(long index) const
{
    if (index < 0) return std::nullopt;
    if (index <= last_known_) {
        if (!known_[static_cast<size_t>(index)]) return std::nullopt;
        return own_[static_cast<size_t>(index)];
    }
    if (!step_ || last_known_ < 0) return std::nullopt;
    return own_[static_cast<size_t>(last_known_)] + *step_ * static_cast<double>(index - last_known_);
}

double FrameMatch::tolerance(long index) const
{
    // The nearest known neighbours on either side bound how far a picture may stray.
    const std::optional<double> at = expected(index);
    double gap = 1e300;
    for (long other : {index - 1, index + 1}) {
        for (long k = other; k >= 0 && k != index && std::abs(k - index) <= 64; k += other < index ? -1 : 1) {
            const std::optional<double> e = expected(k);
            if (!e) continue;
            if (std::abs(*e - *at) > SAME_MS / 2) gap = std::min(gap, std::abs(*e - *at));
            break;
        }
    }
    return gap < 1e300 ? std::max(SAME_MS, SHARE_OF_SPACING * gap) : SAME_MS;
}

bool FrameMatch::matches(long index, std::optional<double> ms)
{
    if (!ms || !std::isfinite(*ms)) {
        why_ = fmt::format("picture {} came without a time", index);
        return false;
    }
    // Pictures never go back in time.
    if (last_ms_ && *ms < *last_ms_ - SAME_MS / 2) {
        why_ = fmt::format("picture {} at {:.3f} ms comes before the one before it ({:.3f} ms)", index, *ms, *last_ms_);
        return false;
    }
    last_ms_ = ms;
    const std::optional<double> want = expected(index);
    if (!want) return true;
    if (!offset_) {
        offset_ = *ms - *want;
        return true;
    }
    const double off = *ms - *offset_ - *want;
    if (std::abs(off) <= tolerance(index)) return true;
    why_ = fmt::format("picture {} is shown at {:.3f} ms, the analysis saw frame {} at {:.3f} ms", index,
                       *ms - *offset_, index, *want);
    return false;
}

} // namespace veilmark::renderer
