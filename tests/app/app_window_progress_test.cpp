// The progress page through the main window while files are analysed: what the bar and the
// time line read over scripted passes, second by second, and the Pause button at the moments a
// click used to be lost.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "core/log.h"
#include "support/test_env.h"
#include "support/shots.h"
#include "ui/progress_page.h"

namespace veilmark {
namespace {

using namespace test;

// The window of `b`, made again with its video analysis given to `pass`.
void analyse_with(Batch& b, ScriptedPass& pass)
{
    AppServices services = b.engine.services(&b.clock);
    services.analysis.analyze_video = [&pass](const QString&, const analyzer::VideoOptions& o) { return pass.run(o); };
    b.window.reset();
    b.window = std::make_unique<AppWindow>(services);
    b.window->resize(940, 680);
    b.setup()->engine_card()->use_gpu->setChecked(false);
    b.setup()->output_dir->setText(b.dir.filePath("out"));
}

// What the page read at the end of each second of the pass.
struct Reading
{
    QString title;
    int bar = 0;
    QString line;
};

// Starts the files listed and runs their passes one after the other, each second by second on
// the page's clock, which the test ticks itself; `seen` is called with the file's number (from 0),
// the second of its pass and the reading at the end of that second.
std::vector<std::vector<Reading>> run_passes(Batch& b, const std::vector<ScriptedPass*>& passes,
                                             const std::function<void(int, int, const Reading&)>& seen = {})
{
    std::vector<std::vector<Reading>> readings(passes.size());
    b.press_start();
    ProgressPage* page = b.window->progress_page;
    for (int k = 0; k < static_cast<int>(passes.size()); ++k) {
        ScriptedPass& pass = *passes[std::size_t(k)];
        const QString status = QStringLiteral("Video %1 of %2").arg(k + 1).arg(passes.size());
        EXPECT_TRUE(wait_until([&] {
            return page->status_label->text().startsWith(status) && page->title_label->text() == "Measuring the video";
        })) << k;
        page->timer()->stop(); // the test's seconds only
        for (int second = 1; second <= pass.end; ++second) {
            page->tick();
            pass.allow(second);
            // The second's reports are posted before it counts as done, and delivered here.
            EXPECT_TRUE(wait_until([&] { return pass.done == second; })) << second;
            QCoreApplication::processEvents();
            const Reading r{page->title_label->text(), page->progress->value(), page->time_label->text()};
            readings[std::size_t(k)].push_back(r);
            if (seen) seen(k, second, r);
        }
    }
    EXPECT_TRUE(b.wait_phase(Phase::reviewing));
    return readings;
}

// The same for the one file listed.
std::vector<Reading> run_pass(Batch& b, ScriptedPass& pass, const std::function<void(int, const Reading&)>& seen = {})
{
    return run_passes(b, {&pass}, [&](int, int second, const Reading& r) {
        if (seen) seen(second, r);
    }).front();
}

// A 10-minute video's pass as it goes with the measuring scan and the probe beside the frames:
// six seconds of opening the file and loading the detectors before the frames begin, then the
// frames at one percent every six seconds. The first figure is what the frames' pace leaves, not
// twice that, and the figures stay near what is really left from then on.
TEST(AppWindowProgress, TheFirstEstimateIsTheFramesOwnPace)
{
    constexpr int FRAMES_FROM = 6;
    constexpr int END = FRAMES_FROM + 600;
    Batch b;
    ScriptedPass pass;
    pass.end = END;
    pass.step = [](int second, const analyzer::VideoOptions& o) {
        if (second == FRAMES_FROM) {
            o.stage_callback(analyzer::VideoStage::Probe);
            o.stage_callback(analyzer::VideoStage::Frames);
        }
        if (second > FRAMES_FROM) o.progress_callback((second - FRAMES_FROM) * 100 / (END - FRAMES_FROM));
    };
    analyse_with(b, pass);
    b.drop({b.file("long.mp4")});
    std::optional<int> first_second;
    run_pass(b, pass, [&](int second, const Reading& r) {
        const std::optional<int> left = seconds_left(r.line);
        if (!left || second >= END - 10) return;
        const int really_left = END - second;
        if (!first_second) {
            first_second = second;
            test::save_shot(b.window->progress_page, "progress_first_estimate");
            EXPECT_NEAR(*left, really_left, 0.1 * really_left) << "the first figure, at " << second << " s: " << r.line.toStdString();
        }
        EXPECT_NEAR(*left, really_left, 0.1 * really_left + 5) << second;
    });
    ASSERT_TRUE(first_second);
    EXPECT_LE(*first_second, FRAMES_FROM + 8) << "a figure once the frames have moved the bar";
}

// The frames' search starts over once most of it was done (the probe beside it switched the
// small-faces pass on): the title says so, the bar steps back to 0 and runs again, the elapsed
// time goes on, and the time left follows the search done over: it never reads nothing left
// while the work goes on, and soon says what is really left.
TEST(AppWindowProgress, ASearchThatStartsOverStepsTheBarBackAndTheTimeLeftFollowsIt)
{
    constexpr int AGAIN_AT = 50; // 96 % after 48 s of frames, then a second at 96 %
    constexpr int END = AGAIN_AT + 45;
    Batch b;
    ScriptedPass pass;
    pass.end = END;
    pass.step = [](int second, const analyzer::VideoOptions& o) {
        if (second == 1) o.stage_callback(analyzer::VideoStage::Frames);
        if (second > 1 && second < AGAIN_AT) o.progress_callback((second - 1) * 2);
        if (second == AGAIN_AT) {
            o.stage_callback(analyzer::VideoStage::FramesAgainForSmallFaces);
            o.progress_callback(0);
        }
        if (second > AGAIN_AT) o.progress_callback((second - AGAIN_AT) * 100 / (END - AGAIN_AT));
    };
    analyse_with(b, pass);
    b.drop({b.file("slow.mp4")});
    const std::vector<Reading> readings = run_pass(b, pass, [&](int second, const Reading& r) {
        if (second == AGAIN_AT + 10) test::save_shot(b.window->progress_page, "progress_search_done_over");
    });
    const Reading& before = readings[AGAIN_AT - 2];
    EXPECT_EQ(before.bar, 96);
    EXPECT_EQ(before.title, "Finding faces");
    const Reading& again = readings[AGAIN_AT - 1];
    EXPECT_EQ(again.title, "Finding faces again, small faces too");
    EXPECT_EQ(again.bar, 0);
    EXPECT_TRUE(again.line.startsWith(QString::fromUtf8("Elapsed 0:50"))) << again.line.toStdString();
    for (int second = 1; second < END; ++second) {
        const Reading& r = readings[std::size_t(second - 1)];
        const std::optional<int> left = seconds_left(r.line);
        if (left) { EXPECT_GT(*left, 0) << second << ": " << r.line.toStdString(); }
        if (second >= AGAIN_AT + 5) {
            const int really_left = END - second;
            ASSERT_TRUE(left) << second;
            EXPECT_NEAR(*left, really_left, 0.2 * really_left + 5) << second;
        }
    }
}

// A variable-rate clip analysed after another file: one second into its frames the measuring scan
// beside them finds another rate, the frames are searched again, and those searched before go by
// within the same second. The bar steps back only under the title that says why, and the time
// left waits for the pace of the search done over: it never reads a few seconds while much more
// is left, as it did when the share those frames moved in no time at all was taken for the pace.
TEST(AppWindowProgress, AVariableRateClipAfterAnotherFileTellsTheTimeLeftOfItsSearchDoneOver)
{
    ScriptedPass first;
    first.end = 10;
    first.step = [](int second, const analyzer::VideoOptions& o) {
        if (second == 1) o.stage_callback(analyzer::VideoStage::Frames);
        if (second > 1) o.progress_callback((second - 1) * 100 / 9);
    };
    constexpr int AGAIN_AT = 3;
    constexpr int END = 24;
    ScriptedPass variable;
    variable.end = END;
    variable.step = [](int second, const analyzer::VideoOptions& o) {
        if (second == 1) {
            o.stage_callback(analyzer::VideoStage::Probe);
            o.stage_callback(analyzer::VideoStage::Frames);
        }
        if (second == 2) o.progress_callback(4);
        if (second == AGAIN_AT) {
            o.stage_callback(analyzer::VideoStage::FramesAgainAtRate);
            o.progress_callback(0);
            o.progress_callback(2);
        }
        if (second > AGAIN_AT) o.progress_callback(2 + (second - AGAIN_AT) * 98 / (END - AGAIN_AT));
    };
    Batch b;
    AppServices services = b.engine.services(&b.clock);
    services.analysis.analyze_video = [&](const QString& path, const analyzer::VideoOptions& o) {
        return (path.endsWith("variable.mp4") ? variable : first).run(o);
    };
    b.window.reset();
    b.window = std::make_unique<AppWindow>(services);
    b.window->resize(940, 680);
    b.setup()->engine_card()->use_gpu->setChecked(false);
    b.setup()->output_dir->setText(b.dir.filePath("out"));
    b.drop({b.file("first.mp4"), b.file("variable.mp4")});
    const auto readings = run_passes(b, {&first, &variable}, [&](int file, int second, const Reading&) {
        if (file == 1 && second == AGAIN_AT + 3) test::save_shot(b.window->progress_page, "progress_variable_rate_after_another");
    });
    const std::vector<Reading>& read = readings.at(1);
    for (int second = 1; second <= END; ++second) {
        const Reading& r = read[std::size_t(second - 1)];
        const int really_left = END - second;
        if (const std::optional<int> left = seconds_left(r.line); left && really_left > 10) {
            EXPECT_GE(*left, 5) << second << " s, " << really_left << " s left: " << r.line.toStdString();
        }
        if (second == 1) continue;
        const Reading& before = read[std::size_t(second - 2)];
        if (r.bar < before.bar) {
            EXPECT_NE(r.title, before.title) << second << ": the bar stepped back from " << before.bar << " to " << r.bar;
            EXPECT_EQ(r.title, "Finding faces again, at the video's measured frame rate") << second;
        }
        if (second >= AGAIN_AT + 4 && second < END) {
            EXPECT_TRUE(seconds_left(r.line)) << second << ": " << r.line.toStdString();
        }
    }
}

// A plain 30 fps clip with sound, a photo over a test pattern, whose frame times are whole
// milliseconds (its rate measures 29.996): the window searches it once, and the page says so
// all along. The preview copy begun on the declared rate serves the review as it is.
TEST(AppWindowProgress, AThirtyFpsClipWithSoundIsSearchedOnce)
{
    Batch b(false);
    const QString clip = b.dir.filePath("thirty.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-loop", "1", "-i",
                              test::fixture("astronaut.png"), "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
                              "-filter_complex", "[1:v]scale=200:200[p];[0:v][p]overlay=x='80+20*t':y=80:shortest=1[v]",
                              "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                              "-video_track_timescale", "1000", clip}));
    b.drop({clip});
    ProgressPage* page = b.window->progress_page;
    QStringList titles;
    bool shot = false;
    QObject::connect(page->progress, &QProgressBar::valueChanged, page, [&](int value) {
        if (titles.isEmpty() || titles.back() != page->title_label->text()) titles << page->title_label->text();
        if (shot || value < 40) return;
        shot = true;
        test::save_shot(page, "progress_thirty_fps_clip");
    });
    log::Capture capture(log::Level::Info);
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_TRUE(shot);
    EXPECT_EQ(titles, QStringList{"Finding faces"});
    for (const std::string& line : capture.messages("analyzer"))
        EXPECT_EQ(line.find("tracked again"), std::string::npos) << line;
    ASSERT_EQ(b.window->batch_run().analyses().size(), 1u);
    const auto& analysis = b.window->batch_run().analyses().begin()->second;
    EXPECT_EQ(analysis->frame_count, 120);
    EXPECT_NEAR(analysis->fps, 30.0, 0.01);
    EXPECT_TRUE(analysis->preview_path);
}

// Waits, without delivering the window's events, until `done` holds.
bool spin_until(const std::function<bool()>& done)
{
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A Pause click is never lost: pressed as one file ends and the next begins, or as a file's
// measuring begins, the page says paused, the next file waits at its start, and Resume lets it
// run.
TEST(AppWindowProgress, APauseAtAFileSwitchHoldsTheNextFileAtItsStart)
{
    struct Case
    {
        const char* name;
        bool after_first_file;
    };
    for (const Case& c : {Case{"as the first file ends", true}, Case{"as the first file's measuring begins", false}}) {
        SCOPED_TRACE(c.name);
        Batch b;
        std::atomic<bool> release_first{false};
        std::atomic<int> begun{0};
        std::atomic<int> ended{0};
        AppServices services = b.engine.services(&b.clock);
        const auto fake = services.analysis.analyze_video;
        services.analysis.analyze_video = [&, fake](const QString& path, const analyzer::VideoOptions& o) {
            ++begun;
            while (path.endsWith("a.mp4") && !release_first && !o.stop_event->is_set())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto result = fake(path, o);
            ++ended;
            return result;
        };
        b.window.reset();
        b.window = std::make_unique<AppWindow>(services);
        b.setup()->engine_card()->use_gpu->setChecked(false);
        b.setup()->output_dir->setText(b.dir.filePath("out"));
        b.drop({b.file("a.mp4"), b.file("b.mp4")});
        ProgressPage* page = b.window->progress_page;
        b.press_start();
        // The first file's pass has begun, after its measuring stage was posted to the window.
        ASSERT_TRUE(spin_until([&] { return begun == 1; }));
        if (c.after_first_file) {
            ASSERT_TRUE(wait_until([&] { return page->title_label->text() == "Measuring the video"; }));
            release_first = true;
            // The first file's analysis has come back; the window has not heard of it yet.
            ASSERT_TRUE(spin_until([&] { return ended == 1; }));
            page->pause_btn->click();
        } else {
            page->pause_btn->click();
            ASSERT_TRUE(wait_until([&] { return page->title_label->text() == "Measuring the video"; }));
            EXPECT_EQ(page->pause_btn->text(), "Resume");
            EXPECT_TRUE(page->time_label->text().endsWith("paused")) << page->time_label->text().toStdString();
            release_first = true;
        }
        ASSERT_TRUE(wait_until([&] { return b.setup()->files()->item(1).status == QueueStatus::analyzing; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(page->pause_btn->text(), "Resume");
        EXPECT_TRUE(page->time_label->text().endsWith("paused")) << page->time_label->text().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCoreApplication::processEvents();
        EXPECT_EQ(begun.load(), 1) << "the next file waits at its start";
        if (c.after_first_file) test::save_shot(page, "progress_paused_at_the_switch");

        page->pause_btn->click();
        EXPECT_EQ(page->pause_btn->text(), "Pause");
        ASSERT_TRUE(b.wait_phase(Phase::reviewing));
        EXPECT_EQ(ended.load(), 2);
    }
}

// The status line names a photo a photo, while its faces are found and while it is exported.
TEST(AppWindowProgress, APhotoIsAnnouncedAsAPhoto)
{
    Batch b;
    AppServices services = b.engine.services(&b.clock);
    services.analysis.analyze_image = [](const QString&, const analyzer::ImageOptions&) {
        return AnalysisResult(1.0, 64, 48, 1, FrameTracks(1), {});
    };
    services.render.render_image = [](const QString&, const QString& out, AnalysisResult&,
                                      const renderer::TrackSettingsMap&, const renderer::RenderImageOptions&) {
        write_file(out, "photo");
    };
    b.window.reset();
    b.window = std::make_unique<AppWindow>(services);
    b.setup()->engine_card()->use_gpu->setChecked(false);
    b.setup()->output_dir->setText(b.dir.filePath("out"));
    b.drop({b.file("a.mp4"), b.file("beach.jpg")});
    QStringList lines;
    QObject::connect(&b.window->batch_run(), &BatchRun::statusTextChanged, [&](const QString& t) { lines << t; });
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(lines, (QStringList{"Video 1 of 2: a.mp4", "Photo 2 of 2: beach.jpg"}));
    lines.clear();
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_EQ(lines, (QStringList{"Video 1 of 2: a.mp4", "Photo 2 of 2: beach.jpg"}));
}

} // namespace
} // namespace veilmark
