/*
 * Drives ProjectSaver through scripted dialogs and real files in a temporary folder, and checks
 * what reaches the disk, the finished callback, the toast and the saved mark on the analysis. A
 * test builds its entries, fills Answers, keeps a ScopedDialogScript alive around save(), and then
 * lets Outcome::wait() run the event loop, because the report comes after save() has returned.
 * ReplaceStub takes over the last step of a write, so that a test can refuse it, make it throw or
 * hold it back. Stub, script and Outcome must all outlive the write they serve, which is why a
 * test waits before it leaves their scope.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <memory>

#include "core/errors.h"
#include "core/event.h"
#include "core/log.h"
#include "core/safe_replace.h"
#include "project/project.h"
#include "project/project_format.h"
#include "review/project_saver.h"
#include "review/review_fingerprint.h"
#include "support/event_loop.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark::review {
namespace {

using Failures = std::vector<std::pair<QString, QString>>;

// Puts another move of the written file in place of the real one while it lives.
struct ReplaceStub
{
    explicit ReplaceStub(project::detail::Replace r) { project::detail::set_replace(std::move(r)); }
    // Sets an empty function, not the one that was there before, so stubs cannot be nested: the
    // end of an inner one would also end the outer one.
    ~ReplaceStub() { project::detail::set_replace({}); }
};

// What the finished callback was given.
struct Outcome
{
    // A count and not a flag, so that a test can also state that no report came at all.
    int calls = 0;
    bool ok = false;
    std::vector<int> done;
    QStringList saved;
    Failures failed;
    // The lambda holds this, so the Outcome must stay where it is until the report has come or can
    // no longer come. The lists are copied, so they stay readable after the callback returns.
    ProjectSaver::Finished callback()
    {
        return [this](bool o, const std::vector<int>& d, const QStringList& s, const Failures& f) {
            ++calls;
            ok = o;
            done = d;
            saved = s;
            failed = f;
        };
    }
    // Runs the event loop until the first report or for ten seconds, and returns false when the
    // time is up. The count is not reset, so a second wait on the same Outcome returns at once.
    bool wait() { return QTest::qWaitFor([this] { return calls > 0; }, 10000); }
};

// The dialogs' answers: file names, the button of the "how" question, the replace answer.
struct Answers
{
    QStringList files;              // answered in turn; empty for Cancel
    QString how;                    // the text of the button to press in the "how" question
    bool replace = false;           // Yes or No to the replace question
    bool replace_by_return = false; // the replace question is answered with Return instead
    std::vector<dialogs::FileRequest> asked;
    QStringList questions;          // texts of the message boxes shown
    // The handlers write into this object through this, so the Answers must outlive the script
    // made from it.
    dialogs::DialogScript script()
    {
        return dialogs::DialogScript{
            [this](QDialog& d) -> int {
                // The cast is unchecked: a dialog of another kind that reached this handler would
                // be undefined behaviour.
                auto& box = static_cast<QMessageBox&>(d);
                questions << box.text();
                // A Yes button is what tells the replace question from the "how" question. Return
                // goes to the box itself and not to a button, so the box's own default decides the
                // answer.
                if (box.button(QMessageBox::Yes) && replace_by_return) {
                    QTest::keyClick(&box, Qt::Key_Return);
                    return 0;
                }
                if (box.button(QMessageBox::Yes)) {
                    (replace ? box.button(QMessageBox::Yes) : box.button(QMessageBox::No))->click();
                    return 0;
                }
                // The text must match exactly, the ellipsis character included. With no match
                // nothing is pressed, and the handler just returns 0.
                for (QAbstractButton* b : box.buttons())
                    if (b->text() == how) b->click();
                return 0;
            },
            {},
            [this](const dialogs::FileRequest& r) -> QStringList {
                // Recorded before the answer is chosen, so a request that is then cancelled can be
                // examined too.
                asked.push_back(r);
                // Each answer is used up, so a test that gives one name and is asked twice cancels
                // the second request.
                if (files.isEmpty()) return {};
                return {files.takeFirst()};
            }};
    }
};

// Every test gets a new folder and a new widget. The widget is the parent of most savers here and
// the place where their toasts are looked for.
class ProjectSaverTest : public ::testing::Test
{
protected:
    // Only joins the path; neither the file nor its folder is created.
    QString at(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Makes the source on disk and a small analysis by hand, since the bytes written are no real
    // video. The analysis sits behind a shared pointer, so a copy of the entry given to the saver
    // and the test's own entry see the same saved mark and the same edits.
    ReviewEntry entry(int index, const QString& source)
    {
        // For "day1/clip.mp4" this makes the folder day1, without which the open below would fail;
        // for a plain name the folder is there already.
        QDir().mkpath(QFileInfo(at(source)).absolutePath());
        QFile f(at(source));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("source");
        return ReviewEntry{index, QFileInfo(source).fileName(), at(source),
                           std::make_shared<AnalysisResult>(25.0, 64, 48, 3, FrameTracks(3), std::set<int>{})};
    }

    // One value that a test picks itself, so that it can be recognised again in a loaded project.
    static ReviewState decided(int strength)
    {
        ReviewState s;
        s.blur_strength = strength;
        return s;
    }

    // The text of the newest toast on the widget.
    QString toast() const
    {
        // A test with several rounds shows toasts on the same widget, and those of earlier rounds
        // may still be among its children, so the last one counts.
        const auto toasts = widget.findChildren<Toast*>();
        if (toasts.isEmpty()) return {};
        return toasts.last()->findChild<QLabel*>()->text();
    }

    QTemporaryDir dir;
    QWidget widget;
};

TEST_F(ProjectSaverTest, TargetsCollideOnlyWithinOneCallWhateverTheLetterCase)
{
    const auto names = [](const std::vector<SaveTarget>& ts) {
        QStringList out;
        for (const SaveTarget& t : ts) out << QFileInfo(t.path).fileName();
        return out;
    };
    // All three names have the same stem when letter case is ignored, so they are numbered 1 to 3,
    // the 1 being left out. The third keeps its own capital: "A (3)", not "a (3)".
    const std::vector<ReviewEntry> same_folder{entry(0, "a.mp4"), entry(1, "a.mov"), entry(2, "A.mkv")};
    const auto beside = ProjectSaver::targets(same_folder);
    EXPECT_EQ(names(beside), (QStringList{"a.veilmark", "a (2).veilmark", "A (3).veilmark"}));
    EXPECT_EQ(QFileInfo(beside[0].path).absolutePath(), dir.path());

    // The two clips may share a name while each stays in its own folder. Gathered into one folder
    // they would overwrite each other, so the second becomes "clip (2)".
    const std::vector<ReviewEntry> two_folders{entry(0, "day1/clip.mp4"), entry(1, "day2/clip.mp4")};
    EXPECT_EQ(names(ProjectSaver::targets(two_folders)), (QStringList{"clip.veilmark", "clip.veilmark"}));
    const auto gathered = ProjectSaver::targets(two_folders, at("projects"));
    EXPECT_EQ(names(gathered), (QStringList{"clip.veilmark", "clip (2).veilmark"}));
    EXPECT_EQ(QFileInfo(gathered[1].path).absolutePath(), at("projects"));
}

TEST_F(ProjectSaverTest, OneFileAsksForANameAndGetsTheExtension)
{
    struct Case
    {
        const char* name;
        QString chosen;
        QString written;
    };
    // The extension is added only when the name lacks it in any letter case; otherwise the second
    // name would end up as "Interview.VeilMark.veilmark".
    const Case cases[] = {
        {"no extension", "Interview", "Interview.veilmark"},
        {"the extension in other letters", "Interview.VeilMark", "Interview.VeilMark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSaver saver(&widget);
        // The index is 4 although the entry stands at position 0, which shows that both the states
        // and the reported done list go by index and not by position. A new entry in each round
        // also starts with no saved mark.
        const ReviewEntry e = entry(4, "take.mp4");
        Answers answers;
        answers.files = {at(c.chosen)};
        dialogs::ScopedDialogScript script(answers.script());
        Outcome outcome;
        ASSERT_TRUE(saver.save({e}, {{4, decided(40)}}, outcome.callback()));
        ASSERT_TRUE(outcome.wait());
        ASSERT_EQ(answers.asked.size(), 1u);
        // The suggested name is the source's path with its extension exchanged: take.mp4 gives
        // take.veilmark in the same folder.
        EXPECT_EQ(answers.asked[0].dir, at("take.veilmark"));
        EXPECT_EQ(answers.asked[0].default_suffix, QStringLiteral("veilmark"));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.saved, QStringList{at(c.written)});
        EXPECT_EQ(outcome.done, std::vector<int>{4});
        // Read back from the disk, so this proves the content of the file and not just the report.
        EXPECT_EQ(project::load(at(c.written)).first().review.blur_strength, 40);
        EXPECT_TRUE(is_saved(*e.analysis, decided(40)));
        EXPECT_EQ(toast(), QStringLiteral("<b>Project saved</b> &nbsp; ") + c.written +
                               " - reopen it with Project ▸ Open project… on the first page.");
        EXPECT_TRUE(answers.questions.isEmpty());
    }
}

TEST_F(ProjectSaverTest, ANameThatGainsTheExtensionAsksBeforeReplacingThatFile)
{
    const ReviewEntry e = entry(0, "take.mp4");
    QFile old(at("Interview.veilmark"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier project");
    old.close();
    // No comes first because it must leave the old file in place for the Yes round to be asked
    // about.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ProjectSaver saver(&widget);
        Answers answers;
        // A file dialog can ask only about the name it was given. "Interview" does not exist;
        // "Interview.veilmark", the name after the extension is added, does, so the saver has to
        // ask itself.
        answers.files = {at("Interview")};
        answers.replace = yes;
        dialogs::ScopedDialogScript script(answers.script());
        Outcome outcome;
        // The return value tells whether a write was started: false after No, and then no report
        // follows.
        EXPECT_EQ(saver.save({e}, {}, outcome.callback()), yes);
        ASSERT_EQ(answers.questions.size(), 1);
        EXPECT_TRUE(answers.questions[0].contains("Interview.veilmark")) << answers.questions[0].toStdString();
        if (yes) {
            ASSERT_TRUE(outcome.wait());
            EXPECT_TRUE(outcome.ok);
        } else {
            // A report wrongly queued would be delivered here, before the count is checked.
            QApplication::processEvents();
            EXPECT_EQ(outcome.calls, 0);
            EXPECT_EQ(test::read_file(at("Interview.veilmark")), QByteArray("earlier project"));
        }
    }
    // The old text was no project, so loading succeeds only if the Yes round really replaced it.
    EXPECT_NO_THROW(project::load(at("Interview.veilmark")));
}

TEST_F(ProjectSaverTest, CancellingAnyDialogWritesNothingAndCallsNothing)
{
    const std::vector<ReviewEntry> three{entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "c.mp4")};
    struct Case
    {
        const char* name;
        std::vector<ReviewEntry> entries;
        QString how;
    };
    // No file names are scripted, so every file request is cancelled. The first case needs no
    // button because a single file raises no "how" question, and "Separate, next to each file" is
    // absent because it asks for no path.
    const Case cases[] = {
        {"the name of one file", {three[0]}, ""},
        {"the how question", three, "Cancel"},
        {"the name of the one project", three, "One project for all"},
        {"the folder", three, "Separate, in one folder…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSaver saver(&widget);
        Answers answers;
        answers.how = c.how;
        dialogs::ScopedDialogScript script(answers.script());
        Outcome outcome;
        EXPECT_FALSE(saver.save(c.entries, {}, outcome.callback()));
        QApplication::processEvents();
        EXPECT_EQ(outcome.calls, 0);
    }
    // The second star in the pattern also catches an unfinished "a.veilmark.part" left beside a
    // project.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.veilmark*"}), QStringList{});
}

TEST_F(ProjectSaverTest, ReplacingExistingProjectsListsSixNamesAndCountsTheRest)
{
    std::vector<ReviewEntry> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(entry(i, QStringLiteral("clip%1.mp4").arg(i)));
        // Opening for writing creates an empty file, and the destructor closes it at the end of
        // each round.
        QFile f(at(QStringLiteral("clip%1.veilmark").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ProjectSaver saver(&widget);
    Answers answers;
    answers.how = "Separate, next to each file";
    answers.replace_by_return = true; // a Return keeps the projects there are
    dialogs::ScopedDialogScript script(answers.script());
    // The finished callback is left out here; save() can be called without one.
    EXPECT_FALSE(saver.save(entries, {}));
    ASSERT_EQ(answers.questions.size(), 2);
    EXPECT_EQ(answers.questions[0], QStringLiteral("How should the 8 files be saved?"));
    // Eight files exist: six are listed by name and 8 - 6 = 2 are counted in the last line.
    EXPECT_EQ(answers.questions[1],
              QStringLiteral("8 of these projects already exist and will be replaced:\n\nclip0.veilmark\nclip1.veilmark\n"
                             "clip2.veilmark\nclip3.veilmark\nclip4.veilmark\nclip5.veilmark\n…and 2 more\n\n"
                             "Save anyway?"));
    // clip7 is among those only counted, and it too is still the empty file made above.
    EXPECT_EQ(test::read_file(at("clip7.veilmark")), QByteArray());
}

TEST_F(ProjectSaverTest, OneProjectForAllHoldsEveryFileAndMarksEachSaved)
{
    const std::vector<ReviewEntry> three{entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "sub/c.jpg")};
    ProjectSaver saver(&widget);
    Answers answers;
    answers.how = "One project for all";
    answers.files = {at("sub/all")};
    dialogs::ScopedDialogScript script(answers.script());
    Outcome outcome;
    const ReviewStateMap states{{0, decided(10)}, {2, decided(30)}}; // file 1 has no decisions yet
    // The last argument picks the entry whose folder the suggested name starts from: the third, in
    // sub, and not the first. It points into three, which must therefore stay alive.
    ASSERT_TRUE(saver.save(three, states, outcome.callback(), &three[2]));
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(answers.asked.at(0).dir, at("sub/" + project::default_many_name()));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.done, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(outcome.saved, QStringList{at("sub/all.veilmark")});
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_EQ(project::load(at("sub/all.veilmark")).files.size(), 3u);
    // Each analysis is marked with its own decisions. File 1 had none in the map, so it counts as
    // saved for std::nullopt.
    EXPECT_TRUE(is_saved(*three[0].analysis, decided(10)));
    EXPECT_TRUE(is_saved(*three[1].analysis, std::nullopt));
    EXPECT_TRUE(is_saved(*three[2].analysis, decided(30)));
    // The three analyses are built alike, so only the .jpg name can make the third file count as
    // an image.
    EXPECT_EQ(toast(), QStringLiteral("<b>Project saved</b> &nbsp; all.veilmark - all 2 videos and 1 image in one file, and they "
                                      "come back together. Reopen it with Project ▸ Open project… on the first page."));
}

TEST_F(ProjectSaverTest, SeparateProjectsSayWhereTheyWent)
{
    const std::vector<ReviewEntry> spread{entry(0, "day1/a.mp4"), entry(1, "day2/b.mp4"), entry(2, "day2/c.mp4")};
    {
        ProjectSaver saver(&widget);
        Answers answers;
        answers.how = "Separate, in one folder…";
        // The folder is asked for through the same handler as a file name, so it is scripted in
        // files as well.
        answers.files = {at("projects")};
        QDir().mkpath(at("projects"));
        dialogs::ScopedDialogScript script(answers.script());
        Outcome outcome;
        ASSERT_TRUE(saver.save(spread, {}, outcome.callback()));
        ASSERT_TRUE(outcome.wait());
        // Without a current entry the folder request starts at the folder of the first file.
        EXPECT_EQ(answers.asked.at(0).dir, at("day1"));
        EXPECT_EQ(outcome.saved.size(), 3);
        EXPECT_EQ(toast(), QStringLiteral("<b>3 projects saved</b> &nbsp; One per file, in ") +
                               QDir::toNativeSeparators(at("projects")) +
                               ". Reopen any of them with Project ▸ Open project… on the first page.");
    }
    {
        // The second way runs in a scope of its own, after the first saver and its script are
        // gone, so neither can answer or report here.
        ProjectSaver saver(&widget);
        Answers answers;
        answers.how = "Separate, next to each file";
        dialogs::ScopedDialogScript script(answers.script());
        Outcome outcome;
        ASSERT_TRUE(saver.save(spread, {}, outcome.callback()));
        ASSERT_TRUE(outcome.wait());
        // The saved paths come in the order of the entries, each in its source's folder.
        EXPECT_EQ(outcome.saved, (QStringList{at("day1/a.veilmark"), at("day2/b.veilmark"), at("day2/c.veilmark")}));
        EXPECT_EQ(toast(), QStringLiteral("<b>3 projects saved</b> &nbsp; One per file, next to each file. Reopen any "
                                          "of them with Project ▸ Open project… on the first page."));
    }
}

TEST_F(ProjectSaverTest, OneFailureOutOfThreeLeavesItsEarlierFileAndTheOthersSaved)
{
    const std::vector<ReviewEntry> three{entry(0, "a.mp4"), entry(1, "b.mp4"), entry(2, "c.mp4")};
    QFile earlier(at("b.veilmark"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the earlier b");
    earlier.close();
    // Only b.veilmark is refused, by returning false; the other two go through the real
    // replacement. So the failure falls in the middle, and c shows that the run goes on after it.
    ReplaceStub refuse([](const QString& temp, const QString& final_path) {
        if (QFileInfo(final_path).fileName() == "b.veilmark") return false;
        return replace_with_retry(temp, final_path);
    });
    ProjectSaver saver(&widget);
    Answers answers;
    answers.how = "Separate, next to each file";
    // b.veilmark already exists, so without a Yes here save() would return false and nothing would
    // be written.
    answers.replace = true;
    dialogs::ScopedDialogScript script(answers.script());
    Outcome outcome;
    ASSERT_TRUE(saver.save(three, {}, outcome.callback()));
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.ok);
    // Only the indexes that were written are reported, so the caller can tell which files still
    // hold unsaved work.
    EXPECT_EQ(outcome.done, (std::vector<int>{0, 2}));
    EXPECT_EQ(outcome.saved, (QStringList{at("a.veilmark"), at("c.veilmark")}));
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].first, at("b.veilmark"));
    EXPECT_EQ(test::read_file(at("b.veilmark")), QByteArray("the earlier b"));
    // The temporary file of the refused project is removed, while the earlier project keeps its
    // bytes.
    EXPECT_FALSE(QFile::exists(at("b.veilmark.part")));
    EXPECT_TRUE(is_saved(*three[0].analysis, std::nullopt));
    EXPECT_FALSE(is_saved(*three[1].analysis, std::nullopt));
    EXPECT_EQ(toast(), QStringLiteral("<b>Could not save 1 of 3 projects</b> &nbsp; b.veilmark: ") +
                           outcome.failed[0].second.toHtmlEscaped());
}

// However the write fails, the user reads what every other failure of the program says, and the
// review's log holds the project's path with the failure attached.
TEST_F(ProjectSaverTest, AFailedWriteSaysWhatOtherFailuresSayAndIsLoggedAsTheReviews)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        QString shown;      // the failure's text in the report and the toast
        std::string logged; // the error attached to the log record
    };
    // What is shown and what is logged differ only in the last case: a thrown int carries no text,
    // so the user gets the general sentence and the log says "unknown error".
    const Case cases[] = {
        {"a sentence for the user", [] { throw UserError("The drive is full."); }, "The drive is full.",
         "The drive is full."},
        {"a failure of the system", [] { throw std::runtime_error("permission denied"); }, "permission denied",
         "permission denied"},
        {"a failure of no known kind", [] { throw 7; }, unexpected_failure(), "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReviewEntry e = entry(0, "take.mp4");
        // Holds c by reference, which is fine because the round waits for the report before c
        // goes. Each fail() throws, so the return is there only to give the lambda its value.
        ReplaceStub failing([&c](const QString&, const QString&) -> bool {
            c.fail();
            return true;
        });
        ProjectSaver saver(&widget);
        Answers answers;
        answers.files = {at("take.veilmark")};
        dialogs::ScopedDialogScript script(answers.script());
        // Must exist before save() starts, or the record written during the failure would be
        // missed.
        log::Capture capture(log::Level::Error);
        Outcome outcome;
        ASSERT_TRUE(saver.save({e}, {}, outcome.callback()));
        ASSERT_TRUE(outcome.wait());

        EXPECT_FALSE(outcome.ok);
        ASSERT_EQ(outcome.failed.size(), 1u);
        EXPECT_EQ(outcome.failed[0].second.toStdString(), c.shown.toStdString());
        EXPECT_EQ(toast().toStdString(),
                  ("<b>Could not save the project</b> &nbsp; take.veilmark: " + c.shown.toHtmlEscaped()).toStdString());
        const std::vector<log::Record> records = capture.records();
        // Exactly one record: a failure logged at two levels of the code would show up here.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "review_player");
        EXPECT_EQ(records[0].message, "could not save the project " + at("take.veilmark").toStdString());
        EXPECT_EQ(records[0].error, c.logged);
        EXPECT_FALSE(QFile::exists(at("take.veilmark.part")));
    }
}

TEST_F(ProjectSaverTest, EditsMadeWhileTheWriteRunsStayUnsaved)
{
    const ReviewEntry e = entry(0, "take.mp4");
    // Shared with the stub, so the event lives as long as either the test or the write still uses
    // it.
    auto release = std::make_shared<Event>();
    ReplaceStub held([release](const QString& temp, const QString& final_path) {
        release->wait();
        return replace_with_retry(temp, final_path);
    });
    ProjectSaver saver(&widget);
    Answers answers;
    answers.files = {at("take.veilmark")};
    dialogs::ScopedDialogScript script(answers.script());
    Outcome outcome;
    // This returns while the write is still held, so the write has to run apart from this thread;
    // a save that waited for it would never get past this line.
    ASSERT_TRUE(saver.save({e}, {{0, decided(40)}}, outcome.callback()));
    // The user goes on: a box is drawn while the file is written.
    e.analysis->manual_tracks.insert_or_assign(ManualTrack(-1, 0, Box{1, 1, 20, 20}));
    release->set();
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.ok);
    // The mark describes the work as it was handed to save(), not as it is when the report comes.
    // If it were taken at the end, the new box would pass for saved although the file lacks it.
    EXPECT_FALSE(is_saved(*e.analysis, decided(40)));
    EXPECT_TRUE(project::load(at("take.veilmark")).first().analysis.manual_tracks.empty());
    // Removing the box brings back exactly the work in the file, so it counts as saved again
    // without another save.
    e.analysis->manual_tracks.erase(-1);
    EXPECT_TRUE(is_saved(*e.analysis, decided(40)));
}

TEST_F(ProjectSaverTest, ASaverGoneBeforeItsReportDropsItQuietly)
{
    const ReviewEntry e = entry(0, "take.mp4");
    auto release = std::make_shared<Event>();
    // The callback is expected never to come, so the test needs another sign that the write has
    // finished.
    auto written = std::make_shared<Event>();
    ReplaceStub held([release, written](const QString& temp, const QString& final_path) {
        release->wait();
        const bool ok = replace_with_retry(temp, final_path);
        written->set();
        return ok;
    });
    auto page = std::make_unique<QWidget>();
    // Owned by the page as its parent, so page.reset() deletes it; the raw pointer must not be
    // used after that.
    auto* saver = new ProjectSaver(page.get());
    Answers answers;
    answers.files = {at("take.veilmark")};
    dialogs::ScopedDialogScript script(answers.script());
    Outcome outcome;
    ASSERT_TRUE(saver->save({e}, {}, outcome.callback()));
    // The saver goes while its write is held, and release is set only afterwards, so a destructor
    // that waited for the write would hang here.
    page.reset();
    release->set();
    ASSERT_TRUE(written->wait_for(10.0));
    // Delivers whatever the finished write may have queued; without it a late report would go
    // unnoticed.
    test::settle_events();
    EXPECT_EQ(outcome.calls, 0);
    // The file is written all the same, but the analysis gets no mark, as marking is part of the
    // report that was dropped.
    EXPECT_FALSE(e.analysis->saved_fingerprint);
    EXPECT_TRUE(QFile::exists(at("take.veilmark")));
}

} // namespace
} // namespace veilmark::review
