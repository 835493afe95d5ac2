// Export speed of a 1920x1080 25 fps 10-second video with sound and three covered faces per
// frame (ffmpeg's moving test pattern, picture 0, a photograph panned over a coloured ground,
// picture 1, or the test pattern with the light noise of a camera that changes every frame,
// picture 2), next to a plain ffmpeg libx264 transcode of the same file with the same preset and
// quality and its sound copied (what nothing that covers faces can beat), and next to the raw
// pipe the export stands on: ffmpeg decoding the file to BGR frames piped into ffmpeg with the
// export's own encoder command line, without sound. Run them together (one run gives the three
// side by side), pinned with taskset for a number of cores. "cpu_s" is the processor time of
// one run, this process's and its children's; "own_cpu_s" this process's alone.
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <sys/resource.h>

#include "core/child_process.h"
#include "render/encoder_args.h"
#include "media/ffmpeg_run.h"
#include "render/pipe_writer.h"
#include "render/video_export.h"
#include "support/bench_clips.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int FRAMES = 250;

const QTemporaryDir& work_dir()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& pattern_video()
{
    static const QString path = [] {
        const QString p = work_dir().filePath("bench_source.mp4");
        test::make_pattern_clip(p, {.width = W, .height = H, .tone = true});
        return p;
    }();
    return path;
}

// The test pattern as a camera gives it: noise of 4 levels, new in every frame.
const QString& camera_video()
{
    static const QString path = [] {
        const QString p = work_dir().filePath("bench_camera.mp4");
        test::make_pattern_clip(p, {.width = W, .height = H, .tone = true, .temporal_noise = 4});
        return p;
    }();
    return path;
}

// A photograph wider than the frame panned across it, with a tone beside it.
const QString& photo_video()
{
    static const QString path = [] {
        const QString p = work_dir().filePath("bench_photo.mp4");
        test::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=0x4a6070:s=%1x%2:r=25:d=10").arg(W).arg(H), "-loop", "1",
                      "-framerate", "25", "-t", "10", "-i", test::fixture("astronaut.png"), "-f", "lavfi", "-i",
                      "sine=f=440:d=10:r=48000", "-filter_complex",
                      "[1:v]scale=2880:-2[p];[0:v][p]overlay=x='-t*90':y=-40:shortest=1,format=yuv420p[out]", "-map",
                      "[out]", "-map", "2:a", "-frames:v", QString::number(FRAMES), "-c:v", "libx264", "-preset",
                      "veryfast", "-c:a", "aac", "-ac", "2", p});
        return p;
    }();
    return path;
}

const QString& source_video(const benchmark::State& state)
{
    switch (state.range(0)) {
    case 1: return photo_video();
    case 2: return camera_video();
    default: return pattern_video();
    }
}

// Processor seconds used so far by this process and, unless `own`, by its children that have ended.
double processor_seconds(bool own = false)
{
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        if (own && who == RUSAGE_CHILDREN) continue;
        rusage u{};
        getrusage(who, &u);
        total += seconds(u.ru_utime) + seconds(u.ru_stime);
    }
    return total;
}

// The frame rate and the processor time of one run, for the runs of `state`.
void report(benchmark::State& state, double cpu_before, double own_before)
{
    state.counters["own_cpu_s"] = (processor_seconds(true) - own_before) / static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(FRAMES) * state.iterations(),
                                               benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = (processor_seconds() - cpu_before) / static_cast<double>(state.iterations());
}

AnalysisResult three_faces()
{
    FrameTracks frames(FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        const int dx = (i % 50) * 2;
        frames[i] = {TrackEntry{1, Box{200 + dx, 200, 400 + dx, 420}}, TrackEntry{2, Box{860, 300 + dx, 1060, 520 + dx}},
                     TrackEntry{3, Box{1500 - dx, 600, 1700 - dx, 820}}};
    }
    return AnalysisResult(25.0, W, H, FRAMES, std::move(frames), {1, 2, 3});
}

