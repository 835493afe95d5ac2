// The file list on its own, as the batch run and the opening of a project drive it through its
// BatchList side, and as a user sees and uses its rows and buttons.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QAction>
#include <QListWidgetItem>
#include <QMenu>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>

#include "support/toasts.h"
#include "ui/dialog_seam.h"
#include "ui/file_list_panel.h"
#include "ui/setup_fakes.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> plain(const QStringList& texts)
{
    std::vector<std::string> out;
    for (const QString& t : texts) out.push_back(t.toStdString());
    return out;
}

struct Panel
{
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
    QWidget window;
    int saveable = 0;
    int with_faces = 0;
    FileListPanel list{fakes->make(fakes),
                       FileListPanel::Host{&window, [] { return QStringLiteral("Review files"); },
                                           [this] { return saveable; }, [this] { return with_faces; }},
                       &window};
    BatchList& batch = list;

    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list.queue_list->count(); ++i) out.push_back(list.queue_list->item(i)->text().toStdString());
        return out;
    }
    // Waits until every probed row has its size and length.
    bool probed(int rows)
    {
        return test::wait_until([&] {
            int known = 0;
            for (int i = 0; i < list.queue_count(); ++i) known += list.item(i).meta ? 1 : 0;
            return known == rows;
        });
    }
};

// An opened project's rows: a file gone with why, one analysed with its trim, one changed and
// waiting for its analysis; the run then moves them, and puts back what it left half done.
TEST(FileListPanel, AProjectsRowsAsTheRunDrivesThem)
{
    Panel p;
    QSignalSpy counted(&p.list, &FileListPanel::fileCountChanged);
    p.batch.clear_queue();
    EXPECT_EQ(p.batch.add_missing_item("/media/gone.mp4", "not found"), 0);
    EXPECT_EQ(p.batch.add_analyzed_item("/media/kept.mp4", TrimSpan{2.0, 5.0}), 1);
    EXPECT_EQ(p.batch.add_pending_item("/media/changed.mp4", std::nullopt), 2);
    ASSERT_TRUE(p.probed(2));
    EXPECT_EQ(counted.count(), 3);
    EXPECT_THAT(p.rows(), ElementsAre("Not found: gone.mp4 - not found",
                                      "To review: kept.mp4   ·   640×360  ·  0:12   ·   trimmed 0:02.0–0:05.0",
                                      "Ready: changed.mp4   ·   640×360  ·  0:12"));
    EXPECT_EQ(p.batch.queue_count(), 3);
    EXPECT_EQ(p.batch.input_path(1), "/media/kept.mp4");
    EXPECT_EQ(p.batch.next_pending_index(), 2);
    EXPECT_FALSE(p.batch.row_pending(1));

    p.batch.set_status(2, QueueStatus::analyzing, std::nullopt);
    p.batch.set_ends_early(2, 7.5, 12.0);
    EXPECT_EQ(p.rows()[2], "Finding faces: changed.mp4   ·   640×360  ·  0:08   ·   the file ends early: it says it lasts 0:12");
    EXPECT_EQ(p.batch.next_pending_index(), std::nullopt);

    p.batch.set_status(0, QueueStatus::error, QStringLiteral("the file cannot be read"));
    p.batch.reset_active_statuses();
    EXPECT_THAT(p.rows(), ElementsAre("Error: gone.mp4 - the file cannot be read",
                                      "Ready: kept.mp4   ·   640×360  ·  0:12   ·   trimmed 0:02.0–0:05.0",
                                      "Ready: changed.mp4   ·   640×360  ·  0:08   ·   the file ends early: it says it lasts 0:12"))
        << "what the run had under way waits again; a failed row keeps its failure";
    EXPECT_EQ(p.batch.next_pending_index(), 1);

    p.batch.clear_queue();
    EXPECT_TRUE(p.rows().empty());
    EXPECT_EQ(p.batch.queue_count(), 0);
}

