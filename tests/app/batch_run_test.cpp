// The batch run on its own: a list kept in memory stands in for the setup page, the engine is
// faked, and what the run tells the window is read off its signals.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/app_window_fixture.h"
#include "app/batch_run.h"
#include "core/errors.h"
#include "render/partial_files.h"
#include "render/source_check.h"
#include "render/render_error.h"
#include "review/preview_fakes.h"
#include "review/review_hub.h"
#include "review/review_player_probe.h"
#include "ui/batch_list.h"

namespace veilmark {
namespace {

using namespace test;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The list a run reads, and a log of what the run said to the list and the window, in order: row
// statuses ("a.mp4 analyzing"), steps ("step 1", "step 0 (2)" with the step still reachable), the
// page shown, the controls, toasts and the box offering the output folder.
struct Listing : BatchList
{
    struct Row
    {
        QString path;
        QueueStatus status = QueueStatus::pending;
    };
    QTemporaryDir dir;
    FakeEngine engine;
    double clock = 1000.0;
    std::vector<Row> rows;
    bool answer = true; // to every question
    QStringList questions;
    QStringList log;
    BatchRun::Notice last_toast = BatchRun::Notice::success;
    std::unique_ptr<BatchRun> run;

    explicit Listing(AppServices services) { make(std::move(services)); }
    Listing() { make(engine.services(&clock)); }
    ~Listing() override
    {
        if (run) run->end(5.0);
        run.reset();
        QCoreApplication::processEvents();
    }

    void make(AppServices services)
    {
        QDir().mkpath(out());
        run = std::make_unique<BatchRun>(nullptr, std::move(services), host(), *this);
        BatchRun* r = run.get();
        QObject::connect(r, &BatchRun::stepChanged, r, [this](int step, std::optional<int> reachable) {
            log << QStringLiteral("step %1").arg(step) + (reachable ? QStringLiteral(" (%1)").arg(*reachable) : "");
        });
        QObject::connect(r, &BatchRun::setupShown, r, [this] { log << "setup"; });
        QObject::connect(r, &BatchRun::progressShown, r, [this] { log << "progress"; });
        QObject::connect(r, &BatchRun::reviewOpened, r, [this](ReviewHub*) { log << "review"; });
        QObject::connect(r, &BatchRun::reviewClosed, r, [this](ReviewHub*) { log << "review closed"; });
        QObject::connect(r, &BatchRun::controlsEnabledChanged, r,
                         [this](bool on) { log << (on ? "controls on" : "controls off"); });
        QObject::connect(r, &BatchRun::toastRequested, r,
                         [this](const QString& title, const QString& text, BatchRun::Notice level, int) {
                             last_toast = level;
                             log << "toast " + title + ": " + text;
                         });
        QObject::connect(r, &BatchRun::outputFolderOffered, r,
                         [this](const QString& text) { log << "offered " + text; });
        QObject::connect(r, &BatchRun::reanalysisOffered, r, [this](const QList<int>& rows, const QStringList& names) {
            QStringList listed;
            for (const int row : rows) listed << name(row);
            log << "analyse again " + listed.join(",") + " (" + names.join(",") + ")";
        });
    }

    QString out() const { return dir.filePath("out"); }
    QString name(int row) const { return QFileInfo(rows.at(row).path).fileName(); }
    void add(const QString& file)
    {
        const QString path = dir.filePath(file);
        write_file(path, "data");
        rows.push_back({path});
    }

