/*
 * Drives a window through its close and checks which question it asks about unsaved or running
 * work, what the answers lead to, and whether it then starts an installer, relaunches or ends the
 * process. A test sets a callback that answers the boxes, brings the window to a state, closes it
 * and reads what the fixture recorded. The callback runs while the box is open, so it can also let
 * the engine finish work behind a question. Settings, update hooks and the language outlive a
 * window, so the fixtures and tests put them back. Further down come the language switch, a close
 * during an ffmpeg-made clip's export, and the footer's dialogs.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdlib>
#include <stdexcept>

#include "app/app_window.h"
#include "app/local_https_server.h"
#include "app/update_check.h"
#include "app_window_fixture.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "ui/footer_bar.h"
#include "review/review_fingerprint.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/about_dialog.h"
#include "ui/dialog_seam.h"
#include "ui/help_dialog.h"
#include "ui/progress_page.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/switch.h"

namespace veilmark {
namespace {

using namespace test;

// What a box asked, and the texts of its buttons.
struct Asked
{
    // The helpers questions() and last_question() find a box by this title, so a title changed in
    // the window has to change there too.
    QString title;
    QString text;
    QString info;
    QStringList buttons;
};

// The answer that presses Escape on a box.
const QString ESCAPE = QStringLiteral("<Escape>");

// A window on the fake engine whose relaunch and process end are recorded, whose boxes are
// answered by `choose` (the text of the button to press; empty turns the box down, as Escape
// does) and whose file choosers by `files`.
struct Closing : Batch
{
    // Kept in order over the fixture's whole life. A box is added before `choose` sees it, so
    // inside `choose` the first box finds a size of 1 and later ones a larger size.
    std::vector<Asked> asked;
    std::function<QString(QMessageBox&)> choose = [](QMessageBox&) { return QString(); };
    std::function<QStringList(const dialogs::FileRequest&)> files = [](const dialogs::FileRequest&) {
        return QStringList();
    };
    int relaunches = 0;
    // Sampled inside the relaunch call. The constructor removes the key before it shows the
    // window, so true means the geometry was stored between then and the relaunch.
    bool geometry_before_relaunch = false;
    // Empty until the window asks for the process to end. The recording call returns, so a test
    // goes on after it and can look at the window and the settings.
    std::optional<int> terminated;
    std::vector<QString> started; // installers started, in order

    // With real_end the process really ends where the window ends it.
    explicit Closing(bool real_end = false)
    {
        answer_dialogs({
            .dialog =
                [this](QDialog& d) {
                    auto* box = qobject_cast<QMessageBox*>(&d);
                    // A dialog that is not a message box is turned down and leaves no entry in
                    // `asked`.
                    if (!box) return int(QDialog::Rejected);
                    Asked a{box->windowTitle(), box->text(), box->informativeText(), {}};
                    for (QAbstractButton* b : box->buttons()) a.buttons << b->text();
                    asked.push_back(a);
                    if (!qEnvironmentVariableIsEmpty("VEILMARK_SHOTS")) {
                        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                        settle_events();
                        save_shot(box, QStringLiteral("close_") + box->windowTitle().replace(' ', '_'));
                    }
                    // The answer takes one of three forms. No text returns Rejected without
                    // pressing a button; ESCAPE sends a key press, so the box's own escape button
                    // decides the result; other text presses the button that carries it.
                    const QString text = choose(*box);
                    if (text.isEmpty()) return int(QDialog::Rejected);
                    if (text == ESCAPE) {
                        QTest::keyClick(box, Qt::Key_Escape);
                        return box->result();
                    }
                    return dialogs::press(*box, text);
                },
            .menu = {},
            .files = [this](const dialogs::FileRequest& r) { return files(r); },
        });
        AppServices s = engine.services(&clock);
        s.relaunch = [this] {
            ++relaunches;
            geometry_before_relaunch = QSettings().contains(QStringLiteral("window/geometry"));
            return true;
        };
        s.terminate = [this](int code) { terminated = code; };
        // The real end replaces the recording one, so `terminated` stays empty in this mode. The
        // relaunch is still the recorded one.
        if (real_end) s.terminate = AppServices::real().terminate;
        window = std::make_unique<AppWindow>(s);
        window->resize(940, 680);
        // GPU detection starts off whatever the settings held; the stall tests switch it on for
        // themselves.
        setup()->engine_card()->use_gpu->setChecked(false);
        setup()->output_dir->setText(dir.filePath("out"));
        QSettings().remove(QStringLiteral("window/geometry"));
        window->show();
        // The starter is kept outside this object and captures it, so the destructor has to
        // replace it before the members are gone.
        update_check::detail::set_starter([this](const QString& path) { started.push_back(path); });
    }
    ~Closing()
    {
        // A preview reader may still be waiting on this flag when a test ends early, and the
        // window cannot finish closing while the reader is held.
        engine.hold_preview = false;
        update_check::detail::set_starter({});
        // The language tests store a pick through the window; left in the settings, it would be
        // there for the next window.
        QSettings().remove(QLatin1String(i18n::SETTINGS_KEY));
        // The fixture closes the window after this body: boxes shown then are turned down.
        answer_dialogs({});
    }

    // The files analysed and the review open on them.
    void review(const QStringList& names)
    {
        // A failed ASSERT in these helpers leaves the helper but not the test, which goes on with
        // its next line.
        QStringList paths;
        for (const QString& n : names) paths << file(n);
        drop(paths);
        press_start();
        ASSERT_TRUE(wait_phase(Phase::reviewing));
    }
    // Back on the setup page after exporting them, the analyses still held.
    void exported(const QStringList& names)
    {
        review(names);
        export_all();
        ASSERT_TRUE(wait_phase(Phase::setup));
    }
    // The language switch's "Restart now", which asks for a restart and closes.
    void restart_now()
    {
        // The wrapper lasts for the one call below. The close and its first question happen inside
        // that call and reach `previous` through it; a question that comes later, when a save
        // reports, meets the restored `choose`.
        auto previous = choose;
        choose = [previous](QMessageBox& box) {
            return box.windowTitle() == "Language" ? QStringLiteral("Restart now") : previous(box);
        };
        window->on_language_chosen(QStringLiteral("de"));
        choose = previous;
    }
    int questions() const
    {
        // The Language box, the choice of where to save and "Work in progress" are in `asked` too,
        // but do not count here.
        return int(std::count_if(asked.begin(), asked.end(), [](const Asked& a) { return a.title == "Unsaved work"; }));
    }
    const Asked& last_question() const
    {
        // Searches from the newest box back. The reference points into the vector, and another box
        // appends to it, so read the result before closing the window again.
        for (auto it = asked.rbegin(); it != asked.rend(); ++it)
            if (it->title == "Unsaved work") return *it;
        throw std::logic_error("no question");
    }
    // Marks a file's work as saved as it stands.
    void mark_saved(int index, const std::optional<ReviewState>& state = std::nullopt)
    {
        // The fingerprint depends on the state passed as well as on the analysis. Files still
        // under review are marked without a state; once an export has taken over the review's
        // choices, the tests pass the one from review_states().
        const auto& a = window->batch_run().analyses().at(index);
        a->saved_fingerprint = review::review_fingerprint(*a, state);
    }

    // Reviews a.mp4 and starts its export, which the engine holds running; `saved` marks the work
    // saved as a project, before and after the review's choices went to the export. With
    // `waiting`, the review's preview copy is still being read, so the export waits for it with
    // the export's page on screen. False when the export never ran (or never waited).
    bool export_held(bool saved, bool waiting = false)
    {
        // Set before the review opens, so that the flag catches its preview reader.
        engine.hold_preview = waiting;
        review({"a.mp4"});
        if (waiting && !wait_until([&] { return engine.preview_reading.load(); })) return false;
        if (saved) mark_saved(0);
        engine.hold_export = true;
        export_all();
        // The rendering phase begins before the work does. When the export waits for the reader,
        // the phase is as far as it gets; otherwise the work itself has to be running, or the test
        // would close in the moment between the two.
        if (!wait_until([&] { return window->batch_run().phase() == Phase::rendering && (waiting || window->batch_run().work_running()); }))
            return false;
        // Confirms that the held reader kept the export back. With the render already begun, the
        // waiting case would test the same thing as the running one.
        if (waiting && (window->batch_run().work_running() || engine.rendering)) return false;
        // The mark made above had no review state. The choices are now in review_states(), so the
        // fingerprint is taken again with them.
        if (saved) mark_saved(0, window->batch_run().review_states().at(0));
        return true;
    }
};

// Follows directly on the file names in the box's informative text, hence the blank line at its
// start.
const QString TAIL = QStringLiteral("\n\nSave it to come back to it without finding the faces again, or close and lose it.");

TEST(Closing, NothingUnsavedAsksNothingSavesTheWindowAndRestarts)
{
    Closing c;
    // No file was dropped, so there is nothing to ask about and the whole close runs inside this
    // call.
    c.restart_now();
    EXPECT_EQ(c.questions(), 0);
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_EQ(c.relaunches, 1);
    EXPECT_TRUE(c.geometry_before_relaunch) << "the geometry is stored before the new instance starts";
    EXPECT_FALSE(c.terminated.has_value()) << "a normal close ends through the event loop";
}

TEST(Closing, TheQuestionListsThreeNamesThenCutsWithAnEllipsis)
{
    // With four names the cut falls after the third, and the ellipsis follows it without a comma,
    // even though it hides a single name.
    struct Case { QStringList names; QString listed; };
    for (const Case& k : {Case{{"a.mp4", "b.mp4", "c.mp4"}, "a.mp4, b.mp4, c.mp4"},
                          Case{{"a.mp4", "b.mp4", "c.mp4", "d.mp4"}, "a.mp4, b.mp4, c.mp4…"}}) {
        Closing c;
        c.review(k.names);
        // Unlike an empty answer, the key press also shows that the box has Cancel as its escape
        // button.
        c.choose = [](QMessageBox&) { return ESCAPE; };
        EXPECT_FALSE(c.window->close());
        ASSERT_EQ(c.questions(), 1);
        const Asked& q = c.last_question();
        EXPECT_EQ(q.text, QStringLiteral("Your work hasn't been saved as a project."));
        EXPECT_EQ(q.info, k.listed + TAIL);
        // Sorted, so the check is on which buttons there are and not on the order the box lists
        // them in.
        QStringList buttons = q.buttons;
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Close without saving", "Save projects…"}));
        EXPECT_TRUE(c.window->isVisible()) << "Escape answers Cancel: the window stays";
    }
}

TEST(Closing, FilesWhoseDetectionWasSkippedAreOfferedWhatASaveKeepsOfThem)
{
    // Takes the place of TAIL when detection was skipped: no faces were found, so a save cannot
    // promise to spare finding them again.
    const QString drawn = QStringLiteral("\n\nSave it to come back to it as you left it, or close and lose it.");
    for (const bool skip : {false, true}) {
        Closing c;
        c.setup()->skip_detect->setChecked(skip);
        c.review({"a.mp4", "c.mp4"});
        c.choose = [](QMessageBox&) { return ESCAPE; };
        EXPECT_FALSE(c.window->close());
        ASSERT_EQ(c.questions(), 1);
        EXPECT_EQ(c.last_question().info, "a.mp4, c.mp4" + (skip ? drawn : TAIL)) << skip;
        // The window stores this switch when it closes at the end of the loop body, so it is
        // turned off while the window still exists. The key itself is removed after the loop.
        c.setup()->skip_detect->setChecked(false);
    }
    QSettings().remove(QStringLiteral("detection/skip"));
}

TEST(Closing, AReviewOfFiveWithOneUnsavedSavesThemAllAndClosesWithoutASecondQuestion)
{
    Closing c;
    c.review({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"});
    // The file on screen is read live: it is the unsaved one.
    for (int i = 1; i < 5; ++i) c.mark_saved(i);
    // Two boxes follow each other: the question, then where the projects go. The Language box
    // before them is answered by restart_now().
    c.choose = [](QMessageBox& box) {
        if (box.windowTitle() == "Unsaved work") return QStringLiteral("Save projects…");
        if (box.windowTitle() == "Save projects") return QStringLiteral("Separate, next to each file");
        return QString();
    };
    c.restart_now();
    ASSERT_GE(c.questions(), 1);
    EXPECT_EQ(c.last_question().info, "a.mp4" + TAIL);
    EXPECT_TRUE(c.last_question().buttons.contains(QStringLiteral("Save projects…")));
    // The save goes on after restart_now() has returned, and the window closes itself once the
    // save reports.
    ASSERT_TRUE(wait_until([&] { return !c.window->isVisible(); }, 20000));
    EXPECT_EQ(c.questions(), 1);
    EXPECT_EQ(c.relaunches, 1) << "the restart asked for before the save happens after it";
    // Five projects appear although one file was unsaved: with the review open, the save covers
    // the whole review. That is also why the button is in the plural while the question names
    // a.mp4 alone.
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_TRUE(QFileInfo::exists(c.dir.filePath(QString::fromLatin1(name) + ".veilmark"))) << name;
}

TEST(Closing, WithoutAReviewTwoFilesOneUnsavedOfferOneProject)
{
    Closing c;
    c.exported({"a.mp4", "c.mp4"});
    ASSERT_EQ(c.window->batch_run().analyses().size(), 2u);
    // No review is open after the export, so the save would cover just the unsaved files. Marking
    // a.mp4 leaves c.mp4, and one file puts the button in the singular.
    c.mark_saved(0, c.window->batch_run().review_states().at(0));
    EXPECT_EQ(c.window->unsaved_names(), QStringList{"c.mp4"});
    EXPECT_FALSE(c.window->close());
    EXPECT_EQ(c.last_question().info, "c.mp4" + TAIL);
    EXPECT_TRUE(c.last_question().buttons.contains(QStringLiteral("Save project…")));
    EXPECT_FALSE(c.last_question().buttons.contains(QStringLiteral("Save projects…")));
}

TEST(Closing, AnEditDuringTheSaveAsksAgainAndClosesMeanwhileAreIgnored)
{
    Closing c;
    c.exported({"a.mp4"});
    c.choose = [](QMessageBox& box) {
        return box.windowTitle() == "Unsaved work" ? QStringLiteral("Save project…") : QString();
    };
    c.files = [&](const dialogs::FileRequest&) { return QStringList{c.dir.filePath("kept.veilmark")}; };
    c.restart_now();
    ASSERT_EQ(c.questions(), 1);
    // The save writes on its thread; the file is edited meanwhile and the window closed again.
    JoinRecord join;
    join.keep = 1;
    join.other = 2;
    // No event is processed between the return of restart_now() and this line, so the window has
    // not yet heard from the save. The added join makes the analysis differ from the work that was
    // sent to be saved.
    c.window->batch_run().analyses().at(0)->joins.push_back(join);
    // Replaces the answer that saves, so the question that comes back is turned down instead of
    // starting another save.
    c.choose = [](QMessageBox&) { return QString(); };
    EXPECT_FALSE(c.window->close());
    EXPECT_EQ(c.questions(), 1) << "no second question while the save runs";
    // When the save reports, the edit is not in it: the question comes again (turned down here).
    ASSERT_TRUE(wait_until([&] { return c.questions() == 2; }, 20000)) << [&] {
        std::string all;
        for (const Asked& a : c.asked) all += a.title.toStdString() + " / " + a.text.toStdString() + "\n";
        return all;
    }();
    EXPECT_TRUE(QFileInfo::exists(c.dir.filePath("kept.veilmark")));
    EXPECT_TRUE(c.window->isVisible());
    // Once in a project, what is unsaved is the project's changes, and the question names it.
    const auto first = std::find_if(c.asked.begin(), c.asked.end(), [](const Asked& a) { return a.title == "Unsaved work"; });
    EXPECT_EQ(first->text, QStringLiteral("Your work hasn't been saved as a project."));
    EXPECT_EQ(c.last_question().text, QStringLiteral("The changes to kept.veilmark haven't been saved."));
    EXPECT_EQ(c.last_question().info, "a.mp4" + TAIL);
    EXPECT_FALSE(c.window->restart_on_close()) << "turning the question down drops the restart";
    EXPECT_EQ(c.relaunches, 0);
}

TEST(Closing, AFailedSaveOrATurnedDownQuestionKeepsTheWindowAndDropsTheRestart)
{
    for (bool fail : {true, false}) {
        Closing c;
        c.exported({"a.mp4"});
        // With `fail` the question is answered by a save into a folder that does not exist;
        // without it the question is turned down. Both ways have to leave the window in the same
        // state.
        c.choose = [fail](QMessageBox& box) {
            return box.windowTitle() == "Unsaved work" && fail ? QStringLiteral("Save project…") : QString();
        };
        c.files = [&](const dialogs::FileRequest&) { return QStringList{c.dir.filePath("missing/folder/x.veilmark")}; };
        c.restart_now();
        // A failed save reports later, through the event loop, so the test waits for the flag to
        // drop. A turned-down question has dropped it before restart_now() returns.
        if (fail) { ASSERT_TRUE(wait_until([&] { return !c.window->restart_on_close(); }, 20000)); }
        settle_events();
        EXPECT_TRUE(c.window->isVisible()) << fail;
        EXPECT_FALSE(c.window->restart_on_close()) << fail;
        // The next close, without saving, does not restart.
        c.choose = [](QMessageBox&) { return QStringLiteral("Close without saving"); };
        // A restart left over from the first attempt would show here as a relaunch count of 1.
        c.window->close();
        EXPECT_FALSE(c.window->isVisible()) << fail;
        EXPECT_EQ(c.relaunches, 0) << fail;
    }
}

TEST(Closing, AStalledAnalysisRunsTheShutdownNotesTheStallAndEndsTheProcess)
{
    Closing c;
    c.engine.hold = true;
    c.setup()->engine_card()->use_gpu->setChecked(true);
    c.drop({c.file("g.mp4")});
    c.press_start();
    // The stall is measured from the last progress, so there has to be one before the clock moves.
    ASSERT_TRUE(wait_until([&] { return c.window->batch_run().stall_watch().last_progress().has_value(); }));
    // Moving the fixture's clock by exactly the limit is enough for a stall. The check is then
    // called by hand, so the test does not depend on when the watch would next run by itself.
    c.clock += GPU_STALL_SECONDS;
    c.window->batch_run().stall_watch().check();
    ASSERT_TRUE(c.window->batch_run().stall_watch().stalled());
    c.choose = [](QMessageBox&) { return QStringLiteral("Stop and close"); };
    c.window->close();
    // An empty optional fails this comparison as well, so it covers both that the end was asked
    // for and that its status was 0.
    EXPECT_EQ(c.terminated, 0);
    QSettings store;
    EXPECT_TRUE(store.contains(QStringLiteral("window/geometry")));
    // The test had switched the GPU on, so false here means the close turned it off in the
    // settings, next to the flag that notes the stall.
    EXPECT_FALSE(store.value(QStringLiteral("detection/use_gpu")).toBool());
    EXPECT_TRUE(store.value(QStringLiteral("detection/gpu_stalled")).toBool());
    store.remove(QStringLiteral("detection/gpu_stalled"));
    // The recorded end let the process go on, so the held engine is released before the fixture
    // takes the window down.
    c.engine.hold = false;
}

TEST(Closing, AStalledCloseEndsTheProcessWithStatusZero)
{
    // In this style the child process starts the test program anew and runs up to the statement,
    // instead of going on from a bare fork. That matters in a program that may already have
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, and its exit status is what the parent sees. Closing(true)
    // keeps the real process end, so the window's own exit gives 0. If no stall was noticed, or
    // the close returned, the last line exits with 3 and the test fails.
    EXPECT_EXIT(
        {
            Closing c(true);
            c.engine.hold = true;
            c.setup()->engine_card()->use_gpu->setChecked(true);
            c.drop({c.file("g.mp4")});
            c.press_start();
            wait_until([&] { return c.window->batch_run().stall_watch().last_progress().has_value(); });
            c.clock += GPU_STALL_SECONDS;
            c.window->batch_run().stall_watch().check();
            c.choose = [](QMessageBox&) { return QStringLiteral("Stop and close"); };
            if (c.window->batch_run().stall_watch().stalled()) c.window->close();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Closing, ARunningAnalysisWithNothingFinishedIsNamedAndClosingWaitsForTheAnswer)
{
    Closing c;
    c.engine.hold = true;
    c.drop({c.file("b.mp4")});
    c.press_start();
    ASSERT_TRUE(wait_until([&] { return c.window->batch_run().work_running(); }));
    // With no finished analysis there is nothing to save, so the question below is about the
    // running work alone.
    ASSERT_TRUE(c.window->unsaved_names().isEmpty()) << "nothing a project could keep yet";

    EXPECT_FALSE(c.window->close()); // turned down
    ASSERT_EQ(c.asked.size(), 1u);
    EXPECT_EQ(c.asked[0].title, "Work in progress");
    EXPECT_EQ(c.asked[0].text, "An analysis is running and will be stopped.");
    EXPECT_EQ(c.asked[0].info, "What it has done so far is lost.");
    EXPECT_EQ(c.asked[0].buttons, (QStringList{"Cancel", "Stop and close"}));
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_TRUE(c.window->batch_run().work_running()) << "the analysis goes on";

    c.choose = [](QMessageBox&) { return QStringLiteral("Stop and close"); };
    c.window->close();
    EXPECT_EQ(c.asked.size(), 2u);
    // The engine's hold is still on here, so the work ended because of the stop and not because it
    // was allowed to finish.
    EXPECT_FALSE(c.window->batch_run().work_running()) << "the held analysis saw the stop and ended";
    EXPECT_FALSE(c.window->isVisible());
    // An analysis that answers the stop is ended normally; ending the process belongs to the
    // stalled case.
    EXPECT_FALSE(c.terminated.has_value());
}

TEST(Closing, AnAnalysisThatFinishesWhileTheQuestionIsOpenIsOfferedBeforeTheClose)
{
    Closing c;
    c.engine.hold = true;
    c.drop({c.file("b.mp4")});
    c.press_start();
    ASSERT_TRUE(wait_until([&] { return c.window->batch_run().work_running(); }));
    // The wait inside the callback processes events while the box is open, so the analysis can end
    // and the review open behind it. The answer then comes too late: it agreed to lose unfinished
    // work, not a finished analysis, so a second question follows.
    c.choose = [&](QMessageBox& box) {
        if (box.windowTitle() == "Work in progress") {
            c.engine.hold = false; // the analysis ends and the review opens meanwhile
            wait_until([&] { return c.window->batch_run().phase() == Phase::reviewing; });
            return QStringLiteral("Stop and close");
        }
        return QString();
    };
    EXPECT_FALSE(c.window->close());
    ASSERT_EQ(c.asked.size(), 2u);
    EXPECT_EQ(c.asked[1].title, "Unsaved work");
    EXPECT_EQ(c.asked[1].info, "b.mp4" + TAIL);
    EXPECT_TRUE(c.window->isVisible()) << "the finished analysis was not thrown away unasked";
}

// Also in the moment before the export's work starts, while the review's workers end: closing
// then stops the export as well.
TEST(Closing, DuringAnExportTheQuestionSaysTheExportWillBeStopped)
{
    for (const bool waiting : {false, true})
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(std::string(waiting ? "waiting" : "running") + (saved ? ", saved" : ", unsaved"));
        Closing c;
        ASSERT_TRUE(c.export_held(saved, waiting));
        EXPECT_FALSE(c.window->close());
        // One box covers both matters. With unsaved work, the export is one more paragraph in that
        // question; with the work saved, the box speaks of the export alone.
        ASSERT_EQ(c.asked.size(), 1u) << saved;
        const Asked& q = c.asked[0];
        if (saved) {
            EXPECT_EQ(q.title, "Work in progress");
            EXPECT_EQ(q.text, "An export is running and will be stopped.");
            EXPECT_EQ(q.buttons, (QStringList{"Cancel", "Stop and close"}));
        } else {
            EXPECT_EQ(q.title, "Unsaved work");
            EXPECT_EQ(q.info, "a.mp4" + TAIL + "\n\nAn export is running and will be stopped.");
            EXPECT_TRUE(q.buttons.contains("Close without saving"));
        }
        if (waiting) {
            EXPECT_TRUE(c.window->batch_run().phase() == Phase::rendering && c.engine.preview_reading)
                << "a turned-down question leaves the export waiting";
        } else {
            EXPECT_TRUE(c.window->batch_run().work_running()) << "a turned-down question leaves the export running";
        }
        EXPECT_TRUE(c.window->isVisible());

        c.choose = [&c](QMessageBox& box) {
            c.engine.hold_preview = false; // the review's reader lets go as the window closes
            // Two buttons mean the "Work in progress" box. The question about unsaved work has a
            // third, for saving.
            return box.buttons().size() == 2 ? QStringLiteral("Stop and close") : QStringLiteral("Close without saving");
        };
        c.window->close();
        EXPECT_FALSE(c.window->isVisible()) << saved;
        EXPECT_FALSE(c.window->batch_run().work_running()) << saved;
        // The engine still holds the export at this point, so it ended through the stop and not by
        // finishing.
        EXPECT_TRUE(c.engine.exported.empty()) << "the stopped export wrote nothing";
        if (waiting) {
            EXPECT_FALSE(c.engine.rendering) << "the export that waited never began";
        }
    }
}

// Closing while an export runs, and the export ends behind the question: the question loses
// its line about the export (and goes, when that was all it said), and the summary of the run
// waits for the answer instead of opening on top of it.
TEST(Closing, AnExportThatEndsBehindTheQuestionTakesItsLineAndTheSummaryWaits)
{
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        Closing c;
        ASSERT_TRUE(c.export_held(saved));
        bool withdrawn = false;
        // The box being answered is already in `asked`, so a size of 1 is the first question.
        // Later boxes are the question asked again and the summary, and both are turned down.
        c.choose = [&](QMessageBox& box) {
            const QString name = saved ? "close_export_saved_" : "close_export_";
            if (c.asked.size() > 1) {
                save_shot(&box, name + (box.windowTitle() == "All done" ? "summary_after_cancel" : "asked_again"));
                return QString(); // Cancel, and then Close on the summary
            }
            save_shot(&box, name + "question_while_running");
            c.engine.hold_export = false; // the export ends behind the question
            // Waits for the page and the worker alike, because the question is checked right after
            // and has to have seen the export end.
            wait_until([&] { return c.window->batch_run().phase() == Phase::setup && !c.window->batch_run().work_running(); });
            // A hidden box at this point was taken down by the window, as no answer has been given
            // yet. The button returned below therefore cannot stop the export.
            withdrawn = !box.isVisible();
            EXPECT_EQ(c.asked.size(), 1u) << "nothing opened on top of the question";
            return saved ? QStringLiteral("Stop and close") : QStringLiteral("Close without saving"); // too late
        };
        const bool closed = c.window->close();
        EXPECT_TRUE(withdrawn);
        ASSERT_EQ(c.engine.exported.size(), 1u) << "the export was not stopped";
        if (saved) {
            // The question said only that the export would be stopped; with the export done,
            // the close it was asked for goes ahead, and nothing is shown over the closed window.
            EXPECT_TRUE(closed);
            EXPECT_FALSE(c.window->isVisible());
            // A summary still waiting for the question would open during this call; the count of 1
            // after it shows that none did.
            QCoreApplication::processEvents(); // what waited for the question
            ASSERT_EQ(c.asked.size(), 1u);
            continue;
        }
        EXPECT_FALSE(closed) << "the question asked again was turned down";
        ASSERT_GE(c.asked.size(), 2u);
        EXPECT_EQ(c.asked[0].info, "a.mp4" + TAIL + "\n\nAn export is running and will be stopped.");
        EXPECT_EQ(c.asked[1].title, "Unsaved work");
        EXPECT_EQ(c.asked[1].info, "a.mp4" + TAIL) << "the line about the export went with the export";
        // The order is fixed by index: 0 is the question with the export's line, 1 the same
        // question without it, 2 the summary.
        ASSERT_TRUE(wait_until([&] { return c.asked.size() == 3u; })) << "the summary comes after the answer";
        EXPECT_EQ(c.asked[2].title, "All done");
        EXPECT_TRUE(c.window->isVisible());
    }
}

// An installer accepted through the window's own update check, waiting for the close.
struct WithInstaller : Closing
{
    // Answers the window's update check from this machine. The Closing base is built first, so the
    // window exists when the constructor body sets the routes and starts the check.
    LocalHttpsServer server{test_certificates().good};
    QSettings store{QStringLiteral("Veilmark"), QStringLiteral("Veilmark")};

    WithInstaller()
    {
        // The download path is relative to the root stored below, so it leads to the second route.
        server.route("/api/release/latest", {200, R"({"version": "2.10", "download_path": "/setup.exe"})"});
        // Filler bytes are enough, because the starter set by Closing records the path and does
        // not run the file.
        server.route("/setup.exe", {200, QByteArray(2000, 'i')});
        update_check::detail::set_extra_ca_certificates(test_certificates().ca());
        // The thumbprint reported here has to be in the list stored below, ABCD in both places,
        // for the installer to be accepted.
        update_check::detail::set_signature_probe(
            [](const QString&) { return std::string("status=Valid\nthumbprint=ABCD\n"); });
        store.setValue(QLatin1String(update_check::API_ROOT_KEY), server.root());
        store.setValue(QLatin1String(update_check::THUMBPRINTS_KEY), QStringLiteral("ABCD"));
        // These answers lead through the update's dialogs until the installer is left for the
        // close. The progress dialog is waited out for up to 20 seconds, with events processed so
        // that the download can move on.
        answer_dialogs({
            .dialog =
                [this](QDialog& d) {
                    if (auto* progress = qobject_cast<QProgressDialog*>(&d)) {
                        if (!QTest::qWaitFor([&] { return !progress->isVisible(); }, 20000)) {
                            ADD_FAILURE() << "the installer's download never finished";
                        }
                        return progress->result();
                    }
                    auto* box = qobject_cast<QMessageBox*>(&d);
                    if (!box) return int(QDialog::Rejected);
                    // A negative result means the box has no such button. One callback thus serves
                    // both boxes: the first offers the download, the next asks when to install.
                    const int pressed = dialogs::press(*box, QStringLiteral("Download and install"));
                    return pressed >= 0 ? pressed : dialogs::press(*box, QStringLiteral("When I close Veilmark"));
                },
            .menu = {},
            .files = {},
        });
        // The check runs through to the accepted installer before it returns. That is why the
        // answers can be swapped right after it and the tests can read pending_installer() at
        // once.
        window->check_for_updates();
        // Back to the close's answers.
        answer_dialogs({.dialog = pressing([this](QMessageBox& box) {
            asked.push_back(Asked{box.windowTitle(), box.text(), box.informativeText(), {}});
            return choose(box);
        })});
    }
    ~WithInstaller()
    {
        // This body runs before the one of Closing. The settings and hooks outlive the server, so
        // a later update check must not find them still pointing at it.
        store.remove(QLatin1String(update_check::API_ROOT_KEY));
        store.remove(QLatin1String(update_check::THUMBPRINTS_KEY));
        update_check::detail::set_extra_ca_certificates({});
        update_check::detail::set_signature_probe({});
        update_check::clean_downloads();
    }
};

TEST(Closing, APendingInstallerWaitsThroughACancelAndStartsInsteadOfTheRestart)
{
    WithInstaller c;
    ASSERT_TRUE(c.window->pending_installer().has_value());
    // Copied before the close, so that the path can still be compared after the window has dealt
    // with it.
    const QString installer = *c.window->pending_installer();
    c.exported({"a.mp4"});
    // The default `choose` turns the unsaved question down. That drops the restart but leaves the
    // accepted installer waiting.
    c.restart_now(); // turned down
    EXPECT_EQ(c.questions(), 1);
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_TRUE(c.started.empty());
    EXPECT_EQ(c.window->pending_installer(), installer) << "still pending";

    c.choose = [](QMessageBox& box) {
        return box.windowTitle() == "Language" ? QStringLiteral("Restart now") : QStringLiteral("Close without saving");
    };
    c.window->on_language_chosen(QStringLiteral("de"));
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_EQ(c.started, std::vector<QString>{installer});
    EXPECT_EQ(c.relaunches, 0) << "the installer replaces the program: no restart of the old one";
}

TEST(Closing, AMissingInstallerIsSkippedAndAFailedStartIsLoggedAndTheCloseGoesOn)
{
    for (bool missing : {true, false}) {
        WithInstaller c;
        ASSERT_TRUE(c.window->pending_installer().has_value());
        const QString installer = *c.window->pending_installer();
        // Two ways for the start to go wrong: the file is gone, or the starter throws. The
        // throwing starter replaces the recording one, so `started` stays empty in both runs.
        if (missing) ASSERT_TRUE(QFile::remove(installer));
        else update_check::detail::set_starter([](const QString&) { throw std::runtime_error("refused"); });
        // Created after the setup, so messages from the download and the export are not counted.
        log::Capture capture(log::Level::Error);
        c.restart_now();
        EXPECT_FALSE(c.window->isVisible()) << missing;
        EXPECT_TRUE(c.started.empty()) << missing;
        EXPECT_EQ(c.relaunches, 1) << "no installer started, so the restart happens";
        const auto messages = capture.messages("__main__");
        if (missing) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            // Searching back from position 0 gives 0 just when the message starts with this text.
            // The reason that follows it is left out of the comparison.
            EXPECT_EQ(messages[0].rfind("ERROR __main__: could not start the installer " + installer.toStdString(), 0), 0u)
                << messages[0];
        }
    }
}

} // namespace
} // namespace veilmark

namespace veilmark {
namespace {

using namespace test;

// Reads the settings file itself, because a QSettings object would also return a value it has not
// written yet. The line language=de gives "de": 9 is the length of the key with its equals sign,
// and trimmed() removes a line ending. Without the file or such a line the result is empty.
QString stored_on_disk()
{
    QFile file(QSettings().fileName());
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("language=")) return QString::fromUtf8(line.mid(9)).trimmed();
    return {};
}

TEST(LanguageSwitch, APickIsStoredAtOnceAndSaidWithTheOfferToRestart)
{
    Closing c;
    c.choose = [](QMessageBox&) { return QStringLiteral("Later"); };
    c.window->on_language_chosen(QStringLiteral("de"));
    EXPECT_EQ(stored_on_disk(), QStringLiteral("de"));
    ASSERT_EQ(c.asked.size(), 1u);
    const Asked& box = c.asked[0];
    EXPECT_EQ(box.title, QStringLiteral("Language"));
    EXPECT_EQ(box.text, QStringLiteral("Veilmark will be in Deutsch from the next time it starts."));
    EXPECT_EQ(box.info, QStringLiteral("Restart now to switch straight away. If there is unsaved work, you'll be "
                                       "asked what to do with it first."));
    QStringList buttons = box.buttons;
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Later", "Restart now"}));
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_FALSE(c.window->restart_on_close());
    // The footer names the running language first and the stored pick second, so a declined
    // restart stays in view.
    EXPECT_EQ(c.window->footer->language_btn->text(), QStringLiteral("English → Deutsch after a restart"));
    EXPECT_EQ(c.relaunches, 0);

    // "Restart now" closes through the ordinary close and starts the program again.
    c.choose = [](QMessageBox&) { return QStringLiteral("Restart now"); };
    // Having said "Later" does not stick: another pick asks again. No file is loaded, so no
    // question about unsaved work comes between the answer and the relaunch.
    c.window->on_language_chosen(QStringLiteral("it"));
    EXPECT_EQ(stored_on_disk(), QStringLiteral("it"));
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_EQ(c.relaunches, 1);
}

TEST(LanguageSwitch, WhileWorkRunsOnlyOkIsOffered)
{
    Closing c;
    c.engine.hold = true;
    c.drop({c.file("b.mp4")});
    c.press_start();
    ASSERT_TRUE(wait_until([&] { return c.window->batch_run().work_running(); }));
    c.choose = [](QMessageBox&) { return QStringLiteral("OK"); };
    c.window->on_language_chosen(QStringLiteral("fr"));
    ASSERT_EQ(c.asked.size(), 1u);
    EXPECT_EQ(c.asked[0].text, QStringLiteral("Veilmark will be in Français from the next time it starts."));
    EXPECT_EQ(c.asked[0].info, QStringLiteral("Restart Veilmark when the current work has finished."));
    // No restart is offered while work runs, so the flag checked below has nothing to set it.
    EXPECT_EQ(c.asked[0].buttons, QStringList{"OK"});
    EXPECT_TRUE(c.window->isVisible());
    EXPECT_FALSE(c.window->restart_on_close());
    // Releases the held analysis and asks it to stop, so that the fixture does not take the window
    // down with the engine still held.
    c.engine.hold = false;
    c.window->batch_run().request_stop();
}

TEST(LanguageSwitch, TheRunningLanguageOrPseudoShowsNoBoxButIsStored)
{
    Closing c;
    // The automatic choice is the running language: the test programs run with an English system.
    ASSERT_EQ(AppWindow::system_language(), QStringLiteral("en"));
    for (const char* code : {"en", "system"}) {
        c.window->on_language_chosen(QString::fromLatin1(code));
        // The automatic choice is stored as the word "system" and not as "en", the language it
        // leads to here.
        EXPECT_EQ(stored_on_disk(), QString::fromLatin1(code));
    }
    // The text after << is evaluated when the expectation fails, which is when `asked` has a first
    // entry to read.
    EXPECT_TRUE(c.asked.empty()) << c.asked.front().text.toStdString();
    // With the pseudo language running, even a pick of a different language is stored without a
    // box. The reset below comes before the checks, so a later test does not inherit the pseudo
    // texts.
    i18n::install(QStringLiteral("pseudo"));
    c.window->on_language_chosen(QStringLiteral("de"));
    i18n::detail::reset();
    EXPECT_TRUE(c.asked.empty());
    EXPECT_EQ(stored_on_disk(), QStringLiteral("de"));
}

TEST(LanguageSwitch, TheNewLanguageSaysItToo)
{
    QTemporaryDir program;
    QDir(program.path()).mkpath(QStringLiteral("locale"));
    QFile po(QDir(program.path()).filePath(QStringLiteral("locale/de.po")));
    ASSERT_TRUE(po.open(QIODevice::WriteOnly));
    // The header entry declares UTF-8, which the umlaut in the translation needs. The msgid has to
    // match the English sentence exactly, the {language} placeholder included, or the lookup finds
    // nothing.
    po.write("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
             "msgid \"Veilmark will be in {language} from the next time it starts.\"\n"
             "msgstr \"Veilmark ist ab dem nächsten Start auf {language}.\"\n");
    po.close();
    Closing c;
    // Changed after the window is built and followed by a reset, so that the next lookup of the
    // German catalog goes to the temporary folder.
    paths::set_program_dir(program.path());
    i18n::detail::reset();
    c.window->on_language_chosen(QStringLiteral("de"));
    // Put back before the assertions: a failed ASSERT returns at once and would leave later tests
    // with a program folder that has been deleted.
    paths::set_program_dir(test::program_dir());
    i18n::detail::reset();
    ASSERT_EQ(c.asked.size(), 1u);
    // The English sentence comes first, then the one from the catalog after a blank line, with the
    // language name filled in for both.
    EXPECT_EQ(c.asked[0].text, QStringLiteral("Veilmark will be in Deutsch from the next time it starts.\n\n"
                                              "Veilmark ist ab dem nächsten Start auf Deutsch."));
}

} // namespace
} // namespace veilmark

namespace veilmark {
namespace {

using namespace test;

TEST(ClosingRealExport, ClosingDuringAnExportLeavesNoOutputAndNoPartialFile)
{
    std::vector<QString> boxes; // outlives the window, whose close may still ask
    Batch b(false);
    b.answer_dialogs({.dialog = pressing([&](QMessageBox& box) {
        boxes.push_back(box.windowTitle());
        // Nothing is drawn on the clip: its Confirm and its export ask first, and go on.
        if (box.windowTitle() == QStringLiteral("Nothing will be covered"))
            return box.text().contains(QStringLiteral("would be exported")) ? QStringLiteral("Confirm with nothing covered")
                                                                            : QStringLiteral("Export with nothing covered");
        return QStringLiteral("Close without saving");
    })});
    const QString clip = b.dir.filePath("long.mp4");
    // 40 seconds at 25 frames a second make 1000 frames, to keep the export busy until the close.
    // The small picture and the ultrafast preset keep the making of the clip itself short.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=40", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", clip}));
    b.window->show();
    b.setup()->skip_detect->setChecked(true);
    b.drop({clip});
    b.press_start();
    ASSERT_TRUE(b.wait_phase(Phase::reviewing));
    b.export_all();
    // Waits for some progress, so that the close meets an export already under way and not one
    // about to start.
    ASSERT_TRUE(wait_until([&] {
        return b.window->batch_run().phase() == Phase::rendering && b.window->progress_page->progress->value() >= 1;
    }));
    ASSERT_TRUE(b.window->batch_run().work_running());
    b.window->close();
    EXPECT_FALSE(b.window->isVisible());
    EXPECT_FALSE(b.window->batch_run().work_running()) << "the export saw the stop and was joined";
    // Hidden files are listed too, so a partial file with a dot name would be found.
    const QStringList left = QDir(b.dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    // The close stored the switch; later windows find faces again.
    b.setup()->skip_detect->setChecked(false);
    QSettings().remove(QStringLiteral("detection/skip"));
}

} // namespace
} // namespace veilmark

namespace veilmark {
namespace {

TEST(FooterActions, AboutOffersTheWindowsUpdateCheckAndHelpOpensOverTheWindow)
{
    Batch b;
    std::vector<QString> shown;
    b.answer_dialogs({
        .dialog =
            [&](QDialog& d) {
                // The class name is kept next to the title, so the comparison below checks which
                // dialog opened, what it was called and in which order.
                shown.push_back(QString::fromLatin1(d.metaObject()->className()) + " " + d.windowTitle());
                EXPECT_EQ(d.parentWidget(), b.window.get());
                if (auto* about = qobject_cast<AboutDialog*>(&d)) { EXPECT_NE(about->check_updates_btn, nullptr); }
                // Turning the dialog down at once lets the click that opened it return, so the
                // next button can be pressed.
                return int(QDialog::Rejected);
            },
        .menu = {},
        .files = {},
    });
    b.window->show();
    QTest::mouseClick(b.window->footer->about_btn, Qt::LeftButton);
    b.window->footer->help_btn->click();
    EXPECT_EQ(shown, (std::vector<QString>{"veilmark::AboutDialog About & Licenses", "veilmark::HelpDialog Help"}));
}

} // namespace
} // namespace veilmark
