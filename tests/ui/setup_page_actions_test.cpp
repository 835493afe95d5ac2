/*
 * Drives the setup page through its buttons, actions and signals, then checks what the user would
 * notice: toasts, row states, menu entries, dialog requests and signals sent on. Each test starts
 * from cleared settings and a new page built on fake probes, so rows can be added by path without
 * a media file behind them. Dialogs are answered by a ScopedDialogScript with three callbacks, in
 * the order dialog, context menu, file choice; they write into locals of the test, which are
 * checked once the click has returned. Reading the toasts also removes them, so a check covers
 * just the actions since the previous one, and moving a check changes what it proves.
 */
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "render/export_record.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/toasts.h"
#include "ui/dialog_seam.h"
#include "ui/setup_fakes.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/toast.h"
#include "ui/trim_dialog.h"
#include "ui/verify_record_dialog.h"

namespace veilmark {

// Catches the URLs the page asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Called by name through the string given to QDesktopServices::setUrlHandler, so it has to
    // stay a slot that takes one QUrl; renaming it would still compile.
    void open(const QUrl& url) { opened << url; }
};

namespace {

namespace ss = setup_settings;
using test::take_toasts;
using test::take_warnings;
using test::ToastText;

// A copy of what a menu action showed while its menu was open. The menu is deleted after closing,
// so the checks that follow cannot go back to the QAction itself.
struct MenuEntry
{
    QString text;
    bool enabled;
    bool separator;
};

class ListActions : public ::testing::Test
{
protected:
    // Settings outlive a single test, so they are cleared before the page is built; otherwise a
    // value such as output/dir, stored by one test, could reach the next. The fakes are handed to
    // their own make() because the probe callbacks keep a shared pointer to them.
    void SetUp() override
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.clear();
        s.sync();
        page = std::make_unique<SetupPage>(fakes->make(fakes));
    }
    // Adds a row by path and forces it into the given status, so that a state such as rendering
    // needs no run. Tests that ignore the returned index count on rows being appended: the first
    // call gives 0, the next 1.
    int row(const QString& path, QueueStatus status)
    {
        const int i = page->files()->add_missing_item(path, QString());
        page->files()->set_status(i, status);
        return i;
    }
    // A real video for the tests that need a readable length. It is encoded on the first call and
    // shared by later ones in the same process, so callers must not change or delete it.
    static const QString& clip()
    {
        // Declared before the path because the path's initializer writes into it; as a static, the
        // folder lasts until the process ends.
        static QTemporaryDir dir;
        static const QString path = [] {
            const QString p = dir.filePath(QStringLiteral("clip.mp4"));
            // 25 frames a second for 4 seconds makes a length of 4000 ms and a frame step of 1000
            // / 25 = 40 ms. TrimmingARow expects exactly these two numbers, so change them
            // together.
            test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=4", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", p});
            return p;
        }();
        return path;
    }
    // Declared before the page, so it is created first and the page is destroyed first.
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
    std::unique_ptr<SetupPage> page;
};

