// Remove, Clear list and Open project… on a list whose faces found are held in memory: the
// page asks before letting them go, and the answer decides what happens to the list.
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/setup_fakes.h"
#include "ui/setup_page.h"

namespace veilmark {
namespace {

// What one message box showed, copied while it was open so that a test can check it after the box
// has gone.
struct Asked
{
    QString title;
    QString text;
    // Stays NoButton when the box names no default button.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Each test drives a shown page through press_answering, which scripts the dialogs and returns the
// questions that came up. The page learns how much is held by calling back into the fixture.
class DiscardQuestions : public ::testing::Test
{
protected:
    // Besides the framework, the tests call this by hand to start over: the old page is replaced
    // by one with two fresh rows. `held` is not reset here.
    void SetUp() override
    {
        // Emptied before the page is built, so nothing stored by an earlier test can shape it.
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.clear();
        s.sync();
        page = std::make_unique<SetupPage>(fakes->make(fakes));
        // Reads `held` at the moment the page asks, so a test may change the number after SetUp.
        page->files_with_faces_found = [this] { return held; };
        page->files()->add_missing_item(QStringLiteral("/m/a.mp4"), QString());
        page->files()->set_status(0, QueueStatus::done);
        page->files()->add_missing_item(QStringLiteral("/m/b.mp4"), QString());
        // Remove works on the selected row, so one has to be selected before any press.
        page->files()->queue_list->setCurrentRow(0);
        page->resize(1000, 700);
        page->show();
        QApplication::processEvents();
    }
    // Runs `press` with every question answered by `answer` (NoButton: the box is closed), the
    // row menu's "Remove" chosen and a project file picked.
    std::vector<Asked> press_answering(QMessageBox::StandardButton answer, const std::function<void()>& press,
                                       const QString& shot = QString())
    {
        std::vector<Asked> asked;
        // The three handlers answer dialogs, menus and file requests, in that order. The script
        // lasts until this function returns, so a question has to come up while `press` runs.
        dialogs::ScopedDialogScript script({[&](QDialog& d) {
                                                auto* box = qobject_cast<QMessageBox*>(&d);
                                                // Other dialogs are turned away without being
                                                // recorded: `asked` counts message boxes only.
                                                if (!box) return int(QDialog::Rejected);
                                                QPushButton* def = box->defaultButton();
                                                asked.push_back({box->windowTitle(), box->text(),
                                                                 def ? box->standardButton(def) : QMessageBox::NoButton});
                                                // The picture has to be taken before the answer
                                                // below ends the box.
                                                if (!shot.isEmpty()) test::save_shot(box, shot);
                                                // Closing the box is played as a plain rejection,
                                                // with no button pressed.
                                                if (answer == QMessageBox::NoButton) return int(QDialog::Rejected);
                                                return dialogs::press(*box, answer);
                                            },
                                            [](QMenu& menu) -> QAction* {
                                                // Found by its visible text; a menu without that
                                                // entry yields nullptr.
                                                for (QAction* a : menu.actions())
                                                    if (a->text() == QStringLiteral("Remove")) return a;
                                                return nullptr;
                                            },
                                            [](const dialogs::FileRequest&) {
                                                return QStringList{QStringLiteral("/p/work.veilmark")};
                                            }});
        press();
        return asked;
    }

