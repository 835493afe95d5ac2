// Answer time of the review's preview worker (request to picture) on a 1920x1080 25 fps source
// with three covered faces per frame, for a step forward, a step back and a random seek, read
// from the source alone and with the preview copy. A step should be answered well within one
// frame interval (40 ms) so that stepping never waits.
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

#include "detection/preview_writer.h"
#include "media/frame_timing.h"
#include "review/preview_renderer.h"
#include "support/bench_clips.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::review;

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
// Ten seconds at 25 fps. With a key frame every 50 frames the clip has five groups, so random
// seeks land at varying distances from a key frame.
constexpr int FRAMES = 250;
constexpr int CANVAS_WIDTH = 1280;

// Built on first use and shared by all six benchmarks. The source clip asks for it while being set
// up, so the directory is finished first and removed last, at exit.
const QTemporaryDir& work_dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The clip is encoded once, on the first call; later calls return the same path, so encoding is
// never repeated per benchmark.
const QString& source_video()
{
    static const QString path = [] {
        const QString p = work_dir().filePath("bench_source.mp4");
        test::make_pattern_clip(p, {.width = W, .height = H, .keyframe_interval = 50});
        return p;
    }();
    return path;
}

AnalysisResult three_faces()
{
    FrameTracks frames(FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        // The boxes drift 2 pixels a frame and jump back every 50 frames: dx is 98 at frame 49 and
        // 0 again at frame 50.
        const int dx = (i % 50) * 2;
        frames[i] = {TrackEntry{1, Box{200 + dx, 200, 400 + dx, 420}}, TrackEntry{2, Box{860, 300 + dx, 1060, 520 + dx}},
                     TrackEntry{3, Box{1500 - dx, 600, 1700 - dx, 820}}};
    }
    media::frame_timing::MeasureOptions options;
    options.return_times = true;
    auto times = media::frame_timing::measure_real_fps(source_video(), 25, options).times;
    return AnalysisResult(25.0, W, H, FRAMES, std::move(frames), {1, 2, 3},
                          {.frame_times = std::make_shared<const std::vector<double>>(times.value_or(std::vector<double>{}))});
}

// Built once for the three copy benchmarks. An empty result is kept too, so a failed build is not
// tried again and each of them skips.
const std::optional<QString>& preview_copy_path()
{
    static const std::optional<QString> path = [] {
        AnalysisResult analysis = three_faces();
        return preview_copy::build_from_source(source_video(), analysis);
    }();
    return path;
}

const renderer::TrackSettingsMap& settings()
{
    static const renderer::TrackSettingsMap s{{1, TrackSettings{true, "rect", std::nullopt}},
                                              {2, TrackSettings{true, "ellipse", std::nullopt}},
                                              {3, TrackSettings{true, "ellipse", std::nullopt}}};
    return s;
}

// Asks for one frame and waits for its picture.
void answer(PreviewRenderer& renderer, QSignalSpy& spy, int idx)
{
    // The count is taken before the request, so an older answer for the same frame cannot end the
    // wait.
    const int before = spy.count();
    renderer.request(idx, settings(), 100, 0.2, CANVAS_WIDTH);
    while (spy.count() == before || spy.last().at(0).toInt() != idx) spy.wait(5000);
}

enum class Move { Forward, Back, Random };

void BM_PreviewAnswer(benchmark::State& state, Move move, bool with_copy)
{
    AnalysisResult analysis = three_faces();
    if (with_copy) {
        if (!preview_copy_path()) {
            state.SkipWithError("no preview copy");
            return;
        }
        analysis.preview_path = preview_copy_path();
    }
    PreviewRenderer renderer(source_video(), analysis);
    QSignalSpy spy(&renderer, &PreviewRenderer::ready);
    // A fixed seed gives the source run and the copy run the same sequence of seeks, which keeps
    // their times comparable.
    std::mt19937 random(7);
    // Stepping back starts at frame 249, so the first timed step goes to 248; from frame 0 it
    // would wrap to the end.
    int idx = move == Move::Back ? FRAMES - 1 : 0;
    // Answered before the timed loop, so the cost of the very first request stays out of the
    // result.
    answer(renderer, spy, idx);
    for (auto _ : state) {
        switch (move) {
        case Move::Forward: idx = (idx + 1) % FRAMES; break;
        case Move::Back: idx = idx == 0 ? FRAMES - 1 : idx - 1; break;
        case Move::Random: idx = int(random() % FRAMES); break;
        }
        answer(renderer, spy, idx);
    }
    renderer.stop();
}

BENCHMARK_CAPTURE(BM_PreviewAnswer, step_forward_source, Move::Forward, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAnswer, step_back_source, Move::Back, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAnswer, random_seek_source, Move::Random, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAnswer, step_forward_copy, Move::Forward, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAnswer, step_back_copy, Move::Back, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAnswer, random_seek_copy, Move::Random, true)->Unit(benchmark::kMillisecond);

} // namespace
