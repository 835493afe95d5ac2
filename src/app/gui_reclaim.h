#pragma once

#include <functional>
#include <memory>

class QObject;
class QTimer;

// Objects that must die on the GUI thread (widgets, pages and what holds them) but whose last
// reference a work thread may hold: the thread parks that reference here instead of dropping
// it, and a GUI-thread timer lets go of the parked references between events.
namespace veilmark::gui_reclaim {

// Parks the last reference; safe on any thread.
void park(std::shared_ptr<void> last_reference);

// How many references wait.
int parked();

// The reclamation timer's work, one tick at a time: every `full_every_s` seconds (by `clock`)
// everything parked is let go; in between, only once more than `threshold` references wait.
class Reclaimer
{
public:
    Reclaimer(std::function<double()> clock, double full_every_s = 60.0, int threshold = 700);
    // One tick; returns 2 after a full pass, 1 after a young pass, 0 when nothing ran.
    int tick();

private:
    std::function<double()> clock_;
    double full_every_s_;
    int threshold_;
    double last_full_;
};

// Starts the 500 ms timer on the GUI thread as a child of `parent`.
QTimer* install(QObject* parent, int interval_ms = 500, double full_every_s = 60.0);

} // namespace veilmark::gui_reclaim
