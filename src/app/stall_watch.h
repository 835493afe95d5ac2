#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "app/analysis_worker.h"
#include "core/event.h"

class QTimer;

namespace veilmark {

struct AppServices;
struct BatchHost;

// Seconds without a progress report after which an analysis on the graphics card is stalled.
inline constexpr int GPU_STALL_SECONDS = 30;

// The watch over an analysis whose faces are searched on the graphics card: a driver that hangs
// there never returns, so the silence of its frame reports is what tells. Once a search for faces
// has reported its first frame on the graphics card, GPU_STALL_SECONDS without a report flag the
// analysis as stalled, until a report comes again; paused time never counts. Its step back is the
// restart on the processor. Every method runs on the GUI thread.
class StallWatch : public QObject
{
    Q_OBJECT
public:
    // The services (the clock, the restart) and the host (the window's saving and its warning)
    // outlive the watch. The clock counts only while `analysing` holds and `pause` is set (the
    // run is not paused).
    StallWatch(const AppServices& services, const BatchHost& host, EventPtr pause, std::function<bool()> analysing);

    bool stalled() const { return stalled_; }
    QTimer* timer() const { return timer_; }
    // When the last frame report came, once the search for faces has reported one.
    std::optional<double> last_progress() const { return last_progress_; }

    // Each second while watched: the analysis is flagged once it has been silent too long.
    void check();
    void on_progress(int percent);
    // The analysis in flight says which engine searches its faces; only the graphics card is
    // watched.
    void on_engine(bool on_gpu);
    // A pass of the analysis in flight begins and starts the clock afresh: true when it searches
    // for faces, whose frame reports then arm it.
    bool on_stage(AnalysisWorker::Stage stage);
    // A pause or a resume: the time paused never counts.
    void restart_clock();
    // The analysis in flight ended: nothing is watched until the next one says its engine.
    void stop();
    // Saves the window and the settings, marks the graphics card as stalled and starts the
    // program again, which then runs on the processor.
    void restart_on_processor();

Q_SIGNALS:
    void stalledChanged(bool stalled);

private:
    const AppServices& services_;
    const BatchHost& host_;
    EventPtr pause_;
    std::function<bool()> analysing_;
    QTimer* timer_ = nullptr;
    std::optional<double> last_progress_;
    bool stalled_ = false;
    // The analysis in flight has reached its face search, whose frame reports arm the clock.
    bool frames_reported_ = false;
    // The analysis in flight runs on the graphics card, so its silence is watched.
    bool watched_ = false;
};

} // namespace veilmark
