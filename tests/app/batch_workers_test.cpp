// The batch's work threads: the analysis and render workers on their own threads, what they
// hand the engine, what they report, and the small conversions of a review state.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/analysis_worker.h"
#include "app/batch_params.h"
#include "app/batch_run.h"
#include "app/render_worker.h"
#include "core/errors.h"
#include "core/i18n.h"
#include "core/log.h"
#include "render/export_record.h"
#include "render/export_record_check.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;

// What a worker reported, collected on the GUI thread through queued connections.
struct Outcome
{
    // "stage:<title>", "frames", "progress:<n>", "finished", "stopped", "refused:<text>", "error:<text>"
    std::vector<QString> events;
    // Filled by the analysis's finished slot and nothing else, so a null result here means the run
    // was stopped or ended in an error; the tests assert on it before they read from it.
    std::shared_ptr<AnalysisResult> result;
    // Stays empty unless the render finished; a stopped, refused or failed export leaves only its
    // event behind.
    std::optional<RenderOutcome> exported;
    // Set by whichever ending signal arrives; it is what ends the loop in wait_done. An ending
    // signal whose slot forgets to set it would make that loop run its full time.
    bool done = false;
};

// Pumps the caller's event loop, since the queued slots that fill `out` run on this thread and
// only when events are processed. Slots and loop share one thread, so `done` needs no lock. It is
// a function of its own because ASSERT_TRUE can only be used where the return type is void, and
// run_worker returns an Outcome.
void wait_done(const Outcome& out)
{
    // The limit is 180000 ms, three minutes, which has to cover the slowest run through the real
    // engine. Each pass handles events for at most 50 ms before the flag and the clock are looked
    // at again.
    QElapsedTimer clock;
    clock.start();
    while (!out.done && clock.elapsed() < 180000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(out.done) << "the worker reported no end";
}

// Runs the worker on a thread of its own until its end; `connect_own` connects the signals only
// that worker has (its progress, stop and error are connected here).
template <class Worker>
Outcome run_worker(Worker& worker, const std::function<void(Outcome&, QObject&)>& connect_own)
{
    Outcome out;
    // The receiver of every connection. It belongs to the calling thread, which is where queued
    // slots are delivered, and being declared after `out` it is destroyed first, so no slot can
    // fire into an Outcome that is gone.
    QObject context;
    connect_own(out, context);
    QObject::connect(&worker, &Worker::progress, &context,
                     [&](int p) { out.events.push_back(QStringLiteral("progress:%1").arg(p)); },
                     Qt::QueuedConnection);
    // Stopped and error are both endings: each records its event and sets `done`. Progress above
    // records without ending the wait.
    QObject::connect(&worker, &Worker::stopped, &context,
                     [&] {
                         out.events.push_back("stopped");
                         out.done = true;
                     },
                     Qt::QueuedConnection);
    QObject::connect(&worker, &Worker::error, &context,
                     [&](const QString& m) {
                         out.events.push_back("error:" + m);
                         out.done = true;
                     },
                     Qt::QueuedConnection);
    // run() is called directly on a plain thread, so the signals are emitted there while their
    // slots run on the thread that waits below.
    std::thread thread([&] { worker.run(); });
    wait_done(out);
    // Joined before returning, because the worker and the fakes it calls are locals of the test.
    // The join also makes what the fakes recorded on the worker thread readable without a lock.
    thread.join();
    // Delivers whatever was posted after the ending signal. Without this pass a worker that
    // emitted a second ending could go unnoticed, and the exact event lists in the tests would
    // prove less.
    QCoreApplication::processEvents();
    return out;
}

// Adds the signals that belong to the analysis alone. The slots run long after the connecting
// lambda has returned, but the `out` they refer to is run_worker's own local, which lives until
// the run is over.
Outcome run_analysis(AnalysisWorker& worker)
{
    return run_worker(worker, [&](Outcome& out, QObject& context) {
        QObject::connect(&worker, &AnalysisWorker::stage, &context,
                         [&](AnalysisWorker::Stage s) { out.events.push_back("stage:" + stage_title(s)); },
                         Qt::QueuedConnection);
        // framesBegun carries no title of its own, so it is recorded as a bare "frames" to fix its
        // place among the stages and the progress values.
        QObject::connect(&worker, &AnalysisWorker::framesBegun, &context, [&] { out.events.push_back("frames"); },
                         Qt::QueuedConnection);
        QObject::connect(&worker, &AnalysisWorker::finished, &context,
                         [&](std::shared_ptr<AnalysisResult> r) {
                             out.events.push_back("finished");
                             out.result = std::move(r);
                             out.done = true;
                         },
                         Qt::QueuedConnection);
    });
}

// Two endings are added here, finished and refused, to the two run_worker already connects. The
// finished event carries the output path, "finished:<path>", where the analysis records the plain
// word.
Outcome run_render(RenderWorker& worker)
{
    return run_worker(worker, [&](Outcome& out, QObject& context) {
        QObject::connect(&worker, &RenderWorker::finished, &context,
                         [&](const RenderOutcome& outcome) {
                             out.events.push_back("finished:" + outcome.output_path);
                             out.exported = outcome;
                             out.done = true;
                         },
                         Qt::QueuedConnection);
        QObject::connect(&worker, &RenderWorker::refused, &context,
                         [&](const QString& m) {
                             out.events.push_back("refused:" + m);
                             out.done = true;
                         },
                         Qt::QueuedConnection);
    });
}

// What an analysis of `path` runs with: the default values, and the choices the tests vary.
batch::AnalysisParams analysis_of(const QString& path, bool skip = false, bool gpu = false,
                                  std::optional<TrimSpan> trim = std::nullopt)
{
    batch::AnalysisParams p;
    p.input_path = path;
    p.skip_detection = skip;
    p.use_gpu = gpu;
    p.trim = trim;
    return p;
}

// The smallest result the fakes need: one frame of 64 by 48 at rate 0.0. It serves as the answer
// of the image analysis and as the analysis that a faked render job is built on.
AnalysisResult one_frame()
{
    return AnalysisResult(0.0, 64, 48, 1, FrameTracks(1), {});
}

// Fakes that record what the engine was asked; the video pass reports two frames.
struct FakeEngine
{
    // Calls in the order the worker made them, as "image:<path>", "video:<path>" or "prepare". The
    // path shows whether the source or its converted copy was read.
    std::vector<QString> calls;
    QString identity_path; // the last video analysis was told to identify its result by
    // The end limit given to the last conversion, in seconds; empty when the worker set no limit
    // and also when no conversion ran.
    std::optional<double> until;
    // What the probe for an HDR transfer answers, whatever path it is asked about.
    bool hdr = false;
    // The transfer the conversion itself reports, which may differ from the probe's answer. Set to
    // nothing, the conversion hands back an empty Prepared.
    std::optional<QString> prepared_kind = QStringLiteral("pq");
    // Makes the conversion return a transfer but no copy, which is the form a stopped conversion
    // takes; the stop event itself is not touched.
    bool prepare_stops = false;
    bool video_throws = false;
    bool video_throws_int = false; // fails with something that is no std::exception
    bool measuring_stopped = false; // a stop comes while the video is measured
    bool nothing_back = false;      // the pass gives nothing without a stop
    // Each value handed to note_gpu_run, in order, so a job that was bracketed reads {true, false}
    // and one that was not stays empty.
    std::vector<bool> guard;

    // The lambdas hold `this`, so the fake has to stay in place and outlive the worker; the tests
    // declare it first for that reason. The switches are read when a call is made, not when the
    // services are built.
    AnalysisServices services()
    {
        AnalysisServices s;
        s.analyze_image = [this](const QString& p, const analyzer::ImageOptions&) {
            calls.push_back("image:" + p);
            return one_frame();
        };
        s.analyze_video = [this](const QString& p, const analyzer::VideoOptions& o) -> std::optional<AnalysisResult> {
            calls.push_back("video:" + p);
            identity_path = o.identity_path;
            // The failures come after the call and its identity path are recorded and before any
            // progress, so a failing run shows the opening stage title followed directly by its
            // error.
            if (video_throws) throw analyzer::AnalysisError(QStringLiteral("Unable to open the input video."));
            if (video_throws_int) throw 7;
            // Sets the event the worker passed in, as a stop from outside would. The pass returns
            // nothing both here and for `nothing_back`, so the state of this event is all that
            // tells the worker a stop from a failure.
            if (measuring_stopped) o.stop_event->set();
            if (measuring_stopped || nothing_back) return std::nullopt;
            // The scan, the probe, then the frames, as the video pass reports them.
            o.progress_callback(20);
            // The worker shows the Probe stage as "Finding faces" and turns the Frames stage into
            // framesBegun without a new title, which gives the order progress 20, title, progress
            // 30, "frames", progress 50.
            o.stage_callback(analyzer::VideoStage::Probe);
            o.progress_callback(30);
            o.stage_callback(analyzer::VideoStage::Frames);
            o.progress_callback(50);
            o.progress_callback(100);
            return AnalysisResult(25.0, 64, 48, 2, FrameTracks(2), {});
        };
        s.hdr_transfer = [this](const QString&) -> std::optional<QString> {
            if (hdr) return QStringLiteral("pq");
            return std::nullopt;
        };
        s.hdr_prepare = [this](const QString&, const QString& root, std::optional<double> u,
                               const hdr::ProgressCallback& cb, const EventPtr&, bool) {
            calls.push_back("prepare");
            until = u;
            // Reported before any of the outcomes below, so even a stopped conversion leaves
            // "progress:40" in the events.
            cb(40);
            // Three outcomes, checked in this order: a transfer without a copy (stopped), nothing
            // at all (no HDR after all), and a transfer with a copy under the given root, such as
            // "/out/copy.mp4".
            if (prepare_stops) return hdr::Prepared{prepared_kind, std::nullopt};
            if (!prepared_kind) return hdr::Prepared{};
            return hdr::Prepared{prepared_kind, root + "/copy.mp4"};
        };
        s.note_gpu_run = [this](bool on) { guard.push_back(on); };
        return s;
    }
};

// The defaults describe a plain video with face detection on the processor and an output folder.
// Tests change single fields; an empty `root` stands for a row without an output folder, for which
// no HDR conversion is made.
struct WorkerArgs
{
    QString path = QStringLiteral("/media/clip.mp4");
    bool skip = false;
    bool gpu = false;
    std::optional<TrimSpan> trim;
    std::optional<QString> root = QStringLiteral("/out");
};

// Pause and stop are fresh, unset events. The fakes never look at the pause event, and a fake that
// needs a stop sets the one it receives through the options.
std::unique_ptr<AnalysisWorker> make_worker(FakeEngine& engine, const WorkerArgs& a)
{
    return std::make_unique<AnalysisWorker>(analysis_of(a.path, a.skip, a.gpu, a.trim), std::make_shared<Event>(),
                                            std::make_shared<Event>(), a.root, engine.services());
}

// A constant-rate clip looped with its sound, as a long recording is made of a short one, is
// searched once through the window's path, preview copy and all: its container's average rate
// counts the gaps at the joins otherwise than the frames' times do (24.600 against 24.566
// measured), and that is no reason to search the frames again.
TEST(AnalysisWorker, ALoopedClipIsSearchedOnceThoughItsMeasuredRateIsNotTheDeclaredOne)
{
    QTemporaryDir dir;
    const QString second = dir.filePath("second.mp4");
    // One second at 25 frames a second, with a face 120 pixels wide sliding from x=60 to x=80 and
    // a tone as sound. The still picture is looped without end, so `shortest=1` is needed to end
    // the overlay with the test pattern.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-loop", "1", "-i",
                              test::fixture("astronaut.png"), "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                              "-filter_complex", "[1:v]scale=120:120[p];[0:v][p]overlay=x='60+20*t':y=60:shortest=1[v]",
                              "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                              second}));
    const QString looped = dir.filePath("looped.mp4");
    // `-stream_loop 3` repeats the input three more times, so the clip plays four times: 4 x 25 =
    // 100 frames, the count expected below. Copying the streams keeps the joins as they fall
    // instead of evening them out in a new encode.
    ASSERT_TRUE(test::ffmpeg({"-stream_loop", "3", "-i", second, "-c", "copy", looped}));
    const EventPtr pause = std::make_shared<Event>();
    pause->set();
    AnalysisWorker worker(analysis_of(looped), pause, std::make_shared<Event>(), dir.path());
    log::Capture capture(log::Level::Info);
    const Outcome found = run_analysis(worker);
    ASSERT_TRUE(found.result);
    EXPECT_EQ(found.result->frame_count, 100);
    EXPECT_TRUE(found.result->preview_path);
    EXPECT_THAT(found.events, ::testing::Contains(QString("stage:Finding faces")));
    // A second search would show in two places, its own stage title and a line in the analyzer's
    // log. Both are checked, so the loss of one of them does not hide it.
    EXPECT_THAT(found.events, ::testing::Not(::testing::Contains(
                                  QString("stage:Finding faces again, at the video's measured frame rate"))));
    for (const std::string& line : capture.messages("analyzer"))
        EXPECT_EQ(line.find("tracked again"), std::string::npos) << line;
}

// An HDR source is read through its standard-range working copy, faces bare: the copy is made
// in the program's cache, and the output folder it was converted for holds nothing afterwards.
TEST(AnalysisWorker, AnHdrConversionLeavesNothingInTheOutputFolder)
{
    // Two folders, so that the clip itself does not lie in the output folder, which is expected to
    // be empty at the end.
    QTemporaryDir sources, out;
    const QString clip = sources.filePath("pq.mp4");
    // The picture is an ordinary test pattern; it is the smpte2084 transfer tag, the name for PQ,
    // that makes this an HDR source and gives the "pq" expected below.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-color_trc",
                              "smpte2084", "-color_primaries", "bt2020", "-colorspace", "bt2020nc", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", clip}));
    AnalysisWorker worker(analysis_of(clip, true), std::make_shared<Event>(), std::make_shared<Event>(), out.path());
    const Outcome found = run_analysis(worker);
    ASSERT_TRUE(found.result);
    EXPECT_EQ(found.result->hdr, QStringLiteral("pq"));
    // Hidden and system entries are listed too, so a leftover dot file or partial copy fails the
    // test as a visible one would.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    ASSERT_TRUE(found.result->decode_path);
    EXPECT_EQ(QFileInfo(*found.result->decode_path).absolutePath(), hdr::work_dir());
    // The working copy lies outside both temporary folders, so their destructors do not reach it
    // and the session's HDR files are cleaned up here.
    hdr::clean_session();
}

// Runs an HDR source through all stages with the fake. Each title has to come before the progress
// that belongs to it, since a row shows a number under the last title it was given; 40 belongs to
// the conversion, 20 to the measuring and 30 onwards to the faces.
TEST(AnalysisWorker, StagesComeBeforeTheirProgressAndTheSearchForFacesRetitlesOnce)
{
    FakeEngine engine;
    engine.hdr = true;
    auto worker = make_worker(engine, {});
    const Outcome out = run_analysis(*worker);
    EXPECT_THAT(out.events, ElementsAre("stage:Converting HDR colours", "progress:40", "stage:Measuring the video",
                                        "progress:20", "stage:Finding faces", "progress:30", "frames", "progress:50",
                                        "progress:100", "finished"));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->hdr, QStringLiteral("pq"));
    EXPECT_EQ(out.result->decode_path, QStringLiteral("/out/copy.mp4"));
    EXPECT_THAT(engine.calls, ElementsAre("prepare", "video:/out/copy.mp4"));
    EXPECT_EQ(engine.identity_path, QStringLiteral("/media/clip.mp4")) << "the export reads the source, not the copy";
}

