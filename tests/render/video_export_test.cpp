#include "render/video_export.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include "core/child_process.h"
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "render/encoder_choice.h"
#include "render/export_record.h"
#include "render/export_media.h"
#include "media/frame_timing.h"
#include "render/render_error.h"
#include "render/video_writers.h"
#include "support/test_videos.h"

using namespace veilmark;
using namespace veilmark::renderer;
using namespace veilmark::export_test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Decoded frames of a file with their presentation times in milliseconds.
struct Decoded
{
    std::vector<cv::Mat> frames;
    std::vector<double> times;
};

Decoded decode_all(const QString& path)
{
    Decoded d;
    media::SourceCapture cap;
    media::frame_timing::open_video(cap, path);
    cv::Mat f;
    while (cap.read(f)) {
        d.frames.push_back(f.clone());
        d.times.push_back(cap.get(cv::CAP_PROP_POS_MSEC));
    }
    return d;
}

// Every frame's presentation time in seconds, as ffmpeg decodes the file (OpenCV's position
// reading is not exact on the last frames of a stream with B-frames).
std::vector<double> presentation_times(const QString& path)
{
    const auto run = run_child("/usr/bin/ffmpeg", {"-hide_banner", "-i", path, "-vf", "showinfo", "-f", "null", "-"}, 60);
    std::vector<double> times;
    const QString text = QString::fromUtf8(run.err.data(), static_cast<qsizetype>(run.err.size()));
    static const QRegularExpression pts("pts_time:([0-9.]+)");
    for (auto it = pts.globalMatch(text); it.hasNext();) times.push_back(it.next().captured(1).toDouble());
    return times;
}

double region_psnr(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) { return detail::psnr(a(r), b(r)); }

// Faces that move across the frame: track 1 rect, 2 ellipse, 3 disabled, 4 without a decision.
FrameTracks moving_faces(int frames, int w, int h)
{
    FrameTracks tracks(static_cast<size_t>(frames));
    const int s = h / 5;
    for (int i = 0; i < frames; ++i) {
        const int x = w / 10 + i * 2;
        tracks[i].push_back(TrackEntry{1, Box{x, h / 10, x + s, h / 10 + s}});
        tracks[i].push_back(TrackEntry{2, Box{w / 2, h / 10 + i, w / 2 + s, h / 10 + i + s}});
        tracks[i].push_back(TrackEntry{3, Box{w / 10, h / 2, w / 10 + s, h / 2 + s}});
        tracks[i].push_back(TrackEntry{4, Box{w / 2, h / 2, w / 2 + s, h / 2 + s}});
    }
    return tracks;
}

const TrackSettingsMap SETTINGS{
    {1, TrackSettings{true, "rect", std::nullopt}},
    {2, TrackSettings{true, "ellipse", std::nullopt}},
    {3, TrackSettings{false, "rect", std::nullopt}},
};

AnalysisResult analysis_of(const QString& path, int frame_count, int w, int h, int start_frame = 0)
{
    const auto m = media::frame_timing::measure_real_fps(path, 25.0, {.return_times = true});
    AnalysisResultArgs args;
    args.start_frame = start_frame;
    args.frame_times = std::make_shared<const std::vector<double>>(*m.times);
    return AnalysisResult(m.fps, w, h, frame_count, moving_faces(frame_count, w, h), {1, 2, 3, 4}, std::move(args));
}

// Records progress values, thread-safely.
struct Progress
{
    std::mutex mutex;
    std::vector<int> values;
    void operator()(int v)
    {
        std::lock_guard lock(mutex);
        values.push_back(v);
    }
    std::vector<int> all()
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList({"*.partial-*"}, QDir::Files | QDir::Hidden);
}

class VideoExport : public testing::Test
{
protected:
    void SetUp() override
    {
        detail::reset_encoder_state();
        detail::reset_cv2_verdicts();
        source = dir.filePath("source.mp4");
        ASSERT_TRUE(make_checker_clip(source, 320, 240, 25, 1.0));
        output = dir.filePath("out/source_blur.mp4");
    }
    void TearDown() override
    {
        detail::reset_encoder_state();
        detail::reset_cv2_verdicts();
    }
    QTemporaryDir dir;
    QString source;
    QString output;
};

} // namespace

