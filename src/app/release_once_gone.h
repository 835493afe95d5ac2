#pragma once

#include <QObject>
#include <QTimer>

#include "platform/free_memory.h"

namespace veilmark {

// Gives the memory freed with `going` back to the system once it has gone with all it holds. A
// widget says it is destroyed before its children go: a hand-back started then runs while the
// GUI thread frees the children, and holds the allocator's lock that each of those frees waits
// for. So it starts on the next turn of the event loop, after the deletion.
inline void release_memory_once_gone(QObject* going, QObject* context)
{
    QObject::connect(going, &QObject::destroyed, context, [context] {
        QTimer::singleShot(0, context, [] { platform::release_free_memory_in_background(); });
    });
}

} // namespace veilmark