// The analysis is given the row's choices as they stand; a row leaves the small-faces pass to
// the analysis (none) where the analysis on its own runs without it (false).
TEST(AnalysisWorker, TheVideoAnalysisIsGivenEveryChoiceOfTheRow)
{
    // The two defaults differ on purpose: "not chosen" in the row against a plain "off" in the
    // options. A worker that failed to pass on an unset choice would leave false in the options,
    // and the first row of the loop below would catch it.
    EXPECT_EQ(batch::AnalysisParams{}.small_faces, std::nullopt);
    EXPECT_EQ(analyzer::VideoOptions{}.small_faces, std::optional<bool>(false));

    batch::AnalysisParams chosen = analysis_of(QStringLiteral("/media/clip.mp4"), true, true, TrimSpan{1.5, 4.0});
    chosen.confidence_threshold = 0.61;
    chosen.track_grace_seconds = 0.9;
    chosen.iou_threshold = 0.45;
    chosen.detection_downscale = true;
    chosen.small_faces = true;
    // The first row leaves everything at its default and the second changes every choice compared
    // below, so a value fixed in the worker, or a field it does not pass on, fails for one of the
    // two.
    for (const batch::AnalysisParams& row : {analysis_of(QStringLiteral("/media/clip.mp4")), chosen}) {
        FakeEngine engine;
        AnalysisServices services = engine.services();
        // Holds a copy of only the choices part of the options. The options are a reference lent
        // for the call, and the comparison happens after the worker has ended.
        std::optional<analyzer::AnalysisChoices> given;
        // Copied out before the member is replaced, because the wrapper calls it; reading
        // `services.analyze_video` inside the wrapper would not reach the fake any more.
        const auto fake = services.analyze_video;
        services.analyze_video = [&](const QString& p, const analyzer::VideoOptions& o) {
            given = o;
            return fake(p, o);
        };
        AnalysisWorker worker(row, std::make_shared<Event>(), std::make_shared<Event>(), std::nullopt, services);
        run_analysis(worker);
        ASSERT_TRUE(given);
        EXPECT_EQ(given->confidence_threshold, row.confidence_threshold);
        EXPECT_EQ(given->track_grace_seconds, row.track_grace_seconds);
        EXPECT_EQ(given->iou_threshold, row.iou_threshold);
        EXPECT_EQ(given->detection_downscale, row.detection_downscale);
        EXPECT_EQ(given->skip_detection, row.skip_detection);
        EXPECT_EQ(given->use_gpu, row.use_gpu);
        EXPECT_EQ(given->small_faces, row.small_faces);
        EXPECT_EQ(given->trim, row.trim);
    }
}