TEST(VideoExportHd, BoxesCoveredFramesAndTimesKept)
{
    detail::reset_encoder_state();
    QTemporaryDir dir;
    const QString source = dir.filePath("hd.mp4");
    ASSERT_TRUE(make_checker_clip(source, 1280, 720, 25, 1.0));
    const QString output = dir.filePath("hd_blur.mp4");
    AnalysisResult analysis = analysis_of(source, 25, 1280, 720);
    Progress progress;
    log::Capture capture;
    const RenderResult result = render_video(source, output, analysis, SETTINGS,
                                             {.progress_callback = std::ref(progress)});
    EXPECT_EQ(result, RenderResult{.frames_written = 25});
    EXPECT_THAT(log_text(capture),
                HasSubstr("render start: hd.mp4 -> hd_blur.mp4 (1280x720 @ 25.000 fps, 25 frames, "
                          "encoder=ffmpeg/libx264, quality=standard)"));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    const Decoded src = decode_all(source);
    const Decoded out = decode_all(output);
    ASSERT_EQ(out.frames.size(), 25u);
    ASSERT_EQ(out.frames[0].size(), cv::Size(1280, 720));
    const std::vector<double> src_times = presentation_times(source);
    const std::vector<double> out_times = presentation_times(output);
    ASSERT_EQ(out_times.size(), 25u);
    EXPECT_EQ(out_times, src_times);

    const FrameTracks faces = moving_faces(25, 1280, 720);
    for (size_t i : {size_t(0), size_t(12), size_t(24)}) {
        const auto rect = [&](int k) {
            const Box& b = faces[i][k].box;
            return cv::Rect(b.x1, b.y1, b.width(), b.height());
        };
        // Covered: the rectangle, the centre of the oval, the face without a decision.
        for (int k : {0, 3}) EXPECT_LT(region_psnr(src.frames[i], out.frames[i], rect(k)), 18.0) << i << "/" << k;
        const cv::Rect oval = rect(1);
        const cv::Rect centre(oval.x + oval.width / 4, oval.y + oval.height / 4, oval.width / 2, oval.height / 2);
        EXPECT_LT(region_psnr(src.frames[i], out.frames[i], centre), 18.0) << i;
        // The disabled face and a corner far from every face stay close to the source.
        EXPECT_GT(region_psnr(src.frames[i], out.frames[i], rect(2)), 30.0) << i;
        EXPECT_GT(region_psnr(src.frames[i], out.frames[i], cv::Rect(1000, 500, 200, 150)), 30.0) << i;
    }

    const std::vector<int> values = progress.all();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 100);
}

TEST_F(VideoExport, PauseHoldsTheCoverLoopAndResumes)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    auto pause = std::make_shared<Event>();
    pause->set();
    Progress progress;
    std::atomic<int> calls{0};
    std::atomic<int> calls_when_resumed{-1};
    std::thread resumer;
    auto callback = [&](int v) {
        progress(v);
        if (++calls == 5) {
            pause->clear();
            resumer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                calls_when_resumed = calls.load();
                pause->set();
            });
        }
    };
    render_video(source, output, analysis, SETTINGS, {.progress_callback = callback, .pause_event = pause});
    resumer.join();
    EXPECT_EQ(calls_when_resumed.load(), 5); // nothing covered while paused
    EXPECT_EQ(decode_all(output).frames.size(), 25u);
    EXPECT_EQ(progress.all().back(), 100);
}

// The names of this process's threads, as the system lists them.
QStringList thread_names()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/comm")));
        if (f.open(QIODevice::ReadOnly)) names << QString::fromUtf8(f.readAll()).trimmed();
    }
    return names;
}

TEST_F(VideoExport, ThreadsCarryTheirNames)
{
#ifndef __linux__
    GTEST_SKIP() << "thread names are read from /proc";
#endif
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    QStringList seen;
    auto callback = [&](int) {
        if (seen.isEmpty()) seen = thread_names();
    };
    render_video(source, output, analysis, SETTINGS, {.progress_callback = callback});
    EXPECT_TRUE(seen.contains(QStringLiteral("render-decode"))) << seen.join(", ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("render-encode"))) << seen.join(", ").toStdString();
    // Linux keeps 15 characters of "render-encoder-watchdog".
    EXPECT_TRUE(seen.contains(QStringLiteral("render-encoder-"))) << seen.join(", ").toStdString();
}

TEST_F(VideoExport, StopLeavesNothingUnderEitherName)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    auto pause = std::make_shared<Event>();
    auto stop = std::make_shared<Event>();
    pause->set();
    Progress progress;
    auto callback = [&](int v) {
        progress(v);
        if (v >= 20 && v < 100) {
            stop->set();
            pause->set();
        }
    };
    log::Capture capture(log::Level::Info);
    const RenderResult result = render_video(source, output, analysis, SETTINGS,
                                             {.progress_callback = callback, .pause_event = pause, .stop_event = stop});
    EXPECT_EQ(result, RenderResult{});
    EXPECT_THAT(log_text(capture), ::testing::ContainsRegex("INFO renderer: render stopped: " +
                                                            QFileInfo(output).fileName().toStdString() +
                                                            " \\([0-9]+/" + std::to_string(analysis.frame_count) +
                                                            " frames\\)"));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(leftovers(QFileInfo(output).absolutePath()).isEmpty());
    const auto values = progress.all();
    EXPECT_EQ(values.back(), 100);
    EXPECT_LT(values[values.size() - 2], 50);
}

