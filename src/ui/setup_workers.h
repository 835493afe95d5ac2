#pragma once

#include <QString>
#include <deque>
#include <mutex>

// The queue the setup page's background probes take their paths from. The threads are detached
// and co-own it; they answer the page through its Relay, so a page that goes away first is never
// touched.
namespace veilmark::setup_workers {

// The paths waiting for one kind of worker. At most one worker serves it at a time; paths
// added while it runs queue behind the ones it has.
class PathQueue
{
public:
    // Adds the paths; true when no worker serves the queue, so the caller must start one.
    bool add(const QStringList& paths)
    {
        std::lock_guard lock(mutex_);
        for (const QString& p : paths) paths_.push_back(p);
        if (running_ || paths_.empty()) return false;
        running_ = true;
        return true;
    }
    // The next path for the worker; false (and the queue unserved) when there is none.
    bool next(QString* path)
    {
        std::lock_guard lock(mutex_);
        if (paths_.empty()) {
            running_ = false;
            return false;
        }
        *path = paths_.front();
        paths_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<QString> paths_;
    bool running_ = false;
};

} // namespace veilmark::setup_workers
