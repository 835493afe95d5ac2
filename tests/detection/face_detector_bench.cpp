/*
 * Times face detection on one 1280 x 720 frame: the whole detector on the processor engine and on
 * OpenCV, and the frame network alone under two thread settings. The detector benchmarks pick
 * their engine by what runtime is loaded, so the load must come before the detector is built.
 */
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QThread>

#include "core/paths.h"
#include "detection/face_detector.h"
#include "detection/onnx_runtime.h"
#include "support/test_env.h"

namespace veilmark::face_detector {
namespace {

// A 1280 x 720 frame with the astronaut's face at a typical size.
cv::Mat frame_720p()
{
    cv::Mat src = cv::imread(test::fixture(QStringLiteral("astronaut.png")).toStdString(), cv::IMREAD_COLOR);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(40, 60, 80));
    // Centres a 512 x 512 picture: (1280 - 512) / 2 = 384 and (720 - 512) / 2 = 104. Anything
    // wider than 896 or taller than 616 would reach outside the frame and make OpenCV throw.
    if (!src.empty()) src.copyTo(frame(cv::Rect(384, 104, src.cols, src.rows)));
    return frame;
}

void run(benchmark::State& state, bool opencv)
{
    reset_gpu();
    // A path that does not exist makes the load fail, which is what sends the detector to OpenCV.
    detail::load_runtime(opencv ? QStringList{QStringLiteral("/nonexistent/libonnxruntime.so.1")}
                                : detail::runtime_candidates());
    const cv::Mat frame = frame_720p();
    FaceDetector detector(frame.size(), 0.6, false);
    const QString wanted = QString::fromLatin1(opencv ? ENGINE_OPENCV : ENGINE_CPU);
    // Keeps the time of another engine from being reported under this benchmark's name.
    if (detector.engine() != wanted) {
        state.SkipWithError("the engine asked for is not available");
        return;
    }
    int faces = 0;
    for (auto _ : state) {
        const auto [ok, rows] = detector.detect(frame);
        faces = rows ? rows->rows : 0;
        benchmark::DoNotOptimize(faces);
    }
    // The count from the last pass, not a sum over all passes.
    state.counters["faces"] = faces;
    reset_gpu();
    detail::load_runtime(detail::runtime_candidates());
}

void BM_Detect720p_cpu(benchmark::State& state) { run(state, false); }
void BM_Detect720p_opencv(benchmark::State& state) { run(state, true); }

// The frame network alone through ONNX Runtime, with the runtime's default thread
// setting (0) and with one thread per processor the process may use, as the engine sets it.
void BM_Session720p_threads(benchmark::State& state)
{
    const auto rt = ort::Runtime::load(detail::runtime_candidates());
    ort::SessionOptions options;
    // 1280 is 40 x 32 and stays; 720 is 22.5 x 32 and goes up to 23 x 32 = 736. The input shape
    // below has to use the same numbers.
    options.free_dimensions = {{"frame_width", 1280}, {"frame_height", 736}}; // padded to multiples of 32
    options.providers = {{"CPU", {}}};
    options.intra_op_threads = static_cast<int>(state.range(0));
    ort::Session session(rt, detail::model_path(QString::fromLatin1(YUNET_FRAME_MODEL)), options);
    Feed feed;
    detail::fill_feed(feed, frame_720p());
    const std::vector<ort::Input> inputs{
        {"frame", ort::UINT8, feed.planes.data, feed.planes.total(), {1, 3, 736, 1280}},
    };
    // The feed is filled once before the loop, so only the network run is timed.
    for (auto _ : state) benchmark::DoNotOptimize(session.run(inputs));
}

BENCHMARK(BM_Session720p_threads)->Arg(0)->Arg(QThread::idealThreadCount())->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Detect720p_cpu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Detect720p_opencv)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace veilmark::face_detector