    // --- the list ---
    int queue_count() const override { return int(rows.size()); }
    QString input_path(int row) const override { return rows.at(row).path; }
    bool row_pending(int row) const override { return rows.at(std::size_t(row)).status == QueueStatus::pending; }
    std::optional<int> next_pending_index() const override
    {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].status == QueueStatus::pending) return int(i);
        return std::nullopt;
    }
    bool review_again_requested(int) const override { return false; }
    void clear_queue() override { rows.clear(); }
    int add_missing_item(const QString& path, const QString&) override { return append(path, QueueStatus::missing); }
    int add_analyzed_item(const QString& path, const std::optional<TrimSpan>&) override
    {
        return append(path, QueueStatus::analyzed);
    }
    int add_pending_item(const QString& path, const std::optional<TrimSpan>&) override
    {
        return append(path, QueueStatus::pending);
    }
    void set_status(int row, QueueStatus status, const std::optional<QString>& message) override
    {
        rows.at(row).status = status;
        log << name(row) + " " + status_name(status) + (message ? ": " + *message : QString());
    }
    void set_ends_early(int, double, double) override {}
    void reset_active_statuses() override { log << "reset"; }
    void clear_review_again(int) override {}
    int append(const QString& path, QueueStatus status)
    {
        rows.push_back({path, status});
        return int(rows.size()) - 1;
    }

    BatchHost host()
    {
        BatchHost h;
        h.analysis_params = [this](int row) {
            batch::AnalysisParams p;
            p.input_path = rows.at(row).path;
            p.source_stamp = media::file_stamp(p.input_path);
            return p;
        };
        h.engine_info = [] { return std::optional<face_detector::EngineInfo>(); };
        h.output_folder = [this] { return out(); };
        h.build_output_path = [this](int row) {
            return QDir(out()).filePath(QFileInfo(rows.at(row).path).completeBaseName() + "_blurred.mp4");
        };
        h.gpu_allowed = [] { return false; };
        h.write_record = [] { return false; };
        h.export_quality = [] { return QStringLiteral("standard"); };
        h.confirm = [this](const QString& title, const QString&) {
            questions << title;
            return answer;
        };
        h.warn = [](const QString&, const QString&) {};
        h.save_window = [] {};
        h.sync_settings = [] {};
        return h;
    }

    bool settle(Phase phase)
    {
        return wait_until([&] { return run->phase() == phase && !run->work_running(); });
    }
    // Every file of the review is exported with the state it has, as "Export all" asks.
    void export_all()
    {
        ReviewHub* hub = run->review_hub();
        ASSERT_TRUE(hub);
        ReviewStateMap states;
        for (const auto& entry : run->analyses()) states.insert_or_assign(entry.first, ReviewState{});
        Q_EMIT hub->renderAllRequested(states);
    }
};

TEST(BatchRun, TwoFilesGoThroughAnalysisReviewAndExportWithEachRowAndStepInTurn)
{
    Listing l;
    l.add("a.mp4");
    l.add("b.mp4");
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::reviewing));
    EXPECT_THAT(l.log, ElementsAre("controls off",
                                   "a.mp4 analyzing", "step 1", "progress", "a.mp4 analyzed",
                                   "b.mp4 analyzing", "step 1", "progress", "b.mp4 analyzed",
                                   "step 2", "review"));
    EXPECT_EQ(l.run->analyses().size(), 2u);

    l.log.clear();
    l.export_all();
    ASSERT_TRUE(l.settle(Phase::setup));
    const QString summary = "2 completed, 0 with errors.";
    EXPECT_THAT(l.log, ElementsAre("review closed",
                                   "a.mp4 rendering", "step 3", "progress", "a.mp4 done",
                                   "b.mp4 rendering", "step 3", "progress", "b.mp4 done",
                                   "reset", "controls on", "setup", "step 0 (2)",
                                   "toast All done: " + summary, "offered " + summary + "\n\n" + l.out()));
    EXPECT_EQ(l.last_toast, BatchRun::Notice::success);
    EXPECT_EQ(l.run->review_hub(), nullptr);
    EXPECT_EQ(l.run->counts().done, 2);
    EXPECT_EQ(l.run->export_queue().exported().size(), 2u);
    EXPECT_THAT(l.engine.exported, ElementsAre(QDir(l.out()).filePath("a_blurred.mp4"),
                                               QDir(l.out()).filePath("b_blurred.mp4")));
}

