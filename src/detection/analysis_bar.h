#pragma once

#include <functional>

#include "detection/detection_size.h"

namespace veilmark::analyzer {

// The cost of the stages before the frame loop, in frames of the loop searched on the
// processor. A 10-minute 1080p recording took 52 s to scan, 93 s to probe and 390 s for its
// frames; 12 s test clips at 1920x1080 and 640x360 took a sample of the probe 8 to 16 frames'
// work. The probe seeks to each sample and looks at it with both passes. A 20 s stretch of a
// 1080p clip on four processors, its frames in three lanes: 1.7 s to scan 525 frames, 9 s to
// probe and 27 s for its 500 frames, so that grabbing a frame in the scan costs about a
// sixteenth of a searched frame (which the lanes search three at a time).
inline constexpr double SCAN_COST = 0.06;
inline constexpr double PROBE_SAMPLE_COST = 12.0;
// Beside the frame loop a frame the scan grabs holds the frames back by less than it costs
// alone, the scan decoding on a thread of its own: the 10-minute 1080p clip's frames went at
// 8.5 a second over the 50 s its scan of 15000 frames took, and at 21 a second once the probe
// had settled 10 s later, which makes about 600 frames' work for the scan and 120 for the probe.
inline constexpr double SCAN_BESIDE_COST = 0.04;
// Beside the loop a sample of the probe holds the frames back by about half what it costs
// alone: the 30 s 1080p clip on four processors lost some 100 frames to its scan and its
// probe of 12 samples over their 12 s (the frames went at 10 a second, at 18 after).
inline constexpr double PROBE_BESIDE_SAMPLE_COST = 6.0;

// The one run of the bar over an analysis: the measuring scan, the probe and the frame loop
// each fill a share of it by their part of the work, so that the bar moves from the first
// frame scanned and never goes back. The shares are planned before the scan from the
// container's frame count, and the part after the scan planned again from what it measured.
// Where the scan and the probe run beside the frame loop, the bar counts their work with the
// frames as the loop reports (beside()): the frames go slower while they share the processors
// with it, and a bar of the frames alone would move at that pace until the work beside ends.
// The share of the probe's work done after `steps` of its reports (see wants_small_faces: one
// for each sample of the normal look, then one for each of the enlarged look), with `samples`
// samples; `look_share` is the enlarged look's part of a sample's work (its pixels' part of
// both looks'): at 1920x1080 the look at 3840x2160 takes four fifths of the time, and a bar
// that counted the two looks alike ran at half its pace over the one and at four times over
// the other.
double probe_share(long steps, long samples, double look_share);

class AnalysisBar
{
public:
    AnalysisBar(ProgressCallback callback, double scan_units, double later_units);

    // The scan has grabbed `done` of the `expected` frames.
    void scan(long done, long expected);
    // The rest of the bar after the scan: the probe's work, then the frame loop's.
    void plan_rest(double probe_units, double frame_units);
    // The probe has done `fraction` of its work (see probe_share()).
    void probe(double fraction);

    // Work of `units` frames of the loop runs beside the frame loop; `done` tells, each time the
    // loop reports, how many of them are done (on the loop's thread; it is read up to `units`).
    void beside(double units, std::function<double()> done);
    // The loop has done `done` of `total` frames, with the work beside it so far.
    void frames(long done, long total);

    // The frames are searched again: the bar runs from 0 once more, over the frames alone and
    // what is left of the work beside them, the first `known` frames, whose faces are kept, at
    // `known_cost` of a frame searched afresh.
    void start_over(long known, double known_cost);

    void done() { report(1.0); }

private:
    static double share(double part, double whole) { return whole > 0 ? part / whole : 0.0; }
    // The units of the work beside the loop done so far.
    double beside_done() const;
    void report(double fraction);

    ProgressCallback callback_;
    double scan_share_;
    double probe_share_ = 0.0;
    long known_ = 0;
    double known_cost_ = 1.0;
    double beside_units_ = 0.0;
    std::function<double()> beside_done_;
    // The units of the work beside done when the bar last started over.
    double beside_from_ = 0.0;
    int last_ = 0;
};

} // namespace veilmark::analyzer
