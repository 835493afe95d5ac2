/*
 * Runs the Qt event loop until a posted callback or a timer sets a local flag; the application
 * object must already exist.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace veilmark::test {

void settle_events(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        bool ran = false;
        // Queued behind the events already pending at its priority; what those post in turn waits
        // for a later round.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
        while (!ran) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void pass_timers(int ms)
{
    bool fired = false;
    QTimer::singleShot(ms, QCoreApplication::instance(), [&fired] { fired = true; });
    while (!fired) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace veilmark::test
