// The stall watch on its own: a driven clock, a pause event, and the run analysing.
#include <QCoreApplication>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_services.h"
#include "app/batch_run.h"
#include "app/stall_watch.h"
#include "core/log.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;
using Stage = AnalysisWorker::Stage;

// A watch on a clock the test moves, with what it said in order.
struct Watched
{
    double clock = 1000.0;
    EventPtr pause = std::make_shared<Event>();
    AppServices services;
    BatchHost host;
    QList<bool> stalls;
    std::unique_ptr<StallWatch> watch;

    Watched()
    {
        pause->set();
        services.monotonic = [this] { return clock; };
        watch = std::make_unique<StallWatch>(services, host, pause, [] { return true; });
        QObject::connect(watch.get(), &StallWatch::stalledChanged, watch.get(),
                         [this](bool stalled) { stalls << stalled; });
    }
    // The run's pause button: the clock starts again, and the pause event follows.
    void toggle_pause()
    {
        watch->restart_clock();
        if (pause->is_set())
            pause->clear();
        else
            pause->set();
    }
};

// An analysis on the graphics card, on a driven clock: thirty silent seconds after its first
// frame flag it, a report clears it, paused time never counts, and the stop ends the watch.
TEST(StallWatch, TheStallWatchFlagsThirtySilentSecondsButNeverPausedTime)
{
    Watched w;
    StallWatch& watch = *w.watch;
    watch.on_engine(true);
    EXPECT_TRUE(watch.on_stage(Stage::finding_faces));
    watch.on_progress(10);
    ASSERT_TRUE(watch.last_progress().has_value()) << "armed by the first frame";
    EXPECT_TRUE(watch.timer()->isActive());

    log::Capture capture(log::Level::Warning);
    w.clock += 29;
    watch.check();
    EXPECT_FALSE(watch.stalled());
    w.clock += 1;
    watch.check();
    EXPECT_TRUE(watch.stalled());
    EXPECT_EQ(w.stalls.last(), true);
    EXPECT_THAT(capture.messages("__main__"),
                ElementsAre("WARNING __main__: analysis on the graphics card has reported nothing for 30 s"));

    watch.on_progress(20);
    EXPECT_FALSE(watch.stalled());
    EXPECT_EQ(w.stalls.last(), false);

    // Ten minutes paused never count; after the resume a full 30 s again.
    w.toggle_pause();
    w.clock += 600;
    watch.check();
    EXPECT_FALSE(watch.stalled());
    w.toggle_pause();
    w.clock += 29;
    watch.check();
    EXPECT_FALSE(watch.stalled());
    w.clock += 1;
    watch.check();
    EXPECT_TRUE(watch.stalled());

    watch.stop();
    EXPECT_FALSE(watch.timer()->isActive());
    EXPECT_FALSE(watch.last_progress());
    EXPECT_FALSE(watch.stalled());
    EXPECT_EQ(w.stalls.last(), false);
}

// Silence is only watched where a stall can happen: not on the processor the engine settled on
// with the switch on, nor before the first frame of the search for faces, nor in the passes that
// do not search for faces.
TEST(StallWatch, TheStallWatchIgnoresTheProcessorAndAWorkerThatNeverReported)
{
    struct Case
    {
        const char* how;
        bool gpu_engine;
        std::optional<Stage> stage; // the pass begun, if one was
        int reported;               // the progress reported before the wait, or -1
    };
    for (const Case& c : {Case{"on the processor", false, Stage::finding_faces, 10},
                          Case{"before the first frame", true, Stage::finding_faces, -1},
                          Case{"while measuring", true, Stage::measuring, 10}}) {
        Watched w;
        StallWatch& watch = *w.watch;
        watch.on_engine(c.gpu_engine);
        if (c.stage) watch.on_stage(*c.stage);
        if (c.reported >= 0) watch.on_progress(c.reported);
        EXPECT_FALSE(watch.last_progress().has_value()) << c.how;
        // Ten silent minutes are only a slow file.
        w.clock += 600;
        watch.check();
        EXPECT_FALSE(watch.stalled()) << c.how;
        EXPECT_FALSE(w.stalls.contains(true)) << c.how;
    }
}

} // namespace
} // namespace veilmark
