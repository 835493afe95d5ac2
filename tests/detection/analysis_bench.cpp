#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <opencv2/videoio.hpp>
#include <sched.h>
#include <string>
#include <sys/resource.h>

#include "app/batch_params.h"
#include "detection/analysis_common.h"
#include "detection/look_back.h"
#include "detection/shot_cuts.h"
#include "detection/video_analysis.h"
#include "platform/free_memory.h"
#include "media/frame_timing.h"
#include "media/source_capture.h"
#include "support/bench_clips.h"
#include "support/test_env.h"
#include "ui/setup_settings.h"
#include "ui/time_left.h"

// Speed of the video analysis on a 1920x1080 25 fps video of 10 s with two faces, next to the
// speed of decoding the same file alone; and, side by side on a clip with three faces, the
// analysis at the program's own settings next to decoding alone and the detector alone (run
// them together: --benchmark_filter=ProgramClip, pinned with taskset for a number of cores).
// Each run reports frames per second (wall clock), frames per second per processor the
// process may use, and frames per processor-second (process CPU time), the last being what
// one core gets through; the ProgramClip runs also the process's peak resident memory.
namespace veilmark {
namespace {

constexpr int FPS = 25;
constexpr int FRAMES = 10 * FPS;

int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 1;
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The astronaut's face moving right along the top and Grace Hopper's moving left along the
// bottom of a plain 1920x1080 picture.
const QString& bench_video()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("bench 1080p.mp4"));
        const test::OverlayClip clip{.colour = "0x5a7088",
                                     .fps = FPS,
                                     .seconds = FRAMES / FPS,
                                     .pictures = {"astronaut.png", "grace_hopper_512x512.jpg"},
                                     .filter = "[1:v]crop=300:330:73:0[a];[2:v]crop=260:300:136:61[b];"
                                               "[0:v][a]overlay=x='60+90*t':y=90[t1];[t1][b]overlay=x='1500-60*t':y=600[out]"};
        return test::make_overlay_clip(p, clip) ? p : QString();
    }();
    return path;
}

void report(benchmark::State& state, long long frames, double wall, double cpu)
{
    const double fps = frames / wall;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = fps;
    state.counters["fps_per_core"] = fps / processors();
    state.counters["frames_per_cpu_s"] = cpu > 0 ? frames / cpu : 0.0;
}

template <class Work>
void timed(benchmark::State& state, Work work)
{
    if (bench_video().isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    long long frames = 0;
    double wall = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        frames += work();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += process_cpu_seconds() - cpu_start;
    }
    report(state, frames, wall, cpu);
}

void BM_DecodeOnly(benchmark::State& state)
{
    timed(state, [] {
        media::SourceCapture cap;
        media::frame_timing::open_video(cap, bench_video());
        cv::Mat frame;
        long long n = 0;
        while (cap.read(frame)) ++n;
        return n;
    });
}

void analyse(benchmark::State& state, analyzer::VideoOptions options)
{
    timed(state, [&] {
        const auto result = analyzer::analyze_video(bench_video(), options);
        return result ? static_cast<long long>(result->frame_count) : 0LL;
    });
}

// Options of a run on the processor, every other choice at its default.
analyzer::VideoOptions on_cpu()
{
    analyzer::VideoOptions o;
    o.use_gpu = false;
    return o;
}

void BM_AnalyzeVideo(benchmark::State& state) { analyse(state, on_cpu()); }

void BM_AnalyzeVideoWithPreview(benchmark::State& state)
{
    analyzer::VideoOptions o = on_cpu();
    o.make_preview = true;
    analyse(state, o);
}

void BM_AnalyzeVideoDownscaled(benchmark::State& state)
{
    analyzer::VideoOptions o = on_cpu();
    o.detection_downscale = true;
    analyse(state, o);
}

void BM_AnalyzeVideoSmallFaces(benchmark::State& state)
{
    analyzer::VideoOptions o = on_cpu();
    o.small_faces = true;
    analyse(state, o);
}

// The clip of the program's own settings: three faces on 1920x1080 at 25 fps for 10 s, the
// astronaut and Grace Hopper as above and a smaller mirrored astronaut in the middle.
const QString& program_clip()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("three faces 1080p.mp4"));
        const test::OverlayClip clip{.colour = "0x5a7088",
                                     .fps = FPS,
                                     .seconds = FRAMES / FPS,
                                     .pictures = {"astronaut.png", "grace_hopper_512x512.jpg", "astronaut.png"},
                                     .filter = "[1:v]crop=300:330:73:0[a];[2:v]crop=260:300:136:61[b];"
                                               "[3:v]crop=200:220:123:10,hflip[c];"
                                               "[0:v][a]overlay=x='60+90*t':y=90[t1];[t1][b]overlay=x='1500-60*t':y=600[t2];"
                                               "[t2][c]overlay=x='900+20*t':y=420[out]"};
        return test::make_overlay_clip(p, clip) ? p : QString();
    }();
    return path;
}

