// The window's navigation by the stepper, its stall banner, the restart on
// the processor and the restore of default settings.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gmock/gmock.h>
#include <map>
#include <gtest/gtest.h>

#include "app/app_window_fixture.h"
#include "app/output_folders.h"
#include "core/log.h"
#include "detection/preview_work_folder.h"
#include "render/hdr.h"
#include "review/review_preferences.h"
#include "support/preview_session.h"
#include "support/shots.h"
#include "ui/icons.h"

namespace veilmark {
namespace {

using namespace test;
using ::testing::ElementsAre;

// A window whose message boxes are answered by `answer` (the box, then the button to press).
struct Shell : Batch
{
    std::function<QMessageBox::StandardButton(QMessageBox&)> answer = [](QMessageBox&) { return QMessageBox::No; };
    std::vector<QString> asked;

    Shell()
    {
        answer_dialogs({.dialog = [this, boxes = pressing_standard([this](QMessageBox& box) { return answer(box); })](
                                      QDialog& d) {
            asked.push_back(d.windowTitle());
            return boxes(d);
        }});
    }
    // The window closes after this body, while `answer` is gone: boxes shown then are turned down.
    ~Shell()
    {
        answer_dialogs({});
    }
    void click_step(int index) { QTest::mouseClick(window->header->step_button(index), Qt::LeftButton); }
};

TEST(AppWindowShell, SteppingBackFromTheReviewAsksAndAfterAnExportReviewReopensWithoutAsking)
{
    Shell s;
    s.drop({s.file("a.mp4")});
    s.press_start();
    ASSERT_TRUE(s.wait_phase(Phase::reviewing));

    s.click_step(STEP_SETUP); // No: nothing changes
    EXPECT_THAT(s.asked, ElementsAre("Back to your files"));
    EXPECT_EQ(s.window->batch_run().phase(), Phase::reviewing);
    EXPECT_NE(s.window->batch_run().review_hub(), nullptr);

    s.answer = [](QMessageBox&) { return QMessageBox::Yes; };
    s.click_step(STEP_ANALYSIS);
    EXPECT_EQ(s.window->batch_run().phase(), Phase::setup);
    EXPECT_EQ(s.window->batch_run().review_hub(), nullptr);
    EXPECT_TRUE(s.window->header->isEnabled());
    EXPECT_FALSE(s.window->header->step_clickable(STEP_REVIEW)) << "no export yet: nothing to reopen";

    s.press_start();
    ASSERT_TRUE(s.wait_phase(Phase::reviewing));
    s.export_all();
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    s.asked.clear();
    s.click_step(STEP_REVIEW);
    EXPECT_TRUE(s.asked.empty());
    EXPECT_EQ(s.window->batch_run().phase(), Phase::reviewing);
    ASSERT_NE(s.window->batch_run().review_hub(), nullptr);
    EXPECT_EQ(s.window->batch_run().review_hub()->states(), s.window->batch_run().review_states());
}

TEST(AppWindowShell, SteppingBackFromRunningWorkStopsItSilently)
{
    Shell s;
    s.engine.hold = true;
    s.drop({s.file("b.mp4"), s.file("c.mp4")});
    s.press_start();
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().work_running(); }));
    s.answer = [](QMessageBox&) { return QMessageBox::Yes; };
    s.click_step(STEP_SETUP);
    EXPECT_THAT(s.asked, ElementsAre("Back to your files"));
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*s.setup()), ElementsAre("pending", "pending"));
    EXPECT_TRUE(toasts(s.window.get()).empty()) << "no summary after a step back";
}

