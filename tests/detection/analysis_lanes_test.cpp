#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <future>

#include "core/log.h"
#include "detection/analysis_lanes.h"
#include "detection/inference_sessions.h"
#include "detection/video_analysis.h"
#include "support/test_env.h"
#include "support/test_videos.h"

// The video analysis detecting several frames at once on the real engine gives the very
// result of detecting them one after the other.
namespace veilmark {
namespace {

constexpr int FPS = 10;
constexpr int FRAMES = 30;

// Three faces on a plain 640x360 picture: the astronaut moving right, Grace Hopper moving
// left, and a smaller mirrored astronaut that leaves the picture from 1 s to 1.5 s, so that
// tracks end, start and are held while the frames are spread over the lanes.
bool make_three_faces_video(const QString& path)
{
    const QString graph = QStringLiteral(
        "[1:v]crop=200:220:123:10,scale=110:121[a];"
        "[2:v]crop=260:300:136:61,scale=90:104[b];"
        "[3:v]crop=200:220:123:10,hflip,scale=64:70[c];"
        "[0:v][a]overlay=x='20+60*t':y=30[t1];"
        "[t1][b]overlay=x='500-50*t':y=220[t2];"
        "[t2][c]overlay=x='if(gte(t,1)*lt(t,1.5),900,300+20*t)':y=150[out]");
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x5a7088:s=640x360:r=%1:d=3").arg(FPS)};
    for (const char* picture : {"astronaut.png", "grace_hopper_512x512.jpg", "astronaut.png"})
        args << "-loop" << "1" << "-framerate" << QString::number(FPS) << "-t" << "3" << "-i" << test::fixture(picture);
    args << "-filter_complex" << graph << "-map" << "[out]" << "-frames:v" << QString::number(FRAMES) << "-c:v"
         << "libx264" << "-preset" << "veryfast" << "-pix_fmt" << "yuv420p" << path;
    return test::ffmpeg(args);
}

bool logged(const log::Capture& capture, const std::string& text)
{
    for (const std::string& m : capture.messages("analyzer"))
        if (m.find(text) != std::string::npos) return true;
    return false;
}

void expect_same_entries(const AnalysisResult& serial, const AnalysisResult& parallel, const char* what)
{
    ASSERT_EQ(parallel.frame_count, serial.frame_count) << what;
    ASSERT_EQ(parallel.frames.size(), serial.frames.size()) << what;
    EXPECT_EQ(parallel.track_ids, serial.track_ids) << what;
    EXPECT_EQ(parallel.shape_votes, serial.shape_votes) << what;
    for (size_t i = 0; i < serial.frames.size(); ++i) {
        const auto& a = serial.frames[i];
        const auto& b = parallel.frames[i];
        ASSERT_EQ(b.size(), a.size()) << what << ", frame " << i;
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(b[k].id, a[k].id) << what << ", frame " << i;
            EXPECT_EQ(b[k].box, a[k].box) << what << ", frame " << i << " track " << a[k].id;
            ASSERT_EQ(b[k].score.has_value(), a[k].score.has_value()) << what << ", frame " << i;
            if (a[k].score) { EXPECT_NEAR(*b[k].score, *a[k].score, 1e-4) << what << ", frame " << i; }
            ASSERT_EQ(b[k].eyes.has_value(), a[k].eyes.has_value()) << what << ", frame " << i;
            if (a[k].eyes) {
                for (int e = 0; e < 4; ++e) {
                    EXPECT_NEAR((*b[k].eyes)[e], (*a[k].eyes)[e], 1e-3) << what;
                }
            }
        }
    }
}

TEST(AnalysisLanes, DetectingFramesAtOnceGivesTheSerialResult)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three faces.mp4"));
    ASSERT_TRUE(make_three_faces_video(path));
    // Hard cuts end every track at once, whichever lane holds the frames around them.
    const QString cuts = dir.filePath(QStringLiteral("cuts.mp4"));
    ASSERT_TRUE(test::make_shot_cut_video(cuts));
    // Faces found only some frames after each cut are followed back through the frames before.
    const QString late = dir.filePath(QStringLiteral("late faces.mp4"));
    test::MovingFaces late_faces;
    late_faces.smear_start = 2.5;
    late_faces.seed = 1;
    ASSERT_TRUE(test::make_moving_faces_video(late, late_faces));