// Puts each action in a state where it must refuse, and compares the exact texts in the order of
// the clicks. An action that refuses silently, or warns twice, fails the list comparison.
TEST_F(ListActions, RefusalsSayWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a-file.txt"));
    QFile(file).open(QIODevice::WriteOnly);

    // With nothing selected, Trim explains itself while Remove does nothing and stays silent.
    page->files()->btn_trim->click();
    EXPECT_EQ(take_warnings(*page), QStringList{QStringLiteral("Select a video in the list to trim.")});
    page->files()->btn_remove->click();
    EXPECT_TRUE(take_warnings(*page).isEmpty());

    // Row 0 is both an image and active, so the text it gets shows which check runs first. This
    // one rendering row is also enough to block clearing the list and opening a project.
    row(QStringLiteral("/m/busy.jpg"), QueueStatus::rendering);
    row(QStringLiteral("/m/photo.png"), QueueStatus::done);
    row(dir.filePath(QStringLiteral("gone.mp4")), QueueStatus::pending);
    page->files()->queue_list->setCurrentRow(0);
    page->files()->btn_trim->click();  // active comes before still
    page->files()->btn_remove->click();
    page->files()->btn_clear->click();
    page->files()->act_open_project->trigger();
    EXPECT_EQ(take_warnings(*page),
              (QStringList{QStringLiteral("Cannot trim a video that is being processed."),
                           QStringLiteral("Cannot remove a video that is being processed."),
                           QStringLiteral("Cannot clear the list while processing."),
                           QStringLiteral("Cannot open a project while processing.")}));
    EXPECT_EQ(page->files()->queue_count(), 3);

    page->files()->queue_list->setCurrentRow(1);
    page->files()->btn_trim->click();
    // A double click on a row goes the same way as the Trim button, which is why the same refusal
    // is expected twice.
    Q_EMIT page->files()->queue_list->itemDoubleClicked(page->files()->queue_list->item(1));
    // gone.mp4 was never created in the folder, so this pending video reaches the length check and
    // fails there.
    page->files()->queue_list->setCurrentRow(2);
    page->files()->btn_trim->click();
    EXPECT_EQ(take_warnings(*page),
              (QStringList{QStringLiteral("An image has no timeline to trim."),
                           QStringLiteral("An image has no timeline to trim."),
                           QStringLiteral("Can't read the length of this video, so it can't be trimmed.")}));

    page->btn_open_output->click();
    // Two different cases share one answer: a folder that was never created, and below it a path
    // that exists but names a regular file.
    page->output_dir->setText(QStringLiteral("  ") + dir.filePath(QStringLiteral("deleted")) + QStringLiteral("  "));
    page->btn_open_output->click();
    page->output_dir->setText(file);
    page->btn_open_output->click();
    EXPECT_EQ(take_warnings(*page),
              (QStringList{QStringLiteral("Choose an output folder first."),
                           QStringLiteral("The output folder doesn't exist yet."),
                           QStringLiteral("The output folder doesn't exist yet.")}));

    UrlCatcher catcher;
    // The handler applies to file URLs in the whole application, so it is removed straight after
    // the click. The URL arrives during the click itself, with no need to run the event loop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // The spaces around the path must not reach the URL: the caught one has to equal the bare
    // folder path.
    page->output_dir->setText(QStringLiteral(" ") + dir.path() + QStringLiteral(" "));
    page->btn_open_output->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    EXPECT_TRUE(take_warnings(*page).isEmpty());
}

TEST_F(ListActions, ReviewAgainPutsAFinishedRowBack)
{
    // Sets up the count in the toast: a.mp4 is pending and b.mp4 becomes pending, while the
    // stopped c.mp4 does not count, which gives "2 files".
    row(QStringLiteral("/m/a.mp4"), QueueStatus::pending);
    // Added without row() because the error text has to be set along with the status; the test
    // later checks that going back to pending drops that text.
    const int failed = page->files()->add_missing_item(QStringLiteral("/m/b.mp4"), QString());
    page->files()->set_status(failed, QueueStatus::error, QStringLiteral("the encoder stopped"));
    row(QStringLiteral("/m/c.mp4"), QueueStatus::stopped);

    page->files()->queue_list->setCurrentRow(failed);
    ASSERT_TRUE(page->files()->btn_review_again->isEnabled());
    page->files()->btn_review_again->click();
    EXPECT_EQ(page->files()->item(failed).status, QueueStatus::pending);
    EXPECT_EQ(page->files()->item(failed).error_msg, std::nullopt);
    EXPECT_EQ(page->files()->queue_list->item(failed)->text(), QStringLiteral("Ready: b.mp4"));
    EXPECT_TRUE(page->files()->review_again_requested(failed));
    // The row is pending now, so the button goes off at once although the selection has not moved.
    EXPECT_FALSE(page->files()->btn_review_again->isEnabled());
    // The toast names the start button as it reads now, counting the row as pending.
    EXPECT_EQ(take_toasts(*page, ToastText::Markup),
              QStringList{QString::fromUtf8("<b>Ready to review again</b> &nbsp; Press “Find faces (2 files)”. Change "
                                            "the detection settings first if the faces should be found again.")});

    // Only finished rows go back; a stopped or pending row is left alone.
    page->files()->review_again(2);
    page->files()->review_again(0);
    // Indexes outside the three rows, below and above, must be ignored without a toast or a crash.
    page->files()->review_again(-1);
    page->files()->review_again(7);
    EXPECT_FALSE(page->files()->review_again_requested(2));
    EXPECT_FALSE(page->files()->review_again_requested(0));
    EXPECT_TRUE(take_toasts(*page, ToastText::Markup).isEmpty());

    // The mark stays through a stop and a return until the controller clears it.
    page->files()->set_status(failed, QueueStatus::analyzing);
    page->files()->set_status(failed, QueueStatus::stopped);
    page->files()->reset_active_statuses();
    EXPECT_TRUE(page->files()->review_again_requested(failed));
    page->files()->clear_review_again(failed);
    EXPECT_FALSE(page->files()->review_again_requested(failed));
    // Clearing a mark that is already gone is allowed and changes nothing.
    page->files()->clear_review_again(failed);
    EXPECT_FALSE(page->files()->review_again_requested(failed));
}

