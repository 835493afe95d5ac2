#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "review/review_entry.h"
#include "core/event.h"
#include "detection/analysis_result.h"
#include "ui/relay.h"

// Builds the review's missing preview copies one after another on a background thread, in the
// order of the review's files. The thread owns only shared data; each finished copy's path is
// handed to the GUI thread, which sets it on the analysis (the review picks it up by itself).
namespace veilmark {

class PreviewBuilder
{
public:
    // Makes one copy: (file to decode, analysis, stop event) → its path or none.
    using BuildFn = std::function<std::optional<QString>(const QString&, const AnalysisResult&, const EventPtr&)>;

    explicit PreviewBuilder(BuildFn build = {});
    ~PreviewBuilder();
    PreviewBuilder(const PreviewBuilder&) = delete;
    PreviewBuilder& operator=(const PreviewBuilder&) = delete;

    // Queues the entries whose copy is missing (forgetting a recorded copy that has gone) and
    // starts the builder when none is running. Stills and single frames get no copy.
    void build_missing(const std::vector<ReviewEntry>& entries);

    // Stops the builds and waits at most `limit` seconds for the builder; one that outlives the
    // wait is let go with its (set) stop event. Later builds get a fresh event.
    void stop(double limit = 5.0);
    // Tells the builder to stop without waiting for it; stop() then lets it go, at once once
    // ended() holds.
    void request_stop();
    // True once no builder is at work.
    bool ended() const { return !thread_done_ || thread_done_->is_set(); }

    // Whether a builder thread is recorded (started and not let go).
    bool has_thread() const { return thread_.joinable(); }
    // The items waiting (tests).
    std::size_t queued() const;

private:
    struct Item
    {
        std::shared_ptr<AnalysisResult> analysis;
        QString file;
    };
    struct Shared
    {
        mutable std::mutex lock;
        std::deque<Item> queue;
        EventPtr stop = std::make_shared<Event>();
    };

    static void work(std::shared_ptr<Shared> shared, BuildFn build, EventPtr stop, RelayPtr relay);

    BuildFn build_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
    EventPtr thread_done_;
    // Where the finished copies are reported, on the thread that made the builder; closed as
    // the builder goes, so a builder let go reports to nobody.
    QObject reports_;
    RelayPtr relay_ = std::make_shared<Relay>(&reports_);
};

} // namespace veilmark