TEST(AnalysisWorker, HdrConversionReachesOneSecondPastASetTrimEnd)
{
    struct Case
    {
        std::optional<TrimSpan> trim;
        std::optional<double> until;
    };
    // An end of 20.0 gives 20.0 + 1 = 21.0. A span without an end, an end of 0.0 and no span at
    // all each leave the conversion without a limit, so 0.0 counts as "no end set" and not as a
    // limit of one second.
    const Case cases[] = {
        {TrimSpan{10.0, 20.0}, 21.0},
        {TrimSpan{10.0, std::nullopt}, std::nullopt},
        {TrimSpan{0.0, 0.0}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.hdr = true;
        WorkerArgs a;
        a.trim = c.trim;
        auto worker = make_worker(engine, a);
        run_analysis(*worker);
        EXPECT_EQ(engine.until, c.until);
    }
}

// A stop during the conversion or the measuring ends the worker as stopped; the pass giving
// nothing without a stop is the file's error.
TEST(AnalysisWorker, StoppedConversionOrMeasuringEndsStoppedAndNothingWithoutAStopIsAnError)
{
    {
        FakeEngine engine;
        engine.hdr = true;
        // The stop event stays clear in this case, so the worker has to read the stop from the
        // answer itself: a transfer without a copy. Going on to the analysis would add a
        // "Measuring the video" stage to the list.
        engine.prepare_stops = true;
        auto worker = make_worker(engine, {});
        const Outcome out = run_analysis(*worker);
        EXPECT_THAT(out.events, ElementsAre("stage:Converting HDR colours", "progress:40", "stopped"));
        EXPECT_FALSE(out.result);
    }
    {
        FakeEngine engine;
        engine.measuring_stopped = true;
        auto worker = make_worker(engine, {});
        const Outcome out = run_analysis(*worker);
        EXPECT_THAT(out.events, ElementsAre("stage:Measuring the video", "stopped"));
        EXPECT_FALSE(out.result);
    }
    {
        FakeEngine engine;
        engine.nothing_back = true;
        auto worker = make_worker(engine, {});
        const Outcome out = run_analysis(*worker);
        // The fake threw nothing and gave no text, so the worker supplies this sentence itself, in
        // the same words an analysis error uses for a file that cannot be opened.
        EXPECT_THAT(out.events, ElementsAre("stage:Measuring the video", "error:Unable to open the input video."));
        EXPECT_FALSE(out.result);
    }
}

// In both cases the analysis reads the source path and the result carries no HDR mark. A mark
// without a working copy would describe frames that were not the ones read.
TEST(AnalysisWorker, NoTransferAfterAllOrNoOutputFolderReadsTheSourceUntagged)
{
    {
        // The probe said HDR, the conversion found none: the source is analysed, not dropped.
        FakeEngine engine;
        engine.hdr = true;
        engine.prepared_kind = std::nullopt;
        auto worker = make_worker(engine, {});
        const Outcome out = run_analysis(*worker);
        ASSERT_TRUE(out.result);
        EXPECT_FALSE(out.result->hdr);
        EXPECT_FALSE(out.result->decode_path);
        EXPECT_THAT(engine.calls, ElementsAre("prepare", "video:/media/clip.mp4"));
    }
    {
        FakeEngine engine;
        engine.hdr = true;
        WorkerArgs a;
        // The probe would still answer "pq", yet "prepare" is missing from the calls: without an
        // output folder the conversion is not attempted.
        a.root = std::nullopt;
        auto worker = make_worker(engine, a);
        const Outcome out = run_analysis(*worker);
        ASSERT_TRUE(out.result);
        EXPECT_FALSE(out.result->hdr);
        EXPECT_THAT(engine.calls, ElementsAre("video:/media/clip.mp4"));
    }
}

// The engine would call this source HDR, and the upper-case suffix has to be recognised as an
// image all the same. The fake image analysis reports no progress, so the single "progress:100"
// comes from the worker.
TEST(AnalysisWorker, StillImageHasNoStageNoHdrAndOneFullReport)
{
    FakeEngine engine;
    engine.hdr = true;
    WorkerArgs a;
    a.path = QStringLiteral("/media/face.JPG");
    auto worker = make_worker(engine, a);
    const Outcome out = run_analysis(*worker);
    EXPECT_THAT(out.events, ElementsAre("progress:100", "finished"));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->frame_count, 1);
    EXPECT_THAT(engine.calls, ElementsAre("image:/media/face.JPG"));
}