    // Declared before the page, so it is destroyed after it.
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
    std::unique_ptr<SetupPage> page;
    // Above zero by default, so the page has something to ask about.
    int held = 2;
};

// One way to lose the list, with the exact wording of its question and the state it should lead
// to.
struct Action
{
    const char* name;
    std::function<void(SetupPage&)> press;
    const char* title;
    const char* text;
    int rows_after_yes; // the list after a Yes (or with nothing held)
    bool opens;         // a Yes asks for the project
};

// Built once and shared by the tests; the presses take the page as an argument because each round
// makes a new one.
const std::vector<Action>& actions()
{
    static const std::vector<Action> list = {
        {"remove", [](SetupPage& p) { QTest::mouseClick(p.files()->btn_remove, Qt::LeftButton); }, "Remove from the list",
         "Removing a file from the list discards the faces found so far. Continue?", 1, false},
        {"clear", [](SetupPage& p) { QTest::mouseClick(p.files()->btn_clear, Qt::LeftButton); }, "Clear the list",
         "Clearing the list discards the faces found so far. Continue?", 0, false},
        {"open project", [](SetupPage& p) { p.files()->act_open_project->trigger(); }, "Open a project",
         "Opening a project replaces the list and discards the faces found so far. Continue?", 2, true},
    };
    return list;
}

// Three actions times three answers gives nine rounds. Closing the box has to count as No.
TEST_F(DiscardQuestions, NoOrClosingKeepsEverythingAndYesLetsTheRowsGo)
{
    for (const Action& action : actions()) {
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::NoButton, QMessageBox::Yes}) {
            SCOPED_TRACE(std::string(action.name) + (answer == QMessageBox::Yes  ? " yes"
                                                     : answer == QMessageBox::No ? " no"
                                                                                 : " closed"));
            // A Yes changes the rows, so every round needs a new page.
            SetUp();
            // Made after SetUp, since that call replaces the page the spy listens to.
            QSignalSpy opened(page.get(), &SetupPage::projectRequested);
            // Only the Yes round saves a picture, for example discard_question_open_project.
            const std::vector<Asked> asked = press_answering(
                answer, [&] { action.press(*page); },
                answer == QMessageBox::Yes ? QStringLiteral("discard_question_") + QString::fromLatin1(action.name)
                                                                                     .replace(' ', '_')
                                           : QString());
            // Stops here if there was no question, because the lines below read asked[0].
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].title, QString::fromUtf8(action.title));
            EXPECT_EQ(asked[0].text, QString::fromUtf8(action.text));
            EXPECT_EQ(asked[0].default_button, QMessageBox::No) << "the default keeps the work";
            const bool yes = answer == QMessageBox::Yes;
            // From two rows, Yes leaves 1 after Remove and 0 after Clear. Opening a project leaves
            // 2, as the page only emits projectRequested and keeps its rows.
            EXPECT_EQ(page->files()->queue_count(), yes ? action.rows_after_yes : 2);
            // The queue and the widget that shows it must agree on the number of rows.
            EXPECT_EQ(page->files()->queue_list->count(), page->files()->queue_count());
            EXPECT_EQ(opened.count(), yes && action.opens ? 1 : 0);
        }
    }
}

TEST_F(DiscardQuestions, AListWithoutFacesFoundChangesWithoutAQuestion)
{
    for (const Action& action : actions()) {
        SCOPED_TRACE(action.name);
        SetUp();
        // Set after SetUp and before the press, which is when the page reads it.
        held = 0;
        QSignalSpy opened(page.get(), &SetupPage::projectRequested);
        // No is scripted on purpose: were a question asked, it would block the change and the row
        // count below would be wrong too.
        EXPECT_TRUE(press_answering(QMessageBox::No, [&] { action.press(*page); }).empty());
        EXPECT_EQ(page->files()->queue_count(), action.rows_after_yes);
        EXPECT_EQ(opened.count(), action.opens ? 1 : 0);
    }
}

TEST_F(DiscardQuestions, ARefusalComesBeforeAnyQuestionAndTheRowMenuAsksLikeTheButton)
{
    // A row being processed: the warnings say why, and nothing asks.
    page->files()->set_status(1, QueueStatus::rendering);
    // Selects the busy row, so Remove is aimed at it.
    page->files()->queue_list->setCurrentRow(1);
    // `held` is still 2 here, so the silence comes from the refusal and not from an empty memory.
    EXPECT_TRUE(press_answering(QMessageBox::Yes, [&] {
                    QTest::mouseClick(page->files()->btn_remove, Qt::LeftButton);
                    QTest::mouseClick(page->files()->btn_clear, Qt::LeftButton);
                }).empty());
    // One warning for each of the two clicks.
    EXPECT_EQ(test::take_warnings(*page).size(), 2);
    EXPECT_EQ(page->files()->queue_count(), 2);

    // "Remove" in the row menu is the same question.
    page->files()->set_status(1, QueueStatus::pending);
    // The menu opens at a position in the list, so the centre of row 0 stands in for a right click
    // there.
    const QRect rect = page->files()->queue_list->visualItemRect(page->files()->queue_list->item(0));
    std::vector<Asked> asked = press_answering(
        QMessageBox::No, [&] { Q_EMIT page->files()->queue_list->customContextMenuRequested(rect.center()); });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Remove from the list"));
    EXPECT_EQ(page->files()->queue_count(), 2);
}

} // namespace
} // namespace veilmark