// After the first removal the current index is still 0, but another row sits there. The button has
// to follow the status of that row, from done to pending, even though the index is the same.
TEST_F(ListActions, RemovingKeepsTheReviewAgainButtonHonest)
{
    row(QStringLiteral("/m/done.mp4"), QueueStatus::done);
    row(QStringLiteral("/m/next.mp4"), QueueStatus::pending);
    row(QStringLiteral("/m/gone.mp4"), QueueStatus::missing);
    page->files()->queue_list->setCurrentRow(0);
    ASSERT_TRUE(page->files()->btn_review_again->isEnabled());
    page->files()->btn_remove->click();
    ASSERT_EQ(page->files()->queue_count(), 2);
    EXPECT_EQ(page->files()->input_path(0), QStringLiteral("/m/next.mp4"));
    EXPECT_EQ(page->files()->queue_list->currentRow(), 0);
    EXPECT_FALSE(page->files()->btn_review_again->isEnabled());
    // The button has no number for a single pending file, and the missing row is not counted.
    EXPECT_EQ(page->start_btn->text(), QStringLiteral("Find faces"));

    page->files()->queue_list->setCurrentRow(1);
    page->files()->btn_remove->click();  // a missing row goes without asking
    EXPECT_EQ(page->files()->queue_count(), 1);
    // Clearing works here because the one row left is pending, not active.
    page->files()->btn_clear->click();
    EXPECT_EQ(page->files()->queue_count(), 0);
    EXPECT_EQ(page->files()->queue_list->count(), 0);
}

