/*
 * Exercises the layer that opens message boxes, dialogs, file choosers and menus, with a script
 * answering in place of a user. A test installs a ScopedDialogScript holding the callbacks it
 * needs; a call into dialogs:: then reaches the matching callback of the innermost live script,
 * and its return value becomes the answer. Boxes, dialogs and menus are really shown while the
 * callback runs, whereas a file chooser arrives as a plain request. A missing callback counts as
 * no answer, so nothing blocks.
 */
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/dialog_seam.h"

namespace veilmark {
namespace {

using dialogs::DialogScript;
using dialogs::FileKind;
using dialogs::FileRequest;
using dialogs::ScopedDialogScript;

TEST(DialogSeam, MessageBoxesShowTheirTextsAndReturnTheButtonPressed)
{
    QString seen_title, seen_text;
    QStringList seen_buttons;
    ScopedDialogScript script({.dialog = [&](QDialog& d) {
        // A cast to a reference throws if some other kind of dialog opens, so a wrong dialog
        // cannot pass unnoticed.
        auto& box = dynamic_cast<QMessageBox&>(d);
        EXPECT_TRUE(box.isVisible());
        seen_title = box.windowTitle();
        seen_text = box.text();
        for (QAbstractButton* b : box.buttons()) seen_buttons << b->text();
        return dialogs::press(box, QMessageBox::No);
    }});
    EXPECT_EQ(dialogs::question(nullptr, QStringLiteral("Unsaved work"), QStringLiteral("Save it?")), QMessageBox::No);
    EXPECT_EQ(seen_title, QStringLiteral("Unsaved work"));
    EXPECT_EQ(seen_text, QStringLiteral("Save it?"));
    // Sorted so that the check does not depend on the order in which the box lists its buttons.
    // The texts keep their "&" shortcut marks.
    seen_buttons.sort();
    EXPECT_EQ(seen_buttons, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
}

TEST(DialogSeam, CustomButtonsAreFoundByTheirText)
{
    ScopedDialogScript script({.dialog = [](QDialog& d) {
        return dialogs::press(dynamic_cast<QMessageBox&>(d), QStringLiteral("Discard"));
    }});
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Close"), QStringLiteral("Close anyway?"));
    QPushButton* keep = box.addButton(QStringLiteral("Keep"), QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    // For a box with its own buttons the answer is the button object, so it is compared by pointer
    // and not by a standard button code.
    EXPECT_EQ(dialogs::ask(box), discard);
    // The same box is asked a second time: the script runs again and presses Discard again.
    EXPECT_NE(dialogs::ask(box), keep);
}

TEST(DialogSeam, AnUnansweredBoxOrDialogIsRejected)
{
    ScopedDialogScript script({});
    // With no callback the box closes as if no button had been pressed, even though a warning
    // normally has one to press.
    EXPECT_EQ(dialogs::warning(nullptr, QStringLiteral("T"), QStringLiteral("x")), QMessageBox::NoButton);
    QDialog d;
    QSignalSpy rejected(&d, &QDialog::rejected);
    EXPECT_EQ(dialogs::exec(d), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    // The dialog is closed through its own reject path, so code connected to the signal hears of
    // it, and only once.
    EXPECT_EQ(rejected.count(), 1);
}

// A question tied to a state: the script holds it open, the state ends, and the box is
// withdrawn unanswered. What waits for the questions runs only once the asker has gone on.
TEST(DialogSeam, AQuestionWhoseStateEndsIsWithdrawnAndWhatWaitedRunsAfterIt)
{
    // The end of the state is played by emitting its destroyed signal by hand. The object itself
    // lives on, so it can serve a second Withdrawal further down.
    QObject state;
    QObject context;
    QStringList order;
    bool refused = false;
    ScopedDialogScript script({.dialog = [&](QDialog& d) {
        auto& box = dynamic_cast<QMessageBox&>(d);
        // Registered while the box is open, so the call is held back; the list must still be empty
        // on the next line.
        dialogs::after_questions(&context, [&] { order << "summary"; });
        EXPECT_TRUE(order.isEmpty()) << "nothing opens on top of the question";
        // The state ends while the question is open.
        QMetaObject::invokeMethod(&state, [&] { Q_EMIT state.destroyed(); }, Qt::QueuedConnection);
        // The queued emission needs a running event loop. Waiting here provides one, so the box is
        // withdrawn while the script is still inside it.
        QTest::qWaitFor([&] { return !box.isVisible(); });
        refused = dialogs::press(box, QMessageBox::Yes) == -1;
        // The script still claims an acceptance; ask() has to return null all the same, because
        // the withdrawal came first.
        return int(QDialog::Accepted);
    }});
    QMessageBox box(QMessageBox::Question, QStringLiteral("Back"), QStringLiteral("Stop the work?"),
                    QMessageBox::Yes | QMessageBox::No);
    // Ties the box to the signal before it is asked, and has to outlive the ask() call to act on
    // it and to report withdrawn() afterwards.
    dialogs::Withdrawal about(box, &state, &QObject::destroyed);
    EXPECT_EQ(dialogs::ask(box), nullptr);
    EXPECT_TRUE(about.withdrawn());
    EXPECT_TRUE(refused) << "a withdrawn box takes no answer";
    order << "asker";
    // The held call runs in this turn of the event loop, after "asker" was added. Had it run as
    // the box closed, the order would be "summary", "asker".
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (QStringList{"asker", "summary"}));

    // Withdrawn before it was asked, it is never shown; with no question open, nothing waits.
    int shown = 0;
    // Installed over the first script, which is still alive, so any box shown from here on would
    // raise the count.
    ScopedDialogScript counting({.dialog = [&](QDialog&) { return ++shown, int(QDialog::Accepted); }});
    QMessageBox late(QMessageBox::Question, QStringLiteral("Back"), QStringLiteral("Stop the work?"),
                     QMessageBox::Yes | QMessageBox::No);
    dialogs::Withdrawal gone(late, &state, &QObject::destroyed);
    gone.withdraw();
    EXPECT_EQ(dialogs::ask(late), nullptr);
    EXPECT_EQ(shown, 0);
    dialogs::after_questions(&context, [&] { order << "at once"; });
    // Checked without processing events, which shows that the call ran inside after_questions
    // itself.
    EXPECT_EQ(order.last(), "at once");
}

TEST(DialogSeam, ACustomDialogCanBeDrivenBeforeItsAnswer)
{
    QDialog d;
    auto* edit = new QLineEdit(&d);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    // Without this connection the click on OK would close nothing, and the Rejected returned by
    // the script would become the result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    ScopedDialogScript script({.dialog = [&](QDialog& shown) {
        EXPECT_EQ(&shown, &d);
        edit->setText(QStringLiteral("typed"));
        buttons->button(QDialogButtonBox::Ok)->click();
        return int(QDialog::Rejected); // ignored: the click closed it
    }});
    EXPECT_EQ(dialogs::exec(d), QDialog::Accepted);
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));

    // This script never touches the dialog, so its return value alone must close it. The spy is
    // made after the first run and therefore counts only this acceptance.
    ScopedDialogScript answer({.dialog = [](QDialog&) { return int(QDialog::Accepted); }});
    QSignalSpy accepted(&d, &QDialog::accepted);
    EXPECT_EQ(dialogs::exec(d), QDialog::Accepted);
    EXPECT_EQ(accepted.count(), 1);
}

