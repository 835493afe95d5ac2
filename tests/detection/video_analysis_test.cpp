#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "detection/fake_detector.h"
#include "detection/large_faces_gate.h"
#include "detection/preview_reader.h"
#include "detection/preview_work_folder.h"
#include "detection/video_analysis.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using analyzer::VideoOptions;
using test::face_row;
using test::face_rows;
using Made = test::FakeEngine::Made;

bool logged(const log::Capture& capture, const std::string& text)
{
    for (const std::string& m : capture.messages("analyzer"))
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// One face of a scripted frame, in the pixels of the 320x240 video.
struct Face
{
    float x, y, w, h, score;
};

// The rows of `faces`, placed on a frame of `video` and given for `image`, that frame scaled.
FaceRows scaled_rows(const std::vector<Face>& faces, const cv::Mat& image, cv::Size video)
{
    const float fx = static_cast<float>(image.cols) / video.width;
    const float fy = static_cast<float>(image.rows) / video.height;
    cv::Mat rows(0, 15, CV_32F);
    for (const Face& f : faces) rows.push_back(face_row(f.x * fx, f.y * fy, f.w * fx, f.h * fy, f.score));
    return rows;
}

// An indexed test video whose fake detector finds the faces that `script` gives for each
// frame number (in the video's own pixels; mapped to whatever size the detector is shown).
struct FakeVideo
{
    QTemporaryDir dir;
    QString path;
    cv::Size size;
    test::FakeEngine engine;
    std::function<std::vector<Face>(int index)> script;

    explicit FakeVideo(test::IndexedVideo clip = {}, const QString& name = QStringLiteral("clip.mp4"))
        : path(dir.filePath(name)), size(clip.width, clip.height)
    {
        EXPECT_TRUE(test::make_indexed_video(path, clip));
        engine.state().indexed = size;
        engine.state().script = [this](const cv::Mat& image, const Made& made) -> std::optional<FaceRows> {
            if (made.optional || !script) return std::nullopt;
            const auto index = test::index_at(image, size);
            if (!index) return std::nullopt;
            FaceRows rows = scaled_rows(script(*index), image, size);
            if (rows.rows == 0) return std::nullopt;
            return rows;
        };
    }

    VideoOptions options()
    {
        VideoOptions o;
        o.factory = engine.factory();
        return o;
    }
};

// Faces of an indexed fake video: one moving face in every frame and, on the frames in
// `small`, a second one of 8 px that only the enlarged pass finds.
struct SmallFaces
{
    std::set<int> small;

    std::vector<Face> at(int i) const
    {
        std::vector<Face> f{{20.0f + 2 * i, 40, 60, 70, 0.9f}};
        if (small.contains(i)) f.push_back({200, 150, 8, 9, 0.9f});
        return f;
    }
    // What the normal detector sees of frame i: the large face alone.
    std::vector<Face> normal(int i) const { return {at(i).front()}; }
    // The rows the enlarged pass gives for a look at `image`, a scaled frame of `video`.
    std::optional<FaceRows> enlarged(const cv::Mat& image, cv::Size video) const
    {
        const auto index = test::index_at(image, video);
        if (!index) return std::nullopt;
        return scaled_rows(at(*index), image, video);
    }
};

// The same tracks on the same frames, box for box.
void expect_same_tracks(const AnalysisResult& got, const AnalysisResult& want, const char* name)
{
    EXPECT_EQ(got.track_ids, want.track_ids) << name;
    ASSERT_EQ(got.frames.size(), want.frames.size()) << name;
    for (size_t i = 0; i < want.frames.size(); ++i) {
        ASSERT_EQ(got.frames[i].size(), want.frames[i].size()) << name << ", frame " << i;
        for (size_t k = 0; k < want.frames[i].size(); ++k) {
            EXPECT_EQ(got.frames[i][k].id, want.frames[i][k].id) << name << ", frame " << i;
            EXPECT_EQ(got.frames[i][k].box, want.frames[i][k].box) << name << ", frame " << i;
            EXPECT_EQ(got.frames[i][k].score, want.frames[i][k].score) << name << ", frame " << i;
        }
    }
}

TEST(TrimToFrames, Cases)
{
    std::vector<double> steady;
    for (int i = 0; i < 100; ++i) steady.push_back(i * 40.0);
    struct Case
    {
        const char* name;
        std::vector<double> pts;
        double fps;
        std::optional<double> start, end;
        std::pair<long, long> expected;
    };
    const Case cases[] = {
        {"a stretch", steady, 25.0, 1.0, 2.0, {25, 50}},
        {"from the start to the end", steady, 25.0, std::nullopt, std::nullopt, {0, 100}},
        {"a start of 0 is the first frame", steady, 25.0, 0.0, 1.0, {0, 25}},
        {"narrower than one frame keeps one", steady, 25.0, 1.0, 1.01, {25, 26}},
        {"an end before the start keeps one", steady, 25.0, 2.0, 1.0, {50, 51}},
        {"a start past the last frame keeps the last", steady, 25.0, 9.0, std::nullopt, {99, 100}},
        {"an end past the last frame ends there", steady, 25.0, 3.0, 60.0, {75, 100}},
        // A start mark keeps the frame on screen at it; an end mark keeps every frame that
        // begins before it.
        {"a start at a frame's own time", steady, 25.0, 1.0, std::nullopt, {25, 100}},
        {"a start just before a frame's time", steady, 25.0, 0.99, std::nullopt, {24, 100}},
        {"a start just after a frame's time", steady, 25.0, 1.01, std::nullopt, {25, 100}},
        {"a start just before the next frame", steady, 25.0, 1.039, std::nullopt, {25, 100}},
        {"an end at a frame's own time", steady, 25.0, 1.0, 2.0, {25, 50}},
        {"an end just before a frame's time", steady, 25.0, 1.0, 1.99, {25, 50}},
        {"an end just after a frame's time", steady, 25.0, 1.0, 2.01, {25, 51}},
        {"a start half a millisecond late", {0, 40, 2000.4, 2040, 2080}, 25.0, 2.0, std::nullopt, {2, 5}},
        {"a start more than the slack early", {0, 40, 2000.6, 2040, 2080}, 25.0, 2.0, std::nullopt, {1, 5}},
        {"an end half a millisecond early", {0, 40, 1999.6, 2040, 2080}, 25.0, 0.0, 2.0, {0, 2}},
        {"an end more than the slack early", {0, 40, 1999.4, 2040, 2080}, 25.0, 0.0, 2.0, {0, 3}},
        {"by the rate: a start between frames", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4.0, 1.1, 2.1, {4, 9}},
        {"one frame: seconds by the rate", {0.0}, 25.0, 0.0, 0.5, {0, 1}},
        {"no span in the times: by the rate", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4.0, 1.0, 2.0, {4, 8}},
        {"rounding half to even by the rate", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5.0, 0.5, std::nullopt, {2, 10}},
        {"no rate: every time is frame 0", {0, 0, 0}, 0.0, 1.0, 5.0, {0, 1}},
        {"a start before 0 is the first frame", steady, 25.0, -1.0, 1.0, {0, 25}},
        {"a start before 0 by the rate is the first frame", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4.0, -1.0, std::nullopt, {0, 10}},
        {"one frame and a start before 0", {0.0}, 25.0, -2.0, std::nullopt, {0, 1}},
        {"no presentation times at all", {}, 25.0, 1.0, 2.0, {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(analyzer::trim_to_frames(c.pts, c.fps, c.start, c.end), c.expected) << c.name;
}

TEST(VideoAnalysis, ProgressAndTheResultOfAPlainRun)
{
    FakeVideo video({.frames = 3});
    video.script = [](int) { return std::vector<Face>{{100, 50, 60, 60, 0.9f}}; };
    std::vector<int> reports;
    VideoOptions o = video.options();
    o.overlap_setup = false;  // the scan first, then the frames, each with its share of the bar
    o.progress_callback = [&](int v) { reports.push_back(v); };
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    // The scan takes the first twentieth of the bar (a frame grabbed is a sixteenth of one
    // searched), the three frames the rest, and 100 comes once more at the end.
    EXPECT_EQ(reports, (std::vector<int>{5, 37, 68, 100, 100}));
    EXPECT_EQ(r->frame_count, 3);
    EXPECT_EQ(r->frames.size(), 3u);
    EXPECT_EQ(r->width, 320);
    EXPECT_EQ(r->height, 240);
    EXPECT_NEAR(r->fps, 25.0, 0.01);
    EXPECT_EQ(r->start_frame, 0);
    EXPECT_FALSE(r->trimmed);
    EXPECT_DOUBLE_EQ(r->start_seconds(), 0.0);
    EXPECT_FALSE(r->end_seconds);
    ASSERT_TRUE(r->frame_times);
    EXPECT_EQ(r->frame_times->size(), 3u);
    EXPECT_EQ(r->track_ids, std::set<int>{1});
    EXPECT_EQ(r->frames[2][0].box, (Box{100, 50, 160, 110}));
    EXPECT_FALSE(r->frames[2][0].landmarks);
    EXPECT_EQ(r->shape_votes.at(1), (std::pair<int, int>{0, 3}));
    EXPECT_FALSE(r->detector_fell_back);
    EXPECT_FALSE(r->preview_path);
    EXPECT_EQ(video.engine.indices(false), (std::vector<int>{0, 1, 2}));
    // The detector runs at the floor, and makes a track only from the confidence threshold.
    ASSERT_EQ(video.engine.made().size(), 1u);
    EXPECT_DOUBLE_EQ(video.engine.made()[0].threshold, 0.25);
    EXPECT_EQ(video.engine.made()[0].size, cv::Size(320, 240));
    EXPECT_TRUE(logged(capture, "INFO analyzer: analysis start: clip.mp4 (320x240, declared 25.000 fps, measured 25.000 fps, "
                                "3 frames, new track at 0.50, detect floor 0.25, detect@320x240)"));
    EXPECT_TRUE(logged(capture, "INFO analyzer: analysis done: clip.mp4 (3 frames processed, 1 distinct faces, on cpu)"));
    EXPECT_TRUE(logged(capture, "INFO analyzer: offline gap pass: 0 held boxes interpolated, 0 added before a track's first detection"));
}

TEST(VideoAnalysis, ProgressRunsOnceOverTheScanTheProbeAndTheFrames)
{
    // 450 frames: the scan reports after 200 and 400 of them.
    FakeVideo video({.frames = 450});
    struct Case
    {
        const char* name;
        std::optional<bool> small_faces;
        bool skip_detection;
    };
    const Case cases[] = {
        {"the probe decides", std::nullopt, false},
        {"no probe", false, false},
        {"detection skipped", false, true},
    };
    for (const Case& c : cases) {
        VideoOptions o = video.options();
        o.overlap_setup = false;
        o.small_faces = c.small_faces;
        o.skip_detection = c.skip_detection;
        // The reports of each stage, the measuring scan first.
        std::map<std::string, std::vector<int>> by_stage;
        std::string stage = "scan";
        std::vector<int> all;
        o.stage_callback = [&](analyzer::VideoStage s) { stage = s == analyzer::VideoStage::Probe ? "probe" : "frames"; };
        o.progress_callback = [&](int v) {
            by_stage[stage].push_back(v);
            all.push_back(v);
        };
        ASSERT_TRUE(analyzer::analyze_video(video.path, o)) << c.name;
        ASSERT_FALSE(all.empty()) << c.name;
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << c.name << ": the bar never goes back";
        EXPECT_EQ(all.back(), 100) << c.name;
        const auto rises = [&](const std::string& name) {
            const std::vector<int>& v = by_stage[name];
            return !v.empty() && v.back() > v.front() && v.front() > 0;
        };
        EXPECT_TRUE(rises("scan")) << c.name << ": the scan moves the bar";
        EXPECT_EQ(rises("probe"), !c.small_faces.has_value()) << c.name << ": the probe moves the bar";
        if (c.skip_detection) {
            EXPECT_EQ(by_stage["scan"].back(), 100) << "the scan is the whole of the work";
            EXPECT_FALSE(by_stage.contains("frames"));
        } else {
            ASSERT_TRUE(rises("frames")) << c.name;
            EXPECT_LT(by_stage["scan"].back(), 15) << c.name << ": a grabbed frame is a small part of a searched one";
            const int frames_from = by_stage["frames"].front();
            EXPECT_GE(frames_from, by_stage["scan"].back()) << c.name;
        }
    }
}

// The frames the small-faces probe detected are taken from it and not detected again: each
// frame reaches the normal detector once (with the enlarged pass on, the enlarged one too),
// and the result is the one of the same verdict given up front, one lane or two, whole or
// trimmed.
TEST(VideoAnalysis, TheProbesSamplesAreNotDetectedAgain)
{
    FakeVideo video({.frames = 50});
    SmallFaces faces;
    video.script = [&](int i) { return faces.normal(i); };
    const auto normal_script = video.engine.state().script;
    video.engine.state().script = [&, normal_script](const cv::Mat& image, const Made& made) -> std::optional<FaceRows> {
        if (!made.optional) return normal_script(image, made);
        return faces.enlarged(image, video.size);
    };

    struct Case
    {
        const char* name;
        std::set<int> small;
        bool verdict;
        int lanes;
        std::optional<TrimSpan> trim;
        std::pair<int, int> frames;  // the stretch analysed
    };
    const Case cases[] = {
        {"off", {}, false, 1, std::nullopt, {0, 50}},
        {"off, two lanes", {}, false, 2, std::nullopt, {0, 50}},
        {"on", {3, 5, 7, 9, 11, 13}, true, 2, std::nullopt, {0, 50}},
        {"on inside a trim", {14, 16, 18, 20, 22, 24, 26}, true, 1, TrimSpan{0.4, 1.6}, {10, 40}},
    };
    for (const Case& c : cases) {
        faces.small = c.small;
        VideoOptions o = video.options();
        o.overlap_setup = false;  // the probe before the loop
        o.lanes = c.lanes;
        o.trim = c.trim;
        o.small_faces = c.verdict;
        const auto up_front = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(up_front) << c.name;

        video.engine.state().calls.clear();
        o.small_faces = std::nullopt;
        log::Capture capture;
        const auto probed = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(probed) << c.name;
        ASSERT_TRUE(logged(capture, c.verdict ? "small-faces pass on by itself" : "small-faces pass off by itself"))
            << c.name;

        std::vector<int> every;
        for (int i = c.frames.first; i < c.frames.second; ++i) every.push_back(i);
        std::vector<int> normal = video.engine.indices(false);
        std::sort(normal.begin(), normal.end());
        EXPECT_EQ(normal, every) << c.name << ": every frame reaches the normal detector once";
        if (c.verdict) {
            std::vector<int> enlarged = video.engine.indices(true);
            std::sort(enlarged.begin(), enlarged.end());
            EXPECT_EQ(enlarged, every) << c.name << ": every frame reaches the enlarged pass once";
        }

        expect_same_tracks(*probed, *up_front, c.name);
        if (c.verdict) { EXPECT_GE(probed->track_ids.size(), 2u) << c.name << ": the small face is tracked"; }
    }
}

// The enlarged pass of `video` finds the faces `faces` gives; while a frame to hold from is
// set, it looks at nothing until the normal detector has seen that frame, so that the probe's
// verdict comes after the loop has passed it.
struct LateVerdict
{
    std::mutex m;
    std::condition_variable seen;
    int furthest = -1;
    std::optional<int> from;

    LateVerdict(FakeVideo& video, const SmallFaces& faces)
    {
        const auto normal_script = video.engine.state().script;
        video.engine.state().script = [this, &video, &faces,
                                       normal_script](const cv::Mat& image, const Made& made) -> std::optional<FaceRows> {
            const auto index = test::index_at(image, video.size);
            if (!made.optional) {
                std::lock_guard lock(m);
                if (index) furthest = std::max(furthest, *index);
                seen.notify_all();
                return normal_script(image, made);
            }
            {
                std::unique_lock lock(m);
                seen.wait(lock, [&] { return !from || furthest >= *from; });
            }
            return faces.enlarged(image, video.size);
        };
    }

    // From the next run on.
    void hold_from(std::optional<int> frame)
    {
        std::lock_guard lock(m);
        furthest = -1;
        from = frame;
    }
};

// With the measuring scan and the probe beside the frame loop, the result is the one of the
// scan, the probe and the loop one after the other: whatever the verdict, when it comes after
// the loop has passed frames (their small faces are looked for afterwards), and when the
// measured rate asks for the frames to be tracked again.
TEST(VideoAnalysis, TheProbeBesideTheLoopGivesTheSerialResult)
{
    FakeVideo video({.frames = 50});
    SmallFaces faces;
    video.script = [&](int i) { return faces.normal(i); };
    LateVerdict late(video, faces);

    struct Case
    {
        const char* name;
        std::set<int> small;
        int lanes;
        std::optional<int> hold_from;
        double grace;  // 0.3 s at 25 fps sits where the measured rate may round the other way
    };
    const Case cases[] = {
        {"off", {}, 1, std::nullopt, 0.0},
        {"off, after the loop passed 20 frames, two lanes", {}, 2, 20, 0.0},
        {"on", {3, 5, 7, 9, 11, 13, 30, 32}, 1, std::nullopt, 0.0},
        {"on, after the loop passed 20 frames", {3, 5, 7, 9, 11, 13, 30, 32}, 1, 20, 0.0},
        {"on, after the loop passed 30 frames, two lanes", {3, 5, 7, 9, 11, 13, 30, 32}, 2, 30, 0.0},
        {"on, late, tracked again on the measured rate", {3, 5, 7, 9, 11, 13, 30, 32}, 2, 20, 0.3},
    };
    for (const Case& c : cases) {
        faces.small = c.small;
        VideoOptions o = video.options();
        o.lanes = c.lanes;
        o.small_faces = std::nullopt;
        o.track_grace_seconds = c.grace;
        o.overlap_setup = false;
        late.hold_from(std::nullopt);
        const auto serial = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(serial) << c.name;

        o.overlap_setup = true;
        late.hold_from(c.hold_from);
        log::Capture capture;
        const auto beside = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(beside) << c.name;
        if (c.hold_from && !c.small.empty()) {
            EXPECT_TRUE(logged(capture, "small-faces pass on after")) << c.name << ": the verdict came late";
        }

        EXPECT_EQ(beside->fps, serial->fps) << c.name;
        EXPECT_EQ(beside->frame_count, serial->frame_count) << c.name;
        EXPECT_EQ(*beside->frame_times, *serial->frame_times) << c.name;
        expect_same_tracks(*beside, *serial, c.name);
        if (!c.small.empty()) { EXPECT_GE(beside->track_ids.size(), 2u) << c.name << ": the small face is tracked"; }
    }
}

// A file cut short keeps the index that names its whole length: the analysis covers the frames
// that are there, and its result and the log say that the file ends early; a whole file, or a
// part of it chosen by a trim, says nothing of the kind.
TEST(VideoAnalysis, AFileCutShortSaysItEndsEarly)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=10", "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                              whole}));
    const QString cut = dir.filePath("cut.mp4");
    ASSERT_TRUE(QFile::copy(whole, cut));
    ASSERT_TRUE(test::truncate_file(cut, 0.5));
    struct Case
    {
        const char* name;
        QString path;
        std::optional<TrimSpan> trim;
        bool early;
    };
    const Case cases[] = {
        {"cut short", cut, std::nullopt, true},
        {"whole", whole, std::nullopt, false},
        {"cut short, trimmed", cut, TrimSpan{0.0, 2.0}, false},
    };
    for (const Case& c : cases) {
        VideoOptions o;
        o.skip_detection = true;
        o.trim = c.trim;
        log::Capture capture;
        const auto r = analyzer::analyze_video(c.path, o);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->declared_seconds.has_value(), c.early) << c.name;
        EXPECT_TRUE(r->detection_skipped) << c.name;
        EXPECT_EQ(logged(capture, "ends early"), c.early) << c.name;
        if (!c.early) continue;
        EXPECT_NEAR(*r->declared_seconds, 10.0, 0.2) << c.name;
        EXPECT_LT(r->frame_count, 80) << c.name;
        EXPECT_TRUE(logged(capture, "cut.mp4 ends early: " + std::to_string(r->frame_count) + " frames decode"))
            << c.name;
    }
}

