#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

#include "core/log.h"
#include "core/paths.h"
#include "detection/detection_size.h"
#include "detection/fake_detector.h"
#include "media/frame_timing.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using analyzer::WorkingSize;
using test::face_row;
using test::face_rows;

bool logged(const log::Capture& capture, const std::string& text)
{
    for (const std::string& m : capture.messages("analyzer"))
        if (m.find(text) != std::string::npos) return true;
    return false;
}

TEST(DetectionSize, WorkingSize)
{
    struct Case
    {
        int w, h;
        bool downscale;
        WorkingSize expected;
    };
    const Case cases[] = {
        {1920, 1080, true, {960, 540, 2.0}},
        {1920, 1080, false, {1920, 1080, 1.0}},
        {960, 540, true, {960, 540, 1.0}},    // a long side of exactly 960 keeps its size
        {540, 960, true, {540, 960, 1.0}},
        {3840, 2162, true, {960, 540, 4.0}},  // 540.5 rounds to the even 540
        {5000, 2, true, {960, 1, 5000.0 / 960.0}},  // 0.384 is raised to 1
        {1080, 1920, true, {540, 960, 2.0}},
    };
    for (const Case& c : cases) {
        const WorkingSize ws = analyzer::working_size(c.w, c.h, c.downscale);
        EXPECT_EQ(ws.w, c.expected.w) << c.w << "x" << c.h;
        EXPECT_EQ(ws.h, c.expected.h) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(ws.inv_scale, c.expected.inv_scale) << c.w << "x" << c.h;
    }
    // Only a real downscale resizes the frame.
    const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(analyzer::to_working(frame, {1920, 1080, 1.0}).data, frame.data);
    EXPECT_EQ(analyzer::to_working(frame, {960, 540, 2.0}).size(), cv::Size(960, 540));
}

TEST(DetectionSize, ScaleBox)
{
    struct Case
    {
        float x, y, w, h;
        double s;
        Box expected;
    };
    const Case cases[] = {
        {10.9f, 20.5f, 5.3f, 5.3f, 2.0, {21, 41, 32, 51}},  // the edges are scaled sums, truncated
        {-0.4f, 0.9f, 10.0f, 10.0f, 1.0, {0, 0, 9, 10}},
        {-1.6f, -3.7f, 10.0f, 10.0f, 1.0, {-1, -3, 8, 6}},  // toward zero, never clamped
        {630.0f, 350.0f, 40.0f, 30.0f, 1.0, {630, 350, 670, 380}},  // past a 640x360 frame
        {100.25f, 50.5f, 20.0f, 20.0f, 4.0, {401, 202, 481, 282}},
    };
    for (const Case& c : cases) {
        const cv::Mat row = face_row(c.x, c.y, c.w, c.h, 0.9f);
        EXPECT_EQ(analyzer::detail::scale_box(row.ptr<float>(), c.s), c.expected) << c.x << " " << c.s;
    }
}

TEST(DetectionSize, ScaleEyesAndLandmarks)
{
    const cv::Mat row = face_row(10.0f, 20.0f, 40.0f, 40.0f, 0.7f);
    const Eyes eyes = analyzer::detail::scale_eyes(row.ptr<float>(), 2.5);
    const Landmarks marks = analyzer::detail::scale_landmarks(row.ptr<float>(), 2.5);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(marks[i], row.at<float>(0, 4 + i) * 2.5) << i;
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(eyes[i], marks[i]) << i;
    EXPECT_DOUBLE_EQ(eyes[0], 22.0 * 2.5);  // floats, not rounded
}

