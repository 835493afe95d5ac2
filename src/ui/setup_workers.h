#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>

// The ties between the setup page and its background threads. The threads are detached and
// co-own these records, so a page that goes away first is never touched.
namespace veilmark::setup_workers {

// The road from a worker back to the page. The page's destructor empties it under the lock,
// so an answer is either posted while the page still exists (and dropped by Qt if the page
// is deleted before it is delivered) or not posted at all.
class PageLink
{
public:
    explicit PageLink(QObject* page) : page_(page) {}
    void cut()
    {
        std::lock_guard lock(mutex_);
        page_ = nullptr;
    }
    // Queues fn on the page's thread; false when the page is gone.
    template <class Fn> bool post(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        if (!page_) return false;
        QMetaObject::invokeMethod(page_, std::forward<Fn>(fn), Qt::QueuedConnection);
        return true;
    }
    bool alive()
    {
        std::lock_guard lock(mutex_);
        return page_ != nullptr;
    }

private:
    std::mutex mutex_;
    QObject* page_;
};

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

// Set once an engine probe's thread has finished.
class DoneEvent
{
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    bool is_set()
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // True when set within the time.
    template <class Duration> bool wait_for(Duration d)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, d, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

} // namespace veilmark::setup_workers
