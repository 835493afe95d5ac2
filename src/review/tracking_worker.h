#pragma once

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "editing/object_tracking.h"

Q_DECLARE_METATYPE(veilmark::tracking::RealBox)

namespace veilmark::review {

// How a follow-tracking pass waits between frames: a monotonic clock in seconds and a sleep.
// Tests replace both so that no test waits for the pace.
struct TrackingPace
{
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
    static TrackingPace real();
};

// One live follow-tracking pass of a box the user drew, on threads of its own: one tracks, the
// other sends. Every frame is reported as soon as the tracker has produced it and its turn has
// come, unblurred (the tracker's own decode is the picture), and paced so that the pass never
// runs ahead of playback; a speed factor loosens the pace but no frame is ever skipped. The
// tracking runs at most one verified batch ahead of what was sent, so that the pace and the
// tracker overlap instead of adding up. Each pass carries a serial number that every signal
// repeats, so the session drops the reports of a pass it has replaced; a stopped worker reports
// nothing more, and a worker destroyed mid-pass leaves its thread to end quietly.
class TrackingWorker : public QObject
{
    Q_OBJECT
public:
    // `input_path` is the file the pass decodes (the analysis's decode path for the source);
    // `target_width` the width of the pictures sent, 0 for the source width. Reads the
    // analysis's frame times, start frame, rate and size now and never again.
    TrackingWorker(QString input_path, const AnalysisResult& analysis, int target_width, int serial,
                   QObject* parent = nullptr);
    ~TrackingWorker() override;

    // Where the pass gets its trackers and its pace; before start() only.
    void set_tracker_maker(object_tracking::TrackerMaker maker);
    void set_pace(TrackingPace pace);

    // Runs one pass of `box`, drawn on `start_frame`, up to `end_frame` (excluded); returns at once.
    // A worker runs one pass: a new pass builds a new worker.
    void start(int start_frame, const Box& box, int end_frame);
    // The pace factor, at least 0.1; applies from the next frame of the pass under way.
    void set_speed(double factor);
    void set_paused(bool paused);
    // Ends the pass: nothing more is reported. Waits up to `timeout` seconds for the thread when
    // that is above 0, then goes on whether or not it has ended.
    void stop(double timeout = 0.0);

    int serial() const { return serial_; }
    // Set once the thread has left, whatever ended it.
    EventPtr done_event() const;

Q_SIGNALS:
    // Analysis frame index, the box there (the drawn box on the first frame), the frame unblurred.
    void frameReady(int frame_idx, veilmark::tracking::RealBox box, QImage picture, int serial);
    // "end" when the pass reached its last frame, "cut" when it ended on the last frame before a
    // hard cut, "lost" when the tracking ended early otherwise or failed.
    void finished(QString reason, int serial);

private:
    struct Shared;
    struct Facts
    {
        object_tracking::FrameTimes frame_times;
        int start_frame = 0;
        double fps = 0.0;
        int width = 0;
        int height = 0;
    };
    static void run(std::shared_ptr<Shared> shared, QString input_path, Facts facts, int target_width,
                    int start_frame, object_tracking::BoxF box, int end_frame);

    QString input_path_;
    Facts facts_;
    int target_width_ = 0;
    int serial_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::shared_ptr<Shared> shared_;
};

// The width of the pictures a pass sends: what the canvas shows (its width, at least 320, times
// its zoom, halves to even), never above the source's width.
int tracking_target_width(int canvas_width, double zoom, int source_width);

// The tracking bar's status line while a session is armed or paused ("<b>Tracking</b> — ..."),
// saying whether the box was moved since; none in any other state, whose line stays as it is.
std::optional<QString> tracking_status_line(const QString& state, bool box_edited);

namespace detail {

// The picture a tracked frame is sent as: shrunk with area interpolation to `target_width` when
// that is non-zero and below the source width (`source_h` scaled, halves to even, at least 1),
// never enlarged, in RGB order, owning its pixels.
QImage tracking_image(const cv::Mat& frame, int source_w, int source_h, int target_width);

// The least time between two frames of a pass: 1 / max(1, fps x speed) seconds.
double tracking_interval(double fps, double speed);

} // namespace detail

} // namespace veilmark::review
