#pragma once

// Waits on the event loop itself rather than on the clock.
namespace veilmark::test {

// Handles the events posted so far, then those they posted in turn, `rounds` times over: each
// round ends when a call queued at its start has run. What a test checks afterwards has seen
// every report already on its way to the GUI thread.
void settle_events(int rounds = 3);

// Runs the event loop until a timer of `ms` started now has fired: every timer of the program's
// of at most that interval started before it has come due by then.
void pass_timers(int ms);

} // namespace veilmark::test
