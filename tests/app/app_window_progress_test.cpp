// The progress page through the main window while files are analysed: the Pause button at the
// moments a click used to be lost.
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
#include "support/shots.h"
#include "ui/progress_page.h"

namespace veilmark {
namespace {

using namespace test;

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

} // namespace
} // namespace veilmark
