#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace veilmark {

// A manual-reset event: set, clear, is_set and wait, shared between threads by shared_ptr.
// A pause event is set while work may run; a stop request sets the stop event and the pause
// event together, so a paused worker wakes and sees the stop.
class Event
{
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool is_set() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Waits until the event is set.
    void wait() const
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
    }
    // Waits at most `seconds`; true when the event is set.
    bool wait_for(double seconds) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

using EventPtr = std::shared_ptr<Event>;

} // namespace veilmark
