#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "app/app_window_fixture.h"
#include "support/test_videos.h"
#include "support/bench_clips.h"
#include "support/test_env.h"

// Resident memory of the real window over a long session, the real engine at the program's
// settings: two 10 s 1920x1080 25 fps clips with faces are analysed, reviewed and exported, then
// analysed four times more under other settings; the list is cleared, and both are analysed once
// more. Reports the resident memory at the start, its peak over the rounds, what stays resident
// after the list is cleared, and the peak of the next analysis (all in MB). Run it alone:
//   bench_app --benchmark_filter=LongSession
namespace veilmark {
namespace {

using namespace test;

long long status_mb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == field) return words[1].toLongLong() / 1024;
    }
    return 0;
}

void reset_peak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// A face moving across a plain 1920x1080 picture for 10 s.
QString make_clip(const QString& path, const char* picture, const char* colour)
{
    const OverlayClip clip{.colour = colour,
                           .pictures = {picture},
                           .filter = "[1:v]scale=360:-2[f];[0:v][f]overlay=x='100+120*t':y=300[out]"};
    return make_overlay_clip(path, clip) ? path : QString();
}

void say(const char* what)
{
    std::printf("  %-34s resident %5lld MB, peak %5lld MB\n", what, status_mb("VmRSS:"), status_mb("VmHWM:"));
    std::fflush(stdout);
}

// Pages and workers given up go at the next turn of the event loop, as they do in use.
void settle()
{
    wait_until([] { return false; }, 300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wait_until([] { return false; }, 300);
}

// Analyses of 1080p clips on a busy machine take longer than the window tests wait.
bool reach(Batch& b, Phase phase)
{
    return wait_until([&] { return b.window->batch_run().phase() == phase && !b.window->batch_run().work_running(); }, 600000);
}

void BM_LongSession(benchmark::State& state)
{
    QTemporaryDir clips;
    const QString a = make_clip(clips.filePath("a.mp4"), "astronaut.png", "0x5a7088");
    const QString c = make_clip(clips.filePath("c.mp4"), "grace_hopper_512x512.jpg", "0x886a5a");
    if (a.isEmpty() || c.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    for (auto _ : state) {
        Batch b(false);
        settle();
        const long long start = status_mb("VmRSS:");
        reset_peak();
        say("start");
        b.drop({a, c});
        bool ok = true;
        for (int round = 0; round < 5 && ok; ++round) {
            if (round > 0) {
                b.setup()->threshold->setValue(b.setup()->threshold->value() + 1);
                b.setup()->files()->review_again(0);
                b.setup()->files()->review_again(1);
            }
            b.press_start();
            ok = reach(b, Phase::reviewing);
            if (!ok) break;
            b.export_all();
            ok = reach(b, Phase::setup);
            settle();
            say(qPrintable(QStringLiteral("after analysis %1").arg(round + 1)));
        }
        if (!ok) {
            state.SkipWithError("a round did not end");
            return;
        }
        const long long peak = status_mb("VmHWM:");
        answering_yes([&] { QTest::mouseClick(b.setup()->files()->btn_clear, Qt::LeftButton); });
        settle();
        const long long cleared = status_mb("VmRSS:");
        say("after Clear list");
        reset_peak();
        b.drop({a, c});
        b.press_start();
        if (!reach(b, Phase::reviewing)) {
            state.SkipWithError("the last analysis did not end");
            return;
        }
        say("next analysis, in review");
        state.counters["start_MB"] = double(start);
        state.counters["peak_MB"] = double(peak);
        state.counters["cleared_MB"] = double(cleared);
        state.counters["next_peak_MB"] = double(status_mb("VmHWM:"));
    }
}
BENCHMARK(BM_LongSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace veilmark