// The guard is set before a detection on the graphics card and cleared after it, also when the
// analysis throws; a flag left standing would tell of a run that never came to its end. With
// detection skipped, or on the processor, there is nothing to guard and it stays untouched.
TEST(AnalysisWorker, CrashGuardBracketsGraphicsCardJobsAlsoWhenTheyFail)
{
    struct Case
    {
        bool gpu;
        bool skip;
        bool fails;
        std::vector<bool> guard;
    };
    const Case cases[] = {
        {true, false, false, {true, false}},
        {true, false, true, {true, false}},
        {true, true, false, {}},
        {false, false, false, {}},
    };
    for (const Case& c : cases) {
        FakeEngine engine;
        engine.video_throws = c.fails;
        WorkerArgs a;
        a.gpu = c.gpu;
        a.skip = c.skip;
        auto worker = make_worker(engine, a);
        const Outcome out = run_analysis(*worker);
        EXPECT_EQ(engine.guard, c.guard) << c.gpu << c.skip << c.fails;
        if (c.fails) {
            EXPECT_THAT(out.events, ElementsAre("stage:Measuring the video", "error:Unable to open the input video."));
        }
    }
}

TEST(AnalysisWorker, RealCrashGuardFlagIsClearedAfterAFailure)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.mp4");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 1024 equal bytes under a video's name: the file exists and can be read, but no video can
        // be opened from it, so the failure comes from the real analysis.
        f.write(QByteArray(1024, 'x'));
    }
    AnalysisServices services = AnalysisServices::real();
    bool seen_during = false;
    auto real_video = services.analyze_video;
    services.analyze_video = [&](const QString& p, const analyzer::VideoOptions& o) {
        // Read on the worker thread just before the real analysis starts, the one moment at which
        // the flag must be standing. After the run it can only be seen to be gone.
        seen_during = QSettings().value("detection/gpu_run_pending").toBool();
        return real_video(p, o);
    };
    AnalysisWorker worker(analysis_of(junk, false, true), std::make_shared<Event>(), std::make_shared<Event>(),
                          std::nullopt, services);
    const Outcome out = run_analysis(worker);
    EXPECT_TRUE(seen_during);
    // The key itself must be gone; a stored false would fail this check.
    EXPECT_FALSE(QSettings().contains("detection/gpu_run_pending"));
    EXPECT_THAT(out.events.back(), "error:Unable to open the input video.");
}