TEST_F(ListActions, TheRowMenu)
{
    row(QStringLiteral("/m/photo.jpg"), QueueStatus::done);
    row(QStringLiteral("/m/clip.mp4"), QueueStatus::pending);
    std::vector<MenuEntry> shown;
    int menus = 0;
    QString choose;
    // The menu callback stands in for the user: the action it returns is the entry picked, and
    // null closes the menu without a choice. The list is emptied on each call, so it describes the
    // latest menu only, while the counter covers all of them.
    dialogs::ScopedDialogScript script({{}, [&](QMenu& menu) -> QAction* {
                                            ++menus;
                                            shown.clear();
                                            QAction* chosen = nullptr;
                                            for (QAction* a : menu.actions()) {
                                                shown.push_back({a->text(), a->isEnabled(), a->isSeparator()});
                                                // The check for an empty choice matters because a
                                                // separator has no text: without it, an unset choice
                                                // would match the separator and return it as picked.
                                                if (!choose.isEmpty() && a->text() == choose) chosen = a;
                                            }
                                            return chosen;
                                        },
                                        {}});
    // Sends the signal a real right click would cause, at the middle of the row in viewport
    // coordinates. The rectangle is only useful once the list has been laid out, so the page is
    // shown and events are processed before the first call.
    auto right_click = [&](int r) {
        const QRect rect = page->files()->queue_list->visualItemRect(page->files()->queue_list->item(r));
        Q_EMIT page->files()->queue_list->customContextMenuRequested(rect.center());
    };
    page->resize(1000, 700);
    page->show();
    QApplication::processEvents();

    // Another row is made current first, to show that the right click itself moves the selection
    // to the row under it.
    page->files()->queue_list->setCurrentRow(1);
    right_click(0);
    EXPECT_EQ(page->files()->queue_list->currentRow(), 0);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Review again"));
    EXPECT_TRUE(shown[0].enabled);
    EXPECT_EQ(shown[1].text, QStringLiteral("Trim…"));
    EXPECT_FALSE(shown[1].enabled);  // a still image has no timeline
    EXPECT_TRUE(shown[2].separator);
    EXPECT_EQ(shown[3].text, QStringLiteral("Remove"));
    EXPECT_TRUE(shown[3].enabled);

    // A pending video is the reverse of the finished photo: nothing to review again, but a
    // timeline to trim.
    right_click(1);
    EXPECT_FALSE(shown[0].enabled);
    EXPECT_TRUE(shown[1].enabled);

    // Below the last row no menu opens; neither does one while a run holds the list.
    const int before = menus;
    // Five pixels above the bottom edge is well below two rows in a page 700 pixels high, so the
    // point hits no item.
    Q_EMIT page->files()->queue_list->customContextMenuRequested(QPoint(20, page->files()->queue_list->viewport()->height() - 5));
    page->set_controls_enabled(false);
    right_click(0);
    page->set_controls_enabled(true);
    EXPECT_EQ(menus, before);

    // Entries act on the row the menu was made for.
    choose = QStringLiteral("Remove");
    right_click(1);
    ASSERT_EQ(page->files()->queue_count(), 1);
    EXPECT_EQ(page->files()->input_path(0), QStringLiteral("/m/photo.jpg"));
    choose = QStringLiteral("Review again");
    // The finished photo is still row 0 after the removal, so Review again is enabled for it and
    // the mark can be set.
    right_click(0);
    EXPECT_TRUE(page->files()->review_again_requested(0));
    // processEvents() leaves deferred deletions in the queue, so they are sent by type afterwards;
    // without that step the closed menus would still be found as children.
    QApplication::processEvents();
    // Each menu is deleted once it has closed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

TEST_F(ListActions, TheProjectMenu)
{
    // The page's callback reads this variable by reference, so each case only has to change the
    // number before the menu is refreshed.
    int saveable = 0;
    page->saveable_files = [&] { return saveable; };
    const struct {
        int count;
        const char* text;
        bool enabled;
        const char* tip_part;
    } cases[] = {
        {0, "Save project…", false, "Find faces first: a project keeps the faces found"},
        {1, "Save project…", true, "Keep the faces found and your decisions, to finish later."},
        {2, "Save projects…", true, "Keep the faces found and your decisions, to finish later."},
    };
    for (const auto& c : cases) {
        saveable = c.count;
        // The save entry is brought up to date when the menu is about to open, so the signal must
        // be sent before its text, state and tooltip are read.
        Q_EMIT page->files()->project_menu->aboutToShow();
        EXPECT_EQ(page->files()->act_save_project->text(), QString::fromUtf8(c.text)) << c.count;
        EXPECT_EQ(page->files()->act_save_project->isEnabled(), c.enabled) << c.count;
        EXPECT_TRUE(page->files()->act_save_project->toolTip().contains(QString::fromUtf8(c.tip_part))) << c.count;
    }
    QSignalSpy save(page.get(), &SetupPage::saveProjectRequested);
    // The loop ended with two saveable files, so the action is enabled at this point.
    page->files()->act_save_project->trigger();
    EXPECT_EQ(save.count(), 1);

    QSignalSpy open(page.get(), &SetupPage::projectRequested);
    std::vector<dialogs::FileRequest> asked;
    QStringList answer;
    dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest& r) {
                                            asked.push_back(r);
                                            return answer;
                                        }});
    // The answer is still empty, which stands for a cancelled dialog: the request is made but no
    // project signal follows.
    page->files()->act_open_project->trigger();
    EXPECT_EQ(open.count(), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, dialogs::FileKind::OpenFile);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Open a Veilmark project"));
    EXPECT_EQ(asked[0].filter, PROJECT_FILE_FILTER());
    answer = {QStringLiteral("/p/work.veilmark")};
    // A finished row does not block opening a project, unlike a rendering one, and the page only
    // passes the path on: the list keeps its single row.
    row(QStringLiteral("/m/a.mp4"), QueueStatus::done);
    page->files()->act_open_project->trigger();
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), QStringLiteral("/p/work.veilmark"));
    EXPECT_EQ(page->files()->queue_count(), 1);
}