TEST(AppWindowShell, AYesAfterTheRunEndedStopsNothing)
{
    Shell s;
    s.engine.hold = true;
    s.drop({s.file("b.mp4")});
    s.press_start();
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().work_running(); }));
    // While the question is open, the analysis ends and the review opens.
    s.answer = [&](QMessageBox&) {
        s.engine.hold = false;
        wait_until([&] { return s.window->batch_run().phase() == Phase::reviewing; });
        return QMessageBox::Yes;
    };
    s.click_step(STEP_SETUP);
    s.answer = [](QMessageBox&) { return QMessageBox::NoButton; };
    // The question was asked again of the review that opened meanwhile, and Yes closed it.
    EXPECT_THAT(s.asked, ElementsAre("Back to your files", "Back to your files"));
    EXPECT_EQ(s.window->batch_run().phase(), Phase::setup);
    EXPECT_TRUE(s.window->stack->currentWidget()->isAncestorOf(s.setup())) << "the file list is on screen";
    EXPECT_EQ(s.window->batch_run().review_hub(), nullptr);
    EXPECT_THAT(statuses(*s.setup()), ElementsAre("pending"));
    // The next run is neither stopped at once nor robbed of its summary.
    s.press_start();
    ASSERT_TRUE(s.wait_phase(Phase::reviewing));
    s.export_all();
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*s.setup()), ElementsAre("done"));
    EXPECT_THAT(toasts(s.window.get()), ElementsAre("All done 1 completed, 0 with errors."));
}

// The widgets Tab visits in the window, from the first step of the stepper round to it again.
std::vector<QWidget*> tab_stops(AppWindow& window)
{
    QWidget* first = window.header->step_button(STEP_SETUP);
    first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops{first};
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == first) break;
        stops.push_back(now);
    }
    return stops;
}

// The pixels of a widget's picture in the highlight colour: its focus ring.
int ring_pixels(QWidget* widget)
{
    const QImage picture = widget->grab().toImage();
    return pixels_near(picture, picture.rect(), widget->palette().color(QPalette::Highlight), 30);
}

TEST(AppWindowShell, TabStopsOnTheSetupPageShowFocusAndFocusGoesWhereTheWorkIs)
{
    Shell s;
    s.window->show();
    s.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.window.get()));
    SetupPage* page = s.setup();
    page->advanced_btn->setChecked(true);
    save_shot(s.window.get(), "keys_setup_page");

    const std::vector<QWidget*> stops = tab_stops(*s.window);
    QStringList names;
    for (QWidget* w : stops) names << (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
    for (QWidget* w : stops) {
        SCOPED_TRACE(names.join(' ').toStdString());
        EXPECT_FALSE(qobject_cast<QScrollArea*>(w)) << "a scroll area shows no focus";
        EXPECT_NE(w, page->output_dir) << "the folder field takes no typing: Tab goes on to Choose";
    }
    EXPECT_TRUE(std::count(stops.begin(), stops.end(), page->btn_output_dir));
    ASSERT_TRUE(std::count(stops.begin(), stops.end(), page->advanced_btn));

    // The Advanced toggle shows a ring while it has focus, and none without.
    page->advanced_btn->setFocus(Qt::TabFocusReason);
    const int focused = ring_pixels(page->advanced_btn);
    save_shot(page->advanced_btn, "keys_advanced_focused");
    page->btn_defaults->setFocus(Qt::TabFocusReason);
    EXPECT_GT(focused, 10);
    EXPECT_EQ(ring_pixels(page->advanced_btn), 0);
    EXPECT_FALSE(page->output_dir->toolTip().isEmpty()) << "the field says how its folder is chosen";

    // Starting without an output folder says so, and Choose has the focus.
    s.drop({s.file("a.mp4")});
    page->output_dir->clear();
    s.press_start();
    EXPECT_TRUE(page->btn_output_dir->hasFocus());

    // On the progress page focus is on the run's controls, not on the footer.
    page->output_dir->setText(s.dir.filePath("out"));
    s.engine.hold = true;
    s.drop({s.file("b.mp4")});
    page->start_btn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->start_btn, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().work_running(); }));
    EXPECT_EQ(QApplication::focusWidget(), s.window->progress_page->pause_btn);
    save_shot(s.window.get(), "keys_progress_page");
    s.window->batch_run().request_stop();
    ASSERT_TRUE(s.wait_phase(Phase::setup));

    // A click on Project opens its menu and leaves no ring behind when it closes.
    page->btn_defaults->setFocus(Qt::TabFocusReason);
    QTimer::singleShot(0, page->files()->project_menu, [page] { page->files()->project_menu->close(); });
    QTest::mouseClick(page->files()->btn_open_project, Qt::LeftButton);
    EXPECT_NE(s.window->focusWidget(), page->files()->btn_open_project) << "the focus stays where it was";
}