// When the frames are searched again from the first (the rate the scan measured beside them
// differs from the declared one, or the probe beside them switches the small-faces pass on),
// the stage says why, and the bar goes back to 0 once and runs up to 100 over the search done
// over, instead of standing where the first search had taken it.
TEST(VideoAnalysis, AFramesSearchDoneOverSaysWhyAndRunsTheBarAgain)
{
    struct Case
    {
        const char* name;
        test::VideoKind kind;
        std::optional<bool> small_faces;
        std::set<int> small;
        analyzer::VideoStage again;
    };
    const Case cases[] = {
        {"a variable-rate clip", test::VideoKind::VariableMp4, false, {}, analyzer::VideoStage::FramesAgainAtRate},
        {"small faces found late", test::VideoKind::ConstantMp4, std::nullopt, {3, 5, 7, 9, 11, 13, 30, 32},
         analyzer::VideoStage::FramesAgainForSmallFaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVideo video({.kind = c.kind, .frames = 50});
        SmallFaces faces;
        faces.small = c.small;
        video.script = [&](int i) { return faces.normal(i); };
        // The verdict comes once the loop has searched most of the frames.
        LateVerdict late(video, faces);
        late.hold_from(30);
        VideoOptions o = video.options();
        o.small_faces = c.small_faces;
        std::vector<int> before;
        std::vector<int> after;
        std::vector<analyzer::VideoStage> again;
        o.stage_callback = [&](analyzer::VideoStage s) {
            if (s == analyzer::VideoStage::FramesAgainAtRate || s == analyzer::VideoStage::FramesAgainForSmallFaces)
                again.push_back(s);
        };
        o.progress_callback = [&](int v) { (again.empty() ? before : after).push_back(v); };
        ASSERT_TRUE(analyzer::analyze_video(video.path, o));
        ASSERT_EQ(again.size(), 1u) << "one search done over, and it says why";
        EXPECT_EQ(again.front(), c.again);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        EXPECT_GT(before.back(), 0) << "the first search had moved the bar";
        EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
        EXPECT_EQ(after.front(), 0) << "the bar goes back at once";
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << "and then only onwards";
        EXPECT_EQ(after.back(), 100);
        const auto moving = std::count_if(after.begin(), after.end(), [](int v) { return v > 0 && v < 100; });
        EXPECT_GE(moving, 10) << "the search done over moves the bar as it goes";
    }
}

TEST(VideoAnalysis, SkipDetection)
{
    FakeVideo video({.frames = 40});
    QTemporaryDir program;  // no model file
    paths::set_program_dir(program.path());
    std::vector<int> reports;
    VideoOptions o = video.options();
    o.skip_detection = true;
    o.trim = TrimSpan{0.2, 0.6};
    o.progress_callback = [&](int v) { reports.push_back(v); };
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    paths::set_program_dir(test::program_dir());
    ASSERT_TRUE(r);
    EXPECT_EQ(reports, std::vector<int>{100});
    EXPECT_TRUE(video.engine.made().empty());
    EXPECT_EQ(r->frame_count, 10);
    EXPECT_EQ(r->frames.size(), 10u);
    for (const auto& f : r->frames) EXPECT_TRUE(f.empty());
    EXPECT_TRUE(r->track_ids.empty());
    EXPECT_EQ(r->start_frame, 5);
    EXPECT_TRUE(r->trimmed);
    ASSERT_TRUE(r->frame_times);
    EXPECT_EQ(r->frame_times->size(), 15u);
    EXPECT_DOUBLE_EQ(r->start_seconds(), 0.2);
    EXPECT_DOUBLE_EQ(*r->end_seconds, 0.6);
    EXPECT_TRUE(logged(capture, "INFO analyzer: analysis skipped (manual only): clip.mp4 (320x240, 25.000 fps, 10 frames, "
                                "trimmed to source frames 5-15)"));
}

TEST(VideoAnalysis, Trims)
{
    FakeVideo video({.frames = 60});
    struct Case
    {
        TrimSpan trim;
        int start_frame;
        int frames;
        std::optional<double> end_seconds;
    };
    const Case cases[] = {
        {{1.0, 1.6}, 25, 15, 1.6},
        {{0.0, 0.2}, 0, 5, 0.2},               // a start of 0: still trimmed
        {{2.0, std::nullopt}, 50, 10, std::nullopt},
        {{1.0, 100.0}, 25, 35, std::nullopt},  // past the end: to the last frame
        {{1.0, 1.001}, 25, 1, 1.04},           // narrower than a frame keeps one
        {{1.01, 1.59}, 25, 15, 1.6},           // between frame times: the frames on screen
    };
    for (const Case& c : cases) {
        video.engine.state().calls.clear();
        VideoOptions o = video.options();
        o.trim = c.trim;
        log::Capture capture;
        const auto r = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->trimmed);
        EXPECT_EQ(r->start_frame, c.start_frame) << c.trim.start;
        EXPECT_EQ(r->frame_count, c.frames) << c.trim.start;
        ASSERT_TRUE(r->frame_times);
        EXPECT_EQ(r->frame_times->size(), static_cast<size_t>(c.start_frame + c.frames));
        EXPECT_NEAR(r->start_seconds(), c.start_frame * 0.04, 1e-9);
        EXPECT_EQ(r->end_seconds.has_value(), c.end_seconds.has_value()) << c.trim.start;
        if (c.end_seconds && r->end_seconds) { EXPECT_NEAR(*r->end_seconds, *c.end_seconds, 1e-9); }
        // Exactly the trimmed frames were decoded and detected.
        std::vector<int> expected;
        for (int i = 0; i < c.frames; ++i) expected.push_back(c.start_frame + i);
        EXPECT_EQ(video.engine.indices(false), expected) << c.trim.start;
        EXPECT_TRUE(logged(capture, fmt::format(", trimmed to source frames {}-{}, new track at", c.start_frame,
                                                c.start_frame + c.frames)));
    }
}

