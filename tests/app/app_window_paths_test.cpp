// The main window's less travelled paths, through the real window: an export that fails or is
// stopped, an export without its sound, the analysis title without face search, an analysis that
// ended on the processor, "Open output folder" at the end, and the window's place kept between runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QUrl>

#include "app_window_fixture.h"
#include "core/i18n.h"
#include "review/review_player_probe.h"
#include "support/shots.h"
#include "ui/progress_page.h"

namespace veilmark {
namespace {

using namespace test;

using ::testing::ElementsAre;

// Hidden files are listed too, so a leftover under a dot name would count as output. A folder that
// was never made gives an empty list, so a run that wrote nothing compares equal to QStringList()
// whether or not "out" exists.
QStringList out_files(Batch& b)
{
    QStringList names = QDir(b.dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Takes the desktop's "open this folder" calls for file addresses, so that no file browser opens.
class OpenedFolders : public QObject
{
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls it by slot name: open() has
    // to stay a slot with this very name, and the class needs the .moc include at the file's end.
    OpenedFolders() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, later tests in the process would still have their file addresses sent to an
    // object that is gone.
    ~OpenedFolders() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;
public Q_SLOTS:
    // Kept as a plain path rather than an address, so that it compares directly with the batch's
    // dir.filePath("out").
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

// Lists the files (in a folder of the batch's own) and runs their analysis up to the review.
void analyse(Batch& b, const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names) paths << b.file("x/" + name);
    b.drop(paths);
    b.press_start();
    // A failed ASSERT only returns from this function, which is why it returns void and why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE: otherwise a test would go on without a review.
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
}

// Answers the end-of-run box with `choice` and notes every box's title.
void answer_all_done(Batch& b, QString choice)
{
    // Has to be set before the run ends, as the box comes up by itself. The handler outlives this
    // call, so it holds its own copy of the choice, while the batch is held by reference.
    b.answer_dialogs({
        .dialog =
            [&b, choice](QDialog& d) {
                // Noted before the box is looked at, so an unexpected dialog, though turned away
                // below, still shows up in a test that compares the titles.
                b.dialog_titles.push_back(d.windowTitle());
                auto* box = qobject_cast<QMessageBox*>(&d);
                if (!box || box->windowTitle() != "All done") return int(QDialog::Rejected);
                return dialogs::press(*box, choice);
            },
        .menu = {},
        .files = {},
    });
}

TEST(AppWindowPaths, AFailedExportIsTheRowsErrorAndTheRunGoesOn)
{
    Batch b;
    ASSERT_NO_FATAL_FAILURE(analyse(b, {"one.mp4", "two.mp4"}));
    b.engine.export_fails = true;
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    // Both rows in error prove that the first failure did not end the run: a file never tried
    // would not carry one.
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("error", "error")) << "the second file's export is still tried";
    EXPECT_EQ(b.setup()->files()->item(0).error_msg.value_or(QString()), "No space left on the output drive.");
    EXPECT_EQ(out_files(b), QStringList());
    EXPECT_EQ(toasts(b.window.get()).back(), "Nothing was completed 0 completed, 2 with errors.");
    EXPECT_TRUE(b.dialog_titles.empty()) << "nothing to open after a run that wrote nothing";
}

TEST(AppWindowPaths, StopDuringAnExportLeavesNothingAndEveryFileToDoAgain)
{
    Batch b;
    ASSERT_NO_FATAL_FAILURE(analyse(b, {"one.mp4", "two.mp4"}));
    // Holds the export in mid-render so that the click on Stop surely lands during it. The test
    // never lifts the hold, so the stop alone has to end the render.
    b.engine.render_hold = true;
    b.export_all();
    // The engine's own flag is waited for, not just the phase: it tells that a render has really
    // begun and there is something to stop.
    ASSERT_TRUE(wait_until([&] { return bool(b.engine.rendering); }));
    ASSERT_EQ(b.window->batch_run().phase(), Phase::rendering);
    EXPECT_EQ(b.window->progress_page->title_label->text(), "Exporting");
    QTest::mouseClick(b.window->progress_page->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    // The file caught in mid-export and the one not yet reached end alike. A stop counts as
    // neither a success nor an error, hence the two zeros in the toast.
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("pending", "pending"));
    EXPECT_EQ(out_files(b), QStringList());
    EXPECT_EQ(toasts(b.window.get()).back(), "Stopped 0 completed, 0 with errors.");
    EXPECT_TRUE(b.dialog_titles.empty());
}

TEST(AppWindowPaths, AnExportWithoutItsSoundIsDoneAndSaysSo)
{
    Batch b;
    ASSERT_NO_FATAL_FAILURE(analyse(b, {"clip.mp4"}));
    b.engine.export_silent = true;
    b.export_all();
    ASSERT_TRUE(b.wait_phase(Phase::setup));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("done"));
    const std::vector<QString> shown = toasts(b.window.get());
    // One toast for the file and one for the run, in that order. The count is asserted first
    // because front() and back() on an empty list would be undefined.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown.front().startsWith("Exported without sound The audio could not be written onto clip_blur.mp4."))
        << shown.front().toStdString();
    EXPECT_EQ(shown.back(), "All done 1 completed, 0 with errors.");
    const QList<Toast*> boxes = b.window->findChildren<Toast*>();
    ASSERT_EQ(boxes.size(), 2);
    // Only the difference between the two backgrounds is checked, so the theme's colours can
    // change without touching this test.
    EXPECT_NE(toast_background(boxes.front()), toast_background(boxes.back()))
        << "a warning, not drawn as the run's success";
}

TEST(AppWindowPaths, TheAnalysisTitleSaysWhetherFacesAreSearched)
{
    struct Case { bool skip; const char* title; };
    for (const Case& c : {Case{false, "Finding faces"}, Case{true, "Preparing"}}) {
        SCOPED_TRACE(c.title);
        Batch b;
        b.drop({b.file("g.mp4")}); // held after its first frame
        if (c.skip) QTest::mouseClick(b.setup()->skip_detect, Qt::LeftButton);
        // Checked in both cases: without the click it proves that face search is on to begin with,
        // so the first case tests what its title says.
        ASSERT_EQ(b.setup()->skip_detect->isChecked(), c.skip);
        // Set before the start, or the analysis could run to its end before the title is read. It
        // is lifted below so that the run can reach the review.
        b.engine.hold = true;
        b.press_start();
        // The first frame's report comes after the title it brings.
        ASSERT_TRUE(wait_until([&] { return b.window->progress_page->progress->value() == 10; }));
        EXPECT_EQ(b.window->batch_run().phase(), Phase::analyzing);
        EXPECT_EQ(b.window->stack->currentWidget(), b.window->progress_page);
        EXPECT_EQ(b.window->progress_page->title_label->text(), c.title);
        save_shot(b.window.get(), c.skip ? "analysis_title_without_face_search" : "analysis_title_with_face_search");
        b.engine.hold = false;
        ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    }
}

TEST(AppWindowPaths, AnAnalysisThatEndedOnTheProcessorSaysSoOnce)
{
    Batch b;
    b.engine.gpu_gave_up = true;
    ASSERT_NO_FATAL_FAILURE(analyse(b, {"clip.mp4"}));
    // ElementsAre with a single entry also fails on a second toast, which is what holds the notice
    // to once.
    EXPECT_THAT(toasts(b.window.get()),
                ElementsAre("Continued on the processor The graphics card stopped responding during the analysis. "
                            "Detection carried on on the processor - nothing was skipped."));
    EXPECT_THAT(statuses(*b.setup()), ElementsAre("analyzed"));
}

TEST(AppWindowPaths, OpenOutputFolderOpensTheFolderTheFilesWentTo)
{
    struct Case { const char* choice; bool opens; };
    for (const Case& c : {Case{"Open output folder", true}, Case{"Close", false}}) {
        SCOPED_TRACE(c.choice);
        // Declared before the batch, so it is destroyed after it and the handler is in place for
        // as long as the window lives. A new one for each case starts with no paths.
        OpenedFolders opened;
        Batch b;
        answer_all_done(b, c.choice);
        ASSERT_NO_FATAL_FAILURE(analyse(b, {"clip.mp4"}));
        b.export_all();
        ASSERT_TRUE(b.wait_phase(Phase::setup));
        EXPECT_THAT(b.dialog_titles, ElementsAre("All done"));
        EXPECT_EQ(opened.paths, c.opens ? QStringList{b.dir.filePath("out")} : QStringList{});
    }
}

TEST(AppWindowPaths, SpaceInTheWindowPlaysAndPausesTheReview)
{
    Batch b;
    ASSERT_NO_FATAL_FAILURE(analyse(b, {"clip.mp4"}));
    b.window->show();
    b.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(b.window.get(), 5000)) << "the window never became active";
    review::ReviewPlayer* page = b.window->batch_run().review_hub()->page();
    ASSERT_TRUE(page);
    QWidget* focused = QApplication::focusWidget();
    // Keys go where a user's would, to the focused widget, so one that kept Space for itself would
    // fail the test. The window stands in when nothing has the focus.
    QWidget* target = focused ? focused : b.window.get();
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_TRUE(review::ReviewPlayerProbe::playing(*page)) << "focus on " << target->metaObject()->className();
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_FALSE(review::ReviewPlayerProbe::playing(*page));
}

// For failure messages: a rectangle at 37,29 that is 800 wide and 600 high reads "37,29 800x600".
std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

TEST(AppWindowPaths, TheWindowOpensWhereAndAsLargeAsItWasClosed)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect closed;
    {
        Batch b;
        // Away from where a new window opens, and larger than the least size it is restored at.
        const QSize least = b.window->minimumSizeHint().expandedTo(b.window->minimumSize())
                                .expandedTo(b.window->least_restored_size());
        const QRect placed(screen.left() + 37, screen.top() + 29, least.width() + 31, least.height() + 17);
        b.window->show();
        b.window->setGeometry(placed);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(b.window.get()));
        // Read back once shown, since the window system may place the window elsewhere than asked.
        // The position is taken as it comes; only the size must be the one requested.
        closed = b.window->geometry();
        ASSERT_EQ(closed.size(), placed.size()) << text(closed) << " for " << text(placed);
        b.window->close();
    }
    FakeEngine engine;
    AppWindow again(engine.services());
    // Compared before and after show(): the constructor alone must restore the place, and showing
    // the window must not shift it.
    EXPECT_EQ(again.geometry(), closed) << text(again.geometry()) << " before it is shown, closed at " << text(closed);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.geometry(), closed) << text(again.geometry()) << ", closed at " << text(closed);
    again.close();
}

