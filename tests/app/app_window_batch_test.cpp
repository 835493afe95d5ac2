// The batch run through the main window: the setup page's real list and buttons, the work
// threads with the engine faked where it is slow, and what the user sees at each step.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "review/look_panel.h"
#include "render/partial_files.h"
#include "render/render_error.h"
#include "review/review_hub.h"
#include "support/shots.h"
#include "core/log.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/progress_page.h"
#include "ui/queue_list_widget.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/switch.h"
#include "ui/toast.h"

namespace veilmark {
namespace {

using namespace test;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AppWindowBatch, FilesThatCannotBeReadEndTheRunWithoutAReview)
{
    Batch b(false);
    b.drop({b.file("one.mp4", random_kilobyte()), b.file("two.mp4", random_kilobyte())});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::setup) && b.setup()->files()->item(1).status == QueueStatus::error);
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("error", "error"));
    EXPECT_EQ(b.setup()->files()->item(0).error_msg, QStringLiteral("Unable to open the input video."));
    EXPECT_EQ(b.setup()->files()->item(1).error_msg, QStringLiteral("Unable to open the input video."));
    EXPECT_THAT(toasts(b.window.get()), ElementsAre("Nothing was completed 0 completed, 2 with errors."));
    EXPECT_EQ(b.window->batch_run().review_hub(), nullptr);
    EXPECT_TRUE(b.dialog_titles.empty()) << "no box when nothing was exported";
    test::save_shot(b.window.get(), "batch_all_failed");
}

TEST(AppWindowBatch, TheLastToastLooksAsBadAsTheRunWent)
{
    struct Case
    {
        QStringList names;
        QString text;
        ToastLevel level;
    };
    for (const Case& k : {Case{{"bad.mp4"}, "Nothing was completed 0 completed, 1 with errors.", ToastLevel::Error},
                          Case{{"a.mp4", "bad.mp4"}, "All done 1 completed, 1 with errors.", ToastLevel::Warning},
                          Case{{"a.mp4"}, "All done 1 completed, 0 with errors.", ToastLevel::Success}}) {
        Batch b;
        b.window->show();
        QStringList paths;
        for (const QString& n : k.names) paths << b.file(n);
        b.drop(paths);
        b.press_start();
        ASSERT_TRUE(wait_until([&] { return b.window->batch_run().phase() != Phase::analyzing && !b.window->batch_run().work_running(); }));
        if (b.window->batch_run().phase() == Phase::reviewing) b.export_all();
        ASSERT_TRUE(b.wait_phase(Phase::setup));
        ASSERT_THAT(toasts(b.window.get()), ElementsAre(k.text));
        Toast* toast = b.window->findChild<Toast*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible(); }));
        EXPECT_EQ(toast_background(toast), QColor(status_colors(k.level).background)) << k.text.toStdString();
        test::save_shot(b.window.get(), QStringLiteral("batch_toast_%1").arg(int(k.level)));
    }
}

// The output folder goes while the third of four files is written: the fourth is not written
// into a folder made again, and the end says the two copies exported went with the folder.
TEST(AppWindowBatch, AnOutputFolderRemovedDuringTheExportEndsOnAToastThatSaysTheCopiesWentWithIt)
{
    Batch b(true, [](AppServices& s) {
        s.render.render_video = [write = s.render.render_video](const QString& in, const QString& out,
                                                                AnalysisResult& a, const renderer::TrackSettingsMap& t,
                                                                renderer::RenderVideoOptions o) {
            const QString folder = QFileInfo(out).absolutePath();
            if (QFileInfo(out).fileName().startsWith("c_")) {
                QDir(folder).removeRecursively();
                throw renderer::RenderError(renderer::folder_gone_message(folder));
            }
            QDir().mkpath(folder); // as the real export makes a missing folder
            return write(in, out, a, t, std::move(o));
        };
    });
    b.window->show();
    b.drop({b.file("a.mp4"), b.file("b.mp4"), b.file("c.mp4"), b.file("d.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    const QString out = b.setup()->output_folder();
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done", "error", "error"));
    EXPECT_EQ(b.setup()->files()->item(3).error_msg, renderer::folder_gone_message(out));
    const std::vector<QString> shown = toasts(b.window.get());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "The output folder is gone The output folder " + QDir::toNativeSeparators(out)
                                + " was moved or removed during the export, and nothing more was written there. "
                                  "The 2 files exported into it earlier went with it; 2 files were not exported.");
    EXPECT_TRUE(b.dialog_titles.empty()) << "no box offers a folder that is gone";
    Toast* toast = b.window->findChild<Toast*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible(); }));
    EXPECT_EQ(toast_background(toast), QColor(status_colors(ToastLevel::Error).background));
    test::save_shot(b.window.get(), "batch_output_folder_gone");
}

