// How long the GUI thread goes without turning its event loop while the engine's own probes work
// through 200 files (100 copies of a short clip and 100 of a picture) added at once. The gap is
// reported as a counter next to the time until every row has its answer and its thumbnail.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidgetItem>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "support/bench_clips.h"
#include "support/test_env.h"
#include "ui/setup_fakes.h"
#include "ui/setup_page.h"

using namespace veilmark;

namespace {

// The files dropped, made once: 100 copies of a one-second clip and 100 of a picture.
QStringList two_hundred_files(const QTemporaryDir& dir)
{
    const QDir d(dir.path());
    const QString clip = d.filePath(QStringLiteral("clip.mp4"));
    if (!test::make_pattern_clip(clip, {.width = 640, .height = 360, .seconds = 1}))
        return {};
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    const QString png = d.filePath(QStringLiteral("picture.png"));
    if (!picture.save(png)) return {};
    QStringList paths;
    for (int i = 0; i < 100; ++i) {
        paths << d.filePath(QStringLiteral("clip%1.mp4").arg(i)) << d.filePath(QStringLiteral("picture%1.png").arg(i));
        if (!QFile::copy(clip, paths[paths.size() - 2]) || !QFile::copy(png, paths.back())) return {};
    }
    return paths;
}

bool every_row_answered(const SetupPage& page)
{
    for (int i = 0; i < page.files()->queue_count(); ++i)
        if (!page.files()->item(i).meta || page.files()->queue_list->item(i)->icon().isNull()) return false;
    return true;
}

void BM_SetupPageProbing200Files(benchmark::State& state)
{
    const QTemporaryDir dir;
    const QStringList paths = two_hundred_files(dir);
    if (paths.size() != 200) {
        state.SkipWithError("the test files could not be made");
        return;
    }
    double longest_gap = 0, adding = 0;
    for (auto _ : state) {
        SetupPage page;
        qint64 longest = 0;
        QElapsedTimer beat;
        QTimer heart;
        heart.setInterval(5);
        QObject::connect(&heart, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
        QElapsedTimer total;
        total.start();
        beat.start();
        heart.start();
        // Through the page's own drop road: the same slot a drop reaches.
        Q_EMIT page.files()->queue_list->filesDropped(paths);
        adding = std::max(adding, double(total.elapsed()));
        if (page.files()->queue_count() != 200 || !test::wait_until([&] { return every_row_answered(page); }, 300000)) {
            state.SkipWithError("not every file was listed and answered");
            return;
        }
        heart.stop();
        longest_gap = std::max(longest_gap, double(longest));
    }
    state.counters["adding_ms"] = adding;
    state.counters["longest_gap_ms"] = longest_gap;
}

} // namespace

BENCHMARK(BM_SetupPageProbing200Files)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
