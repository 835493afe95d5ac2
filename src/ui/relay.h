#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <type_traits>

// Reports from a worker thread to an object that lives on the GUI thread, dropped once that
// object is gone. The worker co-owns the relay; the receiver closes it in its destructor, under
// the lock every report is posted under, so nothing is ever posted to a destroyed object. Every
// worker of the interface reaches the GUI thread this one way.
namespace veilmark {

class Relay
{
public:
    explicit Relay(QObject* receiver) : receiver_(receiver) {}

    // Runs report(receiver), or report() when it takes nothing, on the receiver's thread, later;
    // false when the receiver is gone.
    template <class F> bool post(F report)
    {
        std::lock_guard lock(mutex_);
        if (!receiver_) return false;
        QObject* to = receiver_;
        if constexpr (std::is_invocable_v<F&, QObject*>)
            QMetaObject::invokeMethod(
                to, [to, report = std::move(report)]() mutable { report(to); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(to, std::move(report), Qt::QueuedConnection);
        return true;
    }

    // Whether the receiver is still there to take reports.
    bool alive()
    {
        std::lock_guard lock(mutex_);
        return receiver_ != nullptr;
    }

    // Called by the receiver as it goes away: later reports are dropped.
    void close()
    {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

using RelayPtr = std::shared_ptr<Relay>;

} // namespace veilmark