// Find faces again once every file is exported has nothing to do: it says so, and the review
// of the run stays within reach.
TEST(AppWindowBatch, FindFacesWithEveryFileDoneSaysThereIsNothingToDo)
{
    Batch b;
    b.window->show();
    b.drop({b.file("a.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    ASSERT_THAT(statuses(*b.setup()), ElementsAre("done"));
    const int analysed = b.engine.analysed;

    b.press_start();
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts(b.window.get()).back(), "Nothing to do No file on the list is waiting to be analysed. Add files, "
                                             "or choose Review again on a file you exported.");
    EXPECT_EQ(b.engine.analysed, analysed);
    EXPECT_EQ(b.window->batch_run().analyses().size(), 1u) << "the run's analyses stay";
    EXPECT_TRUE(b.setup()->start_btn->isEnabled());
    test::save_shot(b.window.get(), "batch_nothing_to_do");
}

// A video pass whose every report waits for the test: one report a second of work over a long
// clip, paced as a 10-minute 1080p recording was measured (a scan of 52 s, a probe of 93 s and
// 390 s of frames), each stage moving the bar by the share the analysis plans for it.
struct PacedPass : ScriptedPass
{
    static constexpr int SCAN_END = 52;
    static constexpr int PROBE_END = 145;
    static constexpr int END = 535;

    PacedPass()
    {
        end = END;
        step = [](int second, const analyzer::VideoOptions& o) {
            o.progress_callback(percent_at(second));
            if (second == SCAN_END) o.stage_callback(analyzer::VideoStage::Probe);
            if (second == PROBE_END) o.stage_callback(analyzer::VideoStage::Frames);
        };
    }

    static int percent_at(int second)
    {
        constexpr double SCAN_SHARE = 0.0877;
        constexpr double PROBE_SHARE = 0.1813;
        double fraction = 0.0;
        if (second <= SCAN_END)
            fraction = SCAN_SHARE * second / SCAN_END;
        else if (second <= PROBE_END)
            fraction = SCAN_SHARE + PROBE_SHARE * (second - SCAN_END) / (PROBE_END - SCAN_END);
        else
            fraction = SCAN_SHARE + PROBE_SHARE +
                       (1.0 - SCAN_SHARE - PROBE_SHARE) * (second - PROBE_END) / (END - PROBE_END);
        return std::min(100, static_cast<int>(fraction * 100.0 + 1e-9));
    }
};

// The time left is there from the first percent of the measuring scan, counts the scan and the
// probe in, and moves steadily towards zero: no reading is above the one before, none drops by
// more than a few seconds, and from the end of the measuring it stays near what is really left.
TEST(AppWindowBatch, TheTimeLeftRunsFromTheScanOnAndMovesSteadilyTowardsZero)
{
    Batch b;
    PacedPass pass;
    AppServices services = b.engine.services(&b.clock);
    services.analysis.analyze_video = [&](const QString&, const analyzer::VideoOptions& o) { return pass.run(o); };
    b.window.reset();
    b.window = std::make_unique<AppWindow>(services);
    b.setup()->engine_card()->use_gpu->setChecked(false);
    b.setup()->output_dir->setText(b.dir.filePath("out"));
    b.drop({b.file("a.mp4")});
    b.press_start();
    ProgressPage* page = b.window->progress_page;
    ASSERT_TRUE(wait_until([&] { return page->title_label->text() == "Measuring the video"; }));
    page->timer()->stop();  // the test's seconds only

    std::vector<int> bar;
    std::vector<std::optional<int>> readings;
    for (int second = 1; second < PacedPass::END; ++second) {
        page->tick();
        pass.allow(second);
        // The second's reports are posted before it counts as done, and delivered here.
        ASSERT_TRUE(wait_until([&] { return pass.done == second; })) << second;
        QCoreApplication::processEvents();
        ASSERT_EQ(page->progress->value(), PacedPass::percent_at(second)) << second;
        bar.push_back(page->progress->value());
        readings.push_back(seconds_left(page->time_label->text()));
        if (second == 20) test::save_shot(page, "progress_during_the_scan");
        if (second == 100) {
            EXPECT_EQ(page->title_label->text(), "Finding faces") << "the probe searches for faces";
            test::save_shot(page, "progress_during_the_probe");
        }
    }
    EXPECT_EQ(bar[PacedPass::SCAN_END - 1], 8) << "the scan moved the bar";
    EXPECT_EQ(bar[PacedPass::PROBE_END - 1], 26) << "the probe moved it on";
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar never went back";

    const auto first = std::find_if(readings.begin(), readings.end(), [](const auto& r) { return r.has_value(); });
    ASSERT_NE(first, readings.end());
    const int first_second = static_cast<int>(first - readings.begin()) + 1;
    EXPECT_LE(first_second, 10) << "a figure from the first percent of the measuring";
    for (int second = first_second + 1; second < PacedPass::END; ++second) {
        const std::optional<int> before = readings[std::size_t(second - 2)];
        const std::optional<int> now = readings[std::size_t(second - 1)];
        ASSERT_TRUE(now) << "the figure went away at " << second;
        EXPECT_LE(*now, *before) << "it rose at " << second;
        EXPECT_GE(*now, *before - 3) << "it jumped at " << second;
        if (second >= PacedPass::SCAN_END) {
            const int really_left = PacedPass::END - second;
            EXPECT_NEAR(*now, really_left, 0.15 * really_left + 10) << second;
        }
    }
    pass.allow(PacedPass::END);
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
}

TEST(AppWindowBatch, StopDuringTheSecondFileThenTheFirstIsServedFromMemory)
{
    Batch b;
    b.engine.hold = true;
    b.drop({b.file("a.mp4"), b.file("b.mp4"), b.file("c.mp4")});
    b.press_start();
    ProgressPage* progress = b.window->progress_page;
    ASSERT_TRUE(wait_until([&] { return progress->status_label->text() == "Video 2 of 3: b.mp4"; }));
    EXPECT_EQ(b.window->stack->currentWidget(), progress);
    test::save_shot(b.window.get(), "batch_analysing");
    QTest::mouseClick(progress->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(toasts(b.window.get()), ElementsAre("Stopped 1 analysed, 0 with errors."));
    test::save_shot(b.window.get(), "batch_stopped_while_finding_faces");
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("pending", "pending", "pending"));
    EXPECT_EQ(b.engine.analysed, 2);

    // The next start serves a.mp4 from memory: b.mp4 is the first of the two files analysed.
    b.press_start();
    EXPECT_TRUE(wait_until([&] { return progress->status_label->text() == "Video 1 of 2: b.mp4"; }))
        << progress->status_label->text().toStdString();
    EXPECT_EQ(statuses(*b.setup()), (QStringList{"analyzed", "analyzing", "pending"}));
    b.engine.hold = false;
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.engine.analysed, 4) << "a.mp4 came from memory";
    EXPECT_EQ(b.window->batch_run().review_hub()->entries().size(), 3u);
}

TEST(AppWindowBatch, ExportsEveryFileAndReviewAgainBringsTheDecisionsBack)
{
    Batch b;
    b.file("x/clip.mp4");
    b.file("y/clip.mp4");
    b.drop({b.dir.filePath("x/clip.mp4"), b.dir.filePath("y/clip.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.window->header->current_step(), STEP_REVIEW);
    test::save_shot(b.window.get(), "batch_review");
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done"));
    EXPECT_THAT(b.engine.exported,
                ElementsAre(b.dir.filePath("out/clip_blur.mp4"), b.dir.filePath("out/clip_blur (2).mp4")));
    EXPECT_THAT(toasts(b.window.get()).back(), "All done 2 completed, 0 with errors.");
    EXPECT_THAT(b.dialog_titles, ElementsAre("All done"));
    EXPECT_TRUE(b.window->header->step_clickable(STEP_REVIEW)) << "the exported batch can be reviewed again";
    test::save_shot(b.window.get(), "batch_done");

    // Review again with nothing changed: straight back into the review, the decisions with it.
    int progress_shown = 0;
    QObject::connect(b.window->stack, &QStackedWidget::currentChanged, [&](int) {
        progress_shown += b.window->stack->currentWidget() == b.window->progress_page ? 1 : 0;
    });
    const int analysed = b.engine.analysed;
    b.setup()->files()->review_again(0);
    ASSERT_TRUE(b.setup()->files()->review_again_requested(0)) << "Review again marks the exported row";
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(progress_shown, 0);
    EXPECT_EQ(b.engine.analysed, analysed);
    const ReviewHub* hub = b.window->batch_run().review_hub();
    ASSERT_EQ(hub->entries().size(), 1u);
    ASSERT_EQ(hub->states().count(0), 1u);
    EXPECT_EQ(hub->states().at(0), b.window->batch_run().export_queue().exported().at(b.setup()->files()->input_path(0)).state);
}

TEST(AppWindowBatch, ReviewAgainUnderOtherSettingsCarriesTheFilesDecisionsAndSaysSo)
{
    Batch b;
    const QString clip = b.file("clip.mp4");
    b.drop({clip});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    // One step of the confidence slider: the faces are found again and the user is told.
    b.setup()->threshold->setValue(b.setup()->threshold->value() + 1);
    b.setup()->files()->review_again(0);
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_THAT(toasts(b.window.get()).back(),
                "Faces found again clip.mp4: the settings changed, so every face starts blurred again. Your blur "
                "look, audio stretches and hand-drawn boxes were kept.");
    ASSERT_EQ(b.window->batch_run().review_hub()->states().count(0), 1u);
    EXPECT_TRUE(b.window->batch_run().review_hub()->states().at(0).tracks.empty());
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    // A changed file is not the exported one: nothing is carried, nothing said.
    write_file(clip, "other data");
    b.setup()->files()->review_again(0);
    const std::size_t before = toasts(b.window.get()).size();
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(toasts(b.window.get()).size(), before);
    EXPECT_EQ(b.window->batch_run().review_hub()->states().count(0), 0u);
}

TEST(AppWindowBatch, WhatNoListedRowNeedsIsLetGo)
{
    Batch b;
    b.engine.mark_analyses = true;
    // How many analyses of the file, made one after another, are still held, each by anyone.
    const auto held = [&](const QString& path) {
        // Pages and workers given up go at the next turn of the event loop, as they do in use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::lock_guard g(b.engine.lock);
        QList<bool> out;
        for (const auto& made : b.engine.analyses_made[path]) out << !made.expired();
        return out;
    };
    const QString a = b.file("a.mp4");
    const QString c = b.file("c.mp4");
    b.drop({a, c});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_EQ(held(a), (QList<bool>{true}));

    // a.mp4 changes and is analysed and exported again: the analysis of the file as it was goes.
    write_file(a, "other data");
    b.setup()->files()->review_again(0);
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_TRUE(wait_until([&] { return held(a) == QList<bool>({false, true}); }));

    // Other settings replace an analysis that stays kept for the file still listed.
    b.setup()->threshold->setValue(b.setup()->threshold->value() + 1);
    b.setup()->files()->review_again(0);
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_EQ(held(a), (QList<bool>{false, true, true}));

    // A removed row's analyses go; the listed file keeps what serves it from memory.
    b.setup()->files()->queue_list->setCurrentRow(1);
    answering_yes([&] { QTest::mouseClick(b.setup()->files()->btn_remove, Qt::LeftButton); });
    ASSERT_EQ(b.setup()->files()->queue_count(), 1);
    EXPECT_TRUE(wait_until([&] { return held(c) == QList<bool>({false}); }));
    EXPECT_EQ(held(a), (QList<bool>{false, true, true}));
    const int analysed = b.engine.analysed;
    b.setup()->threshold->setValue(b.setup()->threshold->value() - 1);
    b.setup()->files()->review_again(0);
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.engine.analysed, analysed) << "the earlier settings' analysis came from memory";
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));

    // A cleared list lets every analysis go.
    answering_yes([&] { QTest::mouseClick(b.setup()->files()->btn_clear, Qt::LeftButton); });
    ASSERT_EQ(b.setup()->files()->queue_count(), 0);
    EXPECT_TRUE(wait_until([&] { return held(a) == QList<bool>({false, false, false}); }));
}

TEST(AppWindowBatch, AnEmptyAnswerWithoutAStopIsTheFilesError)
{
    Batch b;
    b.engine.no_result = true;
    b.drop({b.file("a.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::setup) && b.setup()->files()->item(0).status == QueueStatus::error);
    EXPECT_EQ(b.setup()->files()->item(0).error_msg, QStringLiteral("Unable to open the input video."));
    EXPECT_EQ(b.window->batch_run().counts().errors, 1);
    EXPECT_TRUE(b.window->batch_run().analyses().empty()) << "nothing without a result is kept";
}

TEST(AppWindowBatch, EngineLines)
{
    const face_detector::EngineInfo gpu{"gpu", "Radeon 7600", {}, false};
    const face_detector::EngineInfo cpu{"cpu", "processor", {}, false};
    EXPECT_EQ(batch::detection_engine_text(true, gpu),
              std::make_pair(QStringLiteral("Detection on the graphics card: Radeon 7600"), true));
    EXPECT_EQ(batch::detection_engine_text(true, std::nullopt),
              std::make_pair(QStringLiteral("Detection on the graphics card, if it passes its check"), true));
    EXPECT_EQ(batch::detection_engine_text(true, cpu), std::make_pair(QStringLiteral("Detection on the processor"), false));
    EXPECT_EQ(batch::detection_engine_text(false, gpu), std::make_pair(QStringLiteral("Detection on the processor"), false));

    EXPECT_EQ(batch::encoding_engine_text(false, true), std::make_pair(QStringLiteral("Encoding on the processor"), false));
    EXPECT_EQ(batch::encoding_engine_text(true, std::nullopt),
              std::make_pair(QStringLiteral("Encoding on the graphics card, if its encoder passes its check"), true));
    EXPECT_EQ(batch::encoding_engine_text(true, true), std::make_pair(QStringLiteral("Encoding on the graphics card"), true));
    EXPECT_EQ(batch::encoding_engine_text(true, false), std::make_pair(QStringLiteral("Encoding on the processor"), false));
}

} // namespace
} // namespace veilmark

namespace veilmark::test {
namespace {

// The files an export left in the output folder, hidden ones included.
QStringList out_files(Batch& b)
{
    QStringList names = QDir(b.dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

TEST(AppWindowBatch, AnExportWhoseRecordCannotBeWrittenIsTheRowsErrorAndLeavesNothing)
{
    Batch b;
    b.file("x/clip.mp4");
    b.drop({b.dir.filePath("x/clip.mp4")});
    ASSERT_TRUE(b.setup()->write_record());
    b.engine.record_fails = true;
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("error"));
    EXPECT_EQ(b.setup()->files()->item(0).error_msg.value_or(QString()),
              "The anonymisation record could not be written, so the exported file was removed.");
    EXPECT_EQ(out_files(b), QStringList());
    EXPECT_THAT(toasts(b.window.get()).back(), "Nothing was completed 0 completed, 1 with errors.");
}

TEST(AppWindowBatch, ClosingWithTheQuestionOnScreenAsTheExportFinishesLeavesItWithItsRecord)
{
    for (const bool done_before_answer : {true, false}) {
        Batch b;
        b.file("x/clip.mp4");
        b.drop({b.dir.filePath("x/clip.mp4")});
        b.press_start();
        ASSERT_TRUE(b.wait_phase(Phase::reviewing));
        b.engine.render_hold = true;
        b.engine.render_done_at_stop = true;
        b.export_all();
        ASSERT_TRUE(wait_until([&] { return bool(b.engine.rendering); }));
        QStringList asked;
        b.answer_dialogs({.dialog = pressing([&](QMessageBox& box) {
            asked << box.windowTitle();
            if (box.windowTitle() != "Unsaved work") return QString();
            // The export ends while the question waits: before the answer, or only when the
            // answer's stop reaches it (its file was already written by then).
            if (done_before_answer) {
                b.engine.render_hold = false;
                wait_until([&] { return !b.window->batch_run().work_running(); });
            }
            return QStringLiteral("Close without saving");
        })});
        log::Capture capture(log::Level::Info);
        b.window->close();
        EXPECT_THAT(asked, testing::Contains("Unsaved work")) << done_before_answer;
        EXPECT_EQ(out_files(b), (QStringList{"clip_blur.mp4", "clip_blur_record.txt"})) << done_before_answer;
        if (!done_before_answer) {
            EXPECT_THAT(capture.messages("render_worker"),
                        testing::Contains(testing::HasSubstr("export finished as the stop came")));
        }
    }
}

// Stop during the export keeps what the review decided: the next start brings the stopped files
// back into the review with their decisions, their hand-drawn boxes and their confirmations, and
// finds no face again.
TEST(AppWindowBatch, AStoppedExportKeepsTheReviewForTheNextStart)
{
    Batch b;
    b.window->show();
    b.drop({b.file("a.mp4"), b.file("b.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    ReviewHub* hub = b.window->batch_run().review_hub();
    hub->page()->findChild<review::LookPanel*>()->blur_slider->setValue(70);
    b.window->batch_run().analyses().at(0)->manual_tracks.insert_or_assign(ManualTrack(500, 2, Box{5, 5, 20, 20}));
    b.engine.hold_export = true;
    b.export_all();
    ASSERT_TRUE(wait_until([&] { return bool(b.engine.rendering); }));
    const ReviewStateMap decided = b.window->batch_run().review_states();
    ASSERT_EQ(decided.at(0).blur_strength, 70);
    QTest::mouseClick(b.window->progress_page->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("pending", "pending"));

    const int analysed = b.engine.analysed;
    b.engine.hold_export = false;
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    EXPECT_EQ(b.engine.analysed, analysed) << "no face is searched again";
    hub = b.window->batch_run().review_hub();
    EXPECT_EQ(hub->states(), decided);
    EXPECT_TRUE(hub->entries()[0].analysis->manual_tracks.contains(500)) << "the hand-drawn box is back";
    EXPECT_EQ(hub->counter_label->text(), "2 of 2 reviewed");
    EXPECT_TRUE(hub->render_all_btn->isEnabled()) << "both files stay confirmed";
    test::save_shot(b.window.get(), "batch_review_kept_after_stop");

    // Exported this time; the next start is a fresh run again.
    QTest::mouseClick(hub->render_all_btn, Qt::LeftButton);
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done", "done"));
}

// An export that starts the file over after its encoder was killed says so over the bar that
// went back to 0.
TEST(AppWindowBatch, AnExportThatStartsOverSaysSo)
{
    Batch b;
    b.drop({b.file("a.mp4")});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.engine.export_restarts = true;
    b.engine.render_hold = true;
    b.export_all();
    ProgressPage* progress = b.window->progress_page;
    ASSERT_TRUE(wait_until([&] { return progress->title_label->text() == "Encoding the file again"; }));
    EXPECT_EQ(progress->progress->value(), 0);
    EXPECT_TRUE(progress->engine_label->text().endsWith("Encoding on the processor"));
    b.engine.render_hold = false;
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done"));
}

} // namespace
} // namespace veilmark::test