TEST(VideoAnalysis, StopDuringTheScanGivesNoResult)
{
    FakeVideo video({.frames = 10});
    VideoOptions o = video.options();
    o.stop_event = std::make_shared<Event>();
    o.stop_event->set();
    int reports = 0;
    o.progress_callback = [&](int) { ++reports; };
    log::Capture capture;
    EXPECT_FALSE(analyzer::analyze_video(video.path, o));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(video.engine.made().empty());
    EXPECT_TRUE(logged(capture, "INFO analyzer: analysis stopped while measuring: clip.mp4"));
}

TEST(VideoAnalysis, StopDuringTheProbe)
{
    FakeVideo video({.frames = 30});
    const QStringList copies_before = QDir(preview_copy::work_dir()).entryList(QDir::Files);
    VideoOptions o = video.options();
    o.overlap_setup = false;
    o.small_faces = std::nullopt;
    o.make_preview = true;
    o.stop_event = std::make_shared<Event>();
    std::vector<int> reports;
    o.progress_callback = [&](int v) {
        reports.push_back(v);
        if (reports.size() == 2) o.stop_event->set();  // the probe's first sample
    };
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    // The end of the scan, the probe's first sample (its normal look, a tenth of the sample's
    // work against the enlarged one's at 960x720); after the stop the rest of the probe's share
    // and the end. 24 samples of both passes outweigh the 30 frames by far.
    EXPECT_EQ(reports, (std::vector<int>{0, 0, 90, 100}));
    EXPECT_EQ(r->frame_count, 0);
    EXPECT_TRUE(r->frames.empty());
    EXPECT_FALSE(r->end_seconds);
    EXPECT_FALSE(r->preview_path);
    // The probe's two detectors, then the pass's own.
    ASSERT_EQ(video.engine.made().size(), 3u);
    EXPECT_FALSE(video.engine.made()[2].optional);
    EXPECT_TRUE(logged(capture, "small-faces pass off by itself: small faces only it can give a track to in 0 of 0 sampled frames"));
    EXPECT_TRUE(logged(capture, "analysis done: clip.mp4 (0 frames processed, 0 distinct faces, on cpu, stopped early)"));
    EXPECT_TRUE(logged(capture, "offline gap pass:"));
    EXPECT_EQ(QDir(preview_copy::work_dir()).entryList(QDir::Files), copies_before) << "the aborted copy is gone";
}

