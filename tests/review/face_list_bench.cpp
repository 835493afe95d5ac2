// How long the review page takes to open on 2,000 faces (the rows in view are built inside the
// constructor) and to build every row of the list; how long the bulk buttons take on 2,000 built
// rows; and the review of a long video as the user meets it.
#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "review/face_list.h"
#include "review/face_list_probe.h"
#include "review/review_hub.h"
#include "review/review_page_fixture.h"
#include "ui/switch.h"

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
        state.counters["rows_built"] = double(FaceListProbe::rows(*page).size());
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
        FaceListProbe::build_all(*page);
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

namespace {

// A long video's analysis: `tracks` faces over `frame_count` frames, one after another through
// the video with a few on screen at once, each 20 to 220 frames long; two faces in five rest on
// unsure detections, so they are marked to check.
std::shared_ptr<AnalysisResult> long_video(int tracks, int frame_count)
{
    std::mt19937 rng(81);
    FrameTracks frames(static_cast<std::size_t>(frame_count));
    std::set<int> ids;
    for (int id = 0; id < tracks; ++id) {
        ids.insert(id);
        const int first = int((long long)id * (frame_count - 260) / tracks) + int(rng() % 40);
        const int last = first + 20 + int(rng() % 200);
        const int x = int(rng() % 1600);
        const int y = int(rng() % 800);
        for (int i = first; i <= last; ++i) {
            TrackEntry e{id, Box{x, y, x + 120, y + 150}};
            e.score = id % 5 < 2 ? 0.6 : 0.9;
            frames[std::size_t(i)].push_back(e);
        }
    }
    return std::make_shared<AnalysisResult>(25.0, 1920, 1080, frame_count, std::move(frames), std::move(ids));
}

using BenchClock = std::chrono::steady_clock;

double ms_since(BenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

// Handles events until `done` holds.
template <typename Done>
void settle(Done&& done)
{
    QCoreApplication::processEvents();
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The header reads every row: the list is whole.
bool counts_all(const ReviewPlayer& page, int total)
{
    const QString text = page.faces()->faces_label->text();
    return !text.contains(QChar(0x2026)) && text.contains(QStringLiteral("(%1)").arg(total));
}

// The face's row is built, shown and inside the list's view.
bool in_view(const ReviewPlayer& page, int track_id)
{
    const auto& rows = FaceListProbe::rows(page);
    const auto row = rows.find(track_id);
    if (row == rows.end() || !row->second->isVisible()) return false;
    QWidget* viewport = page.faces()->rows_scroll->viewport();
    const QRect where(row->second->mapTo(viewport, QPoint(0, 0)), row->second->size());
    return viewport->rect().contains(where);
}

// The review of a 10-minute video as the user meets it, on the window's page inside its hub: it
// opens (until the header counts every row), a click on the first row, a scroll to the end (until
// the last row is in view), its Blur switched off, and Confirm (until the page shown again counts
// every row). Each in ms.
void BM_LongVideoReview(benchmark::State& state)
{
    const int tracks = int(state.range(0));
    auto analysis = long_video(tracks, 15000);
    PageServices services;
    auto source = std::make_shared<test::SourceLog>();
    services.make_renderer = [source](const QString& path, const AnalysisResult& a) {
        return std::make_unique<PreviewRenderer>(path, a, test::fake_source_opener(source, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    services.read_source_audio = {};
    QSettings().setValue(QStringLiteral("review/play_audio"), false);
    std::map<std::string, std::vector<double>> took;
    for (auto _ : state) {
        const auto t_open = BenchClock::now();
        ReviewHub hub({ReviewEntry{0, QStringLiteral("long.mp4"), QStringLiteral("/media/long.mp4"), analysis}},
                      std::nullopt, nullptr, services);
        hub.resize(1280, 800);
        hub.show();
        settle([&] { return counts_all(*hub.player(), tracks); });
        took["open_ms"].push_back(ms_since(t_open));

        const std::vector<std::pair<int, int>> order = ordered_ids(hub.player()->session()->scan().first_seen);
        const int first = order.front().second;
        const int last = order.back().second;
        settle([&] { return in_view(*hub.player(), first); });
        const auto t_click = BenchClock::now();
        QTest::mouseClick(FaceListProbe::rows(*hub.player()).at(first), Qt::LeftButton, {}, QPoint(3, 3));
        QCoreApplication::processEvents();
        took["click_ms"].push_back(ms_since(t_click));

        const auto t_scroll = BenchClock::now();
        QScrollBar* bar = hub.player()->faces()->rows_scroll->verticalScrollBar();
        // Held at the end while the list settles, as a user dragging the bar down would.
        settle([&] {
            bar->setValue(bar->maximum());
            return in_view(*hub.player(), last);
        });
        took["scroll_ms"].push_back(ms_since(t_scroll));

        const auto t_switch = BenchClock::now();
        FaceListProbe::rows(*hub.player()).at(last)->blur_check->click();
        QCoreApplication::processEvents();
        took["switch_ms"].push_back(ms_since(t_switch));

        const auto t_confirm = BenchClock::now();
        hub.player()->continue_btn->click();
        settle([&] { return hub.player() && counts_all(*hub.player(), tracks); });
        took["confirm_ms"].push_back(ms_since(t_confirm));
        state.PauseTiming();
        hub.release();
        state.ResumeTiming();
    }
    for (const auto& [name, values] : took)
        state.counters[name] = *std::max_element(values.begin(), values.end());
}

BENCHMARK(BM_LongVideoReview)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