// The progress page follows the run's stall watch (tested on the run itself): the banner while
// the analysis is stalled, gone with the next report; Pause shows what it does next.
TEST(AppWindowShell, TheStallBannerFollowsTheWatchAndPauseSaysWhatItDoesNext)
{
    Shell s;
    s.engine.hold = true;
    s.setup()->engine_card()->use_gpu->setChecked(true);
    s.drop({s.file("g.mp4")});
    s.press_start();
    BatchRun& run = s.window->batch_run();
    ASSERT_TRUE(wait_until([&] { return run.stall_watch().last_progress().has_value(); })) << "armed by the first frame";
    ProgressPage* page = s.window->progress_page;
    EXPECT_TRUE(page->stall_banner->isHidden());
    s.clock += 30;
    run.stall_watch().check();
    EXPECT_TRUE(run.stall_watch().stalled());
    EXPECT_FALSE(page->stall_banner->isHidden());
    test::save_shot(s.window.get(), "stall_banner");

    run.stall_watch().on_progress(20);
    EXPECT_FALSE(run.stall_watch().stalled());
    EXPECT_TRUE(page->stall_banner->isHidden());

    QTest::mouseClick(page->pause_btn, Qt::LeftButton);
    EXPECT_EQ(page->pause_btn->text(), "Resume");
    EXPECT_EQ(page->pause_btn->icon().cacheKey(), icon("play").cacheKey()) << "the button shows what it does next";
    QTest::mouseClick(page->pause_btn, Qt::LeftButton);
    EXPECT_EQ(page->pause_btn->text(), "Pause");
    EXPECT_EQ(page->pause_btn->icon().cacheKey(), icon("pause").cacheKey());

    QTest::mouseClick(page->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    EXPECT_FALSE(run.stall_watch().timer()->isActive());
    EXPECT_TRUE(page->stall_banner->isHidden());
}

// At the window's smallest height the banner still shows all of its text and its button.
TEST(AppWindowShell, TheStallBannerIsWholeAtTheSmallestHeight)
{
    Shell s;
    s.engine.hold = true;
    s.setup()->engine_card()->use_gpu->setChecked(true);
    s.drop({s.file("g.mp4")});
    s.press_start();
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().stall_watch().last_progress().has_value(); }));
    s.window->show();
    s.clock += 30;
    s.window->batch_run().stall_watch().check();
    ASSERT_TRUE(s.window->batch_run().stall_watch().stalled());
    ProgressPage* page = s.window->progress_page;
    s.window->resize(1, 1); // held at the window's minimum
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(s.window->height(), s.window->minimumHeight());
    test::save_shot(s.window.get(), "stall_banner_smallest");

    QLabel* text = page->stall_text;
    QLabel measure(text->text()); // the height the text needs at this width, measured afresh
    measure.setWordWrap(true);
    measure.setFont(text->font());
    EXPECT_GE(text->height(), measure.heightForWidth(text->width())) << "the text's last line is cut";
    const auto in_page = [&](const QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    const QRect banner = in_page(page->stall_banner);
    EXPECT_TRUE(banner.contains(in_page(text)));
    EXPECT_TRUE(banner.contains(in_page(page->restart_btn)));
    EXPECT_GE(page->restart_btn->height(), page->restart_btn->sizeHint().height());
    EXPECT_FALSE(in_page(text).intersects(in_page(page->restart_btn)));
    // Nothing below runs into the banner, and the page's buttons stay on the page.
    EXPECT_GT(in_page(page->progress).top(), banner.bottom());
    EXPECT_TRUE(page->rect().contains(in_page(page->stop_btn)));
    QTest::mouseClick(page->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(s.wait_phase(Phase::setup));
}

TEST(AppWindowShell, AFailedRestartOnTheProcessorWarnsAndTheWindowStays)
{
    // A stalled analysis on the graphics card, and the banner's button pressed.
    Shell s;
    s.answer = [](QMessageBox&) { return QMessageBox::Ok; };
    QSettings().setValue("detection/use_gpu", true);
    s.engine.hold = true;
    s.setup()->engine_card()->use_gpu->setChecked(true);
    s.window->show();
    s.drop({s.file("g.mp4")});
    s.press_start();
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().stall_watch().last_progress().has_value(); }));
    s.clock += 30;
    s.window->batch_run().stall_watch().check();
    ProgressPage* page = s.window->progress_page;
    ASSERT_FALSE(page->stall_banner->isHidden());
    QTest::mouseClick(page->restart_btn, Qt::LeftButton);

    EXPECT_THAT(s.asked, ElementsAre("Restart on the processor"));
    EXPECT_EQ(s.engine.relaunches, 1);
    EXPECT_EQ(s.engine.terminations, 0) << "nothing ends the process";
    QSettings disk;
    EXPECT_FALSE(disk.value("detection/use_gpu").toBool());
    EXPECT_TRUE(disk.value("detection/gpu_stalled").toBool());

    // The window stays open on the analysis, which still runs until the user stops it.
    EXPECT_TRUE(s.window->isVisible());
    EXPECT_EQ(s.window->stack->currentWidget(), page);
    EXPECT_EQ(s.window->batch_run().phase(), Phase::analyzing);
    EXPECT_TRUE(s.window->batch_run().work_running());
    EXPECT_FALSE(page->stall_banner->isHidden());
    QTest::mouseClick(page->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*s.setup()), ElementsAre("pending"));
    EXPECT_EQ(s.engine.terminations, 0);
    disk.remove("detection/gpu_stalled");
}

