#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace veilmark {

// Waits for work on other threads to end without ever waiting on the GUI thread: `then` runs at
// once when `ended()` already holds, else on the GUI thread once a look every `every_ms` finds
// it true, or once `limit_ms` have passed all the same. The watch is a child of `context`: it
// goes with it, and a watch deleted first never calls `then`. Returns the watch, or none when
// `then` has already run.
inline QTimer* when_ended(QObject* context, std::function<bool()> ended, int limit_ms, std::function<void()> then,
                          int every_ms = 50)
{
    if (ended()) {
        then();
        return nullptr;
    }
    auto* watch = new QTimer(context);
    watch->setInterval(every_ms);
    QObject::connect(watch, &QTimer::timeout, watch,
                     [watch, ended = std::move(ended), then = std::move(then), limit_ms, every_ms, ticks = 0]() mutable {
                         if (!ended() && ++ticks * every_ms < limit_ms) return;
                         watch->stop();
                         watch->deleteLater();
                         then();
                     });
    watch->start();
    return watch;
}

} // namespace veilmark