// The size of a first start: a window opened with no geometry saved.
void measure_first_start(QSize& size)
{
    // This wipes the saved place, so it has to run before the window whose closing a test is
    // about, never between that closing and the reopening.
    QSettings().remove(QStringLiteral("window/geometry"));
    FakeEngine engine;
    AppWindow fresh(engine.services());
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    size = fresh.size();
}

TEST(AppWindowPaths, AWindowClosedBelowTheSetupPagesLeastSizeOpensAtTheFirstStartsSize)
{
    QSize first_start;
    ASSERT_NO_FATAL_FAILURE(measure_first_start(first_start));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect closed;
    QSize least;
    {
        Batch b;
        least = b.window->least_restored_size();
        b.window->show();
        // As small as the window goes: the page scrolls round a file list of its least height.
        b.window->setGeometry(QRect(screen.topLeft() + QPoint(37, 29), b.window->minimumSizeHint()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(b.window.get()));
        closed = b.window->geometry();
        // The test's precondition: had the window stayed at or above the least height, reopening
        // it would say nothing about sizes that are too small.
        ASSERT_LT(closed.height(), least.height()) << text(closed);
        b.window->close();
    }
    FakeEngine engine;
    AppWindow again(engine.services());
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), first_start) << text(again.geometry()) << ", closed at " << text(closed);
    EXPECT_GE(again.height(), least.height());
    save_shot(&again, "window_reopened_after_a_tiny_close");
    again.close();
}