TEST(AppWindowShell, RestoreDefaultsWritesOnlyItsTwoTablesAndSaysSo)
{
    QSettings().setValue("app/language", "it");
    QSettings().setValue("review/blur_strength", 120);
    Shell s;
    Q_EMIT s.setup()->restoreDefaultsRequested();
    EXPECT_THAT(toasts(s.window.get()),
                ElementsAre("Settings restored Detection settings and the blur look are back to their defaults."));
    QSettings disk;
    EXPECT_EQ(disk.value("review/blur_strength"), review::review_default("review/blur_strength"));
    EXPECT_EQ(disk.value("app/language").toString(), "it");
    disk.remove("app/language");
}

TEST(AppWindowShell, StartUpCleansWhatEarlierRunsLeftInOrder)
{
    for (const QString& folder : {QStringLiteral("/media/out"), QString()}) {
        QSettings().setValue("output/dir", folder);
        QSettings().setValue("app/output_folders", QStringList{"/media/earlier", "/media/out"});
        std::vector<QString> calls;
        AppServices services = AppServices::real();
        services.clean_hdr = [&](const QStringList& dirs) { calls.push_back("hdr:" + dirs.join(',')); };
        services.clean_previews = [&](const QStringList& dirs) { calls.push_back("previews:" + dirs.join(',')); };
        services.clean_downloads = [&] { calls.push_back("downloads"); };
        AppWindow window(services);
        // The last output folder first among the folders used, then the others.
        if (folder.isEmpty()) {
            EXPECT_THAT(calls, ElementsAre("hdr:/media/earlier,/media/out", "previews:/media/earlier,/media/out",
                                           "downloads"));
        } else {
            EXPECT_THAT(calls, ElementsAre("hdr:/media/out,/media/earlier", "previews:/media/out,/media/earlier",
                                           "downloads"));
        }
    }
    QSettings().remove("output/dir");
    face_detector::probe(true); // the pages' engine probes are done before the test ends
    face_detector::probe(false);
}