TEST(VideoAnalysis, StopDuringTheLoop)
{
    FakeVideo video({.frames = 60});
    VideoOptions o = video.options();
    o.trim = TrimSpan{0.0, 0.6};  // 15 frames, with an end time
    o.make_preview = true;
    o.stop_event = std::make_shared<Event>();
    std::vector<int> reports;
    int frame_reports = -1;  // counted from the start of the frames
    o.stage_callback = [&](analyzer::VideoStage s) {
        if (s == analyzer::VideoStage::Frames) frame_reports = 0;
    };
    o.progress_callback = [&](int v) {
        reports.push_back(v);
        if (frame_reports >= 0 && ++frame_reports == 6) o.stop_event->set();
    };
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame_count, 6);
    EXPECT_FALSE(r->end_seconds);
    EXPECT_FALSE(r->preview_path);
    EXPECT_EQ(reports.back(), 100);
    EXPECT_TRUE(logged(capture, "(6 frames processed, 0 distinct faces, on cpu, stopped early)"));
}

TEST(VideoAnalysis, AStopWakesAPausedPass)
{
    FakeVideo video({.frames = 30});
    VideoOptions o = video.options();
    o.overlap_setup = false;  // measured before the pause, so that the stop leaves a result
    o.pause_event = std::make_shared<Event>();
    o.pause_event->set();
    o.stop_event = std::make_shared<Event>();
    std::mutex m;
    std::condition_variable cv;
    bool paused = false;
    std::atomic<int> last{-1};
    int at_pause = -2;
    bool frames = false;
    o.stage_callback = [&](analyzer::VideoStage s) { frames = s == analyzer::VideoStage::Frames; };
    o.progress_callback = [&](int v) {
        last = v;
        if (frames && !paused) {  // after the first frame
            at_pause = v;
            o.pause_event->clear();
            std::lock_guard lock(m);
            paused = true;
            cv.notify_all();
        }
    };
    std::optional<AnalysisResult> result;
    std::thread worker([&] { result = analyzer::analyze_video(video.path, o); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return paused; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(last.load(), at_pause);  // held between frames 1 and 2
    o.stop_event->set();
    o.pause_event->set();
    worker.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->frame_count, 1);
}

TEST(VideoAnalysis, FallBackIsCarriedToTheResult)
{
    struct Case
    {
        const char* name;
        std::optional<bool> small_faces;
        std::function<bool(const Made&)> falls_back;
        bool expected;
    };
    const Case cases[] = {
        {"nothing fails", true, [](const Made&) { return false; }, false},
        {"the pass's detector", false, [](const Made& m) { return !m.optional; }, true},
        {"the small-faces detector", true, [](const Made& m) { return m.optional; }, true},
        {"a probe detector only", std::nullopt, [](const Made& m) { return m.optional; }, true},
    };
    FakeVideo video({.frames = 4});
    for (const Case& c : cases) {
        video.engine.state().made.clear();
        video.engine.state().calls.clear();
        video.engine.state().falls_back = c.falls_back;
        VideoOptions o = video.options();
        o.small_faces = c.small_faces;
        log::Capture capture;
        const auto r = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detector_fell_back, c.expected) << c.name;
        EXPECT_EQ(logged(capture, ", after falling back from the GPU)"), std::string(c.name) == "the pass's detector")
            << c.name;
    }
}