TEST_F(ListActions, OpenProjectStartsInTheLastProjectsFolderElseTheHomesVideosOrPictures)
{
    // A home of its own, without user-dirs settings, so the videos and pictures folders are
    // the home's "Videos" and "Pictures".
    QTemporaryDir home;
    // The variable belongs to the whole process, so it is put back on the last line. The checks
    // here are all EXPECT; a failing ASSERT would return early and leave later tests with a
    // deleted home.
    const QByteArray saved_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // A remembered folder would win over the home's folders, so it has to be gone before the
    // fallbacks are tried.
    QSettings().remove(QString::fromLatin1(setup_settings::LAST_PROJECT_DIR));
    std::vector<QString> started_in;
    QStringList answer;
    dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest& r) {
                                            started_in.push_back(r.dir);
                                            return answer;
                                        }});
    // Opens the dialog once and returns the folder it asked to start in. With an empty answer it
    // only looks; with a path it also opens that project, and so changes where the next dialog
    // starts.
    auto open_dialog = [&] {
        page->files()->act_open_project->trigger();
        return started_in.empty() ? QString() : started_in.back();
    };
    const QString videos = QDir(home.path()).filePath("Videos"), pictures = QDir(home.path()).filePath("Pictures");
    EXPECT_EQ(open_dialog(), home.path());
    // The folders are made in rising order of preference: the bare home first, then Pictures, then
    // Videos, which wins although Pictures still exists.
    QDir().mkpath(pictures);
    EXPECT_EQ(open_dialog(), pictures);
    QDir().mkpath(videos);
    EXPECT_EQ(open_dialog(), videos);

    // A project opened: the next dialog starts beside it, until that folder is gone.
    QTemporaryDir projects;
    answer = {QDir(projects.path()).filePath("work.veilmark")};
    // Called only for its effect of remembering the folder. The project file itself does not
    // exist; its folder is what counts.
    open_dialog();
    answer.clear();
    EXPECT_EQ(open_dialog(), projects.path());
    // Saving a project counts as well.
    QTemporaryDir saved;
    setup_settings::remember_project_folder(QDir(saved.path()).filePath("b.veilmark"));
    EXPECT_EQ(open_dialog(), saved.path());
    // The earlier projects folder still exists, yet the dialog falls back to Videos: just the
    // latest folder is remembered, not a history.
    saved.remove();
    EXPECT_EQ(open_dialog(), videos);
    qputenv("HOME", saved_home);
}

