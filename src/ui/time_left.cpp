#include "ui/time_left.h"

#include <algorithm>

namespace veilmark {

void TimeLeft::reached(int percent, double seconds)
{
    if (percent < percent_) {
        // Started over: neither the pace before nor the figure it gave says anything of the rest.
        percent_ = percent;
        reached_at_ = seconds;
        start_ = {percent, seconds};
        reached_.assign(1, start_);
        shown_.reset();
        weight_ = 0.0;
        return;
    }
    if (percent == percent_) return;
    percent_ = percent;
    reached_at_ = seconds;
    reached_.push_back({percent, seconds});
    if (percent_ >= 100) {
        shown_.reset();
        weight_ = 0.0;
    }
}

void TimeLeft::mark(double seconds)
{
    // Seconds that moved the share on have their place in the pace.
    if (percent_ != start_.percent) return;
    start_.at = seconds;
    reached_.assign(1, start_);
}

void TimeLeft::tick(int seconds)
{
    const std::optional<WorkedOut> fresh = worked_out(seconds);
    if (!fresh) {
        shown_.reset();
        weight_ = 0.0;
        return;
    }
    // A pace taken over p percents is off by up to one of them: its weight is p squared.
    const double weight = fresh->share * fresh->share;
    weight_ += weight;
    if (!shown_) {
        shown_ = std::max(LEAST, fresh->left);
        return;
    }
    // The figure is the working-outs so far, each counted down since and weighed by its share.
    const double pull = std::max(PULL, weight / weight_);
    const double counted = std::max(0.0, *shown_ - 1.0);
    double next = counted + pull * (fresh->left - counted);
    // Counted down past the fresh working-out, the figure would lag below what is left by the
    // seconds the pull takes to catch up, down to nothing on work that slowed down.
    if (fresh->left >= counted) next = std::max(next, std::min(fresh->left, *shown_));
    shown_ = std::max(LEAST, next);
}

void TimeLeft::reset()
{
    percent_ = 0;
    reached_at_ = 0;
    start_ = {};
    reached_.assign(1, start_);
    shown_.reset();
    weight_ = 0.0;
}

std::optional<TimeLeft::WorkedOut> TimeLeft::worked_out(int seconds) const
{
    // Two seconds of the pace at least: a share moved within the moment the pace starts from
    // (the frames a search done over already knows go by at once) took next to no time, and
    // would leave next to nothing.
    if (percent_ <= start_.percent || percent_ >= 100 || seconds - start_.at < 2) return std::nullopt;
    const Origin origin = pace_origin();
    return WorkedOut{worked_out_from(origin, seconds), static_cast<double>(percent_ - origin.percent)};
}

TimeLeft::Origin TimeLeft::pace_origin() const
{
    const double recent = std::max(RECENT_LEAST, RECENT_SHARE * (reached_at_ - start_.at));
    Origin origin = start_;
    for (const Origin& o : reached_) {
        if (reached_at_ - o.at < recent) break;
        origin = o;
    }
    return origin;
}

double TimeLeft::worked_out_from(Origin origin, int seconds) const
{
    const double p = percent_ - origin.percent;
    const double at = reached_at_ - origin.at;
    const double now = seconds - origin.at;
    const double left = 100.0 - percent_;
    // When the next percent is due at the pace so far; the reports and the seconds reach the
    // page in either order within a second.
    const double next_due = at * (p + 1.0) / p + 1.0;
    if (now <= next_due) return std::max(0.0, at * left / p - (now - at));
    return now * (left - 1.0) / (p + 1.0);
}

} // namespace veilmark