// Starts a new count of the process's peak resident memory, from what the process holds once
// the free memory that earlier benchmarks left behind has gone back to the system.
void reset_peak_memory()
{
    platform::release_free_memory();
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The highest resident memory of the process since reset_peak_memory(), in MB.
double peak_memory_mb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024.0;
}

template <class Work>
void timed_on(benchmark::State& state, const QString& clip, Work work)
{
    if (clip.isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    long long frames = 0;
    double wall = 0.0;
    double cpu = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        reset_peak_memory();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        frames += work();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += process_cpu_seconds() - cpu_start;
        peak = std::max(peak, peak_memory_mb());
    }
    report(state, frames, wall, cpu);
    state.counters["peak_mb"] = peak;
}

// Decoding the program clip alone.
void BM_ProgramClip_1_Decode(benchmark::State& state)
{
    timed_on(state, program_clip(), [] {
        media::SourceCapture cap;
        media::frame_timing::open_video(cap, program_clip());
        cv::Mat frame;
        long long n = 0;
        while (cap.read(frame)) ++n;
        return n;
    });
}

// The engine's detector alone on the clip's frames, one after the other, as a detector the
// engine makes for a single caller (every processor in its session).
void BM_ProgramClip_2_Detector(benchmark::State& state)
{
    std::vector<cv::Mat> frames;
    {
        media::SourceCapture cap;
        media::frame_timing::open_video(cap, program_clip());
        cv::Mat frame;
        for (int i = 0; i < FRAMES && cap.read(frame); ++i)
            if (i % 25 == 0) frames.push_back(frame.clone());
    }
    if (frames.empty()) {
        state.SkipWithError("the test video could not be read");
        return;
    }
    auto detector = analyzer::create_engine_detector(frames.front().size(), analyzer::DETECT_FLOOR, false);
    detector->detect(frames.front());
    timed_on(state, program_clip(), [&] {
        long long n = 0;
        for (int round = 0; round < 8; ++round)
            for (const cv::Mat& f : frames) {
                benchmark::DoNotOptimize(detector->detect(f));
                ++n;
            }
        return n;
    });
}

// A row's choices as the setup page gives them on its first start: the balanced threshold
// (0.75), its track grace and match, small faces left to the probe, no downscale, the
// graphics card allowed.
batch::AnalysisParams program_params(const QString& clip)
{
    namespace ss = setup_settings;
    batch::AnalysisParams p;
    p.input_path = clip;
    p.confidence_threshold = ss::DEFAULT_THRESHOLD / 100.0;
    p.track_grace_seconds = ss::DEFAULT_TRACK_GRACE;
    p.iou_threshold = ss::DEFAULT_MATCH / 100.0;
    return p;
}

// The options the analysis cycle runs the clip's analysis with (the cycle's own function).
analyzer::VideoOptions program_options(const QString& clip)
{
    return batch::cycle_video_options(program_params(clip));
}

// The analysis of `clip` as the program's analysis cycle runs it; `lanes` 0 as the program has
// it, 1 for the serial pass.
void program_analysis(benchmark::State& state, const QString& clip, int lanes)
{
    analyzer::VideoOptions options = program_options(clip);
    options.lanes = lanes;
    timed_on(state, clip, [&] {
        const auto result = analyzer::analyze_video(clip, options);
        return result ? static_cast<long long>(result->frame_count) : 0LL;
    });
}

