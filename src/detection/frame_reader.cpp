/*
 * Reads video frames on a worker thread and passes them to the taker through a bounded queue.
 * run() decodes and put() waits while the queue is full; next() takes frames out and wakes it. An
 * empty item marks the end, and a stored exception travels with it. One mutex guards the queue and
 * flags, and one condition variable signals changes in both directions.
 */
#include "detection/frame_reader.h"

#include <opencv2/videoio.hpp>

#include "platform/thread_name.h"

namespace veilmark::analyzer {

FrameReader::FrameReader(cv::VideoCapture& cap, Plan plan) : cap_(cap), plan_(std::move(plan))
{
    // With a depth of 0, put() would wait for room that never comes.
    if (plan_.depth < 1) plan_.depth = 1;
    thread_ = std::thread([this] { run(); });
}

FrameReader::~FrameReader()
{
    close();
}

void FrameReader::close()
{
    {
        // Setting the flag under the mutex keeps put() from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        halted_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool FrameReader::broke_off() const
{
    std::lock_guard lock(mutex_);
    return broke_off_;
}

std::optional<cv::Mat> FrameReader::next()
{
    std::unique_lock lock(mutex_);
    if (ended_) return std::nullopt;
    // After close() the thread is no longer joinable, so a call on an empty queue returns instead
    // of waiting for good.
    changed_.wait(lock, [this] { return !queue_.empty() || !thread_.joinable(); });
    if (queue_.empty()) {
        ended_ = true;
        return std::nullopt;
    }
    std::optional<cv::Mat> item = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    if (!item) {
        ended_ = true;
        // The error comes out only with the end marker, after the frames queued before it; the
        // exchange clears it.
        if (error_) {
            std::exception_ptr error = std::exchange(error_, nullptr);
            std::rethrow_exception(error);
        }
    }
    return item;
}

bool FrameReader::put(std::optional<cv::Mat> frame)
{
    std::unique_lock lock(mutex_);
    // The end always finds room: it never waits behind a full queue.
    if (frame) changed_.wait(lock, [this] { return halted_ || queue_.size() < plan_.depth; });
    if (halted_) return false;
    queue_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
}

void FrameReader::run()
{
    try {
        platform::set_current_thread_name("analysis-decode");
    } catch (...) {
    }
    try {
        if (plan_.position) plan_.position(cap_);
        size_t pick = 0;
        for (long i = 0; i < plan_.count; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (halted_) break;
            }
            // With picks 2 and 5, frames 0, 1, 3 and 4 are only grabbed, 2 and 5 are read, and the
            // loop stops at 6 without setting broke_off_.
            if (!plan_.picks.empty()) {
                if (pick >= plan_.picks.size()) break;
                if (plan_.picks[pick] != i) {
                    if (!cap_.grab()) {
                        std::lock_guard lock(mutex_);
                        broke_off_ = true;
                        break;
                    }
                    continue;
                }
                ++pick;
            }
            cv::Mat frame;
            if (!pool_.read(frame, [this](cv::Mat& m) { return cap_.read(m); })) {
                std::lock_guard lock(mutex_);
                broke_off_ = true;
                break;
            }
            if (!put(std::move(frame))) break;
        }
    } catch (...) {
        // An exception leaving a thread function would terminate the process, so it is kept for
        // next() to raise.
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    // Queued last, so that broke_off_ and error_ are already set when the taker sees the end.
    put(std::nullopt);
}

} // namespace veilmark::analyzer
