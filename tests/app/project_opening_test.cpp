// The opening of a project on its own: a window, a list kept in memory, a batch run and the
// settings the open reads, with no setup page; the engine is faked where it is slow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>

#include "app/app_window_fixture.h"
#include "app/batch_run.h"
#include "app/project_opening.h"
#include "project/project.h"
#include "render/hdr.h"
#include "review/review_hub.h"
#include "support/toasts.h"
#include "ui/batch_list.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;

// The rows of the list as "name status".
struct Rows : BatchList
{
    // A row number is an index into this vector, so it stays valid until clear_queue.
    std::vector<std::pair<QString, QueueStatus>> rows;
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& [path, status] : rows)
            out.push_back((QFileInfo(path).fileName() + " " + status_name(status)).toStdString());
        return out;
    }
    // Returns the new row's index, as the three add functions of the interface must.
    int add(const QString& path, QueueStatus status)
    {
        rows.emplace_back(path, status);
        return int(rows.size()) - 1;
    }
    int queue_count() const override { return int(rows.size()); }
    // The bounds-checked access makes a wrong row throw instead of reading past the end; a
    // negative row becomes a huge index and throws too.
    QString input_path(int row) const override { return rows.at(std::size_t(row)).first; }
    bool row_pending(int row) const override { return rows.at(std::size_t(row)).second == QueueStatus::pending; }
    std::optional<int> next_pending_index() const override
    {
        // The lowest pending row wins; with none pending the result is empty.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].second == QueueStatus::pending) return int(i);
        return std::nullopt;
    }
    bool review_again_requested(int) const override { return false; }
    void clear_queue() override { rows.clear(); }
    // The three add functions drop the trim or the reason and differ only in the status they
    // store, so texts() shows which one the opening chose for each file.
    int add_missing_item(const QString& path, const QString&) override { return add(path, QueueStatus::missing); }
    int add_analyzed_item(const QString& path, const std::optional<TrimSpan>&) override
    {
        return add(path, QueueStatus::analyzed);
    }
    int add_pending_item(const QString& path, const std::optional<TrimSpan>&) override
    {
        return add(path, QueueStatus::pending);
    }
    void set_status(int row, QueueStatus status, const std::optional<QString>&) override
    {
        rows.at(std::size_t(row)).second = status;
    }
    void set_ends_early(int, double, double) override {}
    void reset_active_statuses() override {}
    void clear_review_again(int) override {}
};

// What the HDR conversion of an open was handed.
struct Conversion
{
    QString root;
    // Starts as true so that a case expecting false passes only if the conversion really was
    // handed false.
    bool use_gpu = true;
    int calls = 0;
};

// The order of the members matters, as they are built from top to bottom: the folder needs the
// directory, the services need the engine and the clock, and the batch run and the opening need
// the members above them. Moving one up would use something not yet built.
struct Opening
{
    QTemporaryDir dir;
    test::FakeEngine engine;
    double clock = 1000.0;
    Conversion conversion;
    QString folder = dir.filePath("out");
    bool gpu = false;
    AppServices services = make_services();
    QWidget window;
    Rows list;
    BatchRun batch{nullptr, services, host(), list};
    // The folder and the graphics-card switch are passed as functions that read the members when
    // called, so a test can change them after construction and before it opens a project.
    ProjectOpening opening{window, {[this] { return folder; }, [this] { return gpu; }}, list, batch, services};
    QStringList shown; // "review" each time the batch run opens one

    Opening()
    {
        // The default output folder exists on disk before a test starts, because the faked
        // conversion writes its copy straight into it.
        QDir().mkpath(folder);
        QObject::connect(&batch, &BatchRun::reviewOpened, &batch, [this](ReviewHub*) { shown << "review"; });
    }
    ~Opening()
    {
        // The run is ended and waiting events are delivered here, while all members still exist.
        // Left to the members' own destruction, a late signal could append to the list of shown
        // reviews after it is gone, since that list is destroyed before the batch run.
        batch.end(5.0);
        QCoreApplication::processEvents();
    }

    AppServices make_services()
    {
        // Runs while the members are still being initialised, so it may use only those declared
        // above the services. The functions set below keep a pointer to this object, which
        // therefore must not be moved or copied.
        AppServices s = engine.services(&clock);
        // The path alone decides what is HDR: hdr_clip.mp4 is reported as "pq", a.mp4 as nothing.
        s.analysis.hdr_transfer = [](const QString& path) {
            return path.contains("hdr") ? std::optional<QString>(QStringLiteral("pq")) : std::nullopt;
        };
        s.analysis.hdr_prepare = [this](const QString& source, const QString& root, std::optional<double>,
                                        const hdr::ProgressCallback&, const EventPtr&, bool use_gpu) {
            // Notes what the opening passed in, then leaves a real file at the returned path:
            // hdr_clip.mp4 with the root "out" gives out/hdr_clip_sdr.mp4.
            conversion.root = root;
            conversion.use_gpu = use_gpu;
            ++conversion.calls;
            const QString copy = QDir(root).filePath(QFileInfo(source).completeBaseName() + "_sdr.mp4");
            test::write_file(copy, "converted");
            return hdr::Prepared{QStringLiteral("pq"), copy};
        };
        return s;
    }
    BatchHost host()
    {
        BatchHost h;
        h.analysis_params = [](int) { return batch::AnalysisParams{}; };
        h.engine_info = [] { return std::optional<face_detector::EngineInfo>(); };
        h.output_folder = [this] { return folder; };
        h.build_output_path = [this](int) { return QDir(folder).filePath("x.mp4"); };
        h.gpu_allowed = [this] { return gpu; };
        h.write_record = [] { return false; };
        h.export_quality = [] { return QStringLiteral("standard"); };
        // Questions are answered with yes at once, so no dialog can hold up a test.
        h.confirm = [](const QString&, const QString&) { return std::optional<bool>(true); };
        h.warn = [](const QString&, const QString&) {};
        h.save_window = [] {};
        h.sync_settings = [] {};
        return h;
    }