// What one step of the analysis costs beside the whole: in one run, the analysis of the 1080p
// program clip as the program runs it, and `step` alone on every decoded frame of the same clip
// (decoding not counted). Reports both in processor milliseconds per frame, under
// "analysis_cpu_ms_per_frame" and "<name>_cpu_ms_per_frame", and the share in "<name>_share_pct".
// `make_step` makes a fresh step for each run; the step returns what it counts, if anything.
template <typename MakeStep>
void analysis_share(benchmark::State& state, const std::string& name, MakeStep make_step)
{
    if (program_clip().isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    const analyzer::VideoOptions options = program_options(program_clip());
    double analysis_cpu = 0.0;
    double step_cpu = 0.0;
    long long frames = 0;
    for (auto _ : state) {
        const double start = process_cpu_seconds();
        const auto result = analyzer::analyze_video(program_clip(), options);
        analysis_cpu += process_cpu_seconds() - start;
        frames += result ? result->frame_count : 0;

        media::SourceCapture cap;
        media::frame_timing::open_video(cap, program_clip());
        cv::Mat frame;
        auto step = make_step();
        while (cap.read(frame)) {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            step(frame);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            step_cpu += (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
        }
    }
    const double n = std::max<long long>(frames, 1);
    state.counters["analysis_cpu_ms_per_frame"] = analysis_cpu * 1000.0 / n;
    state.counters[name + "_cpu_ms_per_frame"] = step_cpu * 1000.0 / n;
    state.counters[name + "_share_pct"] = analysis_cpu > 0 ? step_cpu / analysis_cpu * 100.0 : 0.0;
}

// The hard-cut finder's share of the analysis, with the cuts it finds.
void BM_ProgramClip_5_CutFinderShare(benchmark::State& state)
{
    int cuts = 0;
    analysis_share(state, "cut_finder", [&cuts] {
        return [&cuts, finder = std::make_shared<analyzer::CutFinder>()](const cv::Mat& frame) {
            cuts += finder->next(frame) ? 1 : 0;
        };
    });
    state.counters["cuts"] = cuts;
}

// The share of the frames kept for following faces back, kept as the analysis keeps them.
// Following back itself runs only for a face found some frames into its shot, which this clip
// has none of.
void BM_ProgramClip_6_LookBackShare(benchmark::State& state)
{
    analysis_share(state, "keep", [] {
        return [look = std::make_shared<tracking::LookBack>(1920, 1080, FPS, 6)](const cv::Mat& frame) {
            look->keep(frame);
        };
    });
}

// The program clip played `times` times over, without encoding again, as `name` in `dir`;
// empty when it could not be made.
QString looped_clip(const QTemporaryDir& dir, const char* name, int times)
{
    if (program_clip().isEmpty()) return QString();
    const QString p = dir.filePath(QString::fromUtf8(name));
    return test::ffmpeg({"-stream_loop", QString::number(times - 1), "-i", program_clip(), "-c", "copy", p}) ? p
                                                                                                           : QString();
}

// Ten minutes of the program clip at 1920x1080.
const QString& ten_minute_clip()
{
    static QTemporaryDir dir;
    static const QString path = looped_clip(dir, "ten minutes 1080p.mp4", 60);
    return path;
}

// How long the analysis of a 10-minute clip, as the cycle runs it, takes to the faces of its
// first frame (the first report of the bar once the frames are searched), in seconds under
// "first_frame_s"; the analysis is stopped there. Arg 1: the scan and the probe before the loop.
void BM_ProgramClip_7_FirstFrameOfTenMinutes(benchmark::State& state)
{
    if (ten_minute_clip().isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    double first = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        reset_peak_memory();
        analyzer::VideoOptions options = program_options(ten_minute_clip());
        options.overlap_setup = state.range(0) == 0;
        options.stop_event = std::make_shared<Event>();
        bool frames = false;
        const auto start = std::chrono::steady_clock::now();
        options.stage_callback = [&](analyzer::VideoStage s) { frames = frames || s == analyzer::VideoStage::Frames; };
        options.progress_callback = [&](int) {
            if (!frames || options.stop_event->is_set()) return;
            first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            options.stop_event->set();
        };
        analyzer::analyze_video(ten_minute_clip(), options);
        peak = std::max(peak, peak_memory_mb());
    }
    state.counters["first_frame_s"] = first;
    state.counters["peak_mb"] = peak;
}

// The large-faces pass's cost: the analysis as the program runs it with the pass (first arg 1)
// and without it (0, the analysis as it was before there was one), each run's processor time
// per frame and peak memory; the runs alternate so that both see the machine alike. On the
// program clip (1920x1080, no large face; with faster detection, second arg 1, searched at
// 960x540 and its pass at 640x360) and on two seconds of the same faces at 3840x2160.
void large_faces_cost(benchmark::State& state, const QString& clip)
{
    analyzer::VideoOptions options = program_options(clip);
    options.large_faces = state.range(0) != 0;
    options.detection_downscale = state.range(1) != 0;
    timed_on(state, clip, [&] {
        const auto result = analyzer::analyze_video(clip, options);
        return result ? static_cast<long long>(result->frame_count) : 0LL;
    });
}

// Two seconds of the program clip enlarged to 3840x2160.
const QString& program_clip_4k()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        if (program_clip().isEmpty()) return QString();
        const QString p = dir.filePath(QStringLiteral("three faces 2160p.mp4"));
        return test::ffmpeg({"-i", program_clip(), "-t", "2", "-vf", "scale=3840:2160", "-c:v", "libx264", "-preset",
                             "veryfast", "-pix_fmt", "yuv420p", p})
                   ? p
                   : QString();
    }();
    return path;
}

