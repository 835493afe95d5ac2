#pragma once

#include <optional>
#include <vector>

namespace veilmark {

// The time left of a stretch of work as the progress page shows it. Once an active second it is
// worked out afresh from the recent pace: the seconds it took to reach the share done now from a
// share reached before, over the shares between, less the seconds since (and, once the next
// percent is overdue, as if it were just being reached), so that a share moving in whole percents
// does not saw the figure up and down. The pace is that of the later half of the time the share
// has moved (at least RECENT_LEAST seconds of it): a long run whose first minutes went slower
// (the measuring and the probe beside the frames) is not held to their pace for the rest of it.
// It runs from the start of the stretch at most, from where the work started over, or from where
// the work that sets the pace began while nothing had moved the share yet (mark()). Reports carry
// the time they came in within their active second: a share reached late in a second took that
// much longer, and counting it as reached at the second's start would read the first paces up to
// twice too fast. The figure shown counts down one second a second and is drawn towards each fresh
// working-out, never counted down below it, so that it moves steadily towards zero instead of
// jumping with every reading, and it never reads nothing left while the work goes on. How far it
// is drawn weighs each working-out by the share its pace is taken over, squared, as a pace over
// a few whole percents may be off by one of them: the first ones, taken over the first few
// percents (and the set-up's stops and starts among them), are soon outweighed by those after
// them, and once the run is long each draws it a tenth of the way at least. Nothing is shown
// before two active seconds of the pace, before the share has moved or at 100 %.
class TimeLeft
{
public:
    // The work has reached `percent` after `seconds` active seconds (with the part of the second
    // that had passed when it came in). A share that does not grow changes nothing; a smaller one
    // is the work starting over from there: the figure waits for the pace of what comes after.
    void reached(int percent, double seconds);
    // The work that sets the pace of the rest (an analysis' frames) begins at active second
    // `seconds`. When nothing has moved the share so far, the pace runs from here: the seconds
    // before (opening, loading the detectors, the set-up that runs beside) moved no share of the
    // bar and say nothing of the pace.
    void mark(double seconds);
    // Active second `seconds` has passed: the figure moves on.
    void tick(int seconds);
    // The seconds left to show, or none.
    std::optional<double> shown() const { return shown_; }
    void reset();

    // How far each second draws the figure towards the fresh working-out, at least.
    static constexpr double PULL = 0.1;
    // The least figure shown while the work goes on.
    static constexpr double LEAST = 1.0;
    // The share of the time the share has moved that the pace is taken over, and its least seconds.
    static constexpr double RECENT_SHARE = 0.5;
    static constexpr double RECENT_LEAST = 60.0;

private:
    // Where a pace is measured from: the share done and the active second.
    struct Origin
    {
        int percent = 0;
        double at = 0.0;
    };
    // A fresh working-out: the seconds left, and the share (in percents) its pace is taken over.
    struct WorkedOut
    {
        double left = 0.0;
        double share = 0.0;
    };
    std::optional<WorkedOut> worked_out(int seconds) const;
    double worked_out_from(Origin origin, int seconds) const;
    Origin pace_origin() const;

    int percent_ = 0;
    double reached_at_ = 0.0;
    Origin start_;
    // Each share reached since start_ (start_ first), in order.
    std::vector<Origin> reached_{Origin{}};
    std::optional<double> shown_;
    // The weights of the working-outs drawn into the figure so far, added up.
    double weight_ = 0.0;
};

} // namespace veilmark
