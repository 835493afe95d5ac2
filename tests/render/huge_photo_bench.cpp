// Time and peak memory of a 12000x9000 photograph's analysis and covered export on the
// processor, at the program's settings (the extra passes left to the program, no downscale),
// with the faces found and a digest of the covered file's pixels, so that two builds can be
// told apart by their results as well as their cost. Run it alone, pinned:
//   taskset -c 0-3 bench_render --benchmark_filter=HugePhoto
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sys/resource.h>

#include "detection/image_analysis.h"
#include "render/image_export.h"
#include "support/memory_peak.h"
#include "support/test_env.h"

using namespace veilmark;

namespace {

// Processor time of this process's own threads so far (the ffmpeg that makes the photo is not counted).
double processor_s()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long long peak_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "VmHWM:") return words[1].toLongLong() / 1024;
    }
    return 0;
}

void BM_HugePhoto(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("huge.jpg");
    // Two faces, one large and one small, on a plain 12000x9000 picture.
    if (!test::ffmpeg({"-f", "lavfi", "-i", "color=c=0x6a7a5a:s=12000x9000", "-i", test::fixture("astronaut.png"),
                       "-i", test::fixture("grace_hopper_512x512.jpg"), "-filter_complex",
                       "[1:v]scale=1400:-2[a];[2:v]scale=300:-2[g];[0:v][a]overlay=x=5000:y=3000[m];"
                       "[m][g]overlay=x=1200:y=7000[out]",
                       "-map", "[out]", "-frames:v", "1", "-q:v", "3", photo})) {
        state.SkipWithError("ffmpeg could not make the photograph");
        return;
    }
    const QString out = dir.filePath("out/huge.jpg");
    for (auto _ : state) {
        test::MemoryPeak peak;
        QElapsedTimer clock;
        clock.start();
        const double processor_at_start = processor_s();
        analyzer::ImageOptions options;
        options.use_gpu = false;
        options.extra_passes = std::nullopt;
        AnalysisResult analysis = analyzer::analyze_image(photo, options);
        const double analysed_s = clock.elapsed() / 1000.0;
        const long long analysis_peak = peak_mb();
        renderer::TrackSettingsMap settings;
        for (const TrackEntry& e : analysis.frames.front()) settings.push_back({e.id, TrackSettings{}});
        renderer::render_image(photo, out, analysis, settings, {});
        const double total_s = clock.elapsed() / 1000.0;
        const double processor_total_s = processor_s() - processor_at_start;

        std::printf("  analysis %.1f s, analysis and export %.1f s (processor %.1f s), peak %lld MB (%lld MB over the "
                    "start)\n",
                    analysed_s, total_s, processor_total_s, peak_mb(), peak.growth() / (1024 * 1024));
        for (const TrackEntry& e : analysis.frames.front())
            std::printf("  face %d: %d %d %d %d score %.6f\n", e.id, e.box.x1, e.box.y1, e.box.x2, e.box.y2, e.score.value_or(-1.0));
        const QImage written(out);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        for (int y = 0; y < written.height(); ++y)
            digest.addData(QByteArrayView(reinterpret_cast<const char*>(written.constScanLine(y)),
                                          written.bytesPerLine()));
        std::printf("  covered pixels: %s\n", digest.result().toHex().left(16).constData());
        std::fflush(stdout);
        state.counters["analysis_s"] = analysed_s;
        state.counters["total_s"] = total_s;
        state.counters["processor_s"] = processor_total_s;
        state.counters["analysis_peak_MB"] = double(analysis_peak);
        state.counters["peak_MB"] = double(peak_mb());
    }
}
BENCHMARK(BM_HugePhoto)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
