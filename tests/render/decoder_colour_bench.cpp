// The conversion of one 1920x1080 frame to the 4:2:0 picture the decoder makes it of, on one
// thread (what it costs) and on the thread pool the export gives it. The frame is a photograph
// of the shared fixtures (some of whose pixels clip): as the decoder makes it of
// its own 4:2:0 picture (what an export's frames are outside the covers), or as it is (what a
// blurred cover is like: no 4:2:0 picture decodes to it exactly).
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "render/decoder_colour.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

void BM_ToYuv420(benchmark::State& state)
{
    const std::optional<DecoderColour> c = detail::measure_decoder_colour(1920);
    const cv::Mat photo = cv::imread(test::fixture("astronaut.png").toStdString());
    if (!c || photo.empty()) {
        state.SkipWithError("the decoder's colours or the photograph are missing");
        return;
    }
    cv::Mat frame;
    cv::resize(photo, frame, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
    if (state.range(1) == 0) {
        std::vector<std::uint8_t> yuv;
        to_yuv420(frame, *c, yuv);
        const std::uint8_t* u = yuv.data() + 1920 * 1080;
        const std::uint8_t* v = u + 960 * 540;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                frame.at<cv::Vec3b>(y, x) = c->decode(yuv[y * 1920 + x], u[y / 2 * 960 + x / 2], v[y / 2 * 960 + x / 2]);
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

BENCHMARK(BM_ToYuv420)
    ->ArgNames({"one_thread", "as_photographed"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