// The output folders used are a short list, latest first: the last output folder joins it at
// each start and the folder a run starts with joins it then.
TEST(AppWindowShell, TheOutputFoldersUsedAreKeptLatestFirst)
{
    for (int i = 0; i < output_folders::KEPT + 2; ++i) output_folders::note_used(QStringLiteral("/media/out%1").arg(i));
    output_folders::note_used(QStringLiteral("  "));
    output_folders::note_used(QStringLiteral("/media/out3/"));
    const QStringList kept = output_folders::used();
    ASSERT_EQ(kept.size(), output_folders::KEPT);
    EXPECT_EQ(kept[0], "/media/out3");
    EXPECT_EQ(kept[1], "/media/out9");
    EXPECT_EQ(kept.back(), "/media/out2");

    QSettings().setValue("output/dir", "/media/chosen");
    Shell s;
    EXPECT_EQ(output_folders::used().value(0), "/media/chosen");
    s.setup()->output_dir->setText("/media/for this run");
    Q_EMIT s.setup()->startRequested();
    EXPECT_EQ(output_folders::used().value(0), "/media/for this run");
    QSettings().remove("output/dir");
}

// What the start-up clean-ups remove of a killed run's files is logged, one line per folder
// with the count: the export's unfinished file beside the outputs, the preview copies in the
// user's cache and those an earlier version left inside the output folder, and an HDR working
// copy in its work folder of the cache. Folders with nothing to remove say nothing.
TEST(AppWindowShell, StartUpLogsWhatTheCleanUpsRemovedFromEachFolder)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString previews = QDir(out).filePath(".veilmark-preview");
    const QString hdr_work = hdr::work_dir();
    for (const QString& folder : {previews, hdr_work, preview_copy::work_dir()}) ASSERT_TRUE(QDir().mkpath(folder));
    const auto leave = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    };
    leave(QDir(out).filePath(".walk.partial-Ab12Cd.mp4"));
    leave(QDir(previews).filePath("walk.1700000000.1.mp4"));
    leave(QDir(previews).filePath("talk.1700000000.2.mp4"));
    leave(QDir(preview_copy::work_dir()).filePath("walk.1700000001.1.mp4"));
    const QString old_hdr = QDir(hdr_work).filePath("walk_sdr.mp4");
    leave(old_hdr);
    {
        QFile f(old_hdr);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }
    QSettings().setValue("output/dir", out);
    FakeEngine engine;
    AppServices services = engine.services();
    const AppServices real = AppServices::real();
    services.clean_hdr = real.clean_hdr;
    services.clean_partials = real.clean_partials;
    // The cache and the temporary folder are this test program's own.
    services.clean_previews = real.clean_previews;

    log::Capture capture(log::Level::Info);
    {
        AppWindow window(services);
    }
    QSettings().remove("output/dir");

    const std::vector<std::string> lines = capture.messages();
    const auto has = [&](const QString& line) {
        return std::find(lines.begin(), lines.end(), line.toStdString()) != lines.end();
    };
    EXPECT_TRUE(has("INFO renderer: removed 1 unfinished export files that earlier runs left in " + out));
    EXPECT_TRUE(has("INFO preview_copy: removed 2 preview copies that earlier runs left in " + previews));
    EXPECT_TRUE(has("INFO preview_copy: removed 1 preview copies that earlier runs left in " + preview_copy::work_dir()));
    EXPECT_TRUE(has("INFO hdr: removed 1 HDR working copies that earlier runs left in " + hdr_work));
    for (const std::string& line : lines) EXPECT_EQ(line.find("removed 0"), std::string::npos) << line;
    EXPECT_FALSE(QFileInfo::exists(previews)) << "emptied, the hidden folder goes too";
    face_detector::probe(true); // the pages' engine probes are done before the test ends
    face_detector::probe(false);
}