// ----------------------------------------------------------------- render worker

struct FakeExport
{
    std::vector<QString> calls;
    bool throws = false;
    bool throws_int = false; // fails with something that is no std::exception
    bool source_changed = false; // the source changed after its analysis
    // Failing is the default, so a test that expects a record has to clear this, and a record
    // written without being asked for shows up as an error.
    bool record_fails = true;
    renderer::RenderResult result;
    // Null means that no stop comes. Otherwise it has to be the same event object the worker was
    // given, or the worker would not see it set.
    EventPtr stop_during;        // set by the export, as a Stop pressed while it runs
    // With a stop, this decides whether the output file exists when the export returns, and that
    // is the only difference the worker gets to see.
    bool done_at_stop = false;   // the file was written before the stop came

    RenderServices services()
    {
        RenderServices s;
        s.render_video = [this](const QString&, const QString& out, AnalysisResult&, const renderer::TrackSettingsMap&,
                                renderer::RenderVideoOptions o) {
            calls.push_back("video:" + QFileInfo(out).fileName());
            // The throws come after the call is recorded and before anything is written, so a
            // failed or refused export leaves no file for the worker to deal with.
            if (throws) throw std::runtime_error("Video encoding failed. See the log for details.");
            if (throws_int) throw 7;
            if (source_changed) throw renderer::SourceChangedError("The video changed after its analysis.");
            if (stop_during) stop_during->set();
            // Like the real export: a stopped file leaves nothing under the target's name.
            if (!stop_during || done_at_stop) write_file(out);
            // Reported after a stop as well, which is why the stopped case expects "progress:100"
            // ahead of "stopped".
            o.progress_callback(100);
            return result;
        };
        s.render_image = [this](const QString&, const QString& out, AnalysisResult&, const renderer::TrackSettingsMap&,
                                const renderer::RenderImageOptions& o) {
            calls.push_back("image:" + QFileInfo(out).fileName());
            write_file(out);
            o.progress_callback(100);
        };
        s.write_record = [this](const AnalysisResult&, const export_record::ExportFacts& f) -> std::optional<QString> {
            // Notes the facts the record would be built from; the flags print as 1 or 0.
            // `f.result` is tested for null before its audio method is read. The line is added
            // before the failure below, so a failed attempt is recorded too.
            calls.push_back(QStringLiteral("record still=%1 reencoded=%2")
                                .arg(f.still)
                                .arg(f.result && f.result->audio_method == QLatin1String("re-encoded")));
            if (record_fails) throw std::runtime_error("disk full");
            return export_record::report_path(f.output_path);
        };
        return s;
    }

