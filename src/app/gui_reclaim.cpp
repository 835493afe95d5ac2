/*
 * Keeps one list of parked references for the whole process, guarded by one mutex. Threads append
 * to it through park(); the timer that install() starts ticks a Reclaimer, which empties the list
 * on the thread the timer lives in.
 */
#include "app/gui_reclaim.h"

#include <QTimer>
#include <chrono>
#include <mutex>
#include <vector>

namespace veilmark::gui_reclaim {

namespace {

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::vector<std::shared_ptr<void>>& queue()
{
    static std::vector<std::shared_ptr<void>> q;
    return q;
}

void drain()
{
    // Declared outside the locked block, so the objects' destructors run after the mutex is
    // released; one that calls park() would otherwise lock the same mutex twice.
    std::vector<std::shared_ptr<void>> taken;
    {
        std::lock_guard guard(lock());
        taken.swap(queue());
    }
    // The references are let go here, on the calling (GUI) thread.
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void park(std::shared_ptr<void> last_reference)
{
    std::lock_guard guard(lock());
    queue().push_back(std::move(last_reference));
}

int parked()
{
    std::lock_guard guard(lock());
    return static_cast<int>(queue().size());
}

Reclaimer::Reclaimer(std::function<double()> clock, double full_every_s, int threshold)
    : clock_(std::move(clock)), full_every_s_(full_every_s), threshold_(threshold), last_full_(clock_())
{
}

int Reclaimer::tick()
{
    if (clock_() - last_full_ >= full_every_s_) {
        drain();
        last_full_ = clock_();
        return 2;
    }
    // Strictly more: at the default, 700 waiting stay and 701 go. This pass leaves last_full_
    // alone, so the full pass keeps its time.
    if (parked() > threshold_) {
        drain();
        return 1;
    }
    return 0;
}

QTimer* install(QObject* parent, int interval_ms, double full_every_s)
{
    auto* timer = new QTimer(parent);
    auto reclaimer = std::make_shared<Reclaimer>(steady_seconds, full_every_s);
    QObject::connect(timer, &QTimer::timeout, timer, [reclaimer] { reclaimer->tick(); });
    timer->start(interval_ms);
    return timer;
}

} // namespace veilmark::gui_reclaim
