#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

#include "ui/time_left.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace veilmark {

// The page shown while an analysis or an export runs: title, status, engine line, the stall
// banner, the percent, the elapsed and remaining time (active seconds only) and Pause/Stop.
// It only emits requests; its owner tells it what to show.
class ProgressPage : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressPage(QWidget* parent = nullptr);

    void set_title(const QString& text);
    void set_status_text(const QString& text);
    // Plain text after a dot (green on the graphics card, grey on the processor); empty hides it.
    void set_engine_text(const QString& text, bool on_gpu = false);
    void set_stalled(bool stalled);
    void set_progress(int value);
    void set_paused(bool paused);
    void stop_timing();
    // Clears the page for a new stretch of work and starts the clock.
    void reset();
    // The work that sets the pace of the rest begins: the time left is worked out from it once
    // it has moved the bar (TimeLeft::mark).
    void estimate_from_here();

    QLabel* title_label;
    QLabel* status_label;
    QLabel* engine_label;
    QFrame* stall_banner;
    QLabel* stall_text;
    QPushButton* restart_btn;
    QProgressBar* progress;
    QLabel* time_label;
    QPushButton* pause_btn;
    QPushButton* stop_btn;

    // The clock's one-second step and its timer (tests call tick() instead of waiting).
    void tick();
    QTimer* timer() const { return timer_; }
    // The part of the active second that has passed when a report comes in, so that the time
    // left knows how long a share took: measured from the timer's last step (or the reset), none
    // after a step by hand (a test's reports count from the start of its second unless it sets
    // its own).
    std::function<double()> part_of_second;

Q_SIGNALS:
    void pauseToggled();
    void stopRequested();
    void restartOnProcessorRequested();

private:
    void step();
    // The active seconds, with the part of the current one.
    double now() const;
    void update_time_label();
    int active_seconds_ = 0;
    QElapsedTimer since_timer_step_;
    bool timer_stepped_ = false;
    TimeLeft time_left_;
    bool paused_ = false;
    QTimer* timer_;
};

} // namespace veilmark