// After a session killed while it held its copies (kill -9, a crash, a power cut), the next
// start leaves no preview copy in any output folder the program has used, the last one and
// the earlier ones alike, nor any of that session's in the cache. A session still running keeps
// its copies, in the cache and (an earlier version's) in its output folder.
TEST(AppWindowShell, AStartAfterAKilledSessionLeavesNoPreviewCopyInTheOutputFoldersUsedNorInTheCache)
{
    QTemporaryDir dir;
    const auto hidden = [&](const char* out) { return QDir(dir.filePath(out)).filePath(".veilmark-preview"); };
    for (const char* out : {"last", "earlier", "older", "busy"}) ASSERT_TRUE(QDir().mkpath(hidden(out)));
    const auto leave = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bare faces");
    };
    leave(QDir(hidden("earlier")).filePath("walk.4242.1.mp4"));
    leave(QDir(hidden("older")).filePath("talk.4241.1.mp4"));
    test::PreviewSession killed({"copy:/v/walk.mp4", "copy:/v/talk.mp4",
                                 "hold:" + QDir(hidden("last")).filePath("walk.4243.1.mp4")});
    test::PreviewSession running({"copy:/v/run.mp4", "hold:" + QDir(hidden("busy")).filePath("run.4244.1.mp4")});
    ASSERT_EQ(killed.files().size(), 3);
    ASSERT_EQ(running.files().size(), 2);
    killed.kill();

    QSettings().setValue("output/dir", dir.filePath("last"));
    QSettings().setValue("app/output_folders", QStringList{dir.filePath("busy"), dir.filePath("earlier"),
                                                           dir.filePath("older")});
    FakeEngine engine;
    AppServices services = engine.services();
    services.clean_previews = AppServices::real().clean_previews;
    {
        AppWindow window(services);
    }
    QSettings().remove("output/dir");

    for (const char* out : {"last", "earlier", "older"})
        EXPECT_FALSE(QFileInfo::exists(hidden(out))) << out << ": " << QDir(hidden(out)).entryList(QDir::Files).join(' ').toStdString();
    for (const QString& copy : killed.files()) EXPECT_FALSE(QFileInfo::exists(copy)) << copy.toStdString();
    for (const QString& copy : running.files()) EXPECT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();
    running.end();
    face_detector::probe(true); // the pages' engine probes are done before the test ends
    face_detector::probe(false);
}

// The HDR working copies (faces bare) that earlier versions kept in a hidden folder inside each
// output folder go at the next start, in every output folder used, whatever their age; the
// output folders keep what the user put there.
TEST(AppWindowShell, AStartRemovesTheHiddenHdrWorkFoldersOfTheOutputFoldersUsed)
{
    QTemporaryDir dir;
    const auto hidden = [&](const char* out) { return QDir(dir.filePath(out)).filePath(".veilmark-hdr-work"); };
    const auto leave = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bare faces");
    };
    for (const char* out : {"last", "earlier"}) {
        ASSERT_TRUE(QDir().mkpath(hidden(out)));
        leave(QDir(hidden(out)).filePath("walk_0123456789_sdr.mp4"));
    }
    leave(dir.filePath("earlier/walk_blurred.mp4"));

    QSettings().setValue("output/dir", dir.filePath("last"));
    QSettings().setValue("app/output_folders", QStringList{dir.filePath("earlier")});
    FakeEngine engine;
    AppServices services = engine.services();
    services.clean_hdr = AppServices::real().clean_hdr;
    {
        AppWindow window(services);
    }
    QSettings().remove("output/dir");

    for (const char* out : {"last", "earlier"})
        EXPECT_FALSE(QFileInfo::exists(hidden(out))) << out;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("earlier/walk_blurred.mp4")));
    face_detector::probe(true); // the pages' engine probes are done before the test ends
    face_detector::probe(false);
}

