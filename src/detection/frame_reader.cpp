#include "detection/frame_reader.h"

#include <opencv2/videoio.hpp>

#include "platform/thread_name.h"

namespace veilmark::analyzer {
namespace {

// Frames in flight at once stay well below this; past it a frame gets a picture of its own.
constexpr size_t POOL_LIMIT = 32;

// True when nothing but the pool refers to the picture.
bool alone(const cv::Mat& m)
{
    return m.u && CV_XADD(&m.u->refcount, 0) == 1;
}

} // namespace

FrameReader::FrameReader(cv::VideoCapture& cap, Plan plan) : cap_(cap), plan_(std::move(plan))
{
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
        if (error_) {
            std::exception_ptr error = std::exchange(error_, nullptr);
            std::rethrow_exception(error);
        }
    }
    return item;
}

int FrameReader::free_picture()
{
    for (size_t k = 0; k < pool_.size(); ++k)
        if (pool_[k].empty() || alone(pool_[k])) return static_cast<int>(k);
    if (pool_.size() >= POOL_LIMIT) return -1;
    pool_.emplace_back();
    return static_cast<int>(pool_.size()) - 1;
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
            const int k = free_picture();
            cv::Mat frame = k >= 0 ? pool_[k] : cv::Mat();
            if (!cap_.read(frame) || frame.empty()) {
                std::lock_guard lock(mutex_);
                broke_off_ = true;
                break;
            }
            // A first picture, or one of a new size: the pool keeps the one just decoded.
            if (k >= 0 && frame.u != pool_[k].u) pool_[k] = frame;
            if (!put(std::move(frame))) break;
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    put(std::nullopt);
}

} // namespace veilmark::analyzer
