/*
 * Joins the measuring scan, the probe and the frame loop into one percentage for the callback.
 * Each stage turns its progress into a fraction of its own stretch of the bar, and report() lets
 * the figure only rise until start_over() resets it. plan_rest() comes before probe(), whose share
 * is 0 until then.
 */
#include "detection/analysis_bar.h"

#include <algorithm>
#include <utility>

namespace veilmark::analyzer {

AnalysisBar::AnalysisBar(ProgressCallback callback, double scan_units, double later_units)
    : callback_(std::move(callback)), scan_share_(share(scan_units, scan_units + later_units))
{
}

void AnalysisBar::scan(long done, long expected)
{
    if (expected > 0) report(scan_share_ * std::min(1.0, static_cast<double>(done) / expected));
}

void AnalysisBar::plan_rest(double probe_units, double frame_units)
{
    probe_share_ = (1.0 - scan_share_) * share(probe_units, probe_units + frame_units);
    report(scan_share_);
}

double probe_share(long steps, long samples, double look_share)
{
    if (samples <= 0) return 1.0;
    const double normal = static_cast<double>(std::min(steps, samples));
    const double looked = static_cast<double>(std::clamp(steps - samples, 0L, samples));
    // With 12 samples, a look_share of 0.8 and 18 steps, 12 normal and 6 enlarged looks give (4.8
    // + 2.4) / 12 = 0.6.
    return std::min(1.0, (looked * look_share + normal * (1.0 - look_share)) / static_cast<double>(samples));
}

void AnalysisBar::probe(double fraction)
{
    report(scan_share_ + probe_share_ * std::clamp(fraction, 0.0, 1.0));
}

void AnalysisBar::beside(double units, std::function<double()> done)
{
    beside_units_ = std::max(0.0, units);
    beside_done_ = std::move(done);
    beside_from_ = 0.0;
}

double AnalysisBar::beside_done() const
{
    return beside_done_ ? std::clamp(beside_done_(), 0.0, beside_units_) : 0.0;
}

void AnalysisBar::frames(long done, long total)
{
    const double base = scan_share_ + probe_share_;
    const long known = std::min(known_, total);
    const double aside = std::max(0.0, beside_done() - beside_from_);
    // Counting at least one fresh frame keeps the divisor above 0 when total is 0.
    const double whole =
        known * known_cost_ + static_cast<double>(std::max(1L, total - known)) + (beside_units_ - beside_from_);
    const double work =
        std::min(done, known) * known_cost_ + static_cast<double>(std::max(0L, done - known)) + aside;
    report(base + (1.0 - base) * std::min(1.0, work / whole));
}

void AnalysisBar::start_over(long known, double known_cost)
{
    scan_share_ = 0.0;
    probe_share_ = 0.0;
    known_ = known;
    known_cost_ = known_cost;
    // Work beside the loop done by now drops out of both sums in frames().
    beside_from_ = beside_done();
    last_ = 0;
    report(0.0);
}

void AnalysisBar::report(double fraction)
{
    if (!callback_) return;
    // The small addition keeps 0.29 * 100, a hair under 29 in binary, from being cut to 28.
    const int percent = std::clamp(static_cast<int>(fraction * 100.0 + 1e-9), 0, 100);
    last_ = std::max(last_, percent);
    callback_(last_);
}

} // namespace veilmark::analyzer