    QString source(const QString& name)
    {
        const QString path = dir.filePath(name);
        test::write_file(path, "data");
        return path;
    }
    // A project of ten analysed frames of each file, saved beside them.
    QString project_of(const QStringList& files)
    {
        std::vector<AnalysisResult> analyses;
        for (int i = 0; i < files.size(); ++i) {
            AnalysisResultArgs args;
            std::vector<double> times;
            // Ten times from 0 to 360 in steps of 40 milliseconds, which is the spacing of 25
            // frames a second. Their number agrees with the frame count and the tracks given to
            // the result below.
            for (int f = 0; f < 10; ++f) times.push_back(f * 40.0);
            args.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
            analyses.emplace_back(25.0, 64, 48, 10, FrameTracks(10), std::set<int>{}, std::move(args));
        }
        std::vector<project::SaveItem> items;
        // The items point into the analyses, so this loop runs only after that vector is complete;
        // adding to it now could move its elements and leave the pointers dangling.
        for (int i = 0; i < files.size(); ++i) items.push_back({files[i], &analyses[std::size_t(i)], std::nullopt});
        const QString path = dir.filePath("holiday.veilmark");
        project::save_many(path, items);
        return path;
    }
    // Opens and waits for the end, for tests that need not look in between. It returns void
    // because ASSERT_TRUE requires that, and a failure leaves only this helper, not the calling
    // test.
    void open(const QString& path)
    {
        opening.open_project(path);
        ASSERT_TRUE(test::wait_until([&] { return !opening.is_opening(); }));
    }
};

// The project's files take the list's place and open in the review, which the toast names.
TEST(ProjectOpening, AProjectWhoseFilesAreThereOpensInTheReview)
{
    Opening o;
    // This row is there to be replaced: the exact list compared below has no place for it.
    o.list.add(o.dir.filePath("earlier.mp4"), QueueStatus::pending);
    const QString project = o.project_of({o.source("a.mp4"), o.source("b.mp4")});
    EXPECT_FALSE(o.opening.is_opening());

    // Called directly instead of through open(), because the state between the call and the end is
    // part of the test. The files are finished only while wait_until lets events run.
    o.opening.open_project(project);
    EXPECT_TRUE(o.opening.is_opening()) << "the window is held while the files are prepared";
    ASSERT_TRUE(test::wait_until([&] { return !o.opening.is_opening(); }));

    EXPECT_THAT(o.list.texts(), ElementsAre("a.mp4 analyzed", "b.mp4 analyzed"));
    EXPECT_THAT(o.shown, ElementsAre("review"));
    ASSERT_TRUE(o.batch.review_hub());
    EXPECT_EQ(o.batch.review_hub()->entry_count(), 2);
    const QStringList toasts = test::toast_texts(o.window);
    ASSERT_EQ(toasts.size(), 1);
    // Only the start is compared, as the time of saving that follows differs on each run.
    EXPECT_TRUE(toasts[0].startsWith("Project opened 2 videos - holiday.veilmark - saved ")) << toasts[0].toStdString();
    EXPECT_EQ(o.conversion.calls, 0) << "no HDR source, no conversion";
}

// A file that is no project opens nothing: the list stays as it was and a toast says why.
TEST(ProjectOpening, AFileThatIsNoProjectLeavesTheListAsItWas)
{
    Opening o;
    o.list.add(o.dir.filePath("earlier.mp4"), QueueStatus::pending);
    const QString path = o.dir.filePath("broken.veilmark");
    test::write_file(path, "not a project");

    o.open(path);

    // The row is still there and still pending, so the file was rejected before the list was
    // cleared or changed.
    EXPECT_THAT(o.list.texts(), ElementsAre("earlier.mp4 pending"));
    EXPECT_TRUE(o.shown.isEmpty());
    EXPECT_FALSE(o.batch.review_hub());
    const QStringList toasts = test::toast_texts(o.window);
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts[0].startsWith("Can't open this project")) << toasts[0].toStdString();
}

// An HDR source is converted as it opens, its working copy written where the settings put the
// output and by the engine the graphics-card switch allows; without an output folder it goes
// beside the source.
TEST(ProjectOpening, AnHdrSourceIsConvertedWhereTheSettingsSay)
{
    struct Case
    {
        const char* name;
        bool folder;
        bool gpu;
    };
    // The folder and the switch change together, and each case expects its own root and its own
    // engine, so a fixed value for either would fail one of them.
    for (const Case& c : {Case{"into the output folder on the processor", true, false},
                          Case{"beside the source on the card", false, true}}) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so the count of conversions starts at zero and one call
        // means one per opening.
        Opening o;
        if (!c.folder) o.folder.clear();
        o.gpu = c.gpu;
        const QString project = o.project_of({o.source("hdr_clip.mp4")});

        o.open(project);

        ASSERT_EQ(o.conversion.calls, 1);
        // With the folder cleared, the expected root is the temporary directory itself, where
        // source() put the clip.
        EXPECT_EQ(o.conversion.root, c.folder ? o.dir.filePath("out") : o.dir.path());
        EXPECT_EQ(o.conversion.use_gpu, c.gpu);
        // The list keeps the source's name; the converted copy, hdr_clip_sdr.mp4, does not take
        // its place.
        EXPECT_THAT(o.list.texts(), ElementsAre("hdr_clip.mp4 analyzed"));
        EXPECT_THAT(o.shown, ElementsAre("review"));
    }
}

} // namespace
} // namespace veilmark
