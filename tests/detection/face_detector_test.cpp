#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/engine_fakes.h"
#include "detection/face_detector.h"

namespace veilmark::face_detector {
namespace {

using fakes::EngineEnv;
using fakes::TempProgram;

constexpr double THRESHOLD = 0.6;

cv::Mat picture(const char* name)
{
    cv::Mat m = cv::imread(test::fixture(QString::fromLatin1(name)).toStdString(), cv::IMREAD_COLOR);
    EXPECT_FALSE(m.empty()) << name;
    return m;
}

// A 640 x 360 frame with the astronaut's face in it.
cv::Mat frame_640()
{
    cv::Mat src = picture("astronaut.png"), out;
    cv::resize(src(cv::Rect(0, 0, 512, 288)), out, cv::Size(640, 360));
    return out;
}

std::optional<FaceRows> rows_of(FaceDetector& d, const cv::Mat& image)
{
    const auto [ok, rows] = d.detect(image);
    EXPECT_EQ(ok, 1);
    return rows;
}

void expect_same_rows(const std::optional<FaceRows>& a, const std::optional<FaceRows>& b, double tolerance)
{
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    ASSERT_EQ(a->rows, b->rows);
    ASSERT_EQ(a->cols, 15);
    EXPECT_LE(cv::norm(*a, *b, cv::NORM_INF), tolerance);
}

// Forces the "opencv" engine: the runtime counts as absent.
void without_runtime()
{
    detail::load_runtime({QStringLiteral("/nonexistent/libonnxruntime.so.1")});
}

// The processor's faces for a frame, from a detector that is gone afterwards (so
// that its session is not shared with the detector under test).
std::optional<FaceRows> processor_rows(const cv::Mat& frame)
{
    FaceDetector reference(frame.size(), THRESHOLD, false);
    return rows_of(reference, frame);
}

TEST(FaceDetector, FindsTheFacesOfThePicturesOnBothEnginesAlike)
{
    EngineEnv env;
    struct Case { const char* name; int faces; };
    const Case cases[] = {{"astronaut.png", 1}, {"grace_hopper_512x512.jpg", 1}, {"chelsea.png", 0}};
    std::vector<std::optional<FaceRows>> on_cpu;
    for (const Case& c : cases) {
        const cv::Mat image = picture(c.name);
        FaceDetector cpu(image.size(), THRESHOLD, false);
        ASSERT_EQ(cpu.engine(), QStringLiteral("cpu"));
        EXPECT_EQ(cpu.device(), QStringLiteral("processor"));
        on_cpu.push_back(rows_of(cpu, image));
    }
    without_runtime();
    reset_gpu();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const cv::Mat image = picture(c.name);
        FaceDetector ocv(image.size(), THRESHOLD, false);
        ASSERT_EQ(ocv.engine(), QStringLiteral("opencv"));
        const auto rows = rows_of(ocv, image);
        const auto& cpu_rows = on_cpu[i];
        if (c.faces == 0) {
            EXPECT_FALSE(rows.has_value());
            EXPECT_FALSE(cpu_rows.has_value());
            continue;
        }
        ASSERT_TRUE(rows.has_value());
        ASSERT_TRUE(cpu_rows.has_value());
        ASSERT_EQ(rows->rows, c.faces);
        expect_same_rows(rows, cpu_rows, 1.0);
        const float* r = cpu_rows->ptr<float>(0);
        EXPECT_GT(r[14], 0.8f);
        EXPECT_GT(r[2], 40.f); // a real face, not a speck
        for (int j = 0; j < 5; ++j) {
            const float x = r[4 + 2 * j], y = r[5 + 2 * j];
            EXPECT_TRUE(r[0] <= x && x <= r[0] + r[2]) << "landmark " << j;
            EXPECT_TRUE(r[1] <= y && y <= r[1] + r[3]) << "landmark " << j;
        }
        // Right eye (in the picture's left half of the face) before the left eye.
        EXPECT_LT(r[4], r[6]);
    }
}

TEST(FaceDetector, SwitchesToTheSizeOfEachFrame)
{
    for (bool opencv : {false, true}) {
        SCOPED_TRACE(opencv ? "opencv" : "cpu");
        EngineEnv env;
        if (opencv) without_runtime();
        const cv::Mat big = frame_640();
        cv::Mat small;
        cv::resize(big, small, cv::Size(316, 178));
        FaceDetector d(big.size(), THRESHOLD, false);
        FaceDetector fresh_small(small.size(), THRESHOLD, false);
        const auto first = rows_of(d, big);
        ASSERT_TRUE(first.has_value());
        expect_same_rows(rows_of(d, small), rows_of(fresh_small, small), 0.0);
        expect_same_rows(rows_of(d, big), first, 0.0);
        EXPECT_FALSE(d.fell_back());
        // A frame that cannot be fed is refused without touching the engine.
        EXPECT_THROW(d.detect(cv::Mat()), std::invalid_argument);
        EXPECT_THROW(FaceDetector(cv::Size(0, 360), THRESHOLD, false), std::invalid_argument);
        EXPECT_THROW(d.detect(cv::Mat(360, 640, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
        EXPECT_EQ(d.engine(), QString::fromLatin1(opencv ? ENGINE_OPENCV : ENGINE_CPU));
        expect_same_rows(rows_of(d, big), first, 0.0);
    }
}

TEST(FaceDetector, AFrameRunInTilesHasTheFacesOfOneRun)
{
    EngineEnv env;
    // Faces in the middle of the tiles and across the seams of a 1600x1200 frame cut in four.
    cv::Mat frame(1200, 1600, CV_8UC3, cv::Scalar(90, 110, 100));
    const cv::Mat astronaut = picture("astronaut.png");
    const cv::Mat grace = picture("grace_hopper_512x512.jpg");
    const auto place = [&](const cv::Mat& face, int side, cv::Point at) {
        cv::Mat scaled;
        cv::resize(face, scaled, cv::Size(side, side * face.rows / face.cols));
        scaled.copyTo(frame(cv::Rect(at, scaled.size())));
    };
    place(astronaut, 300, {40, 60});
    place(grace, 260, {660, 480});   // over the seams' crossing
    place(grace, 90, {1480, 1080});  // in the corner
    place(astronaut, 160, {1000, 200});
    FaceDetector whole(frame.size(), THRESHOLD, false);
    FaceDetector tiled(frame.size(), THRESHOLD, false);
    // Two by two tiles of 1024x832, whose owned parts meet at (800, 608).
    constexpr long long RUN = 1024 * 832;
    tiled.set_largest_run(RUN);
    ASSERT_EQ(detail::tiles(frame.size(), RUN).size(), 4u);
    const std::optional<FaceRows> once = rows_of(whole, frame);
    ASSERT_TRUE(once.has_value());
    EXPECT_GE(once->rows, 3);
    expect_same_rows(rows_of(tiled, frame), once, 0.0);
    EXPECT_EQ(tiled.engine(), QString::fromLatin1(ENGINE_CPU));
}

// Every candidate the network gives, down to the faintest, is the same from tiles as from one
// run: on a busy frame of blotches, grain and forty faces of 16 to 136 pixels, some across the
// seams, at a threshold that keeps hundreds of rows. A margin narrower than the network's view
// moves rows near the seams.
TEST(FaceDetector, TilesGiveEveryCandidateOfOneRun)
{
    EngineEnv env;
    cv::RNG rng(7);
    cv::Mat blotches(160, 240, CV_8UC3);
    rng.fill(blotches, cv::RNG::UNIFORM, 0, 255);
    cv::Mat frame;
    cv::resize(blotches, frame, cv::Size(1920, 1280), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(frame.size(), CV_8UC3);
    rng.fill(grain, cv::RNG::NORMAL, 0, 20);
    frame += grain;
    const cv::Mat face = picture("astronaut.png")(cv::Rect(150, 20, 230, 250));
    for (int k = 0; k < 40; ++k) {
        const int side = 16 + rng.uniform(0, 120);
        cv::Mat scaled;
        cv::resize(face, scaled, cv::Size(side, side));
        scaled.copyTo(frame(cv::Rect(rng.uniform(0, frame.cols - side), rng.uniform(0, frame.rows - side), side, side)));
    }
    constexpr long long RUN = 900 * 900;
    ASSERT_GE(detail::tiles(frame.size(), RUN).size(), 6u);
    for (const double threshold : {0.02, 0.3}) {
        SCOPED_TRACE(threshold);
        FaceDetector whole(frame.size(), threshold, false);
        FaceDetector tiled(frame.size(), threshold, false);
        tiled.set_largest_run(RUN);
        const std::optional<FaceRows> once = rows_of(whole, frame);
        ASSERT_TRUE(once.has_value());
        EXPECT_GE(once->rows, threshold < 0.1 ? 500 : 20);
        expect_same_rows(rows_of(tiled, frame), once, 0.0);
    }
}

// The enlarged copies of an extra pass run in tiles, which hold less working memory than one
// run of the whole copy; a normal detector runs the same frame at once.
TEST(FaceDetector, AnExtraPassRunsItsLargeCopiesInTiles)
{
    EngineEnv env;
    std::vector<cv::Size> made;
    detail::Hooks hooks;
    hooks.make_session = [&](const QString& engine, cv::Size size, int device_id) {
        made.push_back(size);
        return detail::ort_session(engine, size, device_id);
    };
    detail::set_hooks(hooks);
    FaceDetector normal({3840, 2160}, THRESHOLD, false);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), cv::Size(3840, 2160));
    FaceDetector extra({3840, 2160}, THRESHOLD, false, true);
    EXPECT_EQ(made.back(), cv::Size(1312, 1312));
    EXPECT_EQ(detail::tiles({3840, 2160}, LARGEST_EXTRA_RUN).size(), 8u);
}

TEST(FaceDetector, RedoesTheFrameTheCardFailedOnOnTheProcessor)
{
    EngineEnv env;
    auto card = env.fake_card();
    const cv::Mat frame = frame_640();
    FaceDetector reference(frame.size(), THRESHOLD, false);
    const auto expected = rows_of(reference, frame);
    ASSERT_TRUE(expected.has_value());

    card->gpu_fail_on = 2;
    auto d = create(frame.size(), THRESHOLD);
    ASSERT_EQ(d->engine(), QStringLiteral("gpu"));
    EXPECT_EQ(d->device(), QStringLiteral("Fake Card"));
    EXPECT_EQ(detail::gpu_holders(), 1);
    expect_same_rows(rows_of(*d, frame), expected, 0.0);
    auto capture = std::make_unique<log::Capture>(log::Level::Info);
    const auto redone = rows_of(*d, frame);
    const std::string log = fakes::log_text(*capture);
        capture.reset();
    expect_same_rows(redone, expected, 0.0);
    EXPECT_NE(log.find("ERROR   face_detector: GPU detection failed on Fake Card, continuing on the processor\n"
                       "device removed (fake)"),
              std::string::npos)
        << log;
    EXPECT_EQ(d->engine(), QStringLiteral("cpu"));
    EXPECT_EQ(d->device(), QStringLiteral("processor"));
    EXPECT_TRUE(d->fell_back());
    EXPECT_TRUE(detail::gpu_broken());
    EXPECT_EQ(detail::gpu_holders(), 0);
    EXPECT_EQ(detail::cached_session(QString::fromLatin1(ENGINE_GPU), frame.size()), nullptr);
    expect_same_rows(rows_of(*d, frame), expected, 0.0);

    // Later detectors start on the processor, with the probe saying why.
    FaceDetector later(frame.size(), THRESHOLD);
    EXPECT_EQ(later.engine(), QStringLiteral("cpu"));
    EXPECT_TRUE(probe(true).problem);
}

TEST(FaceDetector, StepsDownToOpenCvWhenTheProcessorFailsToo)
{
    EngineEnv env;
    auto card = env.fake_card();
    const cv::Mat frame = frame_640();
    const auto expected = processor_rows(frame);

    ASSERT_EQ(probe(true).engine, QStringLiteral("gpu")); // settled before the sessions turn bad
    card->gpu_fail_on = 1;
    card->cpu_fail_on = 1;
    FaceDetector d(frame.size(), THRESHOLD);
    ASSERT_EQ(d.engine(), QStringLiteral("gpu"));
    auto capture = std::make_unique<log::Capture>(log::Level::Info);
    const auto rows = rows_of(d, frame);
    const std::string log = fakes::log_text(*capture);
        capture.reset();
    expect_same_rows(rows, expected, 1.0);
    EXPECT_EQ(d.engine(), QStringLiteral("opencv"));
    EXPECT_EQ(d.device(), QStringLiteral("processor"));
    EXPECT_TRUE(d.fell_back());
    EXPECT_NE(log.find("GPU detection failed on Fake Card"), std::string::npos) << log;
    EXPECT_NE(log.find("ONNX Runtime detection failed, continuing with OpenCV"), std::string::npos) << log;
    expect_same_rows(rows_of(d, frame), expected, 1.0);
}

TEST(FaceDetector, ProcessorRunFailureHandsTheFrameToOpenCv)
{
    EngineEnv env;
    auto card = env.fake_card();
    const cv::Mat frame = frame_640();
    const auto expected = processor_rows(frame);

    ASSERT_EQ(probe(false).engine, QStringLiteral("cpu"));
    card->cpu_fail_on = 3;
    FaceDetector d(frame.size(), THRESHOLD, false);
    ASSERT_EQ(d.engine(), QStringLiteral("cpu"));
    rows_of(d, frame);
    rows_of(d, frame);
    EXPECT_EQ(d.engine(), QStringLiteral("cpu"));
    expect_same_rows(rows_of(d, frame), expected, 1.0);
    EXPECT_EQ(d.engine(), QStringLiteral("opencv"));
    EXPECT_TRUE(d.fell_back());
    EXPECT_FALSE(detail::gpu_broken());
}

// A frame handed over is let go of once it is in the network's feed, before the network runs,
// with the faces of a frame only lent; when the run fails, OpenCV's detector gets the frame
// back from the feed.
TEST(FaceDetector, AFrameHandedOverIsLetGoOfBeforeTheNetworkRuns)
{
    EngineEnv env;
    auto card = env.fake_card();
    const cv::Mat frame = frame_640();
    const auto expected = processor_rows(frame);
    ASSERT_EQ(probe(false).engine, QStringLiteral("cpu"));

    cv::Mat handed = frame.clone();
    const cv::Mat watched = handed;  // only a header: it counts the picture's holders
    std::vector<int> holders;
    card->cpu_before_run = [&] { holders.push_back(CV_XADD(&watched.u->refcount, 0)); };
    card->cpu_fail_on = 2;
    FaceDetector d(frame.size(), THRESHOLD, false);
    const auto [ok, rows] = d.detect_taking(std::move(handed));
    EXPECT_EQ(ok, 1);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0], 1) << "the detector still held the frame while the network ran";
    expect_same_rows(rows, expected, 0.0);

    // The next run fails: the frame, already let go of, reaches OpenCV's detector all the same.
    const auto [ok2, stepped] = d.detect_taking(frame.clone());
    EXPECT_EQ(ok2, 1);
    EXPECT_EQ(d.engine(), QStringLiteral("opencv"));
    expect_same_rows(stepped, expected, 1.0);
}

TEST(FaceDetector, CardRefusingASizeAtCreation)
{
    EngineEnv env;
    auto card = env.fake_card();
    card->refused_sizes = {{640, 360}};

    // The extra pass alone goes to the processor; the card stays on for the others.
    FaceDetector optional({640, 360}, THRESHOLD, true, true);
    EXPECT_EQ(optional.engine(), QStringLiteral("cpu"));
    EXPECT_EQ(optional.device(), QStringLiteral("processor"));
    EXPECT_FALSE(optional.fell_back());
    EXPECT_FALSE(detail::gpu_broken());
    FaceDetector other({320, 180}, THRESHOLD);
    EXPECT_EQ(other.engine(), QStringLiteral("gpu"));
    EXPECT_TRUE(rows_of(optional, frame_640()).has_value());

    // Any other detector takes it as the card failing.
    FaceDetector main({640, 360}, THRESHOLD);
    EXPECT_EQ(main.engine(), QStringLiteral("cpu"));
    EXPECT_TRUE(main.fell_back());
    EXPECT_TRUE(detail::gpu_broken());
    EXPECT_EQ(other.engine(), QStringLiteral("gpu")); // live detectors are not switched
}

TEST(FaceDetector, DetectorsShareSessionsAndCountAsHolders)
{
    EngineEnv env;
    auto card = env.fake_card();
    {
        auto a = create({320, 180}, THRESHOLD);
        auto b = create({320, 180}, THRESHOLD);
        ASSERT_EQ(a->engine(), QStringLiteral("gpu"));
        EXPECT_EQ(detail::gpu_holders(), 2);
        const int built = card->gpu->built;
        cv::Mat frame = frame_640();
        rows_of(*a, frame); // a moves to 640 x 360: its old session is retired, still used by b
        EXPECT_EQ(detail::gpu_holders(), 2);
        EXPECT_EQ(detail::retired_count(), 1u);
        EXPECT_EQ(card->gpu->built, built + 1);
        a.reset();
        EXPECT_EQ(detail::gpu_holders(), 1);
    }
    EXPECT_EQ(detail::gpu_holders(), 0);
    EXPECT_EQ(detail::retired_count(), 0u);

    // Processor detectors of one size share one session too.
    auto c1 = create({320, 180}, THRESHOLD, false);
    EXPECT_EQ(c1->engine(), QStringLiteral("cpu")); // the card is there but not asked for
    const int built = card->cpu->built;
    auto c2 = create({320, 180}, THRESHOLD, false);
    EXPECT_EQ(card->cpu->built, built);
    EXPECT_NE(detail::cached_session(QString::fromLatin1(ENGINE_CPU), cv::Size(320, 180)), nullptr);
}

TEST(FaceDetector, ReleasedMemoryIsTakenAgainByTheNextFrame)
{
    EngineEnv env;
    const cv::Mat frame = frame_640();
    const QString cpu = QString::fromLatin1(ENGINE_CPU);
    FaceDetector own(frame.size(), THRESHOLD, false, false, 1);
    FaceDetector shared(frame.size(), THRESHOLD, false);
    const auto own_rows = rows_of(own, frame);
    const auto shared_rows = rows_of(shared, frame);
    ASSERT_TRUE(shared_rows.has_value());
    // The shared session is gone once its only holder lets go of it.
    shared.release_memory();
    EXPECT_EQ(detail::cached_session(cpu, frame.size()), nullptr);
    own.release_memory();
    expect_same_rows(rows_of(shared, frame), shared_rows, 0.0);
    expect_same_rows(rows_of(own, frame), own_rows, 0.0);
    EXPECT_NE(detail::cached_session(cpu, frame.size()), nullptr);
    EXPECT_FALSE(shared.fell_back());
    // Releasing twice, or on OpenCV's engine, is harmless.
    shared.release_memory();
    shared.release_memory();
    expect_same_rows(rows_of(shared, frame), shared_rows, 0.0);
    without_runtime();
    FaceDetector opencv(frame.size(), THRESHOLD, false);
    const auto opencv_rows = rows_of(opencv, frame);
    opencv.release_memory();
    expect_same_rows(rows_of(opencv, frame), opencv_rows, 0.0);
}

TEST(FaceDetector, MissingOpenCvNetworkFailsCreation)
{
    EngineEnv env;
    TempProgram program(false, true, false);
    program.load_runtime();
    EXPECT_THROW(create({640, 360}, THRESHOLD, false), std::exception);
}

// Stepping down to OpenCV when its network is missing: the error reaches the caller,
// the detector is left on no engine, and later frames raise a clear error.
TEST(FaceDetector, FailedStepDownLeavesAClearError)
{
    EngineEnv env;
    TempProgram program(true, true, false);
    program.load_runtime();
    auto card = env.fake_card();
    card->cpu_fail_on = 1;
    FaceDetector d({640, 360}, THRESHOLD, false);
    ASSERT_EQ(d.engine(), QStringLiteral("cpu"));
    const cv::Mat frame = frame_640();
    EXPECT_THROW(d.detect(frame), std::exception);
    EXPECT_EQ(d.engine(), QStringLiteral("cpu"));
    EXPECT_FALSE(d.fell_back());
    try {
        d.detect(frame);
        FAIL() << "a detector without an engine detected";
    } catch (const DetectorError& e) {
        EXPECT_NE(std::string(e.what()).find("OpenCV's face detector could not be created"), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace veilmark::face_detector