TEST_F(VideoExport, StopWhilePausedEndsTheExport)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    auto pause = std::make_shared<Event>();
    auto stop = std::make_shared<Event>();
    pause->set();
    std::thread stopper;
    Progress progress;
    auto callback = [&](int v) {
        progress(v);
        if (v == 12) {
            pause->clear();
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                stop->set();
                pause->set();
            });
        }
    };
    render_video(source, output, analysis, SETTINGS,
                 {.progress_callback = callback, .pause_event = pause, .stop_event = stop});
    stopper.join();
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(progress.all().back(), 100);
}

TEST_F(VideoExport, EncoderFailureRerunsWithTheNextEncoder)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::FailsInExport);
    ProgramDirOverride fake(dir.path());
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    Progress progress;
    log::Capture capture;
    render_video(source, output, analysis, SETTINGS, {.progress_callback = std::ref(progress)});
    const std::string log = log_text(capture);
    EXPECT_THAT(log, HasSubstr("encoder=ffmpeg/h264_mf"));
    EXPECT_THAT(log, HasSubstr("ffmpeg encode with h264_mf failed; retrying source_blur.mp4 with the next encoder"));
    EXPECT_THAT(log, HasSubstr("encoder=ffmpeg/libx264"));
    EXPECT_THAT(log, HasSubstr("h264_mf: the device was lost"));
    EXPECT_EQ(hardware_encoder_ok(), false);
    EXPECT_EQ(decode_all(output).frames.size(), 25u);
    EXPECT_TRUE(leftovers(QFileInfo(output).absolutePath()).isEmpty());
    // Progress starts again from the first frame.
    const auto values = progress.all();
    EXPECT_FALSE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100);
}

// An output folder removed while its file is written fails that export with a sentence naming
// the folder. No encoder is to blame: the graphics card's stays usable and no other writer is
// tried.
TEST_F(VideoExport, AnOutputFolderThatGoesAwayIsNamedAndNoEncoderIsBlamed)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::PassesTest);
    ProgramDirOverride fake(dir.path());
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    const QString folder = QFileInfo(output).absolutePath();
    std::atomic<bool> removed{false};
    const auto remove_folder = [&](int) {
        if (!removed.exchange(true)) QDir(folder).removeRecursively();
    };
    log::Capture capture;
    try {
        render_video(source, output, analysis, SETTINGS, {.progress_callback = remove_folder});
        ADD_FAILURE() << "the export went through";
    } catch (const RenderError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(folder.toStdString()));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("moved or removed"));
    }
    ASSERT_TRUE(removed);
    EXPECT_EQ(hardware_encoder_ok(), true) << "the encoder is not marked broken";
    const std::string log = log_text(capture);
    EXPECT_THAT(log, HasSubstr("the output folder " + folder.toStdString() + " is gone"));
    EXPECT_THAT(log, Not(HasSubstr("retrying")));
    EXPECT_THAT(log, Not(HasSubstr("no usable H.264 encoder")));
    EXPECT_THAT(log, Not(HasSubstr("encoder=opencv/")));
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(VideoExport, StalledEncoderIsKilledByTheWatchdogAndRerun)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::StallsInExport);
    ProgramDirOverride fake(dir.path());
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    log::Capture capture;
    render_video(source, output, analysis, SETTINGS, {.encoder_watchdog = {0.3, 0.05}});
    const std::string log = log_text(capture);
    EXPECT_THAT(log, HasSubstr("encoder took no frame for 0 s - killing it"));
    EXPECT_THAT(log, HasSubstr("ffmpeg encode with h264_mf failed; retrying"));
    EXPECT_THAT(log, HasSubstr("encoder=ffmpeg/libx264"));
    EXPECT_EQ(hardware_encoder_ok(), false);
    EXPECT_EQ(decode_all(output).frames.size(), 25u);
}