// A close-up on a 1280x720 clip: the normal pass has only the middle of the face, too large
// for it, and the large-faces pass (640x360) the whole face, on every frame; the whole face is
// the face's one row, in one lane or three, and a search done over at the measured rate looks
// again only at the frames it searches again.
TEST(VideoAnalysis, TheLargeFacesPassLooksAtEveryFrameAndHoldsTheWholeFace)
{
    struct Case
    {
        const char* name;
        test::VideoKind kind;
        int lanes;
        bool large_faces = true;
    };
    const Case cases[] = {
        {"one lane", test::VideoKind::ConstantMp4, 1},
        {"three lanes", test::VideoKind::ConstantMp4, 3},
        {"a search done over at the measured rate", test::VideoKind::VariableMp4, 1},
        {"without the pass", test::VideoKind::ConstantMp4, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int FRAMES = 12;
        FakeVideo video({.kind = c.kind, .frames = FRAMES, .width = 1280, .height = 720});
        video.script = [](int i) { return std::vector<Face>{{500.0f + i, 200, 460, 460, 0.6f}}; };
        const auto normal_script = video.engine.state().script;
        video.engine.state().script = [&, normal_script](const cv::Mat& image, const Made& made) -> std::optional<FaceRows> {
            if (!made.optional) return normal_script(image, made);
            const auto index = test::index_at(image, video.size);
            if (!index) return std::nullopt;
            return scaled_rows({{400.0f + *index, 100, 700, 700, 0.9f}}, image, video.size);
        };
        VideoOptions o = video.options();
        o.lanes = c.lanes;
        o.large_faces = c.large_faces;
        std::vector<analyzer::VideoStage> stages;
        o.stage_callback = [&](analyzer::VideoStage s) { stages.push_back(s); };
        log::Capture capture;
        const auto r = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->frame_count, FRAMES);
        EXPECT_EQ(r->track_ids, (std::set<int>{1}));
        for (int i = 0; i < FRAMES; ++i) {
            ASSERT_EQ(r->frames[i].size(), 1u) << "frame " << i;
            const Box want = c.large_faces ? Box{400 + i, 100, 1100 + i, 800} : Box{500 + i, 200, 960 + i, 660};
            EXPECT_EQ(r->frames[i][0].box, want) << "frame " << i;
        }
        const bool again = std::count(stages.begin(), stages.end(), analyzer::VideoStage::FramesAgainAtRate) > 0;
        EXPECT_EQ(again, c.kind == test::VideoKind::VariableMp4);

        // Every frame the normal pass searches, the large-faces pass looks at, and no other.
        std::vector<int> looked = video.engine.indices(true);
        std::vector<int> searched = c.large_faces ? video.engine.indices(false) : std::vector<int>();
        std::sort(looked.begin(), looked.end());
        std::sort(searched.begin(), searched.end());
        EXPECT_EQ(looked, searched);
        EXPECT_EQ(std::set<int>(looked.begin(), looked.end()).size(), c.large_faces ? FRAMES : 0u);
        size_t shrunk = 0;
        for (const Made& m : video.engine.made()) {
            if (!m.optional) continue;
            EXPECT_EQ(m.size, cv::Size(640, 360));
            EXPECT_DOUBLE_EQ(m.threshold, 0.25);
            ++shrunk;
        }
        EXPECT_EQ(shrunk, c.large_faces ? static_cast<size_t>(c.lanes * (again ? 2 : 1)) : 0u)
            << "a pass of its own for each lane";
        EXPECT_EQ(logged(capture, "INFO analyzer: large-faces pass at 640x360"), c.large_faces);
    }
}

