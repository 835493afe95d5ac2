#include "review/tracking_worker.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "ui/relay.h"

namespace veilmark::review {

TrackingPace TrackingPace::real()
{
    return TrackingPace{
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

// What the worker thread shares with the worker object. The thread co-owns it, so it outlives a
// worker destroyed mid-pass; the worker closes the relay in its destructor, so no report is ever
// posted to a destroyed object.
struct TrackingWorker::Shared
{
    EventPtr stop = std::make_shared<Event>();
    EventPtr pause = std::make_shared<Event>();
    EventPtr done = std::make_shared<Event>();
    std::atomic<double> speed{1.0};
    object_tracking::TrackerMaker maker;
    TrackingPace pace = TrackingPace::real();
    RelayPtr relay;

    // Runs report(worker) on the worker's thread; false when the worker is gone.
    template <class F> bool post(F report)
    {
        return relay->post(
            [report = std::move(report)](QObject* to) mutable { report(static_cast<TrackingWorker*>(to)); });
    }
};

TrackingWorker::TrackingWorker(QString input_path, const AnalysisResult& analysis, int target_width, int serial,
                               QObject* parent)
    : QObject(parent), input_path_(std::move(input_path)),
      facts_{analysis.frame_times, analysis.start_frame, analysis.fps, analysis.width, analysis.height},
      target_width_(target_width), serial_(serial), shared_(std::make_shared<Shared>())
{
    qRegisterMetaType<veilmark::tracking::RealBox>();
    shared_->relay = std::make_shared<Relay>(this);
    shared_->pause->set();
}

TrackingWorker::~TrackingWorker()
{
    shared_->relay->close();
    // Nobody is left to watch the pass: let the thread close the video now.
    shared_->stop->set();
    shared_->pause->set();
}

void TrackingWorker::set_tracker_maker(object_tracking::TrackerMaker maker) { shared_->maker = std::move(maker); }

void TrackingWorker::set_pace(TrackingPace pace) { shared_->pace = std::move(pace); }

EventPtr TrackingWorker::done_event() const { return shared_->done; }

void TrackingWorker::start(int start_frame, const Box& box, int end_frame)
{
    started_ = true;
    std::thread(&TrackingWorker::run, shared_, input_path_, facts_, target_width_, start_frame,
                object_tracking::BoxF(box), end_frame)
        .detach();
}

void TrackingWorker::set_speed(double factor) { shared_->speed = std::max(0.1, factor); }

void TrackingWorker::set_paused(bool paused)
{
    if (stopped_) return; // a stopped pass must never block again
    if (paused)
        shared_->pause->clear();
    else
        shared_->pause->set();
}

void TrackingWorker::stop(double timeout)
{
    stopped_ = true;
    shared_->stop->set();
    shared_->pause->set();
    if (timeout > 0.0 && started_) shared_->done->wait_for(timeout);
}

namespace {

// The frames the tracking thread has produced and the pacing thread has not sent yet. The
// tracking thread runs ahead by at most one verified batch, so that it works on the next batch
// while the pacing thread sends this one at the clip's pace, instead of each waiting for the other.
class Handoff
{
public:
    static constexpr std::size_t CAPACITY = object_tracking::VERIFY_EVERY;

    // Tracking thread: false when the pacing thread has left and wants nothing more.
    bool push(object_tracking::TrackedFrame item)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return quit_ || items_.size() < CAPACITY; });
        if (quit_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    // Tracking thread: the sequence has ended, with the error that ended it if any, and the
    // frame of the hard cut it ended at if it did.
    void end(std::exception_ptr error, std::optional<int> cut)
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
        cut_ = cut;
        ready_.notify_one();
    }
    // Pacing thread, once pop() has said the sequence ended: where the run met a hard cut.
    std::optional<int> cut() const
    {
        std::lock_guard lock(mutex_);
        return cut_;
    }
    // Pacing thread: the next frame, none once the sequence has ended; the sequence's error is
    // raised after the frames before it.
    std::optional<object_tracking::TrackedFrame> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return ended_ || !items_.empty(); });
        if (items_.empty()) {
            if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
            return std::nullopt;
        }
        object_tracking::TrackedFrame item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }
    // Pacing thread: it leaves; the frames still waiting are dropped.
    void quit()
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        items_.clear();
        room_.notify_one();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<object_tracking::TrackedFrame> items_;
    bool ended_ = false;
    bool quit_ = false;
    std::exception_ptr error_;
    std::optional<int> cut_;
};