TEST(DialogSeam, FileChoosersHandTheirRequestToTheScript)
{
    std::vector<FileRequest> requests;
    ScopedDialogScript script({.files = [&](const FileRequest& r) {
        requests.push_back(r);
        if (r.kind == FileKind::OpenFiles) return QStringList{QStringLiteral("/a.mp4"), QStringLiteral("/b.png")};
        // An empty list means the user cancelled; a call that returns one path turns it into an
        // empty string.
        if (r.kind == FileKind::ExistingFolder) return QStringList();
        return QStringList{QStringLiteral("/chosen")};
    }});
    EXPECT_EQ(dialogs::open_file(nullptr, QStringLiteral("Pick"), QStringLiteral("/start"), QStringLiteral("F (*.x)")),
              QStringLiteral("/chosen"));
    // The call for several files passes on the whole list, while those for one file turn a
    // one-entry list into its path.
    EXPECT_EQ(dialogs::open_files(nullptr, QStringLiteral("Many"), QString(), QString()).size(), 2);
    EXPECT_EQ(dialogs::save_file(nullptr, QStringLiteral("Save"), QStringLiteral("/p.veilmark"),
                                 QStringLiteral("P (*.veilmark)"), QStringLiteral("veilmark")),
              QStringLiteral("/chosen"));
    EXPECT_EQ(dialogs::existing_folder(nullptr, QStringLiteral("Folder"), QStringLiteral("/")), QString());
    // Fatal on a mismatch, because the requests are read by index below, in the order of the calls
    // above.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, FileKind::OpenFile);
    EXPECT_EQ(requests[0].caption, QStringLiteral("Pick"));
    EXPECT_EQ(requests[0].dir, QStringLiteral("/start"));
    EXPECT_EQ(requests[0].filter, QStringLiteral("F (*.x)"));
    EXPECT_EQ(requests[2].kind, FileKind::SaveFile);
    EXPECT_EQ(requests[2].default_suffix, QStringLiteral("veilmark"));
    EXPECT_EQ(requests[3].kind, FileKind::ExistingFolder);
}