// Thirty seconds of the program clip at 1920x1080.
const QString& thirty_second_clip()
{
    static QTemporaryDir dir;
    static const QString path = looped_clip(dir, "thirty seconds 1080p.mp4", 3);
    return path;
}

// The time left the progress page shows over the analysis of the 30-second 1080p clip as the
// cycle runs it, against the truth, at 5, 10 and 20 active seconds (shown / truth, under
// "left_at_<s>s"; 0 where nothing is shown); arg 1 trims the clip to its first 20 s. The
// page's reports are replayed as it has them: each report with the time it came in, a tick
// each second, the frames' start marked.
void BM_ProgramClip_10_TimeLeft(benchmark::State& state)
{
    if (thirty_second_clip().isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    for (auto _ : state) {
        batch::AnalysisParams params = program_params(thirty_second_clip());
        if (state.range(0) != 0) params.trim = TrimSpan{0.0, 20.0};
        analyzer::VideoOptions options = batch::cycle_video_options(params);
        struct Report
        {
            double at;
            int percent;  // -1: the frames begin
        };
        std::vector<Report> reports;
        const auto start = std::chrono::steady_clock::now();
        const auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        options.progress_callback = [&](int percent) { reports.push_back({now(), percent}); };
        options.stage_callback = [&](analyzer::VideoStage s) {
            if (s == analyzer::VideoStage::Frames) reports.push_back({now(), -1});
        };
        analyzer::analyze_video(thirty_second_clip(), options);
        const double total = now();
        if (std::getenv("VEILMARK_BENCH_REPORTS"))
            for (const Report& r : reports) std::fprintf(stderr, "report %.2f %d\n", r.at, r.percent);
        TimeLeft left;
        size_t next = 0;
        for (int second = 1; second <= 20; ++second) {
            for (; next < reports.size() && reports[next].at < second; ++next) {
                if (reports[next].percent < 0) left.mark(reports[next].at);
                else left.reached(reports[next].percent, reports[next].at);
            }
            left.tick(second);
            if (second == 5 || second == 10 || second == 20)
                state.counters["left_at_" + std::to_string(second) + "s"] =
                    left.shown() && total > second ? *left.shown() / (total - second) : 0.0;
        }
        state.counters["total_s"] = total;
    }
}

void BM_ProgramClip_8_LargeFacesCost(benchmark::State& state) { large_faces_cost(state, program_clip()); }
void BM_ProgramClip_9_LargeFacesCost4K(benchmark::State& state) { large_faces_cost(state, program_clip_4k()); }

// The three faces of the program clip over a photograph panned across the frame, with a camera's
// light noise (4 levels, new on every frame) over all of it: a picture that neither the decoder
// nor the detector gets through cheaply, as the flat ground of the program clip may be.
const QString& camera_clip()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("three faces on a photograph 1080p.mp4"));
        const test::OverlayClip clip{
            .colour = "0x5a7088",
            .fps = FPS,
            .seconds = FRAMES / FPS,
            .pictures = {"chelsea.png", "astronaut.png", "grace_hopper_512x512.jpg", "astronaut.png"},
            .filter = "[1:v]scale=2880:-2[g];[0:v][g]overlay=x='-t*90':y=-300[t0];"
                      "[2:v]crop=300:330:73:0[a];[3:v]crop=260:300:136:61[b];[4:v]crop=200:220:123:10,hflip[c];"
                      "[t0][a]overlay=x='60+90*t':y=90[t1];[t1][b]overlay=x='1500-60*t':y=600[t2];"
                      "[t2][c]overlay=x='900+20*t':y=420,noise=alls=4:allf=t[out]"};
        return test::make_overlay_clip(p, clip) ? p : QString();
    }();
    return path;
}

void BM_ProgramClip_3_Analysis(benchmark::State& state)
{
    program_analysis(state, state.range(0) == 0 ? program_clip() : camera_clip(), 0);
}
void BM_ProgramClip_4_AnalysisOneLane(benchmark::State& state) { program_analysis(state, program_clip(), 1); }

BENCHMARK(BM_ProgramClip_1_Decode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProgramClip_2_Detector)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Arg 0: the program clip; 1: the same faces on a photograph with a camera's noise.
BENCHMARK(BM_ProgramClip_3_Analysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_4_AnalysisOneLane)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_5_CutFinderShare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_6_LookBackShare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_8_LargeFacesCost)
    ->Args({0, 0})->Args({1, 0})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_9_LargeFacesCost4K)->Args({0, 0})->Args({1, 0})->Args({0, 0})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_10_TimeLeft)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ProgramClip_7_FirstFrameOfTenMinutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalyzeVideo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AnalyzeVideoWithPreview)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AnalyzeVideoDownscaled)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AnalyzeVideoSmallFaces)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace veilmark