// The tracking thread: runs the forward run and hands its frames over until it ends or the
// pacing thread leaves.
void produce(Handoff& handoff, const QString& input_path, const object_tracking::FrameTimes& frame_times,
             int source_offset, const object_tracking::TrackerMaker& maker, const EventPtr& stop, int start_frame,
             const object_tracking::BoxF& box, int end_frame)
{
    std::exception_ptr error;
    std::optional<int> cut;
    try {
        object_tracking::ForwardRun frames = object_tracking::iter_track_forward(
            input_path, start_frame, box, end_frame, QStringLiteral("auto"), stop, frame_times, source_offset, maker);
        while (std::optional<object_tracking::TrackedFrame> item = frames.next())
            if (!handoff.push(std::move(*item))) break;
        cut = frames.cut_at();
    } catch (...) {
        error = std::current_exception();
    }
    handoff.end(std::move(error), cut);
}

} // namespace

void TrackingWorker::run(std::shared_ptr<Shared> shared, QString input_path, Facts facts, int target_width,
                         int start_frame, object_tracking::BoxF box, int end_frame)
{
    int last_idx = start_frame - 1;
    QString reason = QStringLiteral("lost");
    bool receiver_gone = false;
    Handoff handoff;
    std::thread tracking;
    try {
        tracking = std::thread(produce, std::ref(handoff), std::cref(input_path), std::cref(facts.frame_times),
                               facts.start_frame, std::cref(shared->maker), std::cref(shared->stop), start_frame,
                               std::cref(box), end_frame);
        while (std::optional<object_tracking::TrackedFrame> item = handoff.pop()) {
            shared->pause->wait();
            if (shared->stop->is_set()) break;
            const double tick = shared->pace.now();
            QImage picture = detail::tracking_image(item->frame, facts.width, facts.height, target_width);
            item->frame.release();
            const int index = item->index;
            const object_tracking::BoxF found = item->box;
            const bool sent = shared->post([index, found, picture = std::move(picture)](TrackingWorker* w) {
                if (!w->stopped_) Q_EMIT w->frameReady(index, found, picture, w->serial_);
            });
            if (!sent) {
                receiver_gone = true;
                break;
            }
            last_idx = index;
            const double slack = detail::tracking_interval(facts.fps, shared->speed) - (shared->pace.now() - tick);
            if (slack > 0) shared->pace.sleep(slack);
        }
        if (!shared->stop->is_set()) {
            const std::optional<int> cut = handoff.cut();
            if (last_idx >= end_frame - 1)
                reason = QStringLiteral("end");
            else if (cut && last_idx == *cut - 1)
                reason = QStringLiteral("cut");
        }
    } catch (...) {
        log_caught_error(log::get("review_player"), "tracking failed");
        reason = QStringLiteral("lost");
    }
    handoff.quit();
    if (tracking.joinable()) tracking.join();
    if (!receiver_gone && !shared->stop->is_set()) {
        shared->post([reason](TrackingWorker* w) {
            if (!w->stopped_) Q_EMIT w->finished(reason, w->serial_);
        });
    }
    shared->done->set();
}

int tracking_target_width(int canvas_width, double zoom, int source_width)
{
    const int shown = int(pymath::round_int(std::max(320, canvas_width) * zoom));
    return std::min(shown, source_width);
}

std::optional<QString> tracking_status_line(const QString& state, bool box_edited)
{
    QString text;
    if (state == QLatin1String("armed"))
        text = box_edited ? _("box moved - press Start when it is right") : _("adjust the box, then Start");
    else if (state == QLatin1String("paused"))
        text = box_edited ? _("box moved - Resume carries on from here") : _("paused. Nothing is decided yet.");
    else
        return std::nullopt;
    return fill(_("<b>Tracking</b> — {text}"), {{"text", text}});
}

namespace detail {

QImage tracking_image(const cv::Mat& frame, int source_w, int source_h, int target_width)
{
    if (frame.empty()) return {};
    cv::Mat shown = frame;
    if (target_width > 0 && target_width < source_w) {
        const double scale = double(target_width) / source_w;
        const int h = std::max(1, int(pymath::round_int(source_h * scale)));
        cv::resize(frame, shown, cv::Size(target_width, h), 0, 0, cv::INTER_AREA);
    }
    // The colour conversion writes straight into the picture's own pixels.
    QImage picture(shown.cols, shown.rows, QImage::Format_RGB888);
    if (picture.isNull()) throw std::bad_alloc();
    cv::Mat rgb(shown.rows, shown.cols, CV_8UC3, picture.bits(), std::size_t(picture.bytesPerLine()));
    cv::cvtColor(shown, rgb, cv::COLOR_BGR2RGB);
    return picture;
}

double tracking_interval(double fps, double speed) { return 1.0 / std::max(1.0, fps * speed); }

} // namespace detail

} // namespace veilmark::review
