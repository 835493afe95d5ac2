/*
 * Runs one worker thread over a queue that it shares with the GUI thread under a mutex.
 * build_missing() fills the queue and starts the thread, work() takes items until the queue is
 * empty or its stop event is set, and the finished path goes back through the relay. The thread
 * gets copies of the shared pointers and nothing of the builder itself, so it can outlive it.
 */
#include "app/preview_builder.h"

#include <QFileInfo>
#include <chrono>

#include "core/errors.h"
#include "core/log.h"
#include "detection/preview_writer.h"

namespace veilmark {

namespace {

const log::Logger& logger()
{
    return log::get("preview_builder");
}

} // namespace

PreviewBuilder::PreviewBuilder(BuildFn build)
    : build_(std::move(build))
{
    if (!build_)
        build_ = [](const QString& file, const AnalysisResult& analysis, const EventPtr& stop) {
            return preview_copy::build_from_source(file, analysis, stop);
        };
}

PreviewBuilder::~PreviewBuilder()
{
    stop();
    relay_->close();
}

std::size_t PreviewBuilder::queued() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->queue.size();
}

void PreviewBuilder::build_missing(const std::vector<ReviewEntry>& entries)
{
    bool any = false;
    EventPtr stop;
    {
        std::lock_guard guard(shared_->lock);
        for (const ReviewEntry& entry : entries) {
            const std::shared_ptr<AnalysisResult>& analysis = entry.analysis;
            if (!analysis) continue;
            if (analysis->preview_path && QFileInfo(*analysis->preview_path).isFile()) continue;
            analysis->preview_path.reset();
            // The negated comparison turns away a NaN rate as well as zero or a negative one.
            if (analysis->frame_count <= 1 || !(analysis->fps > 0)) continue;
            bool listed = false;
            for (const Item& item : shared_->queue) listed = listed || item.analysis == analysis;
            if (listed) continue;
            shared_->queue.push_back({analysis, analysis->video_path(entry.path)});
        }
        any = !shared_->queue.empty();
        // Taken under the lock, because request_stop() swaps this pointer for a fresh event.
        stop = shared_->stop;
    }
    if (!any) return;
    if (thread_.joinable() && thread_done_ && !thread_done_->is_set()) return; // it takes them in turn
    // The thread has finished but is still joinable, and assigning to a joinable std::thread ends
    // the program.
    if (thread_.joinable()) thread_.join();
    thread_done_ = std::make_shared<Event>();
    thread_ = std::thread([shared = shared_, build = build_, stop, relay = relay_, done = thread_done_] {
        work(shared, build, stop, relay);
        done->set();
    });
}

void PreviewBuilder::work(std::shared_ptr<Shared> shared, BuildFn build, EventPtr stop, RelayPtr relay)
{
    // `stop` is the event of this builder's run. A stop replaces the shared one with a fresh event
    // for the next builder; a builder that outlived the wait ends then, and takes none of its work.
    for (;;) {
        Item item;
        {
            // Only the taking is locked: the build runs without the mutex, so the GUI thread can
            // queue more or stop meanwhile.
            std::lock_guard guard(shared->lock);
            if (shared->queue.empty() || stop->is_set() || shared->stop != stop) return;
            item = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        const auto started = std::chrono::steady_clock::now();
        std::optional<QString> path;
        // A failed build is logged and leaves `path` empty, so the loop goes on with the next
        // item.
        try {
            path = build(item.file, *item.analysis, stop);
        } catch (...) {
            log_caught_error(logger(), fmt::format("preview copy for {} failed", item.file));
        }
        if (!path) continue;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        logger().info("preview copy ready for {} in {:.1f} s", QFileInfo(item.file).fileName(), seconds);
        // The analysis belongs to the GUI thread: the path is set there.
        std::weak_ptr<AnalysisResult> target = item.analysis;
        // Only a weak reference travels, so a pending report does not keep a dropped analysis
        // alive.
        relay->post([target, copy = *path] {
            if (const auto analysis = target.lock()) analysis->preview_path = copy;
        });
    }
}

void PreviewBuilder::request_stop()
{
    std::lock_guard guard(shared_->lock);
    // The running worker keeps this event, so it is set before the shared pointer moves on. The
    // fresh one starts unset; with the old one still shared, later builds would end at once.
    shared_->stop->set();
    shared_->queue.clear();
    shared_->stop = std::make_shared<Event>();
}

void PreviewBuilder::stop(double limit)
{
    request_stop();
    if (thread_.joinable()) {
        if (thread_done_->wait_for(limit))
            thread_.join();
        else
            thread_.detach(); // it holds the set event and ends by itself
    }
    thread_done_.reset();
}

} // namespace veilmark