// The large-faces pass looks where a face too large for the normal pass may be: on a clip whose
// only face is small it looks at the first frame and every few after, not at the others; a
// close-up the normal pass sees nothing of, that slides in on frame 7, is found at the next of
// those frames and from there on every frame is looked at and holds it, in one lane as in three.
TEST(VideoAnalysis, TheLargeFacesPassLooksWhereALargeFaceMayBe)
{
    constexpr int FRAMES = 20;
    constexpr int ENTERS = 7;
    FakeVideo video({.frames = FRAMES, .width = 1280, .height = 720});
    video.script = [](int i) { return std::vector<Face>{{100.0f + i, 100, 80, 80, 0.9f}}; };
    const auto normal_script = video.engine.state().script;
    video.engine.state().script = [&, normal_script](const cv::Mat& image, const Made& made) -> std::optional<FaceRows> {
        if (!made.optional) return normal_script(image, made);
        const auto index = test::index_at(image, video.size);
        if (!index || *index < ENTERS) return std::nullopt;
        return scaled_rows({{400.0f + *index, 0, 700, 700, 0.9f}}, image, video.size);
    };
    std::optional<AnalysisResult> first;
    for (const int lanes : {1, 3}) {
        SCOPED_TRACE(testing::Message() << lanes << " lanes");
        video.engine.state().calls.clear();
        VideoOptions o = video.options();
        o.lanes = lanes;
        std::optional<AnalysisResult> r = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->frame_count, FRAMES);
        const std::vector<int> looked = video.engine.indices(true);
        const std::set<int> at(looked.begin(), looked.end());
        EXPECT_EQ(at.size(), looked.size()) << "no frame is looked at twice";
        for (int i = 0; i < ENTERS; ++i)
            EXPECT_EQ(at.count(i), i % analyzer::LARGE_FACES_EVERY == 0 ? 1u : 0u) << "frame " << i;
        const int found_at = (ENTERS / analyzer::LARGE_FACES_EVERY + 1) * analyzer::LARGE_FACES_EVERY;
        std::set<int> close_up;
        for (int i = found_at; i < FRAMES; ++i) {
            EXPECT_EQ(at.count(i), 1u) << "frame " << i;
            ASSERT_EQ(r->frames[i].size(), 2u) << "frame " << i;
            for (const TrackEntry& e : r->frames[i])
                if (e.box.width() == 700) close_up.insert(e.id);
        }
        EXPECT_EQ(close_up.size(), 1u) << "the close-up is one track from where it is found";
        if (!first) {
            first = std::move(r);
            continue;
        }
        EXPECT_EQ(r->track_ids, first->track_ids);
        for (int i = 0; i < FRAMES; ++i) {
            ASSERT_EQ(r->frames[i].size(), first->frames[i].size()) << "frame " << i;
            for (size_t k = 0; k < r->frames[i].size(); ++k)
                EXPECT_EQ(r->frames[i][k].box, first->frames[i][k].box) << "frame " << i;
        }
    }
}