TEST(DetectionSize, DetectAddsOnlyWhatTheSmallFacesPassFound)
{
    const cv::Mat normal = face_rows({face_row(10, 10, 40, 40, 0.4f)});
    std::optional<FaceRows> extra_rows;  // in the enlarged pass's pixels
    test::FakeEngine engine([&](const cv::Mat&, const test::FakeEngine::Made& made) -> std::optional<FaceRows> {
        return made.optional ? extra_rows : std::optional<FaceRows>(normal);
    });
    analyzer::DetectorPtr detector = engine.factory()({320, 240}, 0.25, true, false);
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(0));

    // Without a pass: the normal rows.
    auto rows = analyzer::detail::detect(*detector, nullptr, frame);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, 1);

    auto small = analyzer::small_faces_pass(320, 240, 0.25, true, engine.factory());
    ASSERT_EQ(small->size, cv::Size(960, 720));
    // A pass that finds nothing leaves the normal rows.
    rows = analyzer::detail::detect(*detector, &*small, frame);
    EXPECT_EQ(rows->rows, 1);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 14), 0.4f);

    // The same face seen clearly, plus a small one only the pass finds.
    extra_rows = face_rows({face_row(30, 30, 120, 120, 0.9f), face_row(600, 300, 36, 36, 0.8f)});
    rows = analyzer::detail::detect(*detector, &*small, frame);
    ASSERT_EQ(rows->rows, 2);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 0), 10.0f);   // the normal box stays
    EXPECT_FLOAT_EQ(rows->at<float>(0, 14), 0.9f);   // with the higher score
    EXPECT_FLOAT_EQ(rows->at<float>(1, 0), 200.0f);  // mapped back to the frame
    EXPECT_FLOAT_EQ(rows->at<float>(1, 2), 12.0f);
}

TEST(DetectionSize, ModelPath)
{
    const QString installed = analyzer::detail::model_path();
    EXPECT_TRUE(QFile::exists(installed));
    EXPECT_TRUE(installed.endsWith(QStringLiteral("/models/face_detection_yunet_2023mar.onnx")));

    QTemporaryDir dir;
    paths::set_program_dir(dir.path());
    try {
        analyzer::detail::model_path();
        ADD_FAILURE() << "no error";
    } catch (const analyzer::ModelMissingError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Missing: ") + dir.path() + "/models/face_detection_yunet_2023mar.onnx");
    }
    paths::set_program_dir(test::program_dir());
}

TEST(DetectionSize, ProbeSamplePositions)
{
    EXPECT_EQ(analyzer::detail::probe_positions(40, 1, 1), std::vector<long>{40});
    const std::vector<long> hundred{2,  6,  10, 14, 18, 22, 27, 31, 35, 39, 43, 47,
                                    52, 56, 60, 64, 68, 72, 77, 81, 85, 89, 93, 97};
    std::vector<long> expected;
    for (long p : hundred) expected.push_back(500 + p);
    EXPECT_EQ(analyzer::detail::probe_positions(500, 100, 24), expected);
    EXPECT_EQ(analyzer::detail::probe_positions(7, 5, 5), (std::vector<long>{7, 8, 9, 10, 11}));
}