    // The content does not matter; the tests ask only whether a file stands at the path.
    static void write_file(const QString& path)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("video");
    }
};

// Owns the output folder, so it must live until the last check on the file. The output name is
// x_blur.mp4 for still images too, hence "image:x_blur.mp4" in the calls: the input's name decides
// which export runs.
struct RenderCase
{
    QTemporaryDir dir;
    QString out() const { return dir.filePath(QStringLiteral("x_blur.mp4")); }
    std::unique_ptr<RenderWorker> make(FakeExport& fake, const QString& input, bool record, const EventPtr& stop)
    {
        RenderParams job;
        job.input_path = input;
        job.output_path = out();
        job.analysis = std::make_shared<AnalysisResult>(one_frame());
        job.blur_strength = 35;
        job.margin = blur::Margin(0.2);
        job.write_record = record;
        job.use_gpu = false;
        return std::make_unique<RenderWorker>(std::move(job), std::make_shared<Event>(), stop, fake.services());
    }
};

// Each block sets up one ending, and the exact event lists show that it comes once and alone. The
// order of calls matters as well: a stopped or failed export must not go on to write a record.
TEST(RenderWorker, StopsRecordsAndFailuresEndInExactlyOneSignal)
{
    {
        // A video stopped part-way says so, with nothing written and without a record.
        RenderCase c;
        FakeExport fake;
        fake.result.audio_missing = true;
        fake.result.audio_method = QStringLiteral("copied");
        const EventPtr stop = std::make_shared<Event>();
        fake.stop_during = stop;
        auto w = c.make(fake, "/in/a.mp4", true, stop);
        const Outcome out = run_render(*w);
        EXPECT_THAT(out.events, ElementsAre("progress:100", "stopped"));
        EXPECT_THAT(fake.calls, ElementsAre("video:x_blur.mp4"));
        EXPECT_FALSE(out.exported);
        EXPECT_FALSE(QFileInfo::exists(c.out()));
    }
    {
        // A finished video carries what the export said of its sound.
        RenderCase c;
        FakeExport fake;
        fake.result.audio_missing = true;
        fake.result.audio_method = QStringLiteral("copied");
        // The two numbers of each pair differ, so a pair handed on in swapped order would fail the
        // comparison below.
        fake.result.audio_track = std::pair(1, 2);
        fake.result.audio_channels = std::pair(6, 2);
        auto w = c.make(fake, "/in/a.mp4", false, std::make_shared<Event>());
        const Outcome out = run_render(*w);
        EXPECT_THAT(out.events, ElementsAre("progress:100", "finished:" + c.out()));
        ASSERT_TRUE(out.exported);
        EXPECT_TRUE(out.exported->audio_missing);
        EXPECT_EQ(out.exported->audio_method, QStringLiteral("copied"));
        EXPECT_EQ(out.exported->audio_track, std::pair(1, 2));
        EXPECT_EQ(out.exported->audio_channels, std::pair(6, 2));
    }
    {
        // A still image writes its record even with the stop event set.
        RenderCase c;
        FakeExport fake;
        fake.record_fails = false;
        const EventPtr stop = std::make_shared<Event>();
        // Set before the worker starts, and the image is still exported and recorded: for a still
        // the stop does not cut the job short.
        stop->set();
        auto w = c.make(fake, "/in/face.png", true, stop);
        const Outcome out = run_render(*w);
        EXPECT_THAT(fake.calls, ElementsAre("image:x_blur.mp4", "record still=1 reencoded=0"));
        ASSERT_TRUE(out.exported);
        // The image export returns no result, so the facts about sound keep their empty defaults.
        EXPECT_FALSE(out.exported->audio_missing);
        EXPECT_FALSE(out.exported->audio_method);
        EXPECT_THAT(out.events.back(), "finished:" + c.out());
    }
    {
        RenderCase c;
        FakeExport fake;
        fake.throws = true;
        auto w = c.make(fake, "/in/a.mp4", true, std::make_shared<Event>());
        const Outcome out = run_render(*w);
        EXPECT_THAT(out.events, ElementsAre("error:Video encoding failed. See the log for details."));
        EXPECT_THAT(fake.calls, ElementsAre("video:x_blur.mp4"));
    }
    {
        // A source that changed after its analysis is refused, not failed: nothing is written.
        RenderCase c;
        FakeExport fake;
        fake.source_changed = true;
        auto w = c.make(fake, "/in/a.mp4", true, std::make_shared<Event>());
        const Outcome out = run_render(*w);
        EXPECT_THAT(out.events, ElementsAre("refused:The video changed after its analysis."));
        EXPECT_FALSE(QFileInfo::exists(c.out()));
    }
}

