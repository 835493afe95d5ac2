#pragma once

#include <optional>

namespace veilmark {

// The time left of a stretch of work as the progress page shows it. Once an active second it is
// worked out afresh from the whole stretch so far: the seconds it took to reach the share done
// now, over that share, less the seconds since (and, once the next percent is overdue, as if it
// were just being reached), so that a share moving in whole percents does not saw the figure up
// and down. The figure shown counts down one second a second and is drawn a tenth of the way
// towards each fresh working-out, so that it moves steadily towards zero instead of jumping
// with every reading. Nothing is shown before two active seconds, at 0 % or at 100 %.
class TimeLeft
{
public:
    // The work has reached `percent` after `seconds` active seconds. A share that does not grow
    // changes nothing.
    void reached(int percent, int seconds);
    // Active second `seconds` has passed: the figure moves on.
    void tick(int seconds);
    // The seconds left to show, or none.
    std::optional<double> shown() const { return shown_; }
    void reset();

    // How far each second draws the figure towards the fresh working-out.
    static constexpr double PULL = 0.1;

private:
    std::optional<double> worked_out(int seconds) const;

    int percent_ = 0;
    int reached_at_ = 0;
    std::optional<double> shown_;
};

} // namespace veilmark