    struct Case
    {
        const char* name;
        bool small_faces;
        int lanes;
        std::optional<TrimSpan> trim;
        const QString* clip;
        // The lanes leave the small faces to the probe, which says no and hands the loop the
        // faces of its samples.
        bool probe = false;
        // The probe runs beside the loop, which holds back lanes until it has said no (0 lanes:
        // as many as fit); the loop is paused from the first frame after the probe began until
        // the probe has said no.
        bool beside = false;
    };
    // The enlarged pass is slow, so its case covers the first 1.4 s: the third face leaves at 1 s.
    for (const Case& c : {Case{"three lanes", false, 3, std::nullopt, &path},
                          Case{"two lanes with the small-faces pass", true, 2, TrimSpan{0.0, 1.4}, &path},
                          Case{"three lanes over hard cuts", false, 3, std::nullopt, &cuts},
                          Case{"three lanes after the probe", false, 3, std::nullopt, &path, true},
                          Case{"three lanes over faces found late", false, 3, std::nullopt, &late},
                          Case{"the lanes that fit, more once the probe beside them said no", false, 0, std::nullopt,
                               &path, true, true}}) {
        const bool three_faces = c.clip == &path;
        analyzer::VideoOptions options;
        options.use_gpu = false;
        options.confidence_threshold = 0.75;
        options.small_faces = c.small_faces;
        options.trim = c.trim;
        options.lanes = 1;
        options.overlap_setup = false;
        const auto serial = analyzer::analyze_video(*c.clip, options);
        ASSERT_TRUE(serial);

        options.lanes = c.lanes;
        options.overlap_setup = c.beside;
        if (c.probe) options.small_faces = std::nullopt;
        log::Capture capture;
        std::optional<AnalysisResult> parallel;
        if (c.beside) {
            options.pause_event = std::make_shared<Event>();
            options.pause_event->set();
            bool paused = false;
            options.progress_callback = [&](int) {
                if (!paused && logged(capture, "small-faces probe beside the loop from frame")) {
                    options.pause_event->clear();
                    paused = true;
                }
            };
            auto running = std::async(std::launch::async, [&] { return analyzer::analyze_video(*c.clip, options); });
            while (!logged(capture, "small-faces pass off by itself") &&
                   running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            }
            options.pause_event->set();
            parallel = running.get();
        } else {
            parallel = analyzer::analyze_video(*c.clip, options);
        }
        ASSERT_TRUE(parallel);
        if (c.lanes > 0) {
            EXPECT_TRUE(logged(capture, fmt::format("detecting {} frames at once", c.lanes))) << c.name;
        } else if (face_detector::detail::processors() >= 3) {
            // Two lanes while the probe holds its enlarged network, then three for the frames after.
            EXPECT_TRUE(logged(capture, "the frames go on in more lanes")) << c.name;
            EXPECT_TRUE(logged(capture, "detecting 3 frames at once")) << c.name;
        }
        if (c.probe) { EXPECT_TRUE(logged(capture, "small-faces pass off by itself")) << c.name; }

        // Not a comparison of two empty results: all three faces are found and tracked.
        int detected = 0;
        for (const auto& frame : serial->frames)
            for (const TrackEntry& e : frame) detected += e.score ? 1 : 0;
        EXPECT_GE(serial->track_ids.size(), c.clip == &late ? 2u : 3u) << c.name;
        if (c.clip == &late) {
            // ...and carried back to the cuts.
            EXPECT_FALSE(serial->frames[0].empty()) << c.name;
            EXPECT_FALSE(serial->frames[std::size_t(late_faces.shot_frames)].empty()) << c.name;
        } else {
            EXPECT_GE(detected, (three_faces ? 2 : 1) * serial->frame_count - 2) << c.name;
        }
        expect_same_entries(*serial, *parallel, c.name);
    }
}

TEST(AnalysisLanes, PlanFitsTheLanesToTheProcessorsAndTheFramesPixels)
{
    using analyzer::LaneNeeds;
    using analyzer::LanePlan;
    constexpr double HD = 1920.0 * 1080.0;
    struct Case
    {
        const char* name;
        LaneNeeds needs;
        LanePlan plan;
    };
    const Case cases[] = {
        // Three lanes on 1920x1080, one processor left over for the decoder and the tracker.
        {"1080p on eight processors", {.processors = 8, .pixels = HD}, {3, 2}},
        {"1080p on four processors", {.processors = 4, .pixels = HD}, {3, 1}},
        {"1080p on two processors", {.processors = 2, .pixels = HD}, {2, 1}},
        {"one processor", {.processors = 1, .pixels = HD}, {1, 0}},
        {"640x360 on sixteen processors", {.processors = 16, .pixels = 640.0 * 360.0}, {3, 5}},
        // The sessions of the lanes together hold MAX_LANE_PIXELS at most.
        {"2560x1080", {.processors = 8, .pixels = 2560.0 * 1080.0}, {2, 3}},
        {"3840x2160", {.processors = 8, .pixels = 3840.0 * 2160.0}, {1, 0}},
        {"1080p with the small-faces pass", {.processors = 8, .pixels = HD + 3840.0 * 2160.0}, {1, 0}},
        // Lanes asked for are given, whatever the frame's size.
        {"two asked", {.asked = 2, .processors = 8, .pixels = 3840.0 * 2160.0}, {2, 3}},
        {"four asked", {.asked = 4, .processors = 8, .pixels = HD}, {4, 1}},
        {"one asked", {.asked = 1, .processors = 8, .pixels = HD}, {1, 0}},
        // The engine on the graphics card detects one frame at a time, even when more are asked.
        {"graphics card", {.on_processor = false, .processors = 8, .pixels = HD}, {1, 0}},
        {"graphics card, three asked", {.asked = 3, .on_processor = false, .processors = 8, .pixels = HD}, {1, 0}},
        // A caller's factory gets lanes only when it asks, with sessions of its own making.
        {"factory", {.engine = false, .processors = 8, .pixels = HD}, {1, 0}},
        {"factory, three asked", {.asked = 3, .engine = false, .on_processor = false, .processors = 8, .pixels = HD},
         {3, 0}},
    };
    for (const Case& c : cases) {
        const LanePlan plan = analyzer::plan_lanes(c.needs);
        EXPECT_EQ(plan.lanes, c.plan.lanes) << c.name;
        EXPECT_EQ(plan.threads, c.plan.threads) << c.name;
    }
}

} // namespace
} // namespace veilmark