// What the first window of a fresh start looks like on a screen of the given size, as the
// probe program reports it: one process per screen, set through the offscreen platform's
// screen configuration.
std::map<QString, QString> first_window_on(int width, int height)
{
    QTemporaryDir dir;
    QFile config(dir.filePath("screen.json"));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96}]})")
                     .arg(width)
                     .arg(height)
                     .toUtf8());
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));  // a fresh home: nothing stored
    env.insert("LOCALAPPDATA", dir.filePath("local"));
    env.insert("TMPDIR", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    if (const QString shots = qEnvironmentVariable("VEILMARK_SHOTS"); !shots.isEmpty())
        env.insert("VEILMARK_PROBE_SHOT", QDir(shots).filePath(QStringLiteral("first-window-%1x%2.png").arg(width).arg(height)));
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + "/first_window_probe", QStringList());
    std::map<QString, QString> out;
    if (!probe.waitForFinished(60000)) {
        ADD_FAILURE() << "the probe did not end";
        probe.kill();
        probe.waitForFinished();
        return out;
    }
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) out[line.left(eq)] = line.mid(eq + 1);
    }
    return out;
}

QSize parse_size(const QString& text)
{
    const QStringList parts = text.split('x');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

TEST(AppWindowShell, TheFirstWindowShowsEverySettingWhereTheScreenHasRoomAndFitsASmallScreen)
{
    // A full-HD screen: the whole settings column is in view, nothing to scroll.
    std::map<QString, QString> big = first_window_on(1920, 1080);
    ASSERT_EQ(big["area"], "1920x1080");
    EXPECT_LE(parse_size(big["window"]).height(), 1080 - 60);
    EXPECT_EQ(big["scroll"], "0 visible=0");
    EXPECT_EQ(big["last_seen"], "1") << "\"Check a record…\" is in view";
    EXPECT_EQ(big["cue"], "0");
    const QStringList note = big["note"].split('/');
    ASSERT_EQ(note.size(), 2);
    EXPECT_EQ(note[0], note[1]) << "the engine card's note has the height its text needs";

    // A 1366 x 768 laptop: the window fits the screen, and the column scrolls with a cue.
    std::map<QString, QString> small = first_window_on(1366, 768);
    ASSERT_EQ(small["area"], "1366x768");
    EXPECT_LE(parse_size(small["window"]).width(), 1366);
    EXPECT_EQ(parse_size(small["window"]).height(), 768 - 60);
    EXPECT_GT(small["scroll"].section(' ', 0, 0).toInt(), 0);
    EXPECT_EQ(small["cue"], "1");
}

TEST(AppWindowShell, AtStartTheFocusIsOnTheListsAddFilesNotOnTheStepper)
{
    Shell s;
    s.window->show();
    s.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.window.get()));
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, s.setup()->files()->btn_add) << (focused ? focused->metaObject()->className() : "nothing");
    EXPECT_FALSE(s.window->header->isAncestorOf(focused)) << "a ring there looks like the current step's frame";
    // Where the ring is once the keyboard is used.
    s.window->setAttribute(Qt::WA_KeyboardFocusChange);
    save_shot(s.window.get(), "window_first_focus");
}

TEST(AppWindowShell, FirstStartShowsTheEmptyListAtTheFirstStep)
{
    EXPECT_EQ(detail::start_size({1920, 1040}), QSize(940, 680));
    EXPECT_EQ(detail::start_size({1366, 728}), QSize(940, 668));
    EXPECT_EQ(detail::start_size({800, 560}), QSize(760, 500));
    // A window that asks for more height gets it while the screen has room.
    EXPECT_EQ(detail::start_size({1920, 1040}, 790), QSize(940, 790));
    EXPECT_EQ(detail::start_size({1366, 728}, 790), QSize(940, 668));

    Shell s;
    s.setup()->output_dir->clear();
    s.window->show();
    EXPECT_EQ(s.window->windowTitle(), "Veilmark");
    EXPECT_EQ(s.window->batch_run().phase(), Phase::setup);
    EXPECT_EQ(s.window->header->current_step(), STEP_SETUP);
    EXPECT_FALSE(s.window->header->step_clickable(STEP_ANALYSIS));
    EXPECT_EQ(s.window->stack->currentIndex(), 0);
    // Starting with nothing listed only warns.
    s.press_start();
    EXPECT_EQ(s.window->batch_run().phase(), Phase::setup);
    EXPECT_FALSE(s.window->batch_run().work_running());
    test::save_shot(s.window.get(), "first_start");
}