TEST(BatchRun, AStopOrAStepBackDuringTheSecondFileEndsTheRunOnTheList)
{
    struct Case
    {
        const char* how;
        std::function<void(BatchRun&)> act;
        QStringList tail; // after "b.mp4 analyzing", "step 1", "progress"
    };
    const QStringList on_list{"reset", "controls on", "setup", "step 0"};
    for (const Case& k : {
             Case{"stop", [](BatchRun& r) { r.request_stop(); },
                  QStringList{"b.mp4 stopped"} + on_list + QStringList{"toast Stopped: 1 analysed, 0 with errors."}},
             // Back to the files asks first, and then says nothing more: the user asked for the list.
             Case{"back", [](BatchRun& r) { r.on_step_clicked(STEP_SETUP); }, QStringList{"b.mp4 pending"} + on_list},
         }) {
        Listing l;
        l.engine.hold = true; // b.mp4 waits for the stop
        l.add("a.mp4");
        l.add("b.mp4");
        l.run->start_queue();
        ASSERT_TRUE(wait_until([&] { return l.log.contains("b.mp4 analyzing"); })) << k.how;
        k.act(*l.run);
        ASSERT_TRUE(l.settle(Phase::setup)) << k.how;
        const QStringList expected = QStringList{"controls off", "a.mp4 analyzing", "step 1", "progress",
                                                 "a.mp4 analyzed", "b.mp4 analyzing", "step 1", "progress"}
                                     + k.tail;
        EXPECT_THAT(l.log, ElementsAreArray(expected)) << k.how;
        EXPECT_EQ(l.run->review_hub(), nullptr) << k.how;
        EXPECT_EQ(l.run->analyses().size(), 1u) << k.how << ": a.mp4's analysis is kept for the next start";
        EXPECT_EQ(l.questions, k.how == std::string("back") ? QStringList{"Back to your files"} : QStringList{});
    }
}

// "Find faces" on a list with no file waiting has nothing to do, and says so in a plain sentence
// rather than in the summary of a run that did nothing.
TEST(BatchRun, StartingAListWithNoFileWaitingSaysThereWasNothingToDo)
{
    Listing l;
    l.add("a.mp4");
    l.add("b.mp4");
    for (Listing::Row& row : l.rows) row.status = QueueStatus::done;
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::setup));
    EXPECT_THAT(l.log.filter("toast "),
                ElementsAre("toast Nothing to do: No file on the list is waiting to be analysed. Add files, or "
                            "choose Review again on a file you exported."));
    EXPECT_EQ(l.last_toast, BatchRun::Notice::warning);
    EXPECT_THAT(l.log.filter("offered "), IsEmpty());
    EXPECT_EQ(l.engine.analysed, 0);
}

// A stop while faces are found counts the files whose faces this run found, and the failures:
// neither a file served from memory nor the one stopped counts.
TEST(BatchRun, AStopWhileFacesAreFoundCountsTheFilesThisRunAnalysed)
{
    struct Case
    {
        const char* how;
        QStringList files;  // b.mp4, the last, waits for the stop
        bool again = false; // stopped in a second start, which serves a.mp4 from memory
        const char* toast;
    };
    for (const Case& k : {
             Case{"in the first file", {"b.mp4"}, false, "Stopped: 0 analysed, 0 with errors."},
             Case{"in the third file", {"a.mp4", "c.mp4", "b.mp4"}, false, "Stopped: 2 analysed, 0 with errors."},
             Case{"after a failure", {"a.mp4", "bad.mp4", "b.mp4"}, false, "Stopped: 1 analysed, 1 with errors."},
             Case{"after a file served from memory", {"a.mp4", "b.mp4"}, true, "Stopped: 0 analysed, 0 with errors."},
         }) {
        SCOPED_TRACE(k.how);
        Listing l;
        for (const QString& file : k.files) l.add(file);
        if (k.again) {
            l.run->start_queue();
            ASSERT_TRUE(l.settle(Phase::reviewing));
            l.run->on_step_clicked(STEP_SETUP);
            ASSERT_TRUE(l.settle(Phase::setup));
            for (Listing::Row& row : l.rows) row.status = QueueStatus::pending;
            write_file(l.rows.back().path, "other data"); // b.mp4 changed: it is analysed again
            l.log.clear();
        }
        l.engine.hold = true;
        l.run->start_queue();
        ASSERT_TRUE(wait_until([&] { return l.log.contains("b.mp4 analyzing") && l.run->work_running(); }));
        l.run->request_stop();
        ASSERT_TRUE(l.settle(Phase::setup));
        EXPECT_EQ(l.log.filter("toast "), QStringList{"toast " + QString::fromUtf8(k.toast)})
            << l.log.join("\n").toStdString();
        EXPECT_EQ(l.last_toast, BatchRun::Notice::warning);
        if (k.again) EXPECT_TRUE(l.log.contains("a.mp4 analyzed")) << "a.mp4 was served from memory";
    }
}

