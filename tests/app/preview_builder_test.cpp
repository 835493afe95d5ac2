// The background builder of the review's missing preview copies.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/preview_builder.h"
#include "core/log.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One frame or a rate of 0 stands for a still picture, for which the builder is expected to make
// no copy.
std::shared_ptr<AnalysisResult> video(int frames = 10, double fps = 25.0)
{
    return std::make_shared<AnalysisResult>(fps, 64, 48, frames, FrameTracks(frames), std::set<int>{});
}

ReviewEntry entry(int index, const QString& path, std::shared_ptr<AnalysisResult> analysis)
{
    return ReviewEntry{index, path, path, std::move(analysis)};
}

// Runs this thread's event loop while it polls, so that work queued to this thread gets done.
// After 10 s it gives up and returns the condition's last state.
bool settle(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Records the builds; a file named "fail" raises, one named "stuck" ignores its stop until
// `release`, one named "hold" waits for `release` or its stop, one named "wait" for `go` or its stop.
struct Builds
{
    // Guards files, threads and built_on, which builder threads write while the test reads them.
    std::mutex lock;
    std::vector<QString> files;
    std::set<std::thread::id> threads;
    std::map<QString, std::thread::id> built_on;
    std::atomic<bool> release{false};
    std::atomic<bool> go{false};
    std::atomic<int> ended{0}; // builds that have returned or raised
    // Builder threads that have ended, counted as each thread exits; shared with the threads, so
    // that a thread let go may end after these records.
    std::shared_ptr<std::atomic<int>> threads_ended = std::make_shared<std::atomic<int>>(0);

    // The returned function keeps a plain pointer to this object, so the records must outlive
    // every build. The tests declare them before the builder, or share their ownership where a
    // build can outlast it.
    PreviewBuilder::BuildFn fn()
    {
        return [this](const QString& file, const AnalysisResult&, const EventPtr& stop) -> std::optional<QString> {
            struct ThreadEnd
            {
                std::shared_ptr<std::atomic<int>> n;
                ~ThreadEnd()
                {
                    if (n) ++*n;
                }
            };
            // Its destructor runs when the thread exits, so a thread that built three files still
            // counts once. The counter is set anew on each call, because the object is made only
            // on a thread's first build.
            thread_local ThreadEnd thread_end;
            thread_end.n = threads_ended;
            {
                std::lock_guard g(lock);
                files.push_back(file);
                threads.insert(std::this_thread::get_id());
                built_on[file] = std::this_thread::get_id();
            }
            // A local object's destructor also runs when an exception passes through, so the build
            // counted here may have returned or failed.
            struct Ended
            {
                std::atomic<int>& n;
                ~Ended() { ++n; }
            } counted{ended};
            if (file.endsWith("fail")) throw std::runtime_error("decoder gone");
            if (file.endsWith("stuck"))
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (file.endsWith("hold"))
                while (!release && !stop->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (file.endsWith("wait"))
                while (!go && !stop->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // A stopped build yields no copy, even if its release came first. Otherwise a file "a"
            // gives "copies/a.preview.mp4".
            if (stop->is_set()) return std::nullopt;
            return "copies/" + file + ".preview.mp4";
        };
    }
    std::vector<QString> seen()
    {
        std::lock_guard g(lock);
        return files;
    }
    std::thread::id thread_of(const QString& file)
    {
        std::lock_guard g(lock);
        return built_on.at(file);
    }
};

TEST(PreviewBuilder, QueuesOnlyMissingVideoCopiesOnceAndSetsThemOnTheGuiThread)
{
    QTemporaryDir dir;
    Builds builds;
    PreviewBuilder builder(builds.fn());
    const auto shared = video();
    const auto gone = video();
    gone->preview_path = dir.filePath("deleted.mp4");
    const auto present = video();
    present->preview_path = dir.filePath("there.mp4");
    // An empty file is enough, since the test needs the path only to exist.
    QFile(dir.filePath("there.mp4")).open(QIODevice::WriteOnly);
    const auto hdr = video();
    hdr->decode_path = QStringLiteral("/work/copy_sdr.mp4");
    // Entries "a" and "b" share one analysis, so one build serves both. The still, the single
    // frame and the copy already on disk are left out, and the last entry is built from its
    // decode_path instead of its own file.
    builder.build_missing({entry(0, "a", shared), entry(1, "b", shared), entry(2, "still", video(1, 0.0)),
                           entry(3, "single", video(1, 25.0)), entry(4, "c", gone), entry(5, "d", present),
                           entry(6, "e_hdr.mov", hdr)});
    // Checked before the event loop runs, so build_missing itself must have cleared the path.
    EXPECT_FALSE(gone->preview_path) << "a copy that has gone is forgotten at once";
    ASSERT_TRUE(settle([&] { return hdr->preview_path.has_value() && gone->preview_path.has_value(); }));
    EXPECT_THAT(builds.seen(), ElementsAre("a", "c", "/work/copy_sdr.mp4"));
    EXPECT_EQ(shared->preview_path, QStringLiteral("copies/a.preview.mp4"));
    EXPECT_EQ(present->preview_path, dir.filePath("there.mp4"));
}

TEST(PreviewBuilder, ASecondCallFeedsTheRunningBuilder)
{
    Builds builds;
    PreviewBuilder builder(builds.fn());
    const auto first = video();
    const auto second = video();
    builder.build_missing({entry(0, "hold", first)});
    // The first build is recorded before it starts to hold, so from here on the builder is known
    // to be busy when the second call comes.
    ASSERT_TRUE(settle([&] { return builds.seen().size() == 1; }));
    builder.build_missing({entry(1, "next", second)});
    builds.release = true;
    ASSERT_TRUE(settle([&] { return second->preview_path.has_value(); }));
    EXPECT_EQ(builds.threads.size(), 1u) << "one builder for both calls";
    EXPECT_EQ(second->preview_path, QStringLiteral("copies/next.preview.mp4"));
}

TEST(PreviewBuilder, AFailingItemIsLoggedAndTheOthersAreBuilt)
{
    Builds builds;
    PreviewBuilder builder(builds.fn());
    const auto b = video();
    const auto c = video();
    log::Capture capture(log::Level::Error);
    // The failing entry is first in the queue, so the other two are built only if the builder
    // carries on after the exception.
    builder.build_missing({entry(0, "fail", video()), entry(1, "b", b), entry(2, "c", c)});
    ASSERT_TRUE(settle([&] { return b->preview_path && c->preview_path; }));
    EXPECT_THAT(capture.messages("preview_builder"), ElementsAre("ERROR preview_builder: preview copy for fail failed"));
}

TEST(PreviewBuilder, AStuckBuildIsGivenUpAtTheLimitAndALaterReviewStartsAfresh)
{
    // The builder's thread holds the records it writes to: the given-up build outlives the wait.
    auto builds = std::make_shared<Builds>();
    // The inner function points at the records without owning them; the shared pointer captured
    // beside it keeps them alive for as long as any thread holds this function.
    PreviewBuilder builder([builds, build = builds->fn()](const QString& file, const AnalysisResult& a,
                                                          const EventPtr& stop) { return build(file, a, stop); });
    builder.build_missing({entry(0, "stuck", video()), entry(1, "never", video())});
    ASSERT_TRUE(settle([&] { return builds->seen().size() == 1; }));
    QElapsedTimer clock;
    clock.start();
    // The build ignores its stop, so the wait must run out after 0.2 s. The bound of 2 s leaves
    // room for a slow machine. "never" was still queued and must be dropped with the rest.
    builder.stop(0.2);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(builder.has_thread());
    EXPECT_EQ(builder.queued(), 0u);

    // If the new builder were given the event that was set by stop(), this build would return no
    // copy and the wait would time out.
    const auto later = video();
    builder.build_missing({entry(2, "later", later)});
    ASSERT_TRUE(settle([&] { return later->preview_path.has_value(); })) << "a fresh event for later builds";

    // A new builder waits on "wait" while "after" is queued behind it; the given-up one, once
    // its build returns, ends without taking "after".
    builder.build_missing({entry(3, "wait", video())});
    ASSERT_TRUE(settle([&] { return builds->seen().size() == 3; }));
    const auto after = video();
    builder.build_missing({entry(4, "after", after)});
    const int ended_before = *builds->threads_ended;
    // This frees only the "stuck" build; "wait" watches go, so its builder stays busy.
    builds->release = true;
    ASSERT_TRUE(settle([&] { return *builds->threads_ended == ended_before + 1; })) << "the given-up thread ends";
    EXPECT_THAT(builds->seen(), ElementsAre("stuck", "later", "wait"));
    // "after" is still in the queue: the given-up thread did not take it, and the current builder
    // has not finished "wait".
    EXPECT_EQ(builder.queued(), 1u);
    builds->go = true;
    ASSERT_TRUE(settle([&] { return after->preview_path.has_value(); }));
    // The same thread id shows that the current builder took "after" once its own build was done.
    EXPECT_EQ(builds->thread_of("after"), builds->thread_of("wait"));
    EXPECT_THAT(builds->seen(), ElementsAre("stuck", "later", "wait", "after"));
    builder.stop();
}

} // namespace
} // namespace veilmark