void BM_CoveredExport(benchmark::State& state)
{
    const QString source = source_video(state);
    const TrackSettingsMap settings{{1, TrackSettings{true, "rect", std::nullopt}},
                                    {2, TrackSettings{true, "ellipse", std::nullopt}},
                                    {3, TrackSettings{true, "sticker", std::nullopt}}};
    const double cpu = processor_seconds();
    const double own = processor_seconds(true);
    double tail = 0;
    for (auto _ : state) {
        AnalysisResult analysis = three_faces();
        // From the last frame handed on to the end of the export: the encoder's last frames, the
        // checks of the file and whatever lays the sound on.
        std::optional<std::chrono::steady_clock::time_point> last_frame;
        const auto progress = [&](int percent) {
            if (percent == 100 && !last_frame) last_frame = std::chrono::steady_clock::now();
        };
        const RenderResult result =
            render_video(source, work_dir().filePath("bench_blur.mp4"), analysis, settings,
                         {.cover = QStringLiteral("emoji:\U0001F642"), .progress_callback = progress});
        if (last_frame) tail += std::chrono::duration<double>(std::chrono::steady_clock::now() - *last_frame).count();
        if (result.audio_method != QStringLiteral("copied")) state.SkipWithError("the export did not copy the sound");
    }
    report(state, cpu, own);
    state.counters["after_last_frame_s"] = tail / static_cast<double>(state.iterations());
}

void BM_PlainTranscode(benchmark::State& state)
{
    const QString source = source_video(state);
    QStringList args{"-y", "-hide_banner", "-loglevel", "error", "-i", source};
    args += detail::encoder_args("libx264", W, H, 25.0);
    args << "-c:a" << "copy" << "-movflags" << "+faststart" << work_dir().filePath("bench_plain.mp4");
    const double cpu = processor_seconds();
    const double own = processor_seconds(true);
    for (auto _ : state) {
        const auto run = run_child(media::ffmpeg_path(), args, 600);
        if (run.returncode != 0) state.SkipWithError("ffmpeg transcode failed");
    }
    report(state, cpu, own);
}

void BM_RawPipe(benchmark::State& state)
{
    const QString source = source_video(state);
    const QStringList decode{"-hide_banner", "-loglevel", "error", "-i", source, "-an", "-f", "rawvideo",
                             "-pix_fmt", "bgr24", "pipe:1"};
    const QStringList encode = detail::pipe_command(work_dir().filePath("bench_pipe.mp4"), W, H, 25.0, "libx264",
                                                    std::nullopt, std::nullopt, std::nullopt);
    std::vector<char> frame(static_cast<size_t>(W) * H * 3);
    const double cpu = processor_seconds();
    const double own = processor_seconds(true);
    for (auto _ : state) {
        ChildProcess decoder;
        decoder.start(media::ffmpeg_path(), decode, {.in = ChildProcess::Stream::Null, .out = ChildProcess::Stream::Pipe,
                                              .err = ChildProcess::Stream::Null});
        ChildProcess encoder;
        encoder.start(media::ffmpeg_path(), encode, {.in = ChildProcess::Stream::Pipe, .out = ChildProcess::Stream::Null,
                                              .err = ChildProcess::Stream::Null});
        int frames = 0;
        for (;;) {
            size_t got = 0;
            while (got < frame.size()) {
                const long n = decoder.read_stdout(frame.data() + got, frame.size() - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (got < frame.size()) break;
            if (!encoder.write(frame.data(), frame.size())) break;
            ++frames;
        }
        encoder.close_stdin();
        const auto code = encoder.wait(600);
        decoder.wait(60);
        if (frames != FRAMES || !code || *code != 0) state.SkipWithError("the raw pipe failed");
    }
    report(state, cpu, own);
}

} // namespace

// Each picture's export, its plain transcode and its raw pipe, one after the other.
void side_by_side(benchmark::internal::Benchmark* b) { b->ArgName("picture")->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime(); }
BENCHMARK(BM_CoveredExport)->Arg(0)->Apply(side_by_side);
BENCHMARK(BM_PlainTranscode)->Arg(0)->Apply(side_by_side);
BENCHMARK(BM_RawPipe)->Arg(0)->Apply(side_by_side);
BENCHMARK(BM_CoveredExport)->Arg(1)->Apply(side_by_side);
BENCHMARK(BM_PlainTranscode)->Arg(1)->Apply(side_by_side);
BENCHMARK(BM_RawPipe)->Arg(1)->Apply(side_by_side);
BENCHMARK(BM_CoveredExport)->Arg(2)->Apply(side_by_side);
BENCHMARK(BM_PlainTranscode)->Arg(2)->Apply(side_by_side);
BENCHMARK(BM_RawPipe)->Arg(2)->Apply(side_by_side);
