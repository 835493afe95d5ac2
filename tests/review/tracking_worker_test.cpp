/*
 * Runs live tracking passes over short clips and checks what their thread reports to the GUI
 * thread: the frame indices, boxes and pictures, and the word a pass ends with. Pass joins a
 * worker to a scripted World and to spies, while FakePace replaces the clock and the sleep so that
 * paced tests need not wait in real time. Tracker maker, pace and speed are set before start().
 * Tests that need an exact moment hold the thread inside the pace's sleep with an event and
 * release it from the GUI thread. The closing tests call the picture, width and status line
 * helpers directly, with no thread.
 */
#include <QDir>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "editing/scripted_tracker.h"
#include "review/tracking_worker.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark::review {
namespace {

using follow_test::NumberedSequence;
using follow_test::World;
using object_tracking::BoxF;

// Both the box a pass starts from and the default place of the scripted object, so the tracked box
// stays put unless a test moves the object.
const Box DRAWN{100, 60, 160, 120};

AnalysisResult analysis_of(int frames, double fps, int width = 320, int height = 240)
{
    // The track list gets one empty entry per frame, so the clip has a length but no detections.
    return AnalysisResult(fps, width, height, frames, FrameTracks(size_t(frames)), {});
}

// A pace that never sleeps: it records each wait, and its clock moves `step` seconds per reading.
struct FakePace
{
    explicit FakePace(double step = 0.0) : step(step) {}
    TrackingPace pace()
    {
        // Both functions hold `this`, so a test has to see its pass finished or stopped before the
        // FakePace leaves scope.
        return TrackingPace{[this] {
                                // The worker thread moves the clock and adds waits while the test
                                // thread may be reading them, hence one mutex for both functions
                                // and for recorded().
                                std::lock_guard lock(mutex);
                                t += step;
                                return t;
                            },
                            [this](double s) {
                                // The hook is copied under the lock and run after it is released.
                                // Hooks call recorded(), which takes the same mutex, so running
                                // one inside the lock would deadlock.
                                std::function<void()> hook;
                                {
                                    std::lock_guard lock(mutex);
                                    waits.push_back(s);
                                    hook = on_sleep;
                                }
                                if (hook) hook();
                            }};
    }
    std::vector<double> recorded()
    {
        // The return value is copied while the lock is held, so the caller gets a snapshot that
        // later waits do not change.
        std::lock_guard lock(mutex);
        return waits;
    }
    double step;
    double t = 100.0;
    std::mutex mutex;
    std::vector<double> waits;
    std::function<void()> on_sleep; // runs on the worker thread after a wait is recorded
};

// The spies are connected on construction, before a test can call start(), so no report is missed.
// A `target` of 0 leaves pictures at source size, and `serial` comes back with the reports.
struct Pass
{
    Pass(const QString& path, const AnalysisResult& analysis, int serial = 7, int target = 0)
        : worker(std::make_unique<TrackingWorker>(path, analysis, target, serial)),
          frames(worker.get(), &TrackingWorker::frameReady), finished(worker.get(), &TrackingWorker::finished)
    {
        world.object = [](int) { return BoxF(DRAWN); };
        worker->set_tracker_maker(world.maker());
    }
    // The pass's thread reads `world`: it ends before the world goes.
    ~Pass()
    {
        // The event is fetched first because there is no worker to ask after reset(); the thread
        // may still be running then, and this wait keeps `world` alive until it ends.
        const EventPtr done = worker->done_event();
        worker.reset();
        EXPECT_TRUE(done->wait_for(10.0)) << "the pass's thread outlived its test";
    }
    // The count is checked first because wait() needs a new signal: a pass whose end was already
    // delivered would otherwise time out after ten seconds.
    bool wait_finished() { return finished.count() > 0 || finished.wait(10000); }
    std::vector<int> indices() const
    {
        std::vector<int> out;
        for (const auto& args : frames) out.push_back(args.at(0).toInt());
        return out;
    }
    World world;
    std::unique_ptr<TrackingWorker> worker;
    QSignalSpy frames, finished;
};

// Half-open: range(4, 17) is 4 to 16.
std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(TrackingWorker, PacesEveryFrameByRateAndSpeedWithoutSkipping)
{
    NumberedSequence video(12);
    struct PaceCase
    {
        const char* name;
        double fps;
        double speed;
        double clock_step; // time each clock reading advances
        double wait;
    };
    // The wait is 1 / (fps * speed) less the time spent. 25 fps gives 0.04 s; speed 0.05 is raised
    // to 0.1, giving 0.04 / 0.1 = 0.4; a clock step of 0.01 between two readings leaves 0.03.
    const PaceCase cases[] = {
        {"25 fps", 25.0, 1.0, 0.0, 0.04},
        {"twice real time", 25.0, 2.0, 0.0, 0.02},
        {"a speed below 0.1 is 0.1", 25.0, 0.05, 0.0, 0.4},
        {"no frame rate: one a second", 0.0, 1.0, 0.0, 1.0},
        {"the time the picture took is taken off", 25.0, 1.0, 0.01, 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pass pass(video.path(), analysis_of(12, c.fps));
        FakePace pace(c.clock_step);
        pass.worker->set_pace(pace.pace());
        pass.worker->set_speed(c.speed);
        pass.worker->start(0, DRAWN, 12);
        ASSERT_TRUE(pass.wait_finished());
        EXPECT_EQ(pass.indices(), range(0, 12));
        const auto waits = pace.recorded();
        // Twelve frames give twelve waits, so the last frame is paced too before the pass ends.
        ASSERT_EQ(waits.size(), 12u);
        for (double w : waits) EXPECT_NEAR(w, c.wait, 1e-9);
    }
}

TEST(TrackingWorker, ASpeedChangeAppliesFromTheNextFrame)
{
    NumberedSequence video(5);
    Pass pass(video.path(), analysis_of(5, 25.0));
    FakePace pace;
    TrackingWorker* worker = pass.worker.get();
    // Runs on the worker thread just after the second wait is recorded. Two waits of 0.04 are then
    // behind it, and the third is the first at double speed.
    pace.on_sleep = [&pace, worker] {
        if (pace.recorded().size() == 2) worker->set_speed(2.0);
    };
    pass.worker->set_pace(pace.pace());
    pass.worker->start(0, DRAWN, 5);
    ASSERT_TRUE(pass.wait_finished());
    const auto waits = pace.recorded();
    ASSERT_EQ(waits.size(), 5u);
    const double expected[] = {0.04, 0.04, 0.02, 0.02, 0.02};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(waits[i], expected[i], 1e-9) << i;
}

TEST(TrackingWorker, ReportsTheDrawnBoxFirstThenTheTrackersAndHowThePassEnded)
{
    NumberedSequence video(30);
    {
        // Every frame asked for: "end", each picture the frame of its index, unblurred.
        Pass pass(video.path(), analysis_of(30, 25.0), 41);
        FakePace pace;
        pass.worker->set_pace(pace.pace());
        // On frame 4 the object starts at x 104 but the drawn box at 100, an offset of -4. On
        // frame 7, the fourth report, the object is at 107 and the box at 103.
        pass.world.object = [](int i) { return BoxF(100 + i, 60, 160 + i, 120); };
        pass.worker->start(4, DRAWN, 20);
        ASSERT_TRUE(pass.wait_finished());
        EXPECT_EQ(pass.indices(), range(4, 20));
        EXPECT_EQ(pass.frames.at(0).at(1).value<tracking::RealBox>(), BoxF(DRAWN));
        // The object moves one pixel a frame; the tracker keeps the drawn box's offset from it.
        EXPECT_EQ(pass.frames.at(3).at(1).value<tracking::RealBox>(), BoxF(103, 60, 163, 120));
        for (const auto& args : pass.frames) {
            const QImage picture = args.at(2).value<QImage>();
            EXPECT_EQ(picture.size(), QSize(320, 240));
            const QColor first = picture.pixelColor(0, 0); // the frame number, blue-green-red in the file
            EXPECT_EQ(first.blue(), args.at(0).toInt());
            EXPECT_EQ(args.at(3).toInt(), 41);
        }
        ASSERT_EQ(pass.finished.count(), 1);
        // The limit passed to start() is exclusive: with 20 the last report is frame 19, and
        // reaching it counts as "end" although the clip has 30 frames.
        EXPECT_EQ(pass.finished.at(0).at(0).toString(), QStringLiteral("end"));
        EXPECT_EQ(pass.finished.at(0).at(1).toInt(), 41);
    }
    {
        // The object vanishes for good: the pass ends early, "lost".
        Pass pass(video.path(), analysis_of(30, 25.0));
        FakePace pace;
        pass.worker->set_pace(pace.pace());
        pass.world.hidden = [](int i) { return i >= 8; };
        pass.worker->start(0, DRAWN, 30);
        ASSERT_TRUE(pass.wait_finished());
        // Checks just that the pass stopped short of the last frame, 29; the last block pins the
        // exact frame for a loss at 12.
        EXPECT_LT(pass.indices().back(), 29);
        EXPECT_EQ(pass.finished.at(0).at(0).toString(), QStringLiteral("lost"));
    }
    // Serves the two blocks below; the last argument is the frame on which the second shot begins.
    NumberedSequence two_shots(30, 320, 240, 17);
    {
        // The shot changes on frame 17: the pass ends on 16, "cut".
        Pass pass(two_shots.path(), analysis_of(30, 25.0));
        FakePace pace;
        pass.worker->set_pace(pace.pace());
        pass.worker->start(4, DRAWN, 30);
        ASSERT_TRUE(pass.wait_finished());
        EXPECT_EQ(pass.indices(), range(4, 17));
        EXPECT_EQ(pass.finished.at(0).at(0).toString(), QStringLiteral("cut"));
    }
    {
        // Lost before the cut, whose frame the search then reaches: still "lost".
        Pass pass(two_shots.path(), analysis_of(30, 25.0));
        FakePace pace;
        pass.worker->set_pace(pace.pace());
        pass.world.hidden = [](int i) { return i >= 12; };
        pass.worker->start(0, DRAWN, 30);
        ASSERT_TRUE(pass.wait_finished());
        // The object is last visible on frame 11, and frames passed in the search for it are not
        // reported.
        EXPECT_EQ(pass.indices(), range(0, 12));
        EXPECT_EQ(pass.finished.at(0).at(0).toString(), QStringLiteral("lost"));
    }
}

TEST(TrackingWorker, AVideoThatCannotBeOpenedEndsLostWithTheFailureLogged)
{
    log::Capture capture(log::Level::Error);
    Pass pass(QStringLiteral("/nonexistent/clip_%04d.png"), analysis_of(10, 25.0));
    // No pace is set: the clip cannot be opened, so no frame comes up to be paced.
    pass.worker->start(0, DRAWN, 10);
    ASSERT_TRUE(pass.wait_finished());
    EXPECT_EQ(pass.frames.count(), 0);
    EXPECT_EQ(pass.finished.at(0).at(0).toString(), QStringLiteral("lost"));
    const auto lines = capture.messages("review_player");
    ASSERT_EQ(lines.size(), 1u);
    // rfind() with position 0 tests the start of the line, so the detail after this prefix may
    // vary.
    EXPECT_EQ(lines[0].rfind("ERROR review_player: tracking failed", 0), 0u) << lines[0];
}

TEST(TrackingWorker, PausedThenStoppedSendsNothingMore)
{
    NumberedSequence video(20);
    Pass pass(video.path(), analysis_of(20, 25.0));
    FakePace pace;
    // The thread waits after its second frame until the GUI thread has paused the pass.
    auto paused = std::make_shared<Event>();
    // The second frame is reported before its wait, so the GUI thread can receive it while the
    // thread is held here.
    pace.on_sleep = [&pace, paused] {
        if (pace.recorded().size() == 2) paused->wait();
    };
    pass.worker->set_pace(pace.pace());
    pass.worker->start(0, DRAWN, 20);
    while (pass.frames.count() < 2) ASSERT_TRUE(pass.frames.wait(10000));
    // The pause is set before the thread is released, so the pause is already there when it leaves
    // the wait and a third frame cannot slip out.
    pass.worker->set_paused(true);
    paused->set();
    pass.worker->stop(3.0);
    // stop() has to end a paused thread too, within its three seconds, rather than leave it
    // waiting for a resume.
    EXPECT_TRUE(pass.worker->done_event()->is_set());
    // Delivers whatever is still queued, so that a late report would show up in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(pass.indices(), range(0, 2));
    EXPECT_EQ(pass.finished.count(), 0);
    // Stopping a finished worker returns at once, and so does one that never started.
    pass.worker->stop(3.0);
    TrackingWorker idle(video.path(), analysis_of(20, 25.0), 0, 2);
    const auto before = std::chrono::steady_clock::now();
    idle.stop(3.0);
    // One second is well under the three that stop() may wait, so passing means it did not sit out
    // its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(TrackingWorker, ReportsOfAStoppedPassThatWereAlreadyOnTheirWayAreDropped)
{
    NumberedSequence video(10);
    Pass pass(video.path(), analysis_of(10, 25.0));
    FakePace pace;
    pass.worker->set_pace(pace.pace());
    pass.worker->start(0, DRAWN, 10);
    // The whole pass runs while the GUI thread delivers nothing; then the session stops it.
    ASSERT_TRUE(pass.worker->done_event()->wait_for(10.0));
    // Waiting on the event above ran no event loop, so the reports are still queued at this point;
    // stopping must make them come to nothing when they are delivered.
    pass.worker->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(pass.frames.count(), 0);
    EXPECT_EQ(pass.finished.count(), 0);
}

TEST(TrackingWorker, APageDestroyedMidPassLeavesTheThreadToEndQuietly)
{
    NumberedSequence video(40);
    log::Capture capture(log::Level::Debug);
    auto page = std::make_unique<QObject>();
    // The page is the worker's parent and deletes it, which is why this is a plain pointer and
    // must not be used after page.reset().
    auto* worker = new TrackingWorker(video.path(), analysis_of(40, 25.0), 0, 1, page.get());
    World world;
    world.object = [](int) { return BoxF(DRAWN); };
    worker->set_tracker_maker(world.maker());
    // The pace holds the thread between two frames until the page is gone.
    auto page_gone = std::make_shared<Event>();
    // The clock stands still and the sleep blocks on a shared event. The lambda holds its own
    // reference, so the event lives as long as the pace does.
    worker->set_pace(TrackingPace{[] { return 0.0; }, [page_gone](double) { page_gone->wait(); }});
    QSignalSpy frames(worker, &TrackingWorker::frameReady);
    // Fetched while the worker exists, since it is gone by the time the thread's end is awaited.
    // That wait also keeps `world` alive for the thread.
    const EventPtr done = worker->done_event();
    worker->start(0, DRAWN, 40);
    ASSERT_TRUE(frames.wait(10000));
    page.reset();
    page_gone->set();
    ASSERT_TRUE(done->wait_for(10.0));
    QCoreApplication::processEvents();
    // Capturing from Debug level up makes this strict: even a minor line from the pass would fail.
    EXPECT_TRUE(capture.messages("review_player").empty());
}

// Followed from the picture's place on the first frame of the crossed clip.
const Box CROSSED_DRAWN{20, 80, 84, 144};

TEST(TrackingWorker, APassReportsExactlyTheBoxesOfTheTrackingRun)
{
    QTemporaryDir dir;
    const QString clip = QDir(dir.path()).filePath(QStringLiteral("crossed.mp4"));
    ASSERT_TRUE(test::make_crossed_video(clip));
    // The run on its own, consumed one item after another on this thread:
    const std::map<int, BoxF> alone =
        object_tracking::track_forward(clip, 0, CROSSED_DRAWN, test::CROSSED_FRAMES);
    ASSERT_GT(alone.size(), 20u); // on past the crossing, where a batch fails and half of it is kept

    // The same run as a live pass reports: every box, in order, nothing more.
    TrackingWorker worker(clip, analysis_of(test::CROSSED_FRAMES, 25.0), 0, 3);
    // No tracker maker is set on this worker, so the pass runs its own tracker on a real clip, not
    // a scripted one.
    QSignalSpy frames(&worker, &TrackingWorker::frameReady);
    QSignalSpy finished(&worker, &TrackingWorker::finished);
    FakePace pace;
    worker.set_pace(pace.pace());
    worker.start(0, CROSSED_DRAWN, test::CROSSED_FRAMES);
    ASSERT_TRUE(finished.wait(60000));
    std::map<int, BoxF> reported;
    int previous = -1;
    for (const auto& args : frames) {
        const int i = args.at(0).toInt();
        // Starting from -1, the first index must be 0 and each later one a step higher. The map
        // below would hide a duplicate or a wrong order, so this is checked here.
        EXPECT_EQ(i, previous + 1);
        previous = i;
        reported[i] = args.at(1).value<tracking::RealBox>();
    }
    // Boxes are compared exactly, without a tolerance: running live must not change the numbers at
    // all.
    EXPECT_EQ(reported, alone);
}

TEST(TrackingWorker, PicturesShrinkToTheTargetWidthAndAreNeverEnlarged)
{
    struct SizeCase
    {
        int source_w, source_h, target;
        QSize size;
    };
    // The height follows the width: 1080 * 640 / 1920 = 360. A target of 0, or one at or above the
    // source width, leaves the size alone. Halves go to the even number, and 4000 x 1 at a quarter
    // would be 0.25 rows, raised to 1.
    const SizeCase cases[] = {
        {1920, 1080, 640, {640, 360}},  {1920, 1080, 0, {1920, 1080}}, {1920, 1080, 1920, {1920, 1080}},
        {1920, 1080, 2560, {1920, 1080}}, {1000, 333, 500, {500, 166}}, // 166.5 goes to the even 166
        {1000, 335, 500, {500, 168}},                                   // 167.5 goes to 168
        {4000, 1, 1000, {1000, 1}},                                     // never below one row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source_w << "x" << c.source_h << " to " << c.target);
        const cv::Mat frame(c.source_h, c.source_w, CV_8UC3, cv::Scalar(255, 0, 0)); // blue in BGR
        const QImage picture = detail::tracking_image(frame, c.source_w, c.source_h, c.target);
        EXPECT_EQ(picture.size(), c.size);
        // The frame is blue in BGR order and QColor takes red, green, blue, so a missed channel
        // swap would show as red.
        EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 0, 255));
    }
}

TEST(TrackingSession, TheTargetWidthFollowsTheCanvasAndTheStatusLineTheState)
{
    // The canvas width is raised to 320, multiplied by the zoom, then capped at the source width:
    // 801 * 2.5 = 2002.5 becomes 1920.
    EXPECT_EQ(tracking_target_width(800, 1.0, 1920), 800);
    EXPECT_EQ(tracking_target_width(200, 1.0, 1920), 320) << "never below 320 before the zoom";
    EXPECT_EQ(tracking_target_width(801, 2.5, 1920), 1920) << "never above the source";
    EXPECT_EQ(tracking_target_width(325, 1.5, 1920), 488) << "487.5 goes to the even 488";
    EXPECT_EQ(tracking_target_width(327, 1.5, 1920), 490) << "490.5 goes to the even 490";

    EXPECT_EQ(tracking_status_line("armed", false), QString("<b>Tracking</b> — adjust the box, then Start"));
    EXPECT_EQ(tracking_status_line("armed", true),
              QString("<b>Tracking</b> — box moved - press Start when it is right"));
    EXPECT_EQ(tracking_status_line("paused", false), QString("<b>Tracking</b> — paused. Nothing is decided yet."));
    EXPECT_EQ(tracking_status_line("paused", true),
              QString("<b>Tracking</b> — box moved - Resume carries on from here"));
    // While running or ended there is no fixed line, whatever the moved flag says; the empty
    // optional differs from an empty text.
    EXPECT_EQ(tracking_status_line("running", false), std::nullopt);
    EXPECT_EQ(tracking_status_line("ended", true), std::nullopt);
}

} // namespace
} // namespace veilmark::review