TEST(RenderWorker, AnOutputNeverStandsWithoutTheRecordAskedFor)
{
    const QString withdrawn = QStringLiteral(
        "error:The anonymisation record could not be written, so the exported file was removed.");
    for (const bool still : {false, true}) {
        // The record cannot be written: the output goes, the row gets the sentence, the log says why.
        RenderCase c;
        FakeExport fake;
        fake.result.audio_method = QStringLiteral("re-encoded");
        auto w = c.make(fake, still ? "/in/face.png" : "/in/a.mp4", true, std::make_shared<Event>());
        log::Capture capture(log::Level::Error);
        const Outcome out = run_render(*w);
        EXPECT_EQ(out.events.back(), withdrawn) << still;
        // The fake did write this file, so its absence shows that the worker removed it after the
        // record failed.
        EXPECT_FALSE(QFileInfo::exists(c.out())) << still;
        // Two log lines in this order: the failure to build the record, then the removal of the
        // output. The row's sentence names no file, so the path is found in the log.
        EXPECT_THAT(capture.messages("render_worker"),
                    ElementsAre(("ERROR render_worker: Could not build the export record for " + c.out()).toStdString(),
                                ("ERROR render_worker: the export record of " + c.out() +
                                 " could not be written; the output was removed")
                                    .toStdString()));
    }
    {
        // A stop that comes when the video is already written: it is finished, so it gets its record.
        RenderCase c;
        FakeExport fake;
        fake.record_fails = false;
        const EventPtr stop = std::make_shared<Event>();
        fake.stop_during = stop;
        // The same stop as in the part-way case, but with the file in place. The worker therefore
        // cannot go by the stop event alone; doing so would report "stopped" for a finished video
        // and leave it without its record.
        fake.done_at_stop = true;
        auto w = c.make(fake, "/in/a.mp4", true, stop);
        const Outcome out = run_render(*w);
        EXPECT_THAT(fake.calls, ElementsAre("video:x_blur.mp4", "record still=0 reencoded=0"));
        EXPECT_EQ(out.events.back(), "finished:" + c.out());
        EXPECT_TRUE(QFileInfo::exists(c.out()));
    }
    {
        // No record asked for: a failing writer is never called and the output stays.
        RenderCase c;
        FakeExport fake;
        auto w = c.make(fake, "/in/a.mp4", false, std::make_shared<Event>());
        const Outcome out = run_render(*w);
        EXPECT_THAT(fake.calls, ElementsAre("video:x_blur.mp4"));
        EXPECT_EQ(out.events.back(), "finished:" + c.out());
        EXPECT_TRUE(QFileInfo::exists(c.out()));
    }
}

// Both workers are made to throw an int, which a handler for std::exception does not catch.
// Uncaught, it would leave the thread function and end the whole program.
TEST(WorkerFailures, AFailureOfNoKnownKindIsLoggedAndReachesTheRowAsATranslatedSentence)
{
    // In the pseudo language every translated text differs from its English source, so an
    // untranslated message cannot pass for the translated one.
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    // Fetched while the pseudo language is installed, because the text depends on the language in
    // force at the time of the call.
    const QString sentence = unexpected_failure();
    {
        RenderCase c;
        FakeExport fake;
        fake.throws_int = true;
        auto w = c.make(fake, "/in/a.mp4", false, std::make_shared<Event>());
        log::Capture capture(log::Level::Error);
        const Outcome out = run_render(*w);
        EXPECT_THAT(out.events, ElementsAre("error:" + sentence));
        EXPECT_THAT(capture.messages("render_worker"), ElementsAre("ERROR render_worker: Render failed for /in/a.mp4"));
    }
    {
        FakeEngine engine;
        engine.video_throws_int = true;
        auto w = make_worker(engine, {});
        log::Capture capture(log::Level::Error);
        const Outcome out = run_analysis(*w);
        EXPECT_EQ(out.events.back(), "error:" + sentence);
        EXPECT_THAT(capture.messages("analysis_worker"),
                    ElementsAre("ERROR analysis_worker: Analysis failed for /media/clip.mp4"));
    }
    // Reset before the last comparison, which then sets the source text against the pseudo text.
    // It also keeps the pseudo language from reaching the tests that run after this one.
    i18n::detail::reset();
    EXPECT_NE(unexpected_failure(), sentence) << "the sentence passes through the translation";
}

// ----------------------------------------------------------------- state conversions

TEST(BatchParams, MarginsOfPicksTheRicherFormAndFallsBackToTheDefault)
{
    struct Case
    {
        std::optional<ShapeMargins> margins;
        std::optional<double> margin;
        blur::Margin expected;
    };
    const ShapeMargins two{{"rect", 0.3}, {"eyes", 0.1}};
    // An empty map counts as no map, so 0.15 applies. A margin of 0.0 is a real choice and must
    // not fall through to the default, which is for the case where neither is set. A filled map
    // wins over the single margin.
    const Case cases[] = {
        {ShapeMargins{}, 0.15, blur::Margin(0.15)},
        {std::nullopt, 0.0, blur::Margin(0.0)},
        {std::nullopt, std::nullopt, blur::Margin(blur::DEFAULT_MARGIN)},
        {two, 0.15, blur::Margin(two)},
    };
    for (const Case& c : cases) {
        ReviewState s;
        s.margins = c.margins;
        s.margin = c.margin;
        EXPECT_EQ(batch::margins_of(s).value(), c.expected.value());
    }
}

TEST(BatchParams, WithModesPairsEachStretchWithItsToneOrNone)
{
    ReviewState s;
    EXPECT_TRUE(batch::with_modes(s).empty());
    s.voice_ranges = {{10, 20}, {30, 40}};
    // One tone for two stretches: they are paired by position, so 10 to 20 gets "lower" and 30 to
    // 40, which has no partner, gets none. The shorter list must not cut the stretches short or be
    // read past its end.
    s.voice_range_modes = {QStringLiteral("lower")};
    EXPECT_THAT(batch::with_modes(s),
                ElementsAre(renderer::VoiceRange{10, 20, QStringLiteral("lower")}, renderer::VoiceRange{30, 40, std::nullopt}));
}

