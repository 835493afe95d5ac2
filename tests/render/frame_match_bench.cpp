// What the look at the first two pictures costs an export of a 1920x1080 25 fps clip with the
// light noise of a camera, once per export: the source opened on a decoder of its own, its frames
// 0 and 1 decoded and their small grey copies made, and the reader's first two pictures compared
// with them. The export runs it beside the start of its reader, so it costs the processor time
// shown more than the time of the export.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "media/frame_timing.h"
#include "render/frame_match.h"
#include "support/bench_clips.h"

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

const QString& camera_video()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("bench_camera.mp4");
        test::make_pattern_clip(p, {.seconds = 2, .temporal_noise = 4});
        return p;
    }();
    return path;
}

// The limited-range luma of the clip's first two pictures, as the planes' reader gives them.
const std::vector<cv::Mat>& first_lumas()
{
    static const std::vector<cv::Mat> lumas = [] {
        media::SourceCapture cap;
        media::frame_timing::open_video(cap, camera_video());
        std::vector<cv::Mat> out;
        for (int i = 0; i < 2; ++i) {
            cv::Mat bgr;
            cap.read(bgr);
            cv::Mat yuv;
            cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
            out.push_back(yuv.rowRange(0, bgr.rows).clone());
        }
        return out;
    }();
    return lumas;
}

void BM_LookAtTheFirstPictures(benchmark::State& state)
{
    const QString& path = camera_video();
    const std::vector<cv::Mat>& lumas = first_lumas();
    for (auto _ : state) {
        StartMatch start = StartMatch::first_frames_of(path);
        for (long i = 0; i < 2; ++i)
            if (!start.matches(i, lumas[static_cast<size_t>(i)])) state.SkipWithError("the clip's own pictures were refused");
    }
}

BENCHMARK(BM_LookAtTheFirstPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