TEST_F(VideoExport, OpenCvFallbackWritesEveryFrame)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    log::Capture capture;
    render_video(source, output, analysis, SETTINGS, {.force_cv2 = true});
    EXPECT_THAT(log_text(capture), HasSubstr("encoder=opencv/"));
    const Decoded out = decode_all(output);
    EXPECT_EQ(out.frames.size(), 25u);
    EXPECT_EQ(out.frames[0].size(), cv::Size(320, 240));
}

// A source that no longer holds what was analysed (it was replaced by a shorter file, or one
// of another picture size) is not exported: the export fails with a sentence that says so,
// nothing lies at the target and no partial file is left. A last frame alone may be missing.
TEST_F(VideoExport, SourceThatNoLongerMatchesItsAnalysisFails)
{
    const std::string mismatch = "This video no longer matches its analysis: it is shorter or its picture is "
                                 "another size than when it was analysed. Analyse it again before exporting it.";
    struct Case
    {
        const char* name;
        int frames, w, h;
        bool force_cv2;
        const char* logged;
    };
    const Case cases[] = {
        {"a shorter file", 40, 320, 240, false, "the source yielded 25 frames, the analysis expects 40"},
        {"a shorter file, OpenCV writer", 40, 320, 240, true, "the source yielded 25 frames, the analysis expects 40"},
        {"two frames short", 27, 320, 240, false, "the source yielded 25 frames, the analysis expects 27"},
        {"a wider picture", 25, 336, 240, false, "the source's frames are 320x240, the analysis expects 336x240"},
        {"a smaller picture, OpenCV writer", 25, 320, 200, true,
         "the source's frames are 320x240, the analysis expects 320x200"},
    };
    for (const Case& c : cases) {
        AnalysisResult analysis = analysis_of(source, c.frames, c.w, c.h);
        Progress progress;
        log::Capture capture;
        try {
            render_video(source, output, analysis, SETTINGS,
                         {.progress_callback = std::ref(progress), .force_cv2 = c.force_cv2});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const RenderError& e) {
            EXPECT_EQ(e.message().toStdString(), mismatch) << c.name;
        }
        EXPECT_THAT(log_text(capture), HasSubstr(c.logged)) << c.name;
        EXPECT_THAT(log_text(capture), testing::Not(HasSubstr("render done"))) << c.name;
        EXPECT_FALSE(QFile::exists(output)) << c.name;
        EXPECT_TRUE(leftovers(QFileInfo(output).absolutePath()).isEmpty()) << c.name;
    }
}

TEST_F(VideoExport, SourceOneFrameShortIsExported)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    analysis.frame_count = 26;
    analysis.frames = moving_faces(26, 320, 240);
    Progress progress;
    log::Capture capture;
    const RenderResult result =
        render_video(source, output, analysis, SETTINGS, {.progress_callback = std::ref(progress)});
    EXPECT_EQ(result.frames_written, 25) << "what the record states";
    EXPECT_THAT(log_text(capture), HasSubstr("the source yielded 25 frames, the analysis expects 26"));
    EXPECT_THAT(log_text(capture),
                HasSubstr("INFO renderer: render done: " + QFileInfo(output).fileName().toStdString() + " (25 frames)"));
    EXPECT_EQ(decode_all(output).frames.size(), 25u);
    const auto values = progress.all();
    EXPECT_EQ(values[values.size() - 2], 96); // 25 of 26
    EXPECT_EQ(values.back(), 100);
}

// An analysis that holds no rate a video can have (a project stored without one, or one whose
// scan of a short clip read a rate of nearly 0) is written at the rate the source declares, its
// frames one for one; before, the encoder refused a rate of "0.000000" and the export failed
// with "Unable to create the output file.".
TEST_F(VideoExport, AnAnalysisWithoutAUsableRateIsWrittenAtTheDeclaredRate)
{
    for (const double fps : {0.0, 1000.0 / 9.223372036854775808e18, std::nan("")}) {
        SCOPED_TRACE(fps);
        AnalysisResult analysis = analysis_of(source, 25, 320, 240);
        analysis.fps = fps;
        log::Capture capture;
        const RenderResult result = render_video(source, output, analysis, SETTINGS);
        EXPECT_EQ(result.frames_written, 25);
        EXPECT_EQ(analysis.fps, 25.0) << "the rate the copy and its record are written at";
        EXPECT_THAT(log_text(capture), HasSubstr("holds no usable frame rate"));
        const std::vector<double> times = presentation_times(output);
        ASSERT_EQ(times.size(), 25u);
        EXPECT_NEAR(times.back() - times.front(), 24 * 0.04, 1e-3);
    }
}

