#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "ui/time_left.h"

// A run's bar as the progress page gets it, fed through TimeLeft on a scripted clock: what the
// time left read at the end of every active second, against what was really left.
namespace veilmark::test {

struct BarTrace
{
    // The active second (from the run's start) within which the bar first showed each percent
    // from 1 up; a percent the bar skipped shares the second of the next one.
    std::vector<double> percent_at;
    // The active second the frames began, whose pace sets the rest's (ProgressPage::estimate_from_here).
    double frames_from = 0.0;
    // The run's length in seconds.
    double end = 0.0;
};

struct TimeLeftReading
{
    int second = 0;
    std::optional<double> shown;
    double really_left = 0.0;
};

// The page's order: the reports that came within each second, each with the time it came in,
// then the tick that ends the second.
inline std::vector<TimeLeftReading> replay(const BarTrace& trace)
{
    TimeLeft left;
    std::vector<TimeLeftReading> readings;
    std::size_t next = 0;
    bool marked = false;
    for (int second = 1; second <= static_cast<int>(trace.end); ++second) {
        if (!marked && trace.frames_from < second) {
            left.mark(trace.frames_from);
            marked = true;
        }
        for (; next < trace.percent_at.size() && trace.percent_at[next] < second; ++next)
            left.reached(static_cast<int>(next) + 1, trace.percent_at[next]);
        left.tick(second);
        readings.push_back({second, left.shown(), trace.end - second});
    }
    return readings;
}

// The worst the figure was above and below the truth, as fractions of what was really left,
// from `from` seconds on until `tail` seconds before the end.
struct TimeLeftError
{
    double over = 0.0;
    double under = 0.0;
};

inline TimeLeftError worst_error(const std::vector<TimeLeftReading>& readings, double from, double tail = 10.0)
{
    TimeLeftError worst;
    for (const TimeLeftReading& r : readings) {
        if (r.second < from || r.really_left < tail || !r.shown) continue;
        const double error = (*r.shown - r.really_left) / r.really_left;
        worst.over = std::max(worst.over, error);
        worst.under = std::min(worst.under, error);
    }
    return worst;
}

} // namespace veilmark::test
