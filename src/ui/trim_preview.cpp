/*
 * Decodes preview frames on a thread apart from the caller's and paints the bar that shows the
 * kept stretch. Request and stop only write to a state block under its mutex and wake the thread,
 * so neither waits for decoding. The thread takes the newest position, reads and shrinks that
 * frame, turns it into a picture with its own pixels and passes it to the callback. The block is
 * co-owned by the grabber and its thread, which is detached and may end after the grabber is gone.
 */
#include "ui/trim_preview.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/pymath.h"
#include "media/frame_timing.h"

namespace veilmark {

namespace {

const log::Logger& logger() { return log::get("trim_dialog"); }

class CaptureSource : public FrameSource
{
public:
    explicit CaptureSource(const QString& path) { media::frame_timing::open_video(cap_, path); }
    ~CaptureSource() override { cap_.release(); }
    bool read_at(int ms, cv::Mat& frame) override
    {
        if (!cap_.isOpened()) return false;
        cap_.set(cv::CAP_PROP_POS_MSEC, static_cast<double>(ms));
        return cap_.read(frame) && !frame.empty();
    }

private:
    media::SourceCapture cap_;
};

} // namespace

std::unique_ptr<FrameSource> open_frame_source(const QString& path) { return std::make_unique<CaptureSource>(path); }

// A 1920x1080 frame at width 640 gives 1080 * 640 / 1920 = 360 rows. A 5000x2 frame gives 0.256,
// which rounds to 0 and is raised to 1, since a resize to zero rows would fail.
QSize grab_size(QSize frame, int width)
{
    if (frame.width() <= width) return frame;
    const double rows = pymath::round_half_even(static_cast<double>(frame.height()) * width / frame.width());
    return {width, std::max(1, static_cast<int>(rows))};
}

// What the dialog and the grabber's thread share; the thread co-owns it, so it outlives a
// dialog that closes first.
struct FrameGrabber::Shared
{
    QString path;
    OnFrame on_frame;
    int width = 0;
    FrameSourceFactory open_source;
    std::mutex mutex;
    std::condition_variable cond;
    // A single slot, not a queue: a new position overwrites one not yet taken, so fast slider
    // moves leave no backlog.
    std::optional<int> request;
    bool stopped = false;
};

namespace {

void run(const std::shared_ptr<FrameGrabber::Shared>& s)
{
    std::unique_ptr<FrameSource> source;
    try {
        source = s->open_source(s->path);
        cv::Mat frame, small, rgb;
        for (;;) {
            int ms = 0;
            {
                std::unique_lock lock(s->mutex);
                // The condition also covers a request made before the thread got here, and
                // wake-ups without cause.
                s->cond.wait(lock, [&] { return s->request.has_value() || s->stopped; });
                if (s->stopped) break;
                ms = *s->request;
                // Emptied before decoding starts, so a position asked for during the decode stays
                // in the slot for the next round.
                s->request.reset();
            }
            // A frame that cannot be read ends this round without a callback; the thread goes on
            // to wait for the next request.
            if (!source || !source->read_at(ms, frame)) continue;
            const QSize size = grab_size(QSize(frame.cols, frame.rows), s->width);
            const cv::Mat* shown = &frame;
            if (size.width() != frame.cols) {
                cv::resize(frame, small, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
                shown = &small;
            }
            cv::cvtColor(*shown, rgb, cv::COLOR_BGR2RGB);
            // The inner QImage only borrows the buffer of rgb, which the next round writes over;
            // copy() gives the receiver pixels of its own.
            const QImage image =
                QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
            {
                // A stop may have come during the decode. The lock is released before the
                // callback, so a slow receiver does not hold up request() or stop().
                std::lock_guard lock(s->mutex);
                if (s->stopped) break;
            }
            if (!s->on_frame(ms, image)) break;
        }
    } catch (const std::exception& e) {
        logger().warning("the trim preview stopped: {}", e.what());
    } catch (...) {
        logger().warning("the trim preview stopped");
    }
    source.reset();  // the decoder goes last
}

} // namespace

FrameGrabber::FrameGrabber(const QString& path, OnFrame on_frame, int width, FrameSourceFactory open_source)
    : shared_(std::make_shared<Shared>())
{
    shared_->path = path;
    shared_->on_frame = std::move(on_frame);
    shared_->width = width;
    shared_->open_source = std::move(open_source);
    // The fields above are set before the thread starts, so it reads them without the lock; only
    // request and stopped need it.
    std::thread([s = shared_] { run(s); }).detach();
}

FrameGrabber::~FrameGrabber() { stop(); }

void FrameGrabber::request(int ms)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->request = ms;
    }
    shared_->cond.notify_one();
}

void FrameGrabber::stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->cond.notify_one();
}

TrimStrip::TrimStrip(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
}

void TrimStrip::set_state(long long total, long long start, long long end, long long pos)
{
    // At least 1, because painting divides by it.
    total_ = std::max(1LL, total);
    start_ = start;
    end_ = end;
    pos_ = pos;
    update();
}

void TrimStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = width();
    const double h = height();
    const QRectF track(0, 3, w, h - 6);
    p.setBrush(palette().color(QPalette::Mid));
    p.drawRoundedRect(track, 3, 3);
    const double x0 = w * static_cast<double>(start_) / static_cast<double>(total_);
    const double x1 = w * static_cast<double>(end_) / static_cast<double>(total_);
    p.setBrush(palette().color(QPalette::Highlight));
    // A very short stretch stays visible: at 600 pixels for 60000 ms, 100 ms would be 1 pixel wide
    // and is drawn as 2.
    p.drawRoundedRect(QRectF(x0, track.top(), std::max(2.0, x1 - x0), track.height()), 3, 3);
    const double x = w * static_cast<double>(pos_) / static_cast<double>(total_);
    p.setBrush(palette().color(QPalette::Text));
    p.drawRect(QRectF(x - 1, 0, 2, h));
}

} // namespace veilmark