TEST(VideoAnalysis, AFallBackOfTheLargeFacesPassIsCarriedToTheResult)
{
    FakeVideo video({.frames = 3, .width = 1280, .height = 720});
    video.engine.state().falls_back = [](const Made& m) { return m.optional; };
    const auto r = analyzer::analyze_video(video.path, video.options());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->detector_fell_back);
}

TEST(VideoAnalysis, TracksWeakDetectionsVotesAndHeldBoxes)
{
    // A strong face on frames 0-9; a weak blur that never starts a track; a face weak on
    // frames 5-9 and strong from frame 10, which the gap pass extends backwards.
    FakeVideo video({.frames = 30});
    video.script = [](int i) {
        std::vector<Face> faces;
        if (i < 10) faces.push_back({20, 20, 50, 50, 0.9f});
        faces.push_back({250, 150, 30, 30, 0.3f});
        if (i >= 5) faces.push_back({150 + 2.0f * i, 100, 40, 40, i >= 10 ? 0.9f : 0.4f});
        return faces;
    };
    for (const double grace : {0.3, 0.0}) {
        VideoOptions o = video.options();
        o.track_grace_seconds = grace;
        log::Capture capture;
        const auto r = analyzer::analyze_video(video.path, o);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->track_ids, (std::set<int>{1, 2})) << grace;
        std::map<int, int> detected, held;
        for (const auto& frame : r->frames)
            for (const TrackEntry& e : frame) ++(e.score ? detected : held)[e.id];
        // The strong face: 10 detections, then held for round(25 * grace) frames, at least 1.
        EXPECT_EQ(held[1], grace > 0 ? 8 : 1) << grace;
        EXPECT_EQ(detected[1], 10);
        // The late face: 20 strong frames, and the weak frames before them added by the gap pass.
        EXPECT_EQ(detected[2], 20);
        // Five through the weak detections; the picture under the face is there in the frames
        // before them too (the frame-number blocks), followed back to frame 0.
        EXPECT_EQ(held[2], 10) << grace;
        EXPECT_TRUE(logged(capture, "10 added before a track's first detection"));
        // Only detections the tracker matched are judged; held and added boxes are not.
        EXPECT_EQ(r->shape_votes.at(1), (std::pair<int, int>{0, 10}));
        EXPECT_EQ(r->shape_votes.at(2), (std::pair<int, int>{0, 20}));
    }
}

