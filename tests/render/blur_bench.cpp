#include <array>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "render/blur.h"
#include "render/stickers.h"

namespace veilmark::blur {
namespace {

// Covering one 200 x 200 face in a 1920 x 1080 frame; argument 0 is the shape, 1 the strength.
void BM_CoverOneFace(benchmark::State& state)
{
    static const std::array<const char*, 4> shapes{"rect", "ellipse", "eyes", "sticker"};
    const QString shape = QString::fromLatin1(shapes[static_cast<size_t>(state.range(0))]);
    const int strength = static_cast<int>(state.range(1));
    state.SetLabel(fmt::format("{} strength {}", shapes[static_cast<size_t>(state.range(0))], strength));

    cv::Mat frame(1080, 1920, CV_8UC3);
    cv::RNG(11).fill(frame, cv::RNG::UNIFORM, 0, 256);
    const Box box{860, 440, 1060, 640};
    const Box sbox{864, 442, 1064, 642};
    const Eyes eyes{915, 510, 1005, 512};
    const ShapeMargins margins = default_margins();
    // The cover's picture and its scaled copy are made once; frames after the first reuse them.
    apply_blur(frame, box, eyes, shape, strength, margins, 1920, 1080, stickers::DEFAULT_COVER, sbox);
    for (auto _ : state) {
        apply_blur(frame, box, eyes, shape, strength, margins, 1920, 1080, stickers::DEFAULT_COVER, sbox);
        benchmark::DoNotOptimize(frame.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CoverOneFace)
    ->ArgsProduct({{0, 1, 2, 3}, {35, 201}})
    ->ArgNames({"shape", "strength"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace veilmark::blur