TEST(AppWindowPaths, ASizeALongerLanguageNeededIsNotTheNextLanguagesStartSize)
{
    QSize first_start;
    ASSERT_NO_FATAL_FAILURE(measure_first_start(first_start));
    QRect closed;
    {
        // The pseudo language's words are longer: its window is as wide as they need.
        i18n::install(QString::fromLatin1(i18n::PSEUDO));
        // Locals are destroyed in reverse order, so this stands before the engine and the window.
        // It also runs when an ASSERT leaves the test early, keeping the pseudo language out of
        // later tests.
        struct BackToEnglish
        {
            ~BackToEnglish() { i18n::detail::reset(); }
        } back_to_english; // after the window has gone, whatever ends the block
        FakeEngine engine;
        AppWindow pseudo(engine.services());
        pseudo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pseudo));
        closed = pseudo.geometry();
        pseudo.close();
    }
    // Were the pseudo window no wider than a first start, the size check below could pass even
    // with the saved size taken over.
    ASSERT_GT(closed.width(), first_start.width()) << text(closed);

    FakeEngine engine;
    AppWindow english(engine.services());
    english.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&english));
    EXPECT_EQ(english.size(), first_start) << text(english.geometry()) << ", closed in pseudo at " << text(closed);
    save_shot(&english, "window_english_after_a_pseudo_run");
    const QRect own = english.geometry();
    english.close();

    // Closed in its own language, the size is kept as it was.
    AppWindow again(engine.services());
    // The whole rectangle is compared here, position included, whereas the change of language
    // above was checked for size alone.
    EXPECT_EQ(again.geometry(), own) << text(again.geometry());
}

} // namespace
} // namespace veilmark

#include "app_window_paths_test.moc"