TEST(BatchParams, KeysFollowTheFileAndEverySetting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.mp4");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1234");
    }
    batch::AnalysisParams p;
    p.input_path = path;
    // The stamp is stored in the parameters, so a key describes the file as it was when stamped
    // and does not follow later changes by itself.
    p.source_stamp = media::file_stamp(path);
    ASSERT_TRUE(p.source_stamp);
    EXPECT_EQ(p.source_stamp->size, 4);
    const batch::AnalysisKey key = batch::key_of(p);
    EXPECT_EQ(batch::AnalysisKeyHash{}(key), batch::AnalysisKeyHash{}(batch::key_of(p)));

    // One field is changed at a time, so each inequality shows that this field counts in the key.
    // The hashes are not compared here, since different keys may share one.
    batch::AnalysisParams slider = p;
    slider.confidence_threshold = 0.51;
    EXPECT_FALSE(key == batch::key_of(slider));
    batch::AnalysisParams small = p;
    small.small_faces = true;
    EXPECT_FALSE(key == batch::key_of(small));

    // Touching the file (same size, new time) gives another stamp.
    QFile f(path);
    // ReadWrite keeps the four bytes. Opening with WriteOnly would empty the file, and the stamp
    // would then differ by its size and prove nothing about the time.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // An hour back is far more than the resolution of file times, so the change cannot be lost in
    // rounding.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_FALSE(media::file_stamp(path) == p.source_stamp);

    // Missing files stamp none, and such keys still match each other.
    EXPECT_FALSE(media::file_stamp(dir.filePath("gone.mp4")));
    EXPECT_FALSE(media::file_stamp(QString()));
    batch::AnalysisParams gone = p;
    gone.source_stamp = media::file_stamp(dir.filePath("gone.mp4"));
    // An empty stamp equals an empty stamp. If it did not, such a key would not even match itself
    // and could not be found again in a hash table.
    EXPECT_TRUE(batch::key_of(gone) == batch::key_of(gone));
}

// ----------------------------------------------------------------- through the real engine

cv::Mat first_frame(const QString& path)
{
    // The backend is named so that the choice does not depend on the machine. A file that cannot
    // be opened gives an empty image and no exception, so the caller has to check for it.
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    cap.read(frame);
    return frame;
}

// The whole path with real services: the result of the analysis, copied, becomes the input of the
// render, and the review state passes through the same conversions the tests above check one by
// one.
TEST(BatchWorkers, AMovingFaceIsAnalysedAndExportedThroughBothWorkers)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("walk.mp4");
    ASSERT_TRUE(test::make_walking_face_video(source));
    const EventPtr pause = std::make_shared<Event>();
    pause->set();
    const EventPtr stop = std::make_shared<Event>();
    AnalysisWorker analysis(analysis_of(source), pause, stop, dir.path());
    const Outcome found = run_analysis(analysis);
    ASSERT_TRUE(found.result) << found.events.back().toStdString();
    EXPECT_EQ(found.result->frame_count, 15);
    EXPECT_EQ(found.result->track_ids.size(), 1u);
    EXPECT_TRUE(found.result->preview_path);
    EXPECT_EQ(found.events.front(), "stage:Measuring the video");
    // The scan's report, then the search for faces and its frames.
    const auto at = [&](const char* event) {
        return std::find(found.events.begin(), found.events.end(), QString::fromLatin1(event)) - found.events.begin();
    };
    EXPECT_EQ(found.events[1].left(9), "progress:");
    // Position 0 is the measuring stage and 1 its progress, so 2 means the scan made exactly one
    // report before the search for faces began.
    EXPECT_EQ(at("stage:Finding faces"), 2);
    EXPECT_GT(at("frames"), 2);
    EXPECT_LT(at("frames"), static_cast<long>(found.events.size()));

    const QString output = dir.filePath("walk_blur.mp4");
    ReviewState state;
    state.blur_strength = 100;
    RenderParams job;
    job.input_path = source;
    job.output_path = output;
    // The export takes the analysis by non-const reference, so the job gets a copy and
    // `found.result` stays as it was for the face box read below.
    job.analysis = std::make_shared<AnalysisResult>(found.result->copy());
    job.track_settings = state.tracks;
    job.blur_strength = 100;
    job.margin = batch::margins_of(state);
    job.mute_ranges = state.mute_ranges;
    job.voice_ranges = batch::with_modes(state);
    job.write_record = true;
    job.use_gpu = false;
    job.quality = QStringLiteral("standard");
    RenderWorker render(std::move(job), pause, stop);
    const Outcome exported = run_render(render);
    ASSERT_EQ(exported.events.back(), "finished:" + output);
    ASSERT_TRUE(exported.exported);
    EXPECT_FALSE(exported.exported->audio_missing);
    EXPECT_TRUE(exported.exported->audio_method);

    const cv::Mat before = first_frame(source);
    const cv::Mat after = first_frame(output);
    ASSERT_FALSE(after.empty());
    // The box of track 0 in the first frame. `at` throws if that track is not there, so the
    // comparison cannot run on a made-up box.
    const Box box = found.result->frames[0].at(0).box;
    // cv::Rect takes a width and a height, so the box's far corner is turned into a size.
    const cv::Rect face(box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1);
    EXPECT_GT(test::difference_inside(before, after, face), 10.0) << "the face is covered";
    // The region spans x 300 to 460 and y 180 to 260, away from the face. The limit is 4.0 and not
    // zero because encoding the video again changes pixels slightly everywhere.
    EXPECT_LT(test::difference_inside(before, after, cv::Rect(300, 180, 160, 80)), 4.0) << "the rest is left alone";

    const QString record = export_record::report_path(output);
    const std::vector<export_record::RecordCheck> checks =
        export_record::verify_report(QString::fromUtf8(test::read_file(record)), source, output);
    // An ASSERT and not an EXPECT, since the two lines below index into the list.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].verdict, "match");
    EXPECT_EQ(checks[1].verdict, "match");
}

} // namespace
} // namespace veilmark