// The engine's services with an export that first gives `fail` its output path: what it throws
// ends that export, else the fake export writes the file.
AppServices failing_exports(FakeEngine& engine, double& clock, std::function<void(const QString& out)> fail)
{
    AppServices services = engine.services(&clock);
    services.render.render_video = [write = services.render.render_video, fail](
                                       const QString& in, const QString& out, AnalysisResult& a,
                                       const renderer::TrackSettingsMap& t, renderer::RenderVideoOptions o) {
        fail(out);
        return write(in, out, a, t, std::move(o));
    };
    return services;
}

TEST(BatchRun, AnExportThatFailsMarksItsRowAndTheNextFileIsStillExported)
{
    FakeEngine engine;
    double clock = 1000.0;
    AppServices services = failing_exports(engine, clock, [](const QString& out) {
        if (out.endsWith("a_blurred.mp4")) throw UserError("No space left on the output drive.");
    });
    Listing l(services);
    l.add("a.mp4");
    l.add("b.mp4");
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::reviewing));
    l.log.clear();
    l.export_all();
    ASSERT_TRUE(l.settle(Phase::setup));
    const QString summary = "1 completed, 1 with errors.";
    EXPECT_THAT(l.log, ElementsAre("review closed",
                                   "a.mp4 rendering", "step 3", "progress",
                                   "a.mp4 error: No space left on the output drive.",
                                   "b.mp4 rendering", "step 3", "progress", "b.mp4 done",
                                   "reset", "controls on", "setup", "step 0 (2)",
                                   "toast All done: " + summary, "offered " + summary + "\n\n" + l.out()));
    EXPECT_EQ(l.last_toast, BatchRun::Notice::warning);
    EXPECT_EQ(l.run->counts().errors, 1);
    EXPECT_FALSE(QFileInfo::exists(QDir(l.out()).filePath("a_blurred.mp4")));
    EXPECT_TRUE(QFileInfo::exists(QDir(l.out()).filePath("b_blurred.mp4")));
}

