// The steps of a live follow-tracking pass on a 1280x720 and a 1920x1080 clip at 24 fps, a
// picture 11 % of the height wide crossing a still photo: decoding one frame, one update of the
// MIL tracker, the picture sent to a canvas 1280 pixels wide, the forward run alone (decode, the
// forward tracker and the return checks, unpaced), and a whole pass at 1x as the review runs it
// (the worker's pace, the pictures received and painted on the GUI thread). The pass keeps the
// clip's pace when its "fps" counter reaches 24.
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "editing/object_tracking.h"
#include "media/frame_timing.h"
#include "review/tracking_worker.h"
#include "review/video_canvas.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::review;

namespace {

constexpr int FPS = 24;
constexpr int FRAMES = 96;
constexpr int CANVAS_WIDTH = 1280;

struct Clip
{
    QString path;
    int width = 0;
    int height = 0;
    Box box;
};

const QTemporaryDir& work_dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The object: a picture of side height / 9 moving 3 pixels right and 1 down per frame (at
// 720p; scaled with the height) over a still photo.
const Clip& clip(int height)
{
    static std::map<int, Clip> clips;
    auto it = clips.find(height);
    if (it != clips.end()) return it->second;
    const int width = height * 16 / 9;
    const int side = height / 9;
    const int x0 = width / 6;
    const int y0 = height / 3;
    const double step = height / 240.0;
    const QString path = work_dir().filePath(QStringLiteral("follow_%1p.mp4").arg(height));
    test::ffmpeg({"-loop", "1", "-i", test::fixture("chelsea.png"), "-i", test::fixture("astronaut.png"),
                  "-filter_complex",
                  QStringLiteral("[0]scale=%1:%2,setsar=1,fps=%3[bg];[1]scale=%4:%4[p];"
                                 "[bg][p]overlay=x='%5+%6*n':y='%7+%8*n'")
                      .arg(width)
                      .arg(height)
                      .arg(FPS)
                      .arg(side)
                      .arg(x0)
                      .arg(3 * step)
                      .arg(y0)
                      .arg(step),
                  "-frames:v", QString::number(FRAMES), "-c:v", "libx264", "-preset", "veryfast", "-g", "48",
                  "-pix_fmt", "yuv420p", path});
    return clips[height] = Clip{path, width, height, Box{x0, y0, x0 + side, y0 + side}};
}

std::vector<cv::Mat> decoded(const Clip& c)
{
    media::SourceCapture cap;
    media::frame_timing::open_video(cap, c.path);
    std::vector<cv::Mat> frames;
    cv::Mat f;
    while (cap.read(f)) frames.push_back(f.clone());
    return frames;
}

AnalysisResult analysis_of(const Clip& c)
{
    return AnalysisResult(double(FPS), c.width, c.height, FRAMES, FrameTracks(FRAMES), {});
}

void per_frame(benchmark::State& state, int64_t frames)
{
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_FollowDecode(benchmark::State& state)
{
    const Clip& c = clip(int(state.range(0)));
    int64_t frames = 0;
    for (auto _ : state) {
        media::SourceCapture cap;
        media::frame_timing::open_video(cap, c.path);
        cv::Mat f;
        while (cap.read(f)) ++frames;
    }
    per_frame(state, frames);
}

void BM_FollowTrackerUpdate(benchmark::State& state)
{
    const Clip& c = clip(int(state.range(0)));
    const std::vector<cv::Mat> frames = decoded(c);
    int64_t updates = 0;
    for (auto _ : state) {
        std::unique_ptr<object_tracking::ObjectTracker> t = object_tracking::create_tracker(QStringLiteral("mil"));
        t->start(frames[0], object_tracking::BoxF(c.box));
        for (std::size_t i = 1; i < frames.size(); ++i) {
            benchmark::DoNotOptimize(t->update(frames[i]));
            ++updates;
        }
    }
    per_frame(state, updates);
}

void BM_FollowPicture(benchmark::State& state)
{
    const Clip& c = clip(int(state.range(0)));
    const std::vector<cv::Mat> frames = decoded(c);
    const int target = tracking_target_width(CANVAS_WIDTH, 1.0, c.width);
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detail::tracking_image(frames[std::size_t(n) % frames.size()], c.width, c.height, target));
        ++n;
    }
    per_frame(state, n);
}

// Decode, forward tracking and return checks, with nothing waiting between frames.
void BM_FollowRun(benchmark::State& state)
{
    const Clip& c = clip(int(state.range(0)));
    int64_t frames = 0;
    for (auto _ : state) {
        object_tracking::ForwardRun run = object_tracking::iter_track_forward(c.path, 0, c.box, FRAMES);
        while (run.next()) ++frames;
    }
    per_frame(state, frames);
}

// A whole pass at 1x: the worker's pictures go to a canvas that paints each one.
void BM_FollowSession(benchmark::State& state)
{
    const Clip& c = clip(int(state.range(0)));
    const AnalysisResult analysis = analysis_of(c);
    VideoCanvas canvas;
    canvas.resize(CANVAS_WIDTH, CANVAS_WIDTH * 9 / 16);
    canvas.show();
    int64_t frames = 0;
    double seconds = 0.0;
    int serial = 0;
    for (auto _ : state) {
        TrackingWorker worker(c.path, analysis, tracking_target_width(canvas.width(), 1.0, c.width), ++serial);
        QEventLoop loop;
        int got = 0;
        QObject::connect(&worker, &TrackingWorker::frameReady, &loop,
                         [&](int, const tracking::RealBox&, const QImage& picture, int) {
                             ++got;
                             canvas.set_image(picture, {}, {}, {});
                             canvas.repaint();
                         });
        QObject::connect(&worker, &TrackingWorker::finished, &loop, &QEventLoop::quit);
        const auto t0 = std::chrono::steady_clock::now();
        worker.start(0, c.box, FRAMES);
        loop.exec();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += got;
        worker.stop(3.0);
    }
    state.counters["fps"] = benchmark::Counter(double(frames) / seconds);
    state.counters["frames"] = benchmark::Counter(double(frames) / double(state.iterations()));
}

BENCHMARK(BM_FollowDecode)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FollowTrackerUpdate)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FollowPicture)->Arg(720)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FollowRun)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FollowSession)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