TEST_F(VideoExport, TrimmedAnalysisStartsAtItsFirstFrame)
{
    AnalysisResult analysis = analysis_of(source, 10, 320, 240, 10);
    log::Capture capture;
    render_video(source, output, analysis, SETTINGS);
    EXPECT_THAT(log_text(capture), HasSubstr(", from source frame 10)"));
    const Decoded src = decode_all(source);
    const Decoded out = decode_all(output);
    ASSERT_EQ(out.frames.size(), 10u);
    const cv::Rect free_area(220, 170, 90, 60);
    EXPECT_GT(region_psnr(src.frames[10], out.frames[0], free_area), 30.0);
    EXPECT_GT(region_psnr(src.frames[10], out.frames[0], free_area),
              region_psnr(src.frames[9], out.frames[0], free_area) + 3.0);
}

TEST_F(VideoExport, UnreadableSourceMakesNothing)
{
    AnalysisResult analysis = analysis_of(source, 25, 320, 240);
    const QString missing_out = dir.filePath("never/made_blur.mp4");
    try {
        render_video(dir.filePath("missing.mp4"), missing_out, analysis, SETTINGS);
        FAIL() << "no error";
    } catch (const RenderError& e) {
        EXPECT_EQ(e.message(), "Unable to open the input video.");
    }
    EXPECT_FALSE(QDir(dir.filePath("never")).exists());
}

TEST_F(VideoExport, InterlacedSourceIsDeinterlacedOnlyByFfmpeg)
{
    const QString interlaced = dir.filePath("interlaced.ts");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "mpeg2video",
                              "-flags", "+ilme+ildct", "-top", "1", "-field_order", "tt", interlaced}));
    for (const bool cv2 : {false, true}) {
        AnalysisResult analysis = analysis_of(interlaced, 10, 320, 240);
        log::Capture capture;
        render_video(interlaced, output, analysis, SETTINGS, {.force_cv2 = cv2});
        const std::string log = log_text(capture);
        if (cv2) {
            EXPECT_THAT(log, HasSubstr("encoder=opencv/"));
            EXPECT_THAT(log, testing::Not(HasSubstr("deinterlaced")));
        } else {
            EXPECT_THAT(log, HasSubstr("encoder=ffmpeg/libx264, quality=standard, deinterlaced (tff))"));
        }
        EXPECT_EQ(decode_all(output).frames.size(), 10u);
    }
}