// The output folder goes away during the export (moved or removed): the export never makes it
// again, so the files after it fail with the sentence of the one in flight, and the end says the
// copies exported earlier went with it instead of counting them completed.
TEST(BatchRun, AnOutputFolderRemovedDuringTheExportIsNotMadeAgainAndTheEndSaysTheEarlierCopiesWentWithIt)
{
    struct Case
    {
        const char* how;
        bool in_flight; // removed while c.mp4 is written, else once b.mp4 is written
    };
    for (const Case& k : {Case{"while the third file is written", true}, Case{"between two files", false}}) {
        SCOPED_TRACE(k.how);
        FakeEngine engine;
        double clock = 1000.0;
        AppServices services = engine.services(&clock);
        // As the real export does, the writer makes the folder it writes into when it is missing.
        services.render.render_video = [write = services.render.render_video, in_flight = k.in_flight](
                                           const QString& in, const QString& out, AnalysisResult& a,
                                           const renderer::TrackSettingsMap& t, renderer::RenderVideoOptions o) {
            const QString folder = QFileInfo(out).absolutePath();
            if (in_flight && out.endsWith("c_blurred.mp4")) {
                QDir(folder).removeRecursively();
                throw renderer::RenderError(renderer::folder_gone_message(folder));
            }
            QDir().mkpath(folder);
            const renderer::RenderResult result = write(in, out, a, t, std::move(o));
            if (!in_flight && out.endsWith("b_blurred.mp4")) QDir(folder).removeRecursively();
            return result;
        };
        Listing l(services);
        for (const char* file : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) l.add(file);
        l.run->start_queue();
        ASSERT_TRUE(l.settle(Phase::reviewing));
        l.log.clear();
        l.export_all();
        ASSERT_TRUE(l.settle(Phase::setup));

        const QString gone = renderer::folder_gone_message(l.out());
        EXPECT_THAT(engine.exported, ElementsAre(QDir(l.out()).filePath("a_blurred.mp4"),
                                                 QDir(l.out()).filePath("b_blurred.mp4")));
        EXPECT_FALSE(QFileInfo::exists(l.out())) << "nothing more was written there";
        EXPECT_THAT(l.log.filter(QRegularExpression("^[cd]\\.mp4 (error|done)")),
                    ElementsAre("c.mp4 error: " + gone, "d.mp4 error: " + gone));
        EXPECT_THAT(l.log.filter("toast "),
                    ElementsAre("toast The output folder is gone: The output folder " + l.out()
                                + " was moved or removed during the export, and nothing more was written there. "
                                  "The 2 files exported into it earlier went with it; 2 files were not exported."));
        EXPECT_EQ(l.last_toast, BatchRun::Notice::error);
        EXPECT_THAT(l.log.filter("offered "), IsEmpty()) << "there is no folder to open";
    }
}

// Exports refused because their source changed after its analysis are errors like any other;
// once the summary and the output folder have been offered, a new analysis of those files is
// offered. A run that a stop ends offers none, then or at the end of the next run.
TEST(BatchRun, ExportsRefusedForAChangedSourceAreOfferedAnotherAnalysisAtTheEnd)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "to the end");
        FakeEngine engine;
        double clock = 1000.0;
        AppServices services = failing_exports(engine, clock, [](const QString& out) {
            if (!out.endsWith("b_blurred.mp4")) throw renderer::SourceChangedError("changed");
        });
        Listing l(services);
        l.add("a.mp4");
        l.add("b.mp4");
        l.add("c.mp4");
        l.run->start_queue();
        ASSERT_TRUE(l.settle(Phase::reviewing));
        l.log.clear();
        engine.hold_export = stopped; // b.mp4 waits for the stop
        l.export_all();
        if (stopped) {
            ASSERT_TRUE(wait_until([&] { return l.log.contains("b.mp4 rendering") && engine.rendering; }));
            l.run->request_stop();
        }
        ASSERT_TRUE(l.settle(Phase::setup));
        if (!stopped) {
            const QString summary = "1 completed, 2 with errors.";
            EXPECT_THAT(l.log.mid(l.log.indexOf("a.mp4 error: changed")),
                        ElementsAre("a.mp4 error: changed", "b.mp4 rendering", "step 3", "progress", "b.mp4 done",
                                    "c.mp4 rendering", "step 3", "progress", "c.mp4 error: changed", "reset",
                                    "controls on", "setup", "step 0 (2)", "toast All done: " + summary,
                                    "offered " + summary + "\n\n" + l.out(),
                                    "analyse again a.mp4,c.mp4 (a.mp4,c.mp4)"));
            continue;
        }
        EXPECT_FALSE(l.log.filter("analyse again").size()) << l.log.join("\n").toStdString();
        // The next run ends without the offer of the stopped one.
        engine.hold_export = false;
        l.log.clear();
        l.rows.at(1).status = QueueStatus::pending;
        l.run->start_queue();
        ASSERT_TRUE(l.settle(Phase::reviewing));
        l.export_all();
        ASSERT_TRUE(l.settle(Phase::setup));
        EXPECT_TRUE(l.log.contains("b.mp4 done")) << l.log.join("\n").toStdString();
        EXPECT_FALSE(l.log.filter("analyse again").size()) << l.log.join("\n").toStdString();
    }
}

