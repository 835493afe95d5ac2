#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "editing/object_tracking.h"
#include "editing/scripted_tracker.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using namespace object_tracking;

// A 64-pixel picture crossing a plain background at 5 pixels a frame, 21 frames of 320x240.
constexpr int FRAMES = 21;
constexpr int SIZE = 64;
constexpr int STEP = 5;
BoxF picture_at(int i) { return BoxF(20 + STEP * i, 80, 20 + STEP * i + SIZE, 80 + SIZE); }

double overlap(const BoxF& a, const BoxF& b)
{
    const double w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const double h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    if (w <= 0 || h <= 0) return 0.0;
    const double inter = w * h;
    return inter / ((a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter);
}

TEST(ForwardRunMil, FollowsAPictureAcrossTheFrame)
{
    QTemporaryDir dir;
    const QString video = QDir(dir.path()).filePath(QStringLiteral("moving.mp4"));
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=0x406040:s=320x240:r=25", "-i",
                              test::fixture("astronaut.png"), "-filter_complex",
                              QStringLiteral("[1]scale=%1:%1[p];[0][p]overlay=x='20+%2*n':y=80").arg(SIZE).arg(STEP),
                              "-frames:v", QString::number(FRAMES), "-c:v", "libx264", "-preset", "ultrafast",
                              "-pix_fmt", "yuv420p", "-g", "10", video}));

    // No network models here: "auto" ends on MIL.
    const Box drawn{20, 80, 20 + SIZE, 80 + SIZE};
    ForwardRun run = iter_track_forward(video, 0, drawn, FRAMES);
    std::vector<TrackedFrame> items;
    while (auto item = run.next()) items.push_back(*item);

    ASSERT_EQ(static_cast<int>(items.size()), FRAMES) << "the picture is followed to the end of the range";
    EXPECT_EQ(items[0].box, BoxF(drawn));
    for (const TrackedFrame& f : items) {
        SCOPED_TRACE(f.index);
        ASSERT_FALSE(f.frame.empty());
        EXPECT_EQ(f.frame.cols, 320);
        const BoxF truth = picture_at(f.index);
        EXPECT_GT(overlap(f.box, truth), 0.6);
        const double cx = (f.box.x1 + f.box.x2) / 2;
        const double cy = (f.box.y1 + f.box.y2) / 2;
        EXPECT_TRUE(truth.x1 < cx && cx < truth.x2 && truth.y1 < cy && cy < truth.y2);
        // MIL keeps the drawn size, and the guard lets it through unchanged.
        EXPECT_NEAR(f.box.x2 - f.box.x1, SIZE, 1e-9);
        EXPECT_NEAR(f.box.y2 - f.box.y1, SIZE, 1e-9);
    }
    EXPECT_EQ(run.seeks(), std::vector<int>{0});
    EXPECT_EQ(run.frames_read(), FRAMES);
}

// MIL starts each tracker with draws from the C library's random numbers, which the whole
// process shares, and from the calling thread's OpenCV generator, and all its trackers update
// through shared buffers. A run's boxes are still those of the first run in a fresh process
// after other draws on its thread and beside a run on another thread.
TEST(ForwardRunMil, ARunsBoxesDependOnNothingDrawnBeforeOrBesideIt)
{
    QTemporaryDir dir;
    const QString clip = QDir(dir.path()).filePath(QStringLiteral("crossed.mp4"));
    ASSERT_TRUE(test::make_crossed_video(clip));
    const Box drawn{20, 80, 84, 144};
    const auto run = [&] { return track_forward(clip, 0, drawn, test::CROSSED_FRAMES); };

    const std::map<int, BoxF> first = run();
    ASSERT_GT(first.size(), 20u) << "on past the crossing";

    // Draws on this thread, then this run and one on another thread at the same time.
    for (int i = 0; i < 1000; ++i) (void)std::rand();
    for (int i = 0; i < 1000; ++i) (void)cv::theRNG().next();
    std::map<int, BoxF> beside;
    std::thread other([&] { beside = run(); });
    const std::map<int, BoxF> here = run();
    other.join();
    EXPECT_EQ(here, first) << "the second run on this thread";
    EXPECT_EQ(beside, first) << "the run on the other thread";
}

} // namespace
} // namespace veilmark