// A source of odd width and height (which H.264 in 4:2:0 cannot hold) is made even by repeating
// its last column and row: every real pixel keeps its place and colour, in 4:2:0 or 4:4:4, through
// the pipe or OpenCV's writer alike. Before, the last real column came out black beside a black
// column and a half-blended row.
TEST(VideoExportOddSize, EveryRealPixelIsKeptAndTheEdgeRepeated)
{
    struct Case
    {
        const char* name;
        const char* pix_fmt;
        bool force_cv2;
    };
    const Case cases[] = {{"yuv420p", "yuv420p", false}, {"yuv444p", "yuv444p", false}, {"opencv", "yuv420p", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::reset_encoder_state();
        detail::reset_cv2_verdicts();
        QTemporaryDir dir;
        // Coded without loss: the pattern's own sizes are even, so it is cut to the odd size.
        const QString source = dir.filePath("odd.mkv");
        ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=322x242:rate=25,format=yuv444p,crop=321:241:0:0",
                                  "-frames:v", "10", "-c:v", "ffv1", "-pix_fmt", c.pix_fmt, source}));
        const auto m = media::frame_timing::measure_real_fps(source, 25.0, {.return_times = true});
        AnalysisResultArgs args;
        args.frame_times = std::make_shared<const std::vector<double>>(*m.times);
        AnalysisResult analysis(m.fps, 321, 241, 10, FrameTracks(10), {}, std::move(args));
        const QString output = dir.filePath("odd_blur.mp4");
        const RenderResult result = render_video(source, output, analysis, {}, {.force_cv2 = c.force_cv2});
        EXPECT_EQ(result.picture_size, std::make_pair(322, 242));
        // The record states both sizes.
        export_record::ExportFacts facts;
        facts.input_path = source;
        facts.output_path = output;
        facts.result = result;
        const std::optional<QString> record = export_record::write_for_export(analysis, facts);
        ASSERT_TRUE(record);
        EXPECT_THAT(test::read_file(*record).toStdString(),
                    HasSubstr("  Resolution     321 x 241\n"
                              "  Output size    322 x 242 (H.264 needs even sides: the last column and row repeated)\n"));

        const Decoded src = decode_all(source);
        const Decoded out = decode_all(output);
        ASSERT_EQ(out.frames.size(), 10u);
        for (size_t i : {size_t(0), size_t(9)}) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            const cv::Mat& a = src.frames[i];
            const cv::Mat& b = out.frames[i];
            ASSERT_EQ(b.size(), cv::Size(322, 242));
            // What the lossy encode and, for 4:4:4, the halved colour cost a pattern of sharp
            // colour edges; a black column or row is a hundred levels off.
            const double tolerance = c.force_cv2 ? 12.0 : 8.0;
            const auto differ = [](const cv::Mat& x, const cv::Mat& y) {
                cv::Mat d;
                cv::absdiff(x, y, d);
                const cv::Scalar s = cv::mean(d);
                return (s[0] + s[1] + s[2]) / 3.0;
            };
            EXPECT_LT(differ(a, b(cv::Rect(0, 0, 321, 241))), tolerance) << "the real pixels";
            EXPECT_LT(differ(a.col(320), b(cv::Rect(320, 0, 1, 241))), tolerance) << "the last real column";
            EXPECT_LT(differ(a.row(240), b(cv::Rect(0, 240, 321, 1))), tolerance) << "the last real row";
            EXPECT_LT(differ(a.col(320), b(cv::Rect(321, 0, 1, 241))), tolerance) << "the column added";
            EXPECT_LT(differ(a.row(240), b(cv::Rect(0, 241, 321, 1))), tolerance) << "the row added";
        }
    }
}