TEST(BatchRun, TheExportStartsOnlyOnceTheReviewsWorkersHaveEndedAndAStopMeanwhileKeepsItsFile)
{
    struct Case
    {
        const char* how;
        std::function<void(BatchRun&)> act; // while the review's worker still reads
        QStringList tail;                   // after "review closed", "a.mp4 rendering", "step 3", "progress"
        int exports;
    };
    const QString summary = "2 completed, 0 with errors.";
    const QStringList on_list{"reset", "controls on", "setup", "step 0 (2)"};
    for (const Case& k : {
             Case{"wait", [](BatchRun&) {},
                  QStringList{"a.mp4 done", "b.mp4 rendering", "step 3", "progress", "b.mp4 done"} + on_list
                      + QStringList{"toast All done: " + summary, "offered " + summary + "\n\n"},
                  2},
             Case{"stop", [](BatchRun& r) { r.request_stop(); },
                  QStringList{"a.mp4 stopped"} + on_list + QStringList{"toast Stopped: 0 completed, 0 with errors."}, 0},
             Case{"back", [](BatchRun& r) { r.on_step_clicked(STEP_SETUP); }, QStringList{"a.mp4 pending"} + on_list,
                  0},
         }) {
        // The preview copy of a.mp4 is built from its source until the test lets it go, stop or
        // not, as a decoder in the middle of a read does; the export notes whether it was.
        FakeEngine engine;
        double clock = 1000.0;
        AppServices services = engine.services(&clock);
        const auto reading = std::make_shared<std::atomic<bool>>(false);
        const auto let_go = std::make_shared<Event>();
        services.build_preview = [reading, let_go](const QString&, const AnalysisResult&, const EventPtr&) {
            *reading = true;
            let_go->wait_for(60.0);
            *reading = false;
            return std::optional<QString>();
        };
        const auto read_while_exported = std::make_shared<std::atomic<bool>>(false);
        const auto write = services.render.render_video;
        services.render.render_video = [write, reading, read_while_exported](
                                           const QString& in, const QString& out, AnalysisResult& a,
                                           const renderer::TrackSettingsMap& t, renderer::RenderVideoOptions o) {
            if (*reading) *read_while_exported = true;
            return write(in, out, a, t, std::move(o));
        };
        Listing l(services);
        l.add("a.mp4");
        l.add("b.mp4");
        l.run->start_queue();
        ASSERT_TRUE(l.settle(Phase::reviewing)) << k.how;
        ASSERT_TRUE(wait_until([&] { return reading->load(); })) << k.how;

        l.log.clear();
        l.export_all();
        QCoreApplication::processEvents();
        // The window shows the export at once; its work waits for the review's worker.
        EXPECT_THAT(l.log, ElementsAre("review closed", "a.mp4 rendering", "step 3", "progress")) << k.how;
        EXPECT_EQ(l.run->review_hub(), nullptr) << k.how;
        EXPECT_TRUE(l.run->export_waiting()) << k.how;
        EXPECT_FALSE(l.run->work_running()) << k.how;
        k.act(*l.run);
        QCoreApplication::processEvents();
        EXPECT_THAT(engine.exported, IsEmpty()) << k.how;

        let_go->set();
        ASSERT_TRUE(l.settle(Phase::setup)) << k.how;
        QStringList expected = QStringList{"review closed", "a.mp4 rendering", "step 3", "progress"} + k.tail;
        if (k.exports) expected.last() += l.out();
        EXPECT_THAT(l.log, ElementsAreArray(expected)) << k.how;
        EXPECT_EQ(int(engine.exported.size()), k.exports) << k.how;
        EXPECT_FALSE(*read_while_exported) << k.how << ": an export ran while the review still read its source";
        EXPECT_FALSE(l.run->export_waiting()) << k.how;
    }
}