TEST(DialogSeam, AMenuEntryChosenByTheScriptIsTriggered)
{
    QMenu menu;
    QAction* a = menu.addAction(QStringLiteral("First"));
    QAction* b = menu.addAction(QStringLiteral("Second"));
    QSignalSpy a_spy(a, &QAction::triggered), b_spy(b, &QAction::triggered), menu_spy(&menu, &QMenu::triggered);
    QStringList entries;
    {
        ScopedDialogScript script({.menu = [&](QMenu& m) {
            EXPECT_TRUE(m.isVisible());
            for (QAction* x : m.actions()) entries << x->text();
            // value() gives null for an index out of range, which counts as choosing nothing,
            // where at() would abort in a debug build.
            return m.actions().value(1);
        }});
        EXPECT_EQ(dialogs::exec_menu(menu, QPoint(10, 10)), b);
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(a_spy.count(), 0);
    EXPECT_EQ(b_spy.count(), 1);
    // Both the action and its menu report the choice; a count of one shows that the entry is not
    // triggered twice.
    EXPECT_EQ(menu_spy.count(), 1);
    // The earlier script ended with its block, so this one has no script beneath it to fall back
    // on: the menu closes with no entry chosen and the count for "Second" stays at 1.
    ScopedDialogScript none({});
    EXPECT_EQ(dialogs::exec_menu(menu, QPoint(10, 10)), nullptr);
    EXPECT_EQ(b_spy.count(), 1);
}

TEST(DialogSeam, AnInnerScriptGivesWayToTheOuterOneWhenItEnds)
{
    ScopedDialogScript outer({.files = [](const FileRequest&) { return QStringList{QStringLiteral("outer")}; }});
    {
        ScopedDialogScript inner({.files = [](const FileRequest&) { return QStringList{QStringLiteral("inner")}; }});
        EXPECT_EQ(dialogs::open_file(nullptr, {}, {}, {}), QStringLiteral("inner"));
    }
    // Ending the inner script brings the earlier one back instead of leaving none installed.
    // Nested scripts therefore have to end in the reverse order of their creation, which block
    // scope ensures.
    EXPECT_EQ(dialogs::open_file(nullptr, {}, {}, {}), QStringLiteral("outer"));
}

} // namespace
} // namespace veilmark