TEST(OutputSlots, Cases)
{
    struct Case
    {
        const char* name;
        std::vector<double> pts;
        int frames;
        double fps;
        std::vector<long long> expected;
    };
    const Case cases[] = {
        {"a constant rate maps one to one", {0, 40, 80, 120}, 4, 25.0, {0, 1, 2, 3, 4}},
        {"from a later start", {5000, 5040, 5080}, 3, 25.0, {0, 1, 2, 3}},
        {"a frame held long is repeated", {0, 40, 160, 200}, 4, 25.0, {0, 1, 4, 5, 6}},
        {"frames closer than the rate are left out", {0, 20, 40, 60, 80}, 5, 25.0, {0, 1, 1, 2, 2, 3}},
        {"times that stop moving go on at the rate", {0, 40, 80, 80, 80}, 5, 25.0, {0, 1, 2, 3, 4, 5}},
        {"untimed frames go on at the last interval", {0, 40, 60, 60, 60}, 5, 25.0, {0, 1, 2, 2, 3, 4}},
        // A time two frames share, or one that goes back, moves that frame alone.
        {"pairs sharing a time", {0, 40, 40, 80, 80, 120, 120}, 7, 50.0, {0, 2, 3, 4, 5, 6, 7, 8}},
        {"a time that goes back", {0, 40, 30, 80, 120}, 5, 25.0, {0, 1, 2, 2, 3, 4}},
        {"a tie before a long hold", {0, 40, 40, 400, 440}, 5, 25.0, {0, 1, 6, 10, 11, 12}},
        {"fewer times than frames", {0, 40}, 4, 25.0, {0, 1, 2, 3, 4}},
        {"no times", {}, 3, 25.0, {0, 1, 2, 3}},
        {"no rate", {0, 40, 80}, 3, 0.0, {0, 1, 2, 3}},
        {"millisecond times of 29.97", {0, 33, 67, 100, 133, 167}, 6, 30000.0 / 1001, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::output_slots(c.pts, c.frames, c.fps), c.expected) << c.name;
}

// Exports a source whose rate goes 30, 10, then 60 fps (that part made by `fast_part`) and checks
// every exported frame against the source's frame times, and the length of picture and sound.
void expect_frames_at_source_times(const QString& fast_part, const QStringList& timescale)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("phone.mp4");
    ASSERT_TRUE(test::ffmpeg(
        QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:rate=10:duration=3", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:rate=60:duration=3", "-f", "lavfi", "-i", "sine=duration=9",
                    "-filter_complex",
                    "[0:v]settb=1/1000[a];[1:v]settb=1/1000[b];" + fast_part +
                        ";[a][b][c]concat=n=3:v=1:a=0,format=yuv420p[v]",
                    "-map", "[v]", "-map", "3:a", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
                    "ultrafast", "-c:a", "aac"} +
        timescale + QStringList{source}));
    const QString output = dir.filePath("out/phone_blur.mp4");
    const auto m = media::frame_timing::measure_real_fps(source, 25.0, {.return_times = true});
    ASSERT_GT(m.frame_count, 290);
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(*m.times);
    AnalysisResult analysis(m.fps, 160, 120, m.frame_count, FrameTracks(static_cast<size_t>(m.frame_count)), {},
                            std::move(args));
    render_video(source, output, analysis, {});

    const std::vector<double> src_times = test::probed_times(source);
    const std::vector<double> out_times = test::probed_times(output);
    ASSERT_GE(src_times.size(), static_cast<size_t>(m.frame_count));
    ASSERT_FALSE(out_times.empty());
    const double frame = 1.0 / m.fps;
    // Every source frame has an exported frame within one frame of its time.
    double worst = 0;
    for (double t : src_times) {
        double nearest = 1e9;
        for (double o : out_times) nearest = std::min(nearest, std::abs(o - t));
        worst = std::max(worst, nearest);
    }
    EXPECT_LE(worst, frame) << "a source frame is " << worst << " s from any exported frame";

    // Each exported frame shows the source frame nearest to its own time: of the source frames
    // around it, the one it looks most like lies within half a frame of it.
    const Decoded src = decode_all(source);
    const Decoded out = decode_all(output);
    ASSERT_EQ(out.frames.size(), out_times.size());
    ASSERT_EQ(src.frames.size(), src_times.size());
    int misplaced = 0;
    for (size_t n = 0; n < out.frames.size(); ++n) {
        const auto near = std::lower_bound(src_times.begin(), src_times.end(), out_times[n]) - src_times.begin();
        size_t best = 0;
        double best_psnr = -1;
        for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, near - 4);
             k < std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(src.frames.size()), near + 4); ++k) {
            const double p = detail::psnr(out.frames[n], src.frames[static_cast<size_t>(k)]);
            if (p > best_psnr) {
                best_psnr = p;
                best = static_cast<size_t>(k);
            }
        }
        // The frame it shows is on screen somewhere within half a frame of its time.
        const double slack = frame / 2 + 0.001;
        const bool shown = src_times[best] <= out_times[n] + slack &&
                           (best + 1 == src_times.size() || src_times[best + 1] >= out_times[n] - slack);
        if (!shown) ++misplaced;
    }
    EXPECT_EQ(misplaced, 0);

    // The picture lasts as long as the sound, within one frame.
    const auto stream_seconds = [](const QString& path, const char* kind) {
        const auto run = run_child("/usr/bin/ffprobe", {"-v", "error", "-select_streams", kind, "-show_entries",
                                                        "stream=duration", "-of", "default=nw=1:nk=1", path}, 30);
        return QString::fromUtf8(run.out.data(), static_cast<qsizetype>(run.out.size())).trimmed().toDouble();
    };
    const double video = stream_seconds(output, "v");
    const double audio = stream_seconds(output, "a");
    EXPECT_NEAR(video, 9.0, frame) << "as long as the source";
    EXPECT_GT(audio, 8.9);
    EXPECT_NEAR(video, audio, frame);
}