TEST_F(ListActions, TheRecordCheckFillsTheSourceFromTheListWhenItIsNotBesideTheRecord)
{
    // The source in one folder, the output and its record in the output folder, as an export leaves them.
    QTemporaryDir sources, outputs;
    const QString source = QDir(sources.path()).filePath("clip.mp4");
    const QString output = QDir(outputs.path()).filePath("clip_blur.mp4");
    for (const QString& path : {source, output}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(path == source ? "original" : "covered");
    }
    const AnalysisResult analysis(10.0, 64, 48, 5, FrameTracks(5), {});
    // A failed write becomes an empty path, and the ASSERT below stops the test before that is
    // typed into the dialog.
    const QString record = export_record::write_report(
                               output, export_record::build_report(source, output, analysis, {}, 35, 0.2, QStringLiteral("2.9.1")))
                               .value_or(QString());
    ASSERT_FALSE(record.isEmpty());
    // Another file of the same name that is not the one in the list, and a listed file of another name.
    row(QDir(outputs.path()).filePath("other.mp4"), QueueStatus::done);
    row(source, QueueStatus::done);

    QString filled_source, filled_output;
    // Typing the record's path makes the dialog fill its other two rows, so they are copied out
    // before the callback returns. Rejecting ends the dialog without running a check.
    dialogs::ScopedDialogScript script({[&](QDialog& d) {
                                            auto* dialog = qobject_cast<VerifyRecordDialog*>(&d);
                                            EXPECT_TRUE(dialog);
                                            if (!dialog) return int(QDialog::Rejected);
                                            dialog->show();
                                            QTest::keyClicks(dialog->record_row->edit, record);
                                            filled_source = dialog->source_row->edit->text();
                                            filled_output = dialog->output_row->edit->text();
                                            test::save_shot(dialog, filled_source.isEmpty() ? QStringLiteral("record-dialog-no-source")
                                                                                            : QStringLiteral("record-dialog-filled"));
                                            return int(QDialog::Rejected);
                                        },
                                        {}, {}});
    page->btn_verify->click();
    EXPECT_EQ(filled_output, output);
    EXPECT_EQ(filled_source, source);

    // Without the file in the list, the source row stays for the user to fill.
    SetupPage empty(fakes->make(fakes));
    empty.btn_verify->click();
    EXPECT_EQ(filled_output, output);
    EXPECT_EQ(filled_source, QString());
}

TEST_F(ListActions, ChoosingTheOutputFolderIsRememberedAtOnce)
{
    QStringList answer;
    QString caption;
    dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest& r) {
                                            caption = r.caption;
                                            EXPECT_EQ(r.kind, dialogs::FileKind::ExistingFolder);
                                            return answer;
                                        }});
    // Settings are read back from the file by name, in the INI format that Qt's native settings
    // use on Linux, under the same names that SetUp clears.
    const QString ini = QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")).fileName();
    page->output_dir->setText(QStringLiteral("/old"));
    page->btn_output_dir->click();
    EXPECT_EQ(caption, QStringLiteral("Choose output folder"));
    EXPECT_EQ(page->output_dir->text(), QStringLiteral("/old"));
    // Setting the field from code and cancelling the dialog must both leave the store untouched;
    // only an accepted choice is saved.
    EXPECT_FALSE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("output/dir")).isValid());

    answer = {QStringLiteral("/new/out")};
    // The value is checked right after the click, while the page is still open, so saving cannot
    // wait until the page closes.
    page->btn_output_dir->click();
    EXPECT_EQ(page->output_dir->text(), QStringLiteral("/new/out"));
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("output/dir")).toString(),
              QStringLiteral("/new/out"));
}