TEST(VideoAnalysis, KeepLandmarks)
{
    FakeVideo video({.frames = 2});
    video.script = [](int) { return std::vector<Face>{{100, 50, 60, 60, 0.9f}}; };
    VideoOptions o = video.options();
    o.keep_landmarks = true;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    const TrackEntry& e = r->frames[1][0];
    ASSERT_TRUE(e.landmarks);
    const cv::Mat row = face_row(100, 50, 60, 60, 0.9f);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ((*e.landmarks)[i], row.at<float>(0, 4 + i));
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*e.eyes)[i], row.at<float>(0, 4 + i));
}

TEST(VideoAnalysis, DetectionDownscale)
{
    FakeVideo video({.frames = 2, .width = 1280, .height = 720});
    video.script = [](int) { return std::vector<Face>{{300, 150, 120, 120, 0.9f}}; };
    VideoOptions o = video.options();
    o.detection_downscale = true;
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(video.engine.made()[0].size, cv::Size(960, 540));
    EXPECT_EQ(video.engine.calls()[0].image, cv::Size(960, 540));
    EXPECT_EQ(video.engine.indices(false), (std::vector<int>{0, 1}));
    // 225, 112.5, 90, 90 at 960x540, times 4/3.
    EXPECT_EQ(r->frames[0][0].box, (Box{300, 150, 420, 270}));
    EXPECT_TRUE(logged(capture, "detect@960x540)"));
}

TEST(VideoAnalysis, FilesThatCannotBeAnalysed)
{
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("not a video.mp4"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2000, 'x'));
    }
    for (const char* name : {"missing.mp4", "not a video.mp4"}) {
        try {
            analyzer::analyze_video(dir.filePath(name));
            ADD_FAILURE() << name;
        } catch (const analyzer::AnalysisError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unable to open the input video.")) << name;
        }
    }

    // Without the model file, before any detector exists.
    FakeVideo video({.frames = 3});
    QTemporaryDir program;
    paths::set_program_dir(program.path());
    EXPECT_THROW(analyzer::analyze_video(video.path, video.options()), analyzer::ModelMissingError);
    paths::set_program_dir(test::program_dir());
    EXPECT_TRUE(video.engine.made().empty());
}

TEST(VideoAnalysis, AVideoWithoutOneDecodableFrameIsAnError)
{
    // The header is whole, the pictures are gone: the file opens and nothing decodes.
    for (const bool skip : {false, true}) {
        FakeVideo video({.frames = 30});
        QFile f(video.path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(1300));
        f.close();
        VideoOptions o = video.options();
        o.skip_detection = skip;
        try {
            analyzer::analyze_video(video.path, o);
            ADD_FAILURE() << "a result for an undecodable video, skip " << skip;
        } catch (const analyzer::AnalysisError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unable to open the input video."));
        }
    }
}

TEST(VideoAnalysis, AVideoThatBreaksOffPartWay)
{
    FakeVideo video({.frames = 60});
    VideoOptions o = video.options();
    o.overlap_setup = false;  // cut after the scan has counted every frame
    o.make_preview = true;
    bool cut = false;
    o.progress_callback = [&](int) {
        if (!cut) cut = test::truncate_file(video.path, 0.5);  // after the scan, before the first frame
    };
    log::Capture capture;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(r);
    ASSERT_GT(r->frame_count, 0);
    ASSERT_LT(r->frame_count, 60);
    EXPECT_FALSE(r->end_seconds);
    EXPECT_TRUE(logged(capture, fmt::format("WARNING analyzer: clip.mp4 broke off after source frame {}: {} of 60 frames analysed",
                                            r->frame_count - 1, r->frame_count)));
    // The preview copy holds exactly the frames read.
    ASSERT_TRUE(r->preview_path);
    preview_copy::PreviewReader reader(*r->preview_path, 320, 240);
    EXPECT_TRUE(reader.read(r->frame_count - 1));
    EXPECT_FALSE(reader.read(r->frame_count));
}

TEST(VideoAnalysis, PreviewCopyOfACompleteRun)
{
    FakeVideo video({.frames = 12});
    VideoOptions o = video.options();
    o.make_preview = true;
    const auto r = analyzer::analyze_video(video.path, o);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->preview_path);
    EXPECT_EQ(QFileInfo(*r->preview_path).absolutePath(), preview_copy::work_dir());
    preview_copy::PreviewReader reader(*r->preview_path, 320, 240);
    for (int i : {0, 5, 11}) EXPECT_TRUE(reader.read(i)) << i;
}

} // namespace
} // namespace veilmark