// Phone-like sources whose rate goes 30, 10, then 60 fps, the 60 fps part with times of its own
// or in pairs of frames that share one time (as some recorders and editors write it): every
// exported frame shows the source's picture of its own time, and the copy lasts as long as its
// source, its picture and sound ending within one frame of each other.
TEST(VideoExportVariableRate, FramesStayAtTheirSourceTimes)
{
    struct Case
    {
        const char* name;
        QString fast_part; // the filter of the 60 fps part
        QStringList timescale;
    };
    const Case cases[] = {
        {"own times", "[2:v]settb=1/1000[c]", {"-video_track_timescale", "1000"}},
        // The muxer moves the second time of a pair on by one tick of its clock, which the
        // decoder reads as the same time.
        {"pairs sharing a time", "[2:v]settb=1/1000,setpts='floor(N/2)*2/60/TB'[c]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_frames_at_source_times(c.fast_part, c.timescale);
    }
}

// A 60 fps clip written with its frames in pairs under one time (as some recorders write it):
// the frames are evenly spaced, so the copy holds the frames analysed, one for one, and the log,
// the result the record states and the copy give the one count.
TEST(VideoExportVariableRate, FramesInPairsUnderOneTimeAreExportedOneForOne)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("pairs.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=60:duration=2", "-vf",
                              "settb=1/1000,setpts='floor(N/2)*2/60/TB',format=yuv420p", "-fps_mode", "passthrough",
                              "-c:v", "libx264", "-preset", "ultrafast", source}));
    const QString output = dir.filePath("pairs_blur.mp4");
    // One decoder thread gives every frame its own reading, the last pair's second frame too.
    const auto m = media::frame_timing::measure_real_fps(source, 25.0, {.return_times = true, .decoder_threads = 1});
    ASSERT_EQ(m.frame_count, 120);
    EXPECT_NEAR(m.fps, 60.0, 0.01);
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(*m.times);
    AnalysisResult analysis(m.fps, 64, 48, m.frame_count, FrameTracks(120), {}, std::move(args));
    log::Capture capture;
    const RenderResult result = render_video(source, output, analysis, {});
    EXPECT_EQ(result.frames_written, 120) << "what the record states";
    EXPECT_EQ(decode_all(output).frames.size(), 120u);
    EXPECT_THAT(log_text(capture), HasSubstr("render done: pairs_blur.mp4 (120 frames)"));
}

// The child that reads the source's pictures gives a frame fewer or more than the analysis saw
// (one left out or given twice, midway or at the start), or frames at another time: the covers would land on
// frames they were not found on, so the export is refused with a sentence, nothing lies at the
// target and no partial file is left.
TEST_F(VideoExport, PicturesThatAreNotTheAnalysedFramesAreRefused)
{
    struct Case
    {
        const char* name;
        const char* fault; // a filter the reading child runs before its report
        const char* logged;
    };
    const Case cases[] = {
        {"a frame left out", "select=not(eq(n\\,12))", "picture 12 is shown at 520.000 ms, the analysis saw frame 12 at 480.000 ms"},
        {"a frame given twice", "loop=loop=1:size=1:start=12", "picture 13 is shown at 1000.000 ms, the analysis saw frame 13 at 520.000 ms"},
        {"frames at another time", "setpts=PTS+gte(N\\,12)*0.02/TB", "picture 12 is shown at 500.000 ms, the analysis saw frame 12 at 480.000 ms"},
        // Only the first frame left out: the clocks, lined up on the first picture, agree on every
        // later one, and the count is short by no more than a last frame a decoder may hold back.
        {"the first frame left out", "select=not(eq(n\\,0))", "picture 0 is nearer the analysis' frame 1 than its frame 0"},
        // The mirror of it: a picture before the first frame, the times moved on to make room.
        {"the first frame given twice, later ones moved on", "loop=loop=1:size=1:start=0,setpts=N/25/TB",
         "picture 1 is nearer the analysis' frame 0 than its frame 1"},
    };
    const std::string refused = "This video no longer matches its analysis: its frames are not the ones that were "
                                "analysed. Analyse it again before exporting it.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir fake_dir;
        write_fake_ffmpeg(fake_dir.path(), QByteArray("for a do\n  shift\n  case \"$a\" in showinfo=checksum=0*) a='") +
                                               c.fault + ",'\"$a\";; esac\n  set -- \"$@\" \"$a\"\ndone\n"
                                                         "exec /usr/bin/ffmpeg \"$@\"\n");
        ProgramDirOverride fake(fake_dir.path());
        detail::reset_encoder_state();
        AnalysisResult analysis = analysis_of(source, 25, 320, 240);
        log::Capture capture;
        try {
            render_video(source, output, analysis, SETTINGS);
            ADD_FAILURE() << "no error";
        } catch (const RenderError& e) {
            EXPECT_EQ(e.message().toStdString(), refused);
        }
        EXPECT_THAT(log_text(capture), HasSubstr(std::string("the source's pictures are not the analysed frames: ") + c.logged));
        EXPECT_THAT(log_text(capture), Not(HasSubstr("render done")));
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_TRUE(leftovers(QFileInfo(output).absolutePath()).isEmpty());
    }
}
