// How near the progress page's time left comes to the truth over the analysis of a 10-minute
// 1080p video as the window's cycle runs it: the bar's reports are taken with their times and fed
// through TimeLeft on a scripted clock, second by second as the page gets them. Counters: the
// run's length ("run_s"), the worst figure above and below the truth from the second minute on
// ("over_pct", "under_pct") and in the first minute ("first_minute_over_pct"), and the searches
// begun again ("searched_again", 0 for this file). The bar's percents and their seconds go to
// stderr, ready to be pinned in a test.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

#include "app/batch_params.h"
#include "detection/video_analysis.h"
#include "support/test_env.h"
#include "support/time_left_replay.h"

using namespace veilmark;

namespace {

// A 10 s 1920x1080 clip at 25 fps of three photos drifting over the test pattern, with sound,
// looped to ten minutes without encoding again: 15000 frames, which the container declares at
// 24.981 fps.
QString ten_minute_clip(const QTemporaryDir& dir)
{
    const QString ten_seconds = dir.filePath(QStringLiteral("ten seconds.mp4"));
    const QString ten_minutes = dir.filePath(QStringLiteral("ten minutes.mp4"));
    const bool made =
        test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-loop", "1", "-i",
                      test::fixture("astronaut.png"), "-loop", "1", "-i", test::fixture("grace_hopper_512x512.jpg"),
                      "-loop", "1", "-i", test::fixture("chelsea.png"), "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=10", "-filter_complex",
                      "[1:v]scale=360:360[a];[2:v]scale=320:320[b];[3:v]scale=400:260[c];"
                      "[0:v][a]overlay=x='100+30*t':y=150[t1];[t1][b]overlay=x='800+20*t':y='500-10*t'[t2];"
                      "[t2][c]overlay=x='1400-25*t':y=700:shortest=1[v]",
                      "-map", "[v]", "-map", "4:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t",
                      "10", ten_seconds}) &&
        test::ffmpeg({"-stream_loop", "59", "-i", ten_seconds, "-c", "copy", ten_minutes});
    return made ? ten_minutes : QString();
}

void BM_TimeLeftOfTenMinutes(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString clip = ten_minute_clip(dir);
    if (clip.isEmpty()) {
        state.SkipWithError("the test video could not be made");
        return;
    }
    test::BarTrace trace;
    int again = 0;
    for (auto _ : state) {
        trace = {};
        again = 0;
        batch::AnalysisParams params;
        params.input_path = clip;
        analyzer::VideoOptions options = batch::cycle_video_options(params);
        const auto start = std::chrono::steady_clock::now();
        const auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        bool frames = false;
        options.stage_callback = [&](analyzer::VideoStage s) {
            if (s == analyzer::VideoStage::Frames && !frames) {
                frames = true;
                trace.frames_from = now();
            }
            if (s == analyzer::VideoStage::FramesAgainAtRate || s == analyzer::VideoStage::FramesAgainForSmallFaces) {
                ++again;
                trace.percent_at.clear();
            }
        };
        options.progress_callback = [&](int percent) {
            while (static_cast<int>(trace.percent_at.size()) < percent) trace.percent_at.push_back(now());
        };
        analyzer::analyze_video(clip, options);
        trace.end = now();
    }
    const std::vector<test::TimeLeftReading> readings = test::replay(trace);
    const test::TimeLeftError later = test::worst_error(readings, 120.0);
    std::vector<test::TimeLeftReading> first_minute;
    for (const test::TimeLeftReading& r : readings)
        if (r.second <= 60) first_minute.push_back(r);
    state.counters["run_s"] = trace.end;
    state.counters["over_pct"] = 100.0 * later.over;
    state.counters["under_pct"] = 100.0 * later.under;
    state.counters["first_minute_over_pct"] = 100.0 * test::worst_error(first_minute, 0.0).over;
    state.counters["searched_again"] = again;
    std::fprintf(stderr, "frames from %.1f s, end %.1f s, percent at:", trace.frames_from, trace.end);
    for (const double at : trace.percent_at) std::fprintf(stderr, " %.1f", at);
    std::fprintf(stderr, "\n");
}

BENCHMARK(BM_TimeLeftOfTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
