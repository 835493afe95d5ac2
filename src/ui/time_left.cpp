#include "ui/time_left.h"

#include <algorithm>

namespace veilmark {

void TimeLeft::reached(int percent, int seconds)
{
    if (percent <= percent_) return;
    percent_ = percent;
    reached_at_ = seconds;
    if (percent_ >= 100) shown_.reset();
}

void TimeLeft::tick(int seconds)
{
    const std::optional<double> fresh = worked_out(seconds);
    if (!fresh) {
        shown_.reset();
        return;
    }
    if (!shown_) {
        shown_ = fresh;
        return;
    }
    const double counted = std::max(0.0, *shown_ - 1.0);
    shown_ = std::max(0.0, counted + PULL * (*fresh - counted));
}

void TimeLeft::reset()
{
    percent_ = 0;
    reached_at_ = 0;
    shown_.reset();
}

std::optional<double> TimeLeft::worked_out(int seconds) const
{
    if (percent_ <= 0 || percent_ >= 100 || seconds < 2) return std::nullopt;
    const double p = percent_;
    const double at = reached_at_;
    // When the next percent is due at the pace so far.
    const double next_due = at * (p + 1.0) / p;
    if (seconds <= next_due) return std::max(0.0, at * (100.0 - p) / p - (seconds - at));
    return seconds * (99.0 - p) / (p + 1.0);
}

} // namespace veilmark