TEST_F(ListActions, TheOutputFieldTakesNoFocusNorTypingAndAClickChoosesTheFolder)
{
    int asked = 0;
    QStringList answer{QStringLiteral("/picked/out")};
    dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest& r) {
                                            ++asked;
                                            EXPECT_EQ(r.caption, QStringLiteral("Choose output folder"));
                                            return answer;
                                        }});
    page->resize(900, 700);
    page->show();
    // Focus and mouse input need a window that is really on screen, hence the wait; without one
    // the focus checks would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->output_dir->setText(QStringLiteral("/old/out"));
    // Gives the focus a known place before the click. The holder is then read back and compared
    // afterwards, so the check is that focus does not move, wherever it was.
    page->files()->btn_add->setFocus(Qt::OtherFocusReason);
    QWidget* before = QApplication::focusWidget();

    QTest::mouseClick(page->output_dir, Qt::LeftButton);
    EXPECT_EQ(asked, 1) << "a click on the field opens the folder choice";
    EXPECT_EQ(page->output_dir->text(), QStringLiteral("/picked/out"));
    EXPECT_FALSE(page->output_dir->hasFocus()) << "no focus ring on a field that takes no typing";
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_NE(page->output_dir->cursor().shape(), Qt::IBeamCursor) << "no text cursor over it";
    test::save_shot(page->output_dir->parentWidget(), QStringLiteral("setup_output_field_clicked"));

    // Typing reaches neither the field nor its text; a cancelled choice keeps the folder.
    QTest::keyClicks(page->output_dir, QStringLiteral("typed"));
    EXPECT_EQ(page->output_dir->text(), QStringLiteral("/picked/out"));
    // An empty answer cancels the next choice. The counter still rises to 2, so the dialog did
    // open and the kept text comes from the cancel.
    answer.clear();
    QTest::mouseClick(page->output_dir, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(page->output_dir->text(), QStringLiteral("/picked/out"));

    // While a run holds the list, the field is as still as its button.
    page->set_controls_enabled(false);
    QTest::mouseClick(page->output_dir, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
}

TEST_F(ListActions, CheckingARecordOpensTheRecordDialog)
{
    int shown = 0;
    dialogs::ScopedDialogScript script({[&](QDialog& d) {
                                            // Counts only a dialog of the expected type, so
                                            // another dialog opening instead would leave the count
                                            // at 0.
                                            if (dynamic_cast<VerifyRecordDialog*>(&d)) ++shown;
                                            return int(QDialog::Rejected);
                                        },
                                        {},
                                        {}});
    page->output_dir->setText(QStringLiteral("  /out  "));
    page->btn_verify->click();
    EXPECT_EQ(shown, 1);
}

TEST_F(ListActions, TrimmingARow)
{
    // The row points at a real file although it is added as a missing item, because trimming has
    // to read the video's length and frame rate.
    const int done = page->files()->add_missing_item(clip(), QString());
    page->files()->set_status(done, QueueStatus::done);
    page->files()->queue_list->setCurrentRow(done);
    std::vector<std::pair<double, int>> opened;  // duration and frame step the dialog got
    int answer = QDialog::Rejected;
    dialogs::ScopedDialogScript script({[&](QDialog& d) {
                                            // The cast to a reference throws if some other dialog
                                            // opens, so a wrong dialog fails the test at once.
                                            auto& dialog = dynamic_cast<TrimDialog&>(d);
                                            opened.emplace_back(dialog.duration_ms(), dialog.frame_ms());
                                            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Trim clip.mp4"));
                                            // Moves to 1000 ms and marks the start there, leaving
                                            // the end open. That gives the span 1.0 to no end,
                                            // shown as "0:01.0–end". The same edits run when the
                                            // answer is Rejected, so the first pass shows that
                                            // cancelling discards them.
                                            dialog.slider()->setValue(1000);
                                            dialog.btn_start()->click();
                                            return answer;
                                        },
                                        {},
                                        {}});
    page->files()->btn_trim->click();  // cancelled: the row stays as it was
    EXPECT_EQ(page->files()->item(done).status, QueueStatus::done);
    EXPECT_EQ(page->files()->item(done).trim, std::nullopt);

    answer = QDialog::Accepted;
    Q_EMIT page->files()->queue_list->itemDoubleClicked(page->files()->queue_list->item(done));
    // An accepted trim sends a finished row back to pending, and the background set for its old
    // status goes with it.
    EXPECT_EQ(page->files()->item(done).status, QueueStatus::pending);
    EXPECT_EQ(page->files()->item_trim(done), (TrimSpan{1.0, std::nullopt}));
    EXPECT_TRUE(page->files()->queue_list->item(done)->text().endsWith(QString::fromUtf8("   ·   trimmed 0:01.0–end")));
    EXPECT_FALSE(page->files()->queue_list->item(done)->data(Qt::BackgroundRole).isValid());
    ASSERT_EQ(opened.size(), 2u);
    // Recorded during the cancelled pass: 4 seconds is 4000 ms, and one frame at 25 a second is 40
    // ms.
    EXPECT_EQ(opened[0], (std::pair<double, int>{4000, 40}));

    // A pending row keeps its status; the Review again mark is left alone.
    page->files()->set_status(done, QueueStatus::done);
    page->files()->review_again(done);
    // The answer is still Accepted, so this trims a row that is already pending and marked;
    // neither may be lost.
    page->files()->btn_trim->click();
    EXPECT_EQ(page->files()->item(done).status, QueueStatus::pending);
    EXPECT_TRUE(page->files()->review_again_requested(done));
}

} // namespace
} // namespace veilmark

#include "setup_page_actions_test.moc"
