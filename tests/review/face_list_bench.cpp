// How long the review page takes to open on 2,000 faces (its first batch of rows is built inside
// the constructor) and to build the whole list through its batches. Opening should stay near the
// batch budget of 20 ms whatever the number of faces.
#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "review/face_list_probe.h"
#include "review/review_page_fixture.h"

using namespace veilmark;
using namespace veilmark::review;

namespace {

std::shared_ptr<AnalysisResult> many_faces(int n)
{
    const int frame_count = 420;
    FrameTracks frames(static_cast<std::size_t>(frame_count));
    std::set<int> ids;
    for (int id = 0; id < n; ++id) {
        ids.insert(id);
        const int first = (id * 7) % 400;
        for (int i = first; i <= first + 20; ++i) {
            TrackEntry e{id, Box{10, 10, 60, 60}};
            e.score = 0.9;
            frames[std::size_t(i)].push_back(e);
        }
    }
    return std::make_shared<AnalysisResult>(25.0, 320, 240, frame_count, std::move(frames), std::move(ids));
}

void BM_OpenPage(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto analysis = many_faces(int(state.range(0)));
        state.ResumeTiming();
        test::Page page(analysis);
        benchmark::DoNotOptimize(FaceListProbe::rows(*page).size());
        state.PauseTiming();
        state.counters["first_batch_rows"] = double(FaceListProbe::rows(*page).size());
        page.page.reset();
        state.ResumeTiming();
    }
}

// range(1) = 1: every face was left visible before (a review state after "Blur none"), so every
// row carries the excluded look.
void BM_BuildWholeList(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto analysis = many_faces(int(state.range(0)));
        std::optional<ReviewState> review;
        if (state.range(1)) {
            review.emplace();
            for (int id : analysis->track_ids) review->tracks.emplace_back(id, TrackSettings{false, "rect", {}});
        }
        state.ResumeTiming();
        test::Page page(analysis, false, review);
        state.counters["batches"] = 1 + FaceListProbe::build_all(*page);
        state.PauseTiming();
        page.page.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OpenPage)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildWholeList)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

// "Blur none" and then "Blur all" on a page whose 2,000 rows are all built: every row changes look.
void BM_BlurNoneThenAll(benchmark::State& state)
{
    auto analysis = many_faces(int(state.range(0)));
    test::Page page(analysis);
    FaceListProbe::build_all(*page);
    for (auto _ : state) {
        page->faces()->blur_none_btn->click();
        page->faces()->blur_all_btn->click();
    }
}

BENCHMARK(BM_BlurNoneThenAll)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

namespace {

// "Emoji" from the bulk Cover menu on 2,000 built rows, with a 4000 x 3000 picture as the video
// default: every row preview shows the face wearing it.
void BM_EmojiOnEveryFace(benchmark::State& state)
{
    static QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.png"));
    if (!QFile::exists(big)) {
        QImage image(4000, 3000, QImage::Format_ARGB32);
        image.fill(QColor(200, 120, 40, 255));
        image.setPixelColor(0, 0, Qt::transparent);
        image.save(big);
    }
    QSettings().setValue(QStringLiteral("review/cover"), big);
    auto analysis = many_faces(int(state.range(0)));
    test::Page page(analysis);
    FaceListProbe::build_all(*page);
    QMenu* bulk = FaceListProbe::shape_all_menu(*page);
    for (auto _ : state) {
        bulk->actions().at(0)->trigger(); // Rectangle
        bulk->actions().at(3)->trigger(); // Emoji
    }
    QSettings().remove(QStringLiteral("review/cover"));
    QSettings().remove(QStringLiteral("review/default_shape"));
}

BENCHMARK(BM_EmojiOnEveryFace)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
