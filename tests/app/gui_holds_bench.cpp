#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QSlider>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app_window_fixture.h"
#include "project/project.h"
#include "review/look_panel.h"
#include "review/review_hub.h"
#include "review/review_player.h"
#include "review/review_settings.h"
#include "review/video_canvas.h"
#include "review/viewer_column.h"
#include "support/gui_heartbeat.h"
#include "support/bench_clips.h"
#include "support/test_env.h"
#include "ui/progress_page.h"

// How long the GUI thread of the real window is held in each step of the road, the real engine
// at the program's settings: a 4-file project of 10-minute 1920x1080 videos is opened and left,
// then a 15-file project of 1280x720 clips is opened, its files switched
// through and confirmed, exported and the export stopped; then a batch of thirteen files that
// holds a 12000x9000 photograph is analysed, its files confirmed and exported; last a 12000x9000
// portrait alone is analysed, confirmed, zoomed all the way in and exported while its page covers
// it afresh. For each step the table
// gives the longest time between two beats of a 10 ms timer on the GUI thread ("held", less the
// thread's wait for a processor; "raw", the plain gap), and where a beat came later than 60 ms,
// the GUI thread's most frequent stacks. Pin it and run it alone:
//   taskset -c 0-3 bench_app --benchmark_filter=GuiHolds
// VEILMARK_BENCH_NO_PHOTO=1 leaves the photographs out, VEILMARK_BENCH_ONLY_PHOTO=1 the
// project's steps, VEILMARK_BENCH_ONLY_PORTRAIT=1 these and the batch of thirteen.
namespace veilmark {
namespace {

using namespace test;

struct Row
{
    std::string step;
    long long held = 0;
    long long raw = 0;
    std::string stacks;
};

void pause_ms(int ms)
{
    wait_until([] { return false; }, ms);
}

// Runs `act` on the GUI thread under a heartbeat, then lets the loop run until `done` (and
// `settle_ms` more, for the layouts and paints that follow).
Row measure(const std::string& step, const std::function<void()>& act, const std::function<bool()>& done,
            int settle_ms = 300)
{
    GuiHeartbeat heart;
    heart.start();
    act();
    wait_until(done, 600000);
    pause_ms(settle_ms);
    heart.stop();
    Row row{step, heart.held, heart.raw, heart.stacks()};
    std::printf("  %-44s held %5lld ms   raw %5lld ms\n", step.c_str(), row.held, row.raw);
    std::fflush(stdout);
    return row;
}

// A 12000x9000 photograph with a face on it.
QString make_photo(const QString& path)
{
    const QStringList args{"-f", "lavfi", "-i", "color=c=0x6a7a5a:s=12000x9000", "-i", fixture("astronaut.png"),
                           "-filter_complex", "[1:v]scale=1400:-2[f];[0:v][f]overlay=x=5000:y=3000[out]", "-map",
                           "[out]", "-frames:v", "1", "-q:v", "3", path};
    return ffmpeg(args) ? path : QString();
}

// A 12000x9000 portrait: a face photograph enlarged, its face most of the picture.
QString make_portrait(const QString& path)
{
    const cv::Mat face = cv::imread(fixture("grace_hopper_512x512.jpg").toStdString());
    if (face.empty()) return QString();
    cv::Mat big;
    cv::resize(face, big, cv::Size(12000, 9000), 0, 0, cv::INTER_LINEAR);
    return cv::imwrite(path.toStdString(), big, {cv::IMWRITE_JPEG_QUALITY, 90}) ? path : QString();
}

AnalysisResult analysed(int frames, int w, int h)
{
    FrameTracks tracks(frames);
    for (int f = 0; f < frames; ++f) {
        for (int id = 1; id <= 3; ++id) {
            TrackEntry e;
            e.id = id;
            const int x = 40 + id * 300 + f % 200;
            e.box = Box{x, 200, x + 120, 340};
            e.score = 0.9;
            tracks[f].push_back(e);
        }
    }
    return AnalysisResult(25.0, w, h, frames, std::move(tracks), {1, 2, 3});
}

// A talk: four faces at a time, each seen for 20 s and then another in its place.
AnalysisResult talk(int frames, int w, int h, FrameTimes times)
{
    FrameTracks tracks(frames);
    std::set<int> ids;
    for (int f = 0; f < frames; ++f) {
        for (int seat = 0; seat < 4; ++seat) {
            const int id = 1 + seat + 4 * (f / 500);
            TrackEntry e;
            e.id = id;
            const int x = 40 + seat * 300 + (f % 100);
            e.box = Box{x, 200, x + 120, 340};
            e.eyes = std::array<double, 4>{double(x + 30), 250.0, double(x + 90), 250.0};
            e.score = 0.9;
            tracks[f].push_back(e);
            ids.insert(id);
        }
    }
    AnalysisResultArgs args;
    args.frame_times = std::move(times);
    return AnalysisResult(25.0, w, h, frames, std::move(tracks), ids, std::move(args));
}

bool idle(Batch& b, Phase phase)
{
    return b.window->batch_run().phase() == phase && !b.window->batch_run().work_running();
}

void confirm_all(Batch& b, std::vector<Row>& table, const std::string& step)
{
    ReviewHub* hub = b.window->batch_run().review_hub();
    table.push_back(measure(step,
                            [&] {
                                for (int i = 0; i < hub->entry_count() && !hub->render_all_btn->isEnabled(); ++i) {
                                    if (!hub->page()) break;
                                    QTest::mouseClick(hub->page()->continue_btn, Qt::LeftButton);
                                    pause_ms(250);
                                }
                            },
                            [] { return true; }));
}

void BM_GuiHolds(benchmark::State& state)
{
    QTemporaryDir files;
    const int frames = 100;
    const QString first = files.filePath("clip01.mp4");
    if (!make_pattern_clip(first, {.width = 1280, .height = 720, .seconds = frames / 25, .preset = "veryfast"})) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    QStringList clips{first};
    for (int i = 2; i <= 15; ++i) {
        const QString path = files.filePath(QStringLiteral("clip%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        QFile::copy(first, path);
        clips << path;
    }
    std::vector<AnalysisResult> analyses;
    std::vector<project::SaveItem> items;
    for (int i = 0; i < clips.size(); ++i) analyses.push_back(analysed(frames, 1280, 720));
    for (int i = 0; i < clips.size(); ++i) items.push_back({clips[i], &analyses[i], ReviewState{}});
    const QString project_path = files.filePath("fifteen.veilmark");
    project::save_many(project_path, items);

    // Four 10-minute videos (the clip looped), each with the analysis of a talk: four faces in
    // every frame, coming and going, and the frame times of the whole file.
    const QString looped = files.filePath("long01.mp4");
    const QString ten = files.filePath("ten.mp4");
    QString long_project;
    if (make_pattern_clip(ten, {.width = 1920, .height = 1080, .seconds = 10, .preset = "veryfast"}) &&
        ffmpeg({"-stream_loop", "59", "-i", ten, "-c", "copy", looped})) {
        const int long_frames = 60 * 250;
        std::vector<double> times;
        for (int f = 0; f < long_frames; ++f) times.push_back(f * 40.0);
        const auto shared_times = std::make_shared<const std::vector<double>>(std::move(times));
        std::vector<AnalysisResult> long_analyses;
        std::vector<project::SaveItem> long_items;
        for (int i = 1; i <= 4; ++i) {
            const QString path = files.filePath(QStringLiteral("long%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            if (i > 1) QFile::copy(looped, path);
            long_analyses.push_back(talk(long_frames, 1920, 1080, shared_times));
        }
        for (int i = 1; i <= 4; ++i)
            long_items.push_back({files.filePath(QStringLiteral("long%1.mp4").arg(i, 2, 10, QLatin1Char('0'))),
                                  &long_analyses[i - 1], ReviewState{}});
        long_project = files.filePath("four.veilmark");
        project::save_many(long_project, long_items);
    }

    for (auto _ : state) {
        std::vector<Row> table;
        Batch b(false);
        b.window->resize(1280, 800);
        b.window->show();
        pause_ms(500);
        const bool project_steps = !qEnvironmentVariableIsSet("VEILMARK_BENCH_ONLY_PHOTO");

        if (project_steps && !long_project.isEmpty()) {
            table.push_back(measure(
                "open a 4-file project of 10-minute videos",
                [&] { Q_EMIT b.window->setup_page->projectRequested(long_project); },
                [&] {
                    const ProjectOpening* opening = b.window->findChild<ProjectOpening*>();
                    return b.window->batch_run().review_hub() && (!opening || !opening->is_opening());
                },
                1000));
            if (!b.window->batch_run().review_hub()) {
                state.SkipWithError("the project of long videos did not open");
                return;
            }
            answering_yes([&] { b.window->batch_run().on_step_clicked(STEP_SETUP); });
            wait_until([&] { return !b.window->batch_run().review_hub(); }, 10000);
            pause_ms(500);
        }

        if (project_steps) {
            table.push_back(measure(
                "open a 15-file project", [&] { Q_EMIT b.window->setup_page->projectRequested(project_path); },
                [&] {
                    const ProjectOpening* opening = b.window->findChild<ProjectOpening*>();
                    return b.window->batch_run().review_hub() && (!opening || !opening->is_opening());
                }));
            ReviewHub* hub = b.window->batch_run().review_hub();
            if (!hub) {
                state.SkipWithError("the project did not open");
                return;
            }
            table.push_back(measure(
                "switch files in the review",
                [&] {
                    for (int i = 1; i < hub->video_combo->count(); ++i) {
                        hub->video_combo->setCurrentIndex(i);
                        pause_ms(250);
                    }
                    hub->video_combo->setCurrentIndex(0);
                },
                [] { return true; }));
            confirm_all(b, table, "confirm each file of the project");
            table.push_back(measure(
                "Export all", [&] { QTest::mouseClick(hub->render_all_btn, Qt::LeftButton); },
                // Until the export's work runs: the review hands over to it in this step.
                [&] { return b.window->batch_run().phase() == Phase::rendering && b.window->batch_run().work_running(); }, 2000));
            table.push_back(measure(
                "Stop the export", [&] { QTest::mouseClick(b.window->progress_page->stop_btn, Qt::LeftButton); },
                [&] { return idle(b, Phase::setup); }));
        }

        if (!qEnvironmentVariableIsSet("VEILMARK_BENCH_NO_PHOTO")) {
            const QString photo = make_photo(files.filePath("huge.jpg"));
            if (photo.isEmpty()) {
                state.SkipWithError("ffmpeg could not make the photograph");
                return;
            }
            if (!qEnvironmentVariableIsSet("VEILMARK_BENCH_ONLY_PORTRAIT")) {
                answering_yes([&] { QTest::mouseClick(b.setup()->files()->btn_clear, Qt::LeftButton); });
                pause_ms(300);
                QStringList batch = clips.mid(0, 12);
                batch.insert(6, photo);
                b.drop(batch);
                table.push_back(measure(
                    "analyse a batch that holds a 12000x9000 photo", [&] { b.press_start(); },
                    [&] { return idle(b, Phase::reviewing); }));
                if (!b.window->batch_run().review_hub()) {
                    state.SkipWithError("the batch did not reach the review");
                    return;
                }
                confirm_all(b, table, "confirm each file of that batch");
                ReviewHub* hub = b.window->batch_run().review_hub();
                table.push_back(measure(
                    "export that batch", [&] { QTest::mouseClick(hub->render_all_btn, Qt::LeftButton); },
                    [&] { return idle(b, Phase::setup); }, 500));
            }
            // A 12000x9000 portrait alone, its face most of the picture, zoomed in so that the
            // page covers it at full size: a new intensity starts a redraw that takes a second
            // here, and Export all is pressed while it runs. A slower machine takes longer than
            // the export waits for the review's workers; this window waits not at all, so that
            // its export goes ahead with the page's worker still at work.
            const QString portrait = make_portrait(files.filePath("portrait.jpg"));
            if (portrait.isEmpty()) {
                state.SkipWithError("the portrait could not be written");
                return;
            }
            b.window->hide();
            Batch p(false, [](AppServices& s) { s.review_leave_limit_ms = 0; });
            p.window->resize(1280, 800);
            p.window->show();
            pause_ms(500);
            p.drop({portrait});
            table.push_back(measure(
                "analyse a lone 12000x9000 portrait", [&] { p.press_start(); },
                [&] { return idle(p, Phase::reviewing); }));
            ReviewHub* hub = p.window->batch_run().review_hub();
            if (!hub || !hub->page()) {
                state.SkipWithError("the portrait did not reach the review");
                return;
            }
            confirm_all(p, table, "confirm the portrait");
            table.push_back(measure(
                "zoom the portrait all the way in",
                [&] {
                    while (hub->page()->viewer()->canvas->zoom() < review::ZOOM_MAX)
                        hub->page()->viewer()->canvas->zoom_in();
                },
                [] { return true; }, 5000));
            table.push_back(measure(
                "export the portrait while its page redraws",
                [&] {
                    QSlider* strength = hub->page()->look_panel()->blur_slider;
                    strength->setValue(strength->value() + 20);
                    QTest::mouseClick(hub->render_all_btn, Qt::LeftButton);
                },
                [&] { return idle(p, Phase::setup); }, 500));
        }

        std::printf("\n  %-44s %8s %8s\n", "step", "held ms", "raw ms");
        for (const Row& r : table) std::printf("  %-44s %8lld %8lld\n", r.step.c_str(), r.held, r.raw);
        std::printf("\n");
        for (const Row& r : table) {
            if (r.stacks.empty()) continue;
            std::printf("  late beats in \"%s\":\n%s\n", r.step.c_str(), r.stacks.c_str());
        }
        std::fflush(stdout);
        long long worst = 0;
        for (const Row& r : table) worst = std::max(worst, r.held);
        state.counters["worst_held_ms"] = double(worst);
    }
}
BENCHMARK(BM_GuiHolds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace veilmark
