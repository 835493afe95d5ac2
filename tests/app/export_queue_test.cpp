// The exports of the batch and what comes back of their decisions, on their own: a list kept in
// memory names the rows' files.
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/export_queue.h"
#include "ui/batch_list.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The rows' files, and which rows asked for Review again.
struct Rows : BatchList
{
    QStringList paths;
    std::set<int> again;

    int queue_count() const override { return int(paths.size()); }
    QString input_path(int row) const override { return paths.at(row); }
    bool row_pending(int) const override { return true; }
    std::optional<int> next_pending_index() const override { return std::nullopt; }
    bool review_again_requested(int row) const override { return again.contains(row); }
    void clear_queue() override {}
    int add_missing_item(const QString&, const QString&) override { return -1; }
    int add_analyzed_item(const QString&, const std::optional<TrimSpan>&) override { return -1; }
    int add_pending_item(const QString&, const std::optional<TrimSpan>&) override { return -1; }
    void set_status(int, QueueStatus, const std::optional<QString>&) override {}
    void set_ends_early(int, double, double) override {}
    void reset_active_statuses() override {}
    void clear_review_again(int) override {}
};

batch::AnalysisParams params_of(const QString& path, long long stamp, bool small_faces = false)
{
    batch::AnalysisParams p;
    p.input_path = path;
    p.source_stamp = media::FileStamp{stamp, 1};
    if (small_faces) p.small_faces = true;
    return p;
}

AnalysisResult analysis()
{
    return AnalysisResult(25.0, 64, 48, 10, FrameTracks(10), {});
}

// a.mp4 exported with a blur of its own, as the review left it.
batch::ExportedEntry exported_entry(const batch::AnalysisParams& params)
{
    ReviewState state;
    state.blur_strength = 60;
    const batch::AnalysisKey key = batch::key_of(params);
    return batch::ExportedEntry{key, key.stamp(), std::make_shared<const AnalysisResult>(analysis()), state};
}

// What comes back of a.mp4's export when it is analysed again: the whole of it with the same
// values (confirmed again after a stop), its look carried onto a fresh analysis with other
// values, and nothing once the file changed or nothing asked for it.
TEST(ExportQueue, WhatComesBackOfAnEarlierExportFollowsItsInterruptionItsValuesAndTheFile)
{
    enum class Back
    {
        whole,
        carried,
        nothing
    };
    struct Case
    {
        const char* how;
        bool interrupted;
        bool review_again;
        batch::AnalysisParams params; // of the new analysis
        Back back;
        bool reconfirmed = false;
    };
    const QString a = QStringLiteral("/in/a.mp4");
    for (const Case& c : {
             Case{"interrupted, the same values", true, false, params_of(a, 1), Back::whole, true},
             Case{"Review again, the same values", false, true, params_of(a, 1), Back::whole, false},
             Case{"interrupted, other values", true, false, params_of(a, 1, true), Back::carried},
             Case{"Review again, other values", false, true, params_of(a, 1, true), Back::carried},
             Case{"interrupted, the file changed since", true, false, params_of(a, 2), Back::nothing},
             Case{"neither", false, false, params_of(a, 1), Back::nothing},
         }) {
        SCOPED_TRACE(c.how);
        Rows rows;
        rows.paths = {a};
        if (c.review_again) rows.again = {0};
        ExportQueue queue(rows);
        queue.note_exported(a, exported_entry(params_of(a, 1)));
        queue.start({{0, ReviewState{}}}, QString());
        if (c.interrupted) queue.keep_unexported(); // a stop before its export began

        const std::shared_ptr<AnalysisResult> whole =
            queue.bring_back(0, c.params, batch::key_of(c.params));
        EXPECT_EQ(bool(whole), c.back == Back::whole);
        AnalysisResult fresh = analysis();
        if (!whole) queue.apply_carry(0, fresh);
        queue.note_analysed(0);

        if (c.back == Back::nothing) {
            EXPECT_THAT(queue.restored(), IsEmpty());
        } else {
            ASSERT_TRUE(queue.restored().contains(0));
            EXPECT_EQ(queue.restored().at(0).blur_strength, 60);
        }
        EXPECT_EQ(queue.take_carried_names(),
                  c.back == Back::carried ? QStringList{"a.mp4"} : QStringList{});
        EXPECT_EQ(queue.take_reconfirmed(), c.reconfirmed ? std::set<int>{0} : std::set<int>{});
        // Once analysed again, the interruption has served.
        EXPECT_EQ(queue.earlier_export(0, params_of(a, 1)) != nullptr, c.review_again);
    }
}

// A stop keeps the files still waiting (and the one it interrupted) as interrupted, until
// they leave the list; the rows left of an export that cannot go on never come.
TEST(ExportQueue, AStopKeepsTheFilesLeftAsInterruptedUntilTheyLeaveTheList)
{
    Rows rows;
    rows.paths = {"/in/a.mp4", "/in/b.mp4", "/in/c.mp4"};
    ExportQueue queue(rows);
    for (const QString& path : rows.paths) queue.note_exported(path, exported_entry(params_of(path, 1)));
    queue.start({{0, ReviewState{}}, {1, ReviewState{}}, {2, ReviewState{}}}, QString());
    ASSERT_EQ(queue.next()->first, 0);
    ASSERT_EQ(queue.next()->first, 1);
    EXPECT_EQ(queue.number(), 2);
    EXPECT_EQ(queue.total(), 3);
    queue.interrupt(1);
    queue.keep_unexported();
    for (int row : {1, 2}) EXPECT_TRUE(queue.earlier_export(row, params_of(rows.paths[row], 1))) << row;
    EXPECT_FALSE(queue.earlier_export(0, params_of(rows.paths[0], 1))) << "a.mp4 was exported";
    EXPECT_THAT(queue.take_left(), ElementsAre(2));
    EXPECT_FALSE(queue.next());

    // c.mp4 leaves the list: its export goes, and with it what it kept.
    rows.paths.removeLast();
    queue.prune_exported();
    EXPECT_EQ(queue.exported().size(), 2u);
    rows.paths << "/in/c.mp4";
    EXPECT_FALSE(queue.earlier_export(2, params_of(rows.paths[2], 1)));
    EXPECT_TRUE(queue.earlier_export(1, params_of(rows.paths[1], 1)));
}

} // namespace
} // namespace veilmark
