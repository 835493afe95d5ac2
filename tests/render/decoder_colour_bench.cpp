// The conversion of one 1920x1080 frame to the 4:2:0 picture the decoder makes it of, on one
// thread (what it costs) and on the thread pool the export gives it. The frame is a photograph
// of the shared fixtures (some of whose pixels clip) as the decoder makes it of its own 4:2:0
// picture (what an export's frames are outside the covers) or as it is (what a blurred cover is
// like: no 4:2:0 picture decodes to it exactly), or a frame of the moving test pattern.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/frame_timing.h"
#include "media/source_capture.h"
#include "render/decoder_colour.h"
#include "support/bench_clips.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

// The decoder's picture of `frame`: what it makes of the 4:2:0 picture that decodes to it.
cv::Mat as_decoded(const cv::Mat& frame, const DecoderColour& c)
{
    std::vector<std::uint8_t> yuv;
    to_yuv420(frame, c, yuv);
    const std::uint8_t* u = yuv.data() + 1920 * 1080;
    const std::uint8_t* v = u + 960 * 540;
    cv::Mat out(frame.size(), CV_8UC3);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            out.at<cv::Vec3b>(y, x) = c.decode(yuv[y * 1920 + x], u[y / 2 * 960 + x / 2], v[y / 2 * 960 + x / 2]);
    return out;
}

// A frame of ffmpeg's moving test pattern as the decoder gives it: colours of every strength.
cv::Mat pattern_frame()
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("pattern.mp4");
    media::SourceCapture cap;
    cv::Mat frame;
    if (!test::make_pattern_clip(clip, {.seconds = 1}) || !frame_timing::open_video(cap, clip)) return {};
    for (int i = 0; i < 10; ++i) cap.read(frame);
    return frame;
}

void BM_ToYuv420(benchmark::State& state)
{
    const std::optional<DecoderColour> c = detail::measure_decoder_colour(1920);
    const cv::Mat photo = cv::imread(test::fixture("astronaut.png").toStdString());
    if (!c || photo.empty()) {
        state.SkipWithError("the decoder's colours or the photograph are missing");
        return;
    }
    cv::Mat frame;
    if (state.range(1) == 2) {
        frame = pattern_frame();
    } else {
        cv::resize(photo, frame, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
        if (state.range(1) == 0) frame = as_decoded(frame, *c);
    }
    if (frame.size() != cv::Size(1920, 1080)) {
        state.SkipWithError("no frame");
        return;
    }
    const int threads = cv::getNumThreads();
    if (state.range(0) == 1) cv::setNumThreads(1);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        to_yuv420(frame, *c, out);
        benchmark::DoNotOptimize(out.data());
    }
    cv::setNumThreads(threads);
}

} // namespace

// picture 0: the photograph as the decoder makes it, 1: the photograph as it is, 2: the pattern.
BENCHMARK(BM_ToYuv420)
    ->ArgNames({"one_thread", "picture"})
    ->ArgsProduct({{1, 0}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