// Review again is offered on a finished row that is selected; it puts the row back with a word
// on what to press, and the run clears the request once it has served. A row at work can
// neither be removed nor cleared away.
TEST(FileListPanel, ReviewAgainOnAFinishedRowAndNothingTakenFromARowAtWork)
{
    Panel p;
    p.batch.add_pending_item("/media/a.mp4", std::nullopt);
    p.batch.add_pending_item("/media/b.mp4", std::nullopt);
    ASSERT_TRUE(p.probed(2));
    p.list.queue_list->setCurrentRow(0);
    EXPECT_FALSE(p.list.btn_review_again->isEnabled()) << "a row not done yet";

    p.batch.set_status(0, QueueStatus::done, std::nullopt);
    EXPECT_TRUE(p.list.btn_review_again->isEnabled());
    p.list.btn_review_again->click();
    EXPECT_TRUE(p.batch.review_again_requested(0));
    EXPECT_TRUE(p.batch.row_pending(0));
    EXPECT_FALSE(p.list.btn_review_again->isEnabled());
    EXPECT_THAT(plain(test::take_toasts(p.window, test::ToastText::Plain)),
                ElementsAre("Ready to review again Press “Review files”. Change the detection settings first if "
                            "the faces should be found again."));
    p.batch.clear_review_again(0);
    EXPECT_FALSE(p.batch.review_again_requested(0));

    p.batch.set_status(1, QueueStatus::rendering, std::nullopt);
    p.list.queue_list->setCurrentRow(1);
    p.list.btn_remove->click();
    p.list.btn_clear->click();
    EXPECT_EQ(p.batch.queue_count(), 2);
    EXPECT_THAT(plain(test::take_warnings(p.window)),
                ElementsAre("Cannot remove a video that is being processed.", "Cannot clear the list while processing."));
}

// Leaving rows lets go of the faces found so far: the list asks first, No keeps them; with no
// faces found it does not ask.
TEST(FileListPanel, RemovingAsksFirstOnlyWhileFacesFoundWouldGo)
{
    for (const bool found : {false, true}) {
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            SCOPED_TRACE(testing::Message() << "faces found " << found << ", answer " << int(answer));
            Panel p;
            p.with_faces = found ? 1 : 0;
            p.batch.add_pending_item("/media/a.mp4", std::nullopt);
            ASSERT_TRUE(p.probed(1));
            p.list.queue_list->setCurrentRow(0);
            QStringList asked;
            const dialogs::ScopedDialogScript script{dialogs::DialogScript{.dialog = [&](QDialog& d) {
                auto& box = static_cast<QMessageBox&>(d);
                asked << box.windowTitle() + ": " + box.text();
                box.button(answer)->click();
                return 0;
            }}};
            p.list.btn_remove->click();
            if (found)
                EXPECT_THAT(asked, ElementsAre("Remove from the list: Removing a file from the list discards the "
                                               "faces found so far. Continue?"));
            else
                EXPECT_TRUE(asked.isEmpty());
            EXPECT_EQ(p.batch.queue_count(), found && answer == QMessageBox::No ? 1 : 0);
        }
    }
}

// The project menu offers to save what can be saved now, naming one project or several.
TEST(FileListPanel, TheProjectMenuSavesWhatCanBeSaved)
{
    Panel p;
    QSignalSpy save(&p.list, &FileListPanel::saveProjectRequested);
    const struct
    {
        int saveable;
        const char* text;
        bool enabled;
    } cases[] = {{0, "Save project…", false}, {1, "Save project…", true}, {3, "Save projects…", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saveable);
        p.saveable = c.saveable;
        Q_EMIT p.list.project_menu->aboutToShow();
        EXPECT_EQ(p.list.act_save_project->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(p.list.act_save_project->isEnabled(), c.enabled);
    }
    p.list.act_save_project->trigger();
    EXPECT_EQ(save.count(), 1);
}

} // namespace
} // namespace veilmark