TEST(BatchRun, AReviewPageStillCoveringItsPictureWhenTheExportStartsIsNotWaitedForOnTheWindowsThread)
{
    // The page's preview worker is inside a read that only the test ends, and its release would
    // wait for it as long as it takes: the window's thread must not wait for it at all.
    const auto source = std::make_shared<review::test::SourceLog>();
    source->set_hold(true);
    FakeEngine engine;
    double clock = 1000.0;
    AppServices services = engine.services(&clock);
    services.make_preview_renderer = [source](const QString& path, const AnalysisResult& a) {
        return std::make_unique<review::PreviewRenderer>(
            path, a, review::test::fake_source_opener(source, a.frame_count, a.width, a.height), review::CopyOpener{});
    };
    services.review_leave_limit_ms = 0; // the export goes ahead at the first look
    Listing l(services);
    l.add("a.mp4");
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::reviewing));
    ASSERT_TRUE(source->wait_held());
    review::ReviewPlayerProbe::set_release_wait(*l.run->review_hub()->page(), 3600.0);

    // Should the window's thread wait for the read after all, the read is let go after a while,
    // so that the test fails instead of hanging.
    const auto exported_or_failed = std::make_shared<Event>();
    std::thread rescue([source, exported_or_failed] {
        exported_or_failed->wait_for(30.0);
        source->set_hold(false);
    });
    bool served = false;
    l.export_all();
    QMetaObject::invokeMethod(
        l.run.get(), [&] { served = true; }, Qt::QueuedConnection);
    const bool started = wait_until([&] { return engine.rendering.load(); });
    bool still_held = false;
    {
        std::lock_guard<std::mutex> g(source->lock);
        still_held = source->hold;
    }
    exported_or_failed->set();
    rescue.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(still_held) << "the export started only once the page's worker had been let go";
    EXPECT_TRUE(served);
    EXPECT_TRUE(l.settle(Phase::setup));
    EXPECT_EQ(engine.exported.size(), 1u);
}

TEST(BatchRun, RowsLeavingTheListTakeTheirAnalysesAndExportsButLeaveTheOthers)
{
    Listing l;
    l.add("a.mp4");
    l.add("b.mp4");
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::reviewing));
    // While the review is open its rows are its own: they stay when the list changes.
    l.run->forget_review();
    EXPECT_EQ(l.run->analyses().size(), 2u);
    l.export_all();
    ASSERT_TRUE(l.settle(Phase::setup));
    ASSERT_EQ(l.run->export_queue().exported().size(), 2u);

    // b.mp4 leaves the list; a.mp4 is listed again and waits.
    l.log.clear();
    const QString b_path = l.rows[1].path;
    l.rows = {{l.rows[0].path}};
    l.run->forget_review();
    EXPECT_THAT(l.log, ElementsAre("step 0")) << "nothing is left to go back to the review with";
    EXPECT_THAT(l.run->analyses(), IsEmpty());
    EXPECT_THAT(l.run->review_states(), IsEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(l.run->export_queue().exported().size(), 1u);
    EXPECT_EQ(l.run->export_queue().exported().begin()->first, l.rows[0].path);

    // a.mp4's analysis stayed in memory; b.mp4's went, so listing the same file again
    // analyses it again.
    const int analysed = l.engine.analysed;
    l.rows.push_back({b_path});
    l.run->start_queue();
    ASSERT_TRUE(l.settle(Phase::reviewing));
    EXPECT_EQ(l.engine.analysed, analysed + 1);
    EXPECT_EQ(l.run->analyses().size(), 2u);

    // Clearing the whole list lets go of every export.
    l.export_all();
    ASSERT_TRUE(l.settle(Phase::setup));
    l.rows.clear();
    l.run->forget_review();
    QCoreApplication::processEvents();
    EXPECT_THAT(l.run->export_queue().exported(), IsEmpty());
    EXPECT_THAT(l.run->analyses(), IsEmpty());
}

} // namespace
} // namespace veilmark
