// The main window with faces found held in memory after a run: Remove, Clear list and Open
// project… ask before the work goes, every such question keeps the work on Return, and a
// "Go back?" left open as the analysis ends is asked again of the review.
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "app/app_window_fixture.h"
#include "project/project.h"
#include "support/shots.h"
#include "ui/dialog_seam.h"
#include "ui/header_bar.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

using namespace test;
using ::testing::ElementsAre;

// A window whose message boxes are answered by `answer`, their texts kept in `asked`; a file
// chooser picks `project`.
struct Answered : Batch
{
    // Window titles in the order the boxes came up. Comparing the whole list therefore checks
    // which question was asked and also that no second one followed.
    std::vector<QString> asked;
    // Read afresh for each box, so a test can replace it after the window is built and the new
    // answer counts from the next question on.
    std::function<QMessageBox::StandardButton(QMessageBox&)> answer = [](QMessageBox&) { return QMessageBox::No; };
    QString project;

    // Both handlers capture `this` and look at the members when they are called, so the object has
    // to stay where it was built. The title is stored before `answer` runs, so a question is
    // recorded even if the answer does something unexpected.
    Answered()
    {
        answer_dialogs({
            .dialog = pressing_standard([this](QMessageBox& box) {
                asked.push_back(box.windowTitle());
                return answer(box);
            }),
            .menu = {},
            .files = [this](const dialogs::FileRequest&) { return QStringList{project}; },
        });
    }
};

// A window whose two files were analysed and exported: the faces found are still held, and
// "Review" leads back to them.
struct Analysed : Answered
{
    // Runs analysis and export to the end, leaving the window back on the setup page. These are
    // EXPECTs because a fatal gtest assertion returns from its function and cannot be used in a
    // constructor; a test that depends on the result asserts `work_held()` itself.
    Analysed()
    {
        drop({file("a.mp4"), file("b.mp4")});
        press_start();
        EXPECT_TRUE(wait_phase(Phase::reviewing));
        export_all();
        EXPECT_TRUE(wait_phase(Phase::setup));
        // Forgets the boxes the run itself raised, so that `asked` holds just what the test's own
        // press brings up.
        asked.clear();
    }
    // Two things have to hold together: the results of both files are in memory, and the header
    // still offers the way back to them.
    bool work_held() const
    {
        return window->batch_run().analyses().size() == 2u && window->header->step_clickable(STEP_REVIEW);
    }
};