TEST(DetectionSize, ProbeSampleCount)
{
    struct Case
    {
        cv::Size size;
        long total;
        int count;
    };
    const Case cases[] = {
        {{1280, 720}, 1000, 24}, {{720, 1280}, 1000, 24}, {{1281, 720}, 1000, 12},
        {{2560, 1440}, 1000, 12}, {{1280, 720}, 5, 5}, {{1920, 1080}, 1, 1}, {{640, 360}, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(analyzer::detail::probe_count(c.size, c.total), c.count) << c.size;
}

TEST(DetectionSize, ProbeGainRule)
{
    struct Case
    {
        const char* name;
        std::optional<FaceRows> rows;
        cv::Mat merged;
        bool gain;
    };
    const Case cases[] = {
        {"a face only the pass found, 32 wide", std::nullopt, face_rows({face_row(0, 0, 32, 32, 0.6f)}), true},
        {"33 wide is too wide", std::nullopt, face_rows({face_row(0, 0, 33, 33, 0.9f)}), false},
        {"a merged score equal to the threshold reaches it", std::nullopt, face_rows({face_row(0, 0, 20, 20, 0.5f)}), true},
        {"below the threshold", std::nullopt, face_rows({face_row(0, 0, 20, 20, 0.49f)}), false},
        {"a normal face too weak, raised", face_rows({face_row(0, 0, 20, 20, 0.3f)}),
         face_rows({face_row(0, 0, 20, 20, 0.8f)}), true},
        {"a normal face at the threshold is not too weak", face_rows({face_row(0, 0, 20, 20, 0.5f)}),
         face_rows({face_row(0, 0, 20, 20, 0.8f)}), false},
        {"a large normal face, then a small new one", face_rows({face_row(0, 0, 200, 200, 0.9f)}),
         face_rows({face_row(0, 0, 200, 200, 0.9f), face_row(300, 0, 10, 10, 0.7f)}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(analyzer::detail::has_gain(c.rows, c.merged, 0.5), c.gain) << c.name;
}

// A 320x240 indexed video; the looker finds a 20-pixel face on the listed frames.
struct ProbeVideo
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("probe.mp4"));
    test::FakeEngine engine;
    std::set<int> small_face_frames;

    ProbeVideo(int frames = 60)
    {
        EXPECT_TRUE(test::make_indexed_video(path, {.frames = frames}));
        engine.state().indexed = cv::Size(320, 240);
        engine.state().script = [this](const cv::Mat& image, const test::FakeEngine::Made& made) -> std::optional<FaceRows> {
            if (!made.optional) return std::nullopt;
            const auto index = test::index_at(image, {320, 240});
            if (!index || !small_face_frames.count(*index)) return std::nullopt;
            return face_rows({face_row(300, 450, 60, 60, 0.8f)});  // 20 wide at 320x240
        };
    }

    analyzer::ProbeVerdict run(long start, long total, EventPtr stop = {}, int* progress_calls = nullptr)
    {
        auto normal = engine.factory()({320, 240}, 0.25, true, false);
        auto looker = analyzer::small_faces_pass(320, 240, 0.25, true, engine.factory());
        return analyzer::detail::wants_small_faces(
            path, start, total, {320, 240}, *normal, *looker, 0.5,
            [&](int value) {
                EXPECT_EQ(value, 0);
                if (progress_calls) ++*progress_calls;
            },
            stop);
    }
};

TEST(DetectionSize, ProbeCountsFramesWithAGain)
{
    ProbeVideo video;
    // 24 samples of 48 frames from 6: the middles of two-frame slices, 7, 9, ..., 53.
    video.small_face_frames = {7, 9, 11, 8, 10};  // 8 and 10 are not sampled
    int calls = 0;
    // The third gain settles the verdict: the enlarged pass looks no further.
    EXPECT_EQ(video.run(6, 48, {}, &calls), (analyzer::ProbeVerdict{true, 3, 3}));
    EXPECT_EQ(calls, 24 + 3) << "each sample is reported by the normal look, and by the enlarged one until settled";
    std::vector<int> expected;
    for (long p : analyzer::detail::probe_positions(6, 48, 24)) expected.push_back(static_cast<int>(p));
    EXPECT_EQ(video.engine.indices(false), expected);

    video.small_face_frames = {7, 9};
    EXPECT_EQ(video.run(6, 48), (analyzer::ProbeVerdict{false, 2, 24}));
}

// The samples a scan from the first frame kept are looked at without reading the file again:
// the same frames and verdict as the probe's own reading, also where the file is gone; a
// sample the scan did not keep is read as before.
TEST(DetectionSize, ProbeTakesTheSamplesTheScanKept)
{
    ProbeVideo video;
    // Sampled at 1, 3, 6, 8, ..., 58: the third gain, at 33 (the 14th sample), settles it.
    video.small_face_frames = {1, 8, 33, 58};
    const auto kept_by_scan = [&](long frames) {
        auto keeper = std::make_shared<analyzer::SampleKeeper>(cv::Size(320, 240), frames);
        media::frame_timing::MeasureOptions scan;
        scan.on_frame = [&](long index, cv::VideoCapture& cap) { keeper->offer(index, cap); };
        media::frame_timing::measure_real_fps(video.path, 25.0, scan);
        return keeper;
    };
    const auto look = [&](const QString& path, const analyzer::ReadFrames* read) {
        video.engine.state().calls.clear();
        auto normal = video.engine.factory()({320, 240}, 0.25, true, false);
        auto looker = analyzer::small_faces_pass(320, 240, 0.25, true, video.engine.factory());
        return analyzer::detail::wants_small_faces(path, 0, 60, {320, 240}, *normal, *looker, 0.5, {}, {}, {},
                                                   nullptr, read);
    };
    const analyzer::ProbeVerdict expected{true, 3, 14};
    ASSERT_EQ(look(video.path, nullptr), expected);
    const std::vector<int> frames_looked_at = video.engine.indices(true);

    const auto all = kept_by_scan(60);
    EXPECT_EQ(all->frames().size(), 24u);
    EXPECT_EQ(look(video.dir.filePath(QStringLiteral("gone.mp4")), &all->frames()), expected);
    EXPECT_EQ(video.engine.indices(true), frames_looked_at);

    // Kept for a stretch of 30 frames: the samples of 60 that fall on the same frames (the 12
    // before frame 30) are taken, the others read.
    const auto some = kept_by_scan(30);
    EXPECT_EQ(look(video.path, &some->frames()), expected);
    EXPECT_EQ(video.engine.indices(true), frames_looked_at);
    EXPECT_EQ(look(video.dir.filePath(QStringLiteral("gone.mp4")), &some->frames()).looked,
              static_cast<int>(std::count_if(frames_looked_at.begin(), frames_looked_at.end(),
                                             [&](int f) { return some->frames().count(f) > 0; })));
}

TEST(DetectionSize, ProbeStopsBetweenSamplesAndSurvivesAnUnreadableSource)
{
    ProbeVideo video;
    video.small_face_frames = {1, 3, 5, 7, 9};
    auto stop = std::make_shared<Event>();
    int calls = 0;
    auto normal = video.engine.factory()({320, 240}, 0.25, true, false);
    auto looker = analyzer::small_faces_pass(320, 240, 0.25, true, video.engine.factory());
    const auto verdict = analyzer::detail::wants_small_faces(
        video.path, 0, 10, {320, 240}, *normal, *looker, 0.5,
        [&](int) {
            if (++calls == 10 + 4) stop->set();
        },
        stop);
    // The ten samples (frames 0-9) are read and seen by the normal detector; the enlarged pass
    // looks at samples 0, 1, 2, 3 and the stop is seen before sample 4: those four are judged.
    EXPECT_EQ(verdict, (analyzer::ProbeVerdict{false, 2, 4}));
    EXPECT_EQ(calls, 14);

    calls = 0;
    const auto none = analyzer::detail::wants_small_faces(
        video.dir.filePath("missing.mp4"), 0, 100, {320, 240}, *normal, *looker, 0.5, [&](int) { ++calls; }, {});
    EXPECT_EQ(none, (analyzer::ProbeVerdict{false, 0, 0}));
    EXPECT_EQ(calls, 24);
}

TEST(DetectionSize, ProbeLetsTheNormalDetectorGoBeforeTheEnlargedPassWorks)
{
    ProbeVideo video;
    video.small_face_frames = {7, 9, 11, 13};
    EXPECT_EQ(video.run(6, 48), (analyzer::ProbeVerdict{true, 3, 3}));
    // The normal detector sees every sample, then lets go of its memory, and only then does the
    // looker see the samples, in the same order, until the verdict is settled.
    const auto& calls = video.engine.calls();
    const auto& made = video.engine.made();
    size_t first_look = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (made[calls[i].detector].optional) {
            first_look = std::min(first_look, i);
        } else {
            EXPECT_LT(i, first_look) << "the normal detector worked after the looker began";
        }
    const std::vector<int> normal = video.engine.indices(false);
    EXPECT_EQ(normal.size(), 24u);
    EXPECT_EQ(video.engine.indices(true), std::vector<int>(normal.begin(), normal.begin() + 3));
    const auto& releases = video.engine.state().releases;
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_FALSE(made[releases[0].first].optional);
    EXPECT_EQ(releases[0].second, first_look);
    EXPECT_TRUE(made[releases[1].first].optional);

    // Where the enlarged pass finds nothing, the verdict is off once the samples left are too
    // few to bring three gains.
    ProbeVideo empty;
    EXPECT_EQ(empty.run(6, 48), (analyzer::ProbeVerdict{false, 0, 22}));
    EXPECT_EQ(empty.engine.indices(false).size(), 24u);
    EXPECT_EQ(empty.engine.indices(true).size(), 22u);
}

TEST(DetectionSize, ChooseSmallFaces)
{
    test::FakeEngine engine;
    analyzer::SmallFacesContext context{.factory = engine.factory()};
    {
        log::Capture capture;
        auto off = analyzer::choose_small_faces(false, {640, 360, 1.0}, 0.25, 0.5, true, context);
        EXPECT_FALSE(off.small);
        EXPECT_TRUE(engine.made().empty());
        EXPECT_TRUE(capture.messages("analyzer").empty());
    }
    {
        log::Capture capture;
        auto on = analyzer::choose_small_faces(true, {640, 360, 1.0}, 0.25, 0.5, false, context);
        ASSERT_TRUE(on.small);
        EXPECT_EQ(on.small->size, cv::Size(1920, 1080));
        EXPECT_DOUBLE_EQ(engine.made().back().threshold, 0.25);
        EXPECT_FALSE(engine.made().back().use_gpu);
        EXPECT_TRUE(logged(capture, "INFO analyzer: small-faces pass: small-faces pass at 1920x1080"));
    }
    {
        log::Capture capture;
        auto too_large = analyzer::choose_small_faces(true, {3840, 2160, 1.0}, 0.25, 0.5, true, context);
        EXPECT_FALSE(too_large.small);
        EXPECT_TRUE(logged(capture, "small-faces pass: small-faces pass skipped (frame already large enough)"));
    }
    {
        // Automatic on a frame too large for the pass: no probe, nothing logged.
        log::Capture capture;
        const size_t made = engine.made().size();
        auto automatic = analyzer::choose_small_faces(std::nullopt, {2561, 1440, 1.0}, 0.25, 0.5, true, context);
        EXPECT_FALSE(automatic.small);
        EXPECT_EQ(engine.made().size(), made);
        EXPECT_TRUE(capture.messages("analyzer").empty());
    }
}

TEST(DetectionSize, ChooseSmallFacesByProbe)
{
    for (const bool wanted : {true, false}) {
        ProbeVideo video(24);
        video.small_face_frames = wanted ? std::set<int>{2, 5, 9} : std::set<int>{2};
        video.engine.state().falls_back = [](const test::FakeEngine::Made& m) { return !m.optional; };
        analyzer::SmallFacesContext context{video.path, 0, 24, {}, {}, video.engine.factory()};
        log::Capture capture;
        auto choice = analyzer::choose_small_faces(std::nullopt, {320, 240, 1.0}, 0.25, 0.5, true, context);
        EXPECT_TRUE(choice.probe_fell_back);
        EXPECT_EQ(choice.small.has_value(), wanted);
        EXPECT_TRUE(logged(capture, wanted ? "small-faces pass on by itself: small faces only it can give a track to in 3 of 10 sampled frames (on from 3)"
                                           : "small-faces pass off by itself: small faces only it can give a track to in 1 of 23 sampled frames (on from 3)"));
        // The looker, the probe's normal detector, then (when wanted) a new pass once both are gone.
        const auto& made = video.engine.made();
        ASSERT_EQ(made.size(), wanted ? 3u : 2u);
        EXPECT_TRUE(made[0].optional);
        EXPECT_FALSE(made[1].optional);
        EXPECT_DOUBLE_EQ(made[1].threshold, 0.25);
        if (wanted) {
            EXPECT_TRUE(made[2].optional);
            EXPECT_EQ(made[2].alive_before, 0);
        }
    }
}

} // namespace
} // namespace veilmark
