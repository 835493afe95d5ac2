// A project of thirteen real clips opened through the main window: the reading of the frame
// times and the HDR checks of every file run away from the GUI thread, and the open's progress
// is shown while it lasts and gone once the review is up. How long the window goes without
// answering is measured by bench_app, not here: it depends on the machine's load.
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "project/project.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

using namespace test;

AnalysisResult analysed(int frames, bool with_times)
{
    FrameTracks tracks(frames);
    for (int f = 0; f < frames; ++f) {
        for (int id = 1; id <= 2; ++id) {
            TrackEntry e;
            e.id = id;
            const int x = 20 + id * 90 + f;
            e.box = Box{x, 60, x + 50, 120};
            e.score = 0.9;
            tracks[f].push_back(e);
        }
    }
    AnalysisResultArgs args;
    if (with_times) {
        std::vector<double> times;
        for (int i = 0; i < frames; ++i) times.push_back(i * 40.0);
        args.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
    }
    return AnalysisResult(25.0, 320, 240, frames, std::move(tracks), {1, 2}, std::move(args));
}

// The window with the open's progress dialog drawn where it stands over it.
QImage window_with_dialog(QWidget* window, QWidget* dialog)
{
    QImage picture = window->grab().toImage();
    QPainter painter(&picture);
    const QPoint at = dialog->frameGeometry().topLeft() - window->geometry().topLeft();
    painter.drawImage(at, dialog->grab().toImage());
    return picture;
}

TEST(AppWindowOpenWork, AThirteenFileProjectIsReadAwayFromTheWindowAndShowsItsProgress)
{
    Batch b;
    // The threads each look at a file ran on, by what it was.
    std::mutex lock;
    std::map<std::string, std::set<QThread*>> threads;
    const auto record = [&](const std::string& what) {
        std::lock_guard g(lock);
        threads[what].insert(QThread::currentThread());
    };
    {
        // The engine's own frame-time scan and HDR check. Each check takes at least 40 ms, as on
        // a slow drive, so that the open lasts long enough for its progress to show.
        AppServices s = b.engine.services(&b.clock);
        s.analysis.hdr_transfer = [real = AnalysisServices::real().hdr_transfer, &record](const QString& path) {
            record("HDR check");
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            const std::optional<QString> kind = real(path);
            std::this_thread::sleep_until(until);
            return kind;
        };
        s.measure_real_fps = [&record](const QString& path, double fps, const media::frame_timing::MeasureOptions& o) {
            record("frame-time reading");
            return media::frame_timing::measure_real_fps(path, fps, o);
        };
        b.window = std::make_unique<AppWindow>(s);
        b.window->resize(1100, 720);
        b.setup()->engine_card()->use_gpu->setChecked(false);
        b.setup()->output_dir->setText(b.dir.filePath("out"));
    }
    const int frames = 50;
    QDir().mkpath(b.dir.filePath("clips"));
    const QString first = b.dir.filePath("clips/clip01.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                              QString::number(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", first}));
    std::vector<AnalysisResult> analyses;
    std::vector<QString> paths;
    for (int i = 1; i <= 13; ++i) {
        const QString path = b.dir.filePath(QStringLiteral("clips/clip%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        if (i > 1) {
            ASSERT_TRUE(QFile::copy(first, path));
        }
        paths.push_back(path);
        // Every fourth file lacks its frame times, which the open measures again.
        analyses.push_back(analysed(frames, i % 4 != 0));
    }
    std::vector<project::SaveItem> items;
    for (std::size_t i = 0; i < paths.size(); ++i) items.push_back({paths[i], &analyses[i], ReviewState{}});
    const QString project_path = b.dir.filePath("thirteen.veilmark");
    project::save_many(project_path, items);

    b.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(b.window.get()));
    QStringList labels;
    bool pictured = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The dialog is a direct child of the window: looking for it costs next to nothing.
        for (QProgressDialog* d : b.window->findChildren<QProgressDialog*>(Qt::FindDirectChildrenOnly)) {
            if (!d->isVisible() || d->windowTitle() != "Opening project") continue;
            if (labels.isEmpty() || labels.back() != d->labelText()) labels << d->labelText();
            if (!pictured && d->labelText().contains(" of 13") && qEnvironmentVariableIsSet("VEILMARK_SHOTS")) {
                save_shot(window_with_dialog(b.window.get(), d), "project_opening_thirteen_progress");
                pictured = true;
            }
        }
    });
    watch.start();
    open_project(*b.window, project_path);
    ASSERT_TRUE(b.window->batch_run().review_hub());
    watch.stop();

    // Every file was checked, and the four without frame times read again, off the GUI thread.
    {
        std::lock_guard g(lock);
        ASSERT_EQ(threads.size(), 2u);
        for (const auto& [what, on] : threads) {
            EXPECT_FALSE(on.empty()) << what;
            EXPECT_FALSE(on.contains(b.window->thread())) << "the " << what << " ran on the GUI thread";
        }
    }
    ASSERT_FALSE(labels.isEmpty()) << "the progress showed while the project opened";
    const QRegularExpression step(QString::fromUtf8("^Reading clip\\d\\d\\.mp4 \\((\\d+) of 13\\)\u2026$"));
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QString& l) { return step.match(l).hasMatch(); }))
        << labels.join(" | ").toStdString();
    EXPECT_TRUE(b.window->findChildren<QProgressDialog*>().isEmpty()) << "the dialog is gone after the open";
    EXPECT_EQ(b.window->batch_run().phase(), Phase::reviewing);
    ASSERT_EQ(b.window->batch_run().review_hub()->entries().size(), 13u);
    EXPECT_EQ(b.setup()->files()->queue_count(), 13);
    const AnalysisResult& measured = *b.window->batch_run().analyses().at(3);
    ASSERT_TRUE(measured.frame_times) << "the fourth file's frame times were measured again";
    EXPECT_EQ(measured.frame_times->size(), static_cast<std::size_t>(frames));
    EXPECT_THAT(toasts(b.window.get()).back().toStdString(),
                ::testing::StartsWith("Project opened 13 videos - thirteen.veilmark"));
    save_shot(b.window.get(), "project_opening_thirteen_opened");
}

} // namespace
} // namespace veilmark