TEST(AppWindowDiscard, EachWayOfDroppingAnalysedRowsAsksAndNoKeepsTheWork)
{
    const struct
    {
        const char* title;
        std::function<void(Analysed&)> press;
    } cases[] = {
        {"Remove from the list", [](Analysed& w) {
             // Remove acts on the selected row, so one is selected first; row 1 is b.mp4.
             w.setup()->files()->queue_list->setCurrentRow(1);
             QTest::mouseClick(w.setup()->files()->btn_remove, Qt::LeftButton);
         }},
        {"Clear the list", [](Analysed& w) { QTest::mouseClick(w.setup()->files()->btn_clear, Qt::LeftButton); }},
        {"Open a project", [](Analysed& w) { w.setup()->files()->act_open_project->trigger(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new window for each case, so that the outcome of one press cannot hide the outcome of
        // the next.
        Analysed w;
        ASSERT_TRUE(w.work_held());
        // The test writes no file at this path. It gives the chooser something to hand over, so a
        // No that was not respected would go on to an open instead of ending at an empty choice.
        w.project = w.dir.filePath("never-opened.veilmark");
        c.press(w);
        EXPECT_THAT(w.asked, ElementsAre(c.title));
        EXPECT_THAT(statuses(*w.setup()), ElementsAre("done", "done"));
        EXPECT_TRUE(w.work_held()) << "the faces found and the way back to the review stay";
        EXPECT_EQ(w.window->batch_run().phase(), Phase::setup);
    }
}

TEST(AppWindowDiscard, YesLetsTheWorkGo)
{
    {
        Analysed w;
        w.answer = [](QMessageBox& box) {
            save_shot(&box, "discard_window_remove");
            return QMessageBox::Yes;
        };
        w.setup()->files()->queue_list->setCurrentRow(1);
        QTest::mouseClick(w.setup()->files()->btn_remove, Qt::LeftButton);
        EXPECT_THAT(w.asked, ElementsAre("Remove from the list"));
        EXPECT_THAT(statuses(*w.setup()), ElementsAre("done"));
        // One row of two was removed, yet the results of both are gone. The row that stays still
        // reads "done", but there is no review to go back to.
        EXPECT_TRUE(w.window->batch_run().analyses().empty());
        EXPECT_FALSE(w.window->header->step_clickable(STEP_REVIEW));
        // Nothing is held any more: the last row goes without a question.
        QTest::mouseClick(w.setup()->files()->btn_clear, Qt::LeftButton);
        EXPECT_EQ(w.asked.size(), 1u);
        EXPECT_EQ(w.setup()->files()->queue_count(), 0);
    }
    {
        Analysed w;
        w.answer = [](QMessageBox&) { return QMessageBox::Yes; };
        QTest::mouseClick(w.setup()->files()->btn_clear, Qt::LeftButton);
        EXPECT_THAT(w.asked, ElementsAre("Clear the list"));
        EXPECT_EQ(w.setup()->files()->queue_count(), 0);
        EXPECT_TRUE(w.window->batch_run().analyses().empty());
    }
    {
        // A project of one file, saved with its frame times so that opening measures nothing.
        Analysed w;
        // Works on a copy, because the frame times are replaced below and the result held by the
        // window must not change with them.
        AnalysisResult saved = w.window->batch_run().analyses().at(0)->copy();
        // Ten times in steps of 0.04 s, from 0.0 to 0.36, which is 25 frames a second.
        saved.frame_times = std::make_shared<const std::vector<double>>(
            std::vector<double>{0.0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28, 0.32, 0.36});
        w.project = w.dir.filePath("one.veilmark");
        // The project names c.mp4, which neither listed row has, so the path check below passes
        // only if the project's file really took the place of the list.
        project::save_many(w.project, {{w.file("c.mp4"), &saved, std::nullopt}});
        w.answer = [](QMessageBox&) { return QMessageBox::Yes; };
        w.setup()->files()->act_open_project->trigger();
        // The trigger merely starts the open; the list and the phase are settled once this wait is
        // over.
        wait_for_open(*w.window);
        EXPECT_THAT(w.asked, ElementsAre("Open a project"));
        ASSERT_EQ(w.setup()->files()->queue_count(), 1) << "the project's file in place of the list";
        EXPECT_EQ(w.setup()->files()->input_path(0), w.dir.filePath("c.mp4"));
        EXPECT_EQ(w.window->batch_run().phase(), Phase::reviewing);
    }
}

// Return answers a question with its default button: on every question whose Yes throws work
// away, Return keeps it.
TEST(AppWindowDiscard, ReturnOnEachQuestionThatDropsWorkKeepsIt)
{
    // Does the same steps as the `Analysed` constructor, but on a plain `Answered`, so every case
    // of the table can share one window type. A failed ASSERT in here leaves this lambda and not
    // the whole test.
    const auto analysed = [](Answered& w) {
        w.drop({w.file("a.mp4"), w.file("b.mp4")});
        w.press_start();
        ASSERT_TRUE(w.wait_phase(Phase::reviewing));
        w.export_all();
        ASSERT_TRUE(w.wait_phase(Phase::setup));
    };
    const auto held = [](Answered& w) { return w.window->batch_run().analyses().size() == 2u; };
    // Each case brings the window to a state with something to lose, presses what raises the
    // question, then tells whether the work is still there. "Back to your files" comes three times
    // because it is asked from the review, from a running analysis and from a running export.
    const struct
    {
        const char* question;
        std::function<void(Answered&)> arrange;
        std::function<void(Answered&)> press;
        std::function<bool(Answered&)> kept;
    } cases[] = {
        {"Back to your files",
         [](Answered& w) {
             w.drop({w.file("a.mp4")});
             w.press_start();
             ASSERT_TRUE(w.wait_phase(Phase::reviewing));
         },
         [](Answered& w) { QTest::mouseClick(w.window->header->step_button(STEP_SETUP), Qt::LeftButton); },
         [](Answered& w) { return w.window->batch_run().phase() == Phase::reviewing && w.window->batch_run().review_hub(); }},
        {"Back to your files",
         [](Answered& w) {
             // Has to be set before the start, so that the analysis is still running when the
             // header button is pressed.
             w.engine.hold = true;
             w.drop({w.file("b.mp4")});
             w.press_start();
             ASSERT_TRUE(wait_until([&] { return w.window->batch_run().work_running(); }));
         },
         [](Answered& w) { QTest::mouseClick(w.window->header->step_button(STEP_SETUP), Qt::LeftButton); },
         [](Answered& w) {
             // Lets queued events run first, so that a stop set off by the answer but not yet
             // delivered would show in the check.
             QCoreApplication::processEvents();
             return w.window->batch_run().phase() == Phase::analyzing && w.window->batch_run().work_running();
         }},
        {"Back to your files",
         [](Answered& w) {
             w.drop({w.file("a.mp4")});
             w.press_start();
             ASSERT_TRUE(w.wait_phase(Phase::reviewing));
             // Set after the review has opened: the analysis must run through, and just the export
             // is to be caught halfway.
             w.engine.hold_export = true;
             w.export_all();
             ASSERT_TRUE(wait_until([&] { return w.window->batch_run().phase() == Phase::rendering && w.window->batch_run().work_running(); }));
         },
         [](Answered& w) { QTest::mouseClick(w.window->header->step_button(STEP_SETUP), Qt::LeftButton); },
         [](Answered& w) {
             QCoreApplication::processEvents();
             return w.window->batch_run().phase() == Phase::rendering && w.window->batch_run().work_running();
         }},
        {"Remove from the list", analysed,
         [](Answered& w) {
             w.setup()->files()->queue_list->setCurrentRow(1);
             QTest::mouseClick(w.setup()->files()->btn_remove, Qt::LeftButton);
         },
         held},
        {"Clear the list", analysed, [](Answered& w) { QTest::mouseClick(w.setup()->files()->btn_clear, Qt::LeftButton); },
         held},
        {"Open a project", analysed, [](Answered& w) { w.setup()->files()->act_open_project->trigger(); }, held},
        {"Work in progress",
         [](Answered& w) {
             w.engine.hold = true;
             w.drop({w.file("b.mp4")});
             w.press_start();
             ASSERT_TRUE(wait_until([&] { return w.window->batch_run().work_running(); }));
         },
         [](Answered& w) { EXPECT_FALSE(w.window->close()); },
         [](Answered& w) { return w.window->batch_run().work_running(); }},
        {"Unsaved work", analysed,
         [](Answered& w) {
             w.project.clear(); // the save's file chooser is cancelled
             EXPECT_FALSE(w.window->close());
         },
         held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        Answered w;
        w.project = w.dir.filePath("never-opened.veilmark");
        c.arrange(w);
        // The arranging itself may raise boxes, such as the one at the end of an export, and the
        // first title checked below must belong to the press.
        w.asked.clear();
        QString pressed;
        w.answer = [&](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Return);
            // Keeps the button of the first question alone, since saving brings up a second box.
            // The '&' marking the shortcut letter is taken out, so "&No" is compared as "No". A
            // box that Return did not close gives "(none)", which matches none of the accepted
            // names and fails the case.
            if (pressed.isEmpty())
                pressed = box.isVisible() || !box.clickedButton() ? QStringLiteral("(none)")
                                                                  : box.clickedButton()->text().remove('&');
            // The key press has already given the answer, so no button is named here.
            return QMessageBox::NoButton;
        };
        c.press(w);
        // Saving asks how, then where (cancelled here).
        ASSERT_FALSE(w.asked.empty());
        EXPECT_EQ(w.asked.front(), c.question);
        EXPECT_THAT(pressed.toStdString(), ::testing::AnyOf("No", "Cancel", "Save projects…"));
        EXPECT_TRUE(c.kept(w));
    }
}

// A question about running work that ends while it is open is withdrawn; the question of the
// review that opened instead is asked, and its answer is the one that counts.
TEST(AppWindowDiscard, GoingBackAsTheAnalysisEndsIsAskedAgainOfTheReview)
{
    // NoButton is the case of a question left without a choice; it has to end as No does, with the
    // review still open.
    const struct
    {
        QMessageBox::StandardButton answer;
        Phase phase;
    } cases[] = {{QMessageBox::Yes, Phase::setup},
                 {QMessageBox::No, Phase::reviewing},
                 {QMessageBox::NoButton, Phase::reviewing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int(c.answer));
        Answered b;
        QStringList texts;
        bool withdrawn = false;
        b.answer = [&](QMessageBox& box) {
            texts << box.text();
            // The text was added just above, so the size is 1 for the question about the analysis
            // and 2 for the one about the review. Only the second gets the answer of the case.
            if (texts.size() > 1) return c.answer;
            // While the question is open, the analysis ends and the review opens.
            b.engine.hold = false;
            // Waits for either sign, so that the loop ends both when the review opens and when the
            // box is taken down first.
            wait_until([&] { return b.window->batch_run().phase() == Phase::reviewing || !box.isVisible(); });
            withdrawn = !box.isVisible();
            if (withdrawn) save_shot(b.window.get(), "discard_back_withdrawn_review_behind");
            return QMessageBox::Yes; // too late: a withdrawn box takes no answer
        };
        b.engine.hold = true;
        b.drop({b.file("b.mp4")});
        b.press_start();
        ASSERT_TRUE(wait_until([&] { return b.window->batch_run().work_running(); }));
        // Both questions are raised and answered within this click, which is why the checks follow
        // without a wait.
        QTest::mouseClick(b.window->header->step_button(STEP_SETUP), Qt::LeftButton);
        EXPECT_TRUE(withdrawn) << "the question of the analysis went when the analysis ended";
        // The two questions share a title, so their texts are compared as well to tell them apart.
        ASSERT_THAT(b.asked, ElementsAre("Back to your files", "Back to your files"));
        EXPECT_EQ(texts.value(0), "This stops the current processing (progress on this video is lost). Go back?");
        EXPECT_EQ(texts.value(1), "Going back discards the review choices made so far (the faces already found are "
                                  "kept and will be reused). Continue?");
        EXPECT_EQ(b.window->batch_run().phase(), c.phase);
        // With Yes the window must show the files, hold no review and stand on the setup step;
        // with the other two answers all three are the other way round.
        const bool back = c.answer == QMessageBox::Yes;
        // A widget is not its own ancestor in Qt, so this looks for the setup page inside the
        // stack's current page, not for the page itself.
        EXPECT_EQ(b.window->stack->currentWidget()->isAncestorOf(b.setup()), back);
        EXPECT_EQ(b.window->batch_run().review_hub() == nullptr, back);
        EXPECT_EQ(b.window->header->current_step(), back ? STEP_SETUP : STEP_REVIEW);
        if (back) save_shot(b.window.get(), "discard_back_to_the_files");
    }
}

} // namespace
} // namespace veilmark