TEST(AppWindowShell, TheHdrConversionAndTheMeasuringScanNeverArmTheStallWatch)
{
    Shell s;
    s.engine.hold = true;
    s.setup()->engine_card()->use_gpu->setChecked(true);
    AppServices services = s.engine.services(&s.clock);
    std::atomic<bool> converting{true};
    services.analysis.hdr_transfer = [](const QString&) { return std::optional<QString>("pq"); };
    services.analysis.hdr_prepare = [&](const QString&, const QString& root, std::optional<double>,
                                        const hdr::ProgressCallback& cb, const EventPtr&, bool) {
        cb(50);
        while (converting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return hdr::Prepared{QStringLiteral("pq"), root + "/b.mp4"};
    };
    s.window.reset();
    s.window = std::make_unique<AppWindow>(services);
    s.setup()->engine_card()->use_gpu->setChecked(true);
    s.setup()->output_dir->setText(s.dir.filePath("out"));
    s.drop({s.file("b.mp4")});
    s.press_start();
    ASSERT_TRUE(wait_until([&] { return s.window->progress_page->progress->value() == 50; }));
    EXPECT_EQ(s.window->progress_page->title_label->text(), "Converting HDR colours");
    EXPECT_FALSE(s.window->batch_run().stall_watch().last_progress()) << "the conversion's reports do not arm the watch";
    converting = false;
    ASSERT_TRUE(wait_until([&] { return s.window->progress_page->title_label->text() == "Measuring the video"; }));
    s.clock += 120;
    s.window->batch_run().stall_watch().check();
    EXPECT_FALSE(s.window->batch_run().stall_watch().stalled()) << "the scan after the conversion raises no banner";
    s.window->batch_run().request_stop();
    ASSERT_TRUE(s.wait_phase(Phase::setup));
}

TEST(AppWindowShell, RemovingARowForgetsTheKeptReview)
{
    Shell s;
    s.drop({s.file("a.mp4"), s.file("c.mp4")});
    s.press_start();
    ASSERT_TRUE(s.wait_phase(Phase::reviewing));
    s.export_all();
    ASSERT_TRUE(s.wait_phase(Phase::setup));
    ASSERT_TRUE(s.window->header->step_clickable(STEP_REVIEW));
    EXPECT_EQ(s.window->batch_run().export_queue().exported().size(), 2u);

    s.setup()->files()->queue_list->setCurrentRow(0);
    s.asked.clear();
    s.answer = [](QMessageBox&) { return QMessageBox::Yes; };
    QTest::mouseClick(s.setup()->files()->btn_remove, Qt::LeftButton);
    EXPECT_THAT(s.asked, ElementsAre("Remove from the list")) << "the faces found go with it";
    ASSERT_EQ(s.setup()->files()->queue_count(), 1);
    EXPECT_TRUE(s.window->batch_run().analyses().empty());
    EXPECT_TRUE(s.window->batch_run().review_states().empty());
    EXPECT_FALSE(s.window->header->step_clickable(STEP_REVIEW));
    ASSERT_TRUE(wait_until([&] { return s.window->batch_run().export_queue().exported().size() == 1; })) << "the removed file's export is pruned";
    EXPECT_EQ(s.window->batch_run().export_queue().exported().begin()->first, s.setup()->files()->input_path(0));
}

} // namespace
} // namespace veilmark
