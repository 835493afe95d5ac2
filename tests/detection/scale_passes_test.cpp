#include <gtest/gtest.h>
#include <cmath>

#include "detection/fake_detector.h"
#include "detection/scale_passes.h"

namespace veilmark {
namespace {

using analyzer::merge_small_faces;
using test::face_row;
using test::face_rows;

std::vector<float> row_values(const cv::Mat& rows, int r)
{
    const float* p = rows.ptr<float>(r);
    return {p, p + 15};
}

bool same_values(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(ScalePasses, SizesOfBothPasses)
{
    struct Case
    {
        cv::Size frame;
        std::optional<cv::Size> small;
        std::optional<cv::Size> large;
    };
    const Case cases[] = {
        {{400, 300}, cv::Size(1200, 900), std::nullopt},  // x3.0; 200 x 150 is too small
        {{640, 360}, cv::Size(1920, 1080), cv::Size(320, 180)},
        {{960, 540}, cv::Size(1920, 1080), cv::Size(480, 270)},
        {{1280, 720}, cv::Size(2560, 1440), cv::Size(640, 360)},
        {{720, 1280}, cv::Size(1440, 2560), cv::Size(360, 640)},
        {{1920, 1080}, cv::Size(3840, 2160), cv::Size(960, 540)},
        {{2560, 1440}, cv::Size(3840, 2160), cv::Size(1280, 720)},  // exactly 1.5 still runs
        {{2561, 1440}, std::nullopt, cv::Size(1280, 720)},  // 1440 * 0.5 and 2561 * 0.5 = 1280.5 -> 1280
        {{3840, 2160}, std::nullopt, cv::Size(1920, 1080)},
        {{321, 321}, cv::Size(963, 963), cv::Size(160, 160)},  // 160.5 rounds to the even 160
        {{319, 300}, cv::Size(957, 900), std::nullopt},        // 150 is below 160
        {{323, 400}, cv::Size(969, 1200), cv::Size(162, 200)}, // 161.5 rounds to 162
        {{1, 1}, cv::Size(3, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analyzer::detail::small_faces_size(c.frame.width, c.frame.height), c.small) << c.frame;
        EXPECT_EQ(analyzer::detail::large_faces_size(c.frame.width, c.frame.height), c.large) << c.frame;
    }
}

TEST(ScalePasses, LargeFacesPassesHalveUntilTheLastCopyIsSmallEnough)
{
    struct Case
    {
        cv::Size frame;
        std::vector<cv::Size> passes;
    };
    const Case cases[] = {
        {{640, 360}, {{320, 180}}},
        {{2000, 1500}, {{1000, 750}}},
        {{4000, 3000}, {{2000, 1500}}},  // 1500 is small enough: as the one pass at half
        {{3000, 4000}, {{1500, 2000}}},
        {{4000, 4000}, {{2000, 2000}, {1000, 1000}}},
        {{8000, 8000}, {{4000, 4000}, {2000, 2000}, {1000, 1000}}},
        {{12000, 9000}, {{6000, 4500}, {3000, 2250}, {1500, 1125}}},
        {{16000, 12500}, {{8000, 6250}, {4000, 3125}, {2000, 1562}, {1000, 781}}},  // 1562.5 to the even 1562
        {{319, 300}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analyzer::detail::large_faces_sizes(c.frame.width, c.frame.height), c.passes) << c.frame;
        EXPECT_EQ(analyzer::detail::large_faces_size(c.frame.width, c.frame.height),
                  c.passes.empty() ? std::nullopt : std::optional<cv::Size>(c.passes.front()))
            << c.frame;
    }
}

TEST(ScalePasses, PassesMakeOneOptionalDetectorOfTheirSize)
{
    test::FakeEngine engine;
    auto small = analyzer::small_faces_pass(640, 360, 0.25, false, engine.factory());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size, cv::Size(1920, 1080));
    auto large = analyzer::large_faces_pass(640, 360, 0.6, true, engine.factory());
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size, cv::Size(320, 180));
    ASSERT_EQ(engine.made().size(), 2u);
    EXPECT_EQ(engine.made()[0].size, cv::Size(1920, 1080));
    EXPECT_DOUBLE_EQ(engine.made()[0].threshold, 0.25);
    EXPECT_FALSE(engine.made()[0].use_gpu);
    EXPECT_TRUE(engine.made()[0].optional);
    EXPECT_EQ(engine.made()[1].size, cv::Size(320, 180));
    EXPECT_TRUE(engine.made()[1].use_gpu);
    EXPECT_TRUE(engine.made()[1].optional);

    // No pass, no detector.
    EXPECT_FALSE(analyzer::small_faces_pass(2561, 1440, 0.25, true, engine.factory()));
    EXPECT_FALSE(analyzer::large_faces_pass(319, 300, 0.25, true, engine.factory()));
    EXPECT_EQ(engine.made().size(), 2u);
}

TEST(ScalePasses, EnlargedMapsRowsBackWithTheActualSizes)
{
    cv::Mat detector_rows = face_rows({face_row(300, 90, 60, 30, 0.9f)});
    const cv::Mat before = detector_rows.clone();
    test::FakeEngine engine([&](const cv::Mat&, const test::FakeEngine::Made&) { return detector_rows; });
    auto pass = analyzer::small_faces_pass(321, 181, 0.5, true, engine.factory());
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->size, cv::Size(963, 543));

    const cv::Mat frame(181, 321, CV_8UC3, cv::Scalar(10, 20, 30));
    const auto rows = analyzer::enlarged(*pass, frame);
    ASSERT_TRUE(rows);
    ASSERT_EQ(engine.calls().size(), 1u);
    EXPECT_EQ(engine.calls()[0].image, cv::Size(963, 543));
    const float fx = 321.0f / 963.0f;
    const float fy = 181.0f / 543.0f;
    const std::vector<float> got = row_values(*rows, 0);
    const std::vector<float> raw = row_values(before, 0);
    for (int c = 0; c < 14; ++c) EXPECT_FLOAT_EQ(got[c], raw[c] * (c % 2 == 0 ? fx : fy)) << c;
    EXPECT_FLOAT_EQ(got[14], 0.9f);  // the score is not scaled
    EXPECT_TRUE(same_values(detector_rows, before));  // the detector's array is untouched

    // The shrinking pass maps back the other way.
    auto large = analyzer::large_faces_pass(640, 360, 0.5, true, engine.factory());
    const auto big = analyzer::enlarged(*large, cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(0)));
    ASSERT_TRUE(big);
    EXPECT_EQ(engine.calls().back().image, cv::Size(320, 180));
    EXPECT_FLOAT_EQ(big->at<float>(0, 0), 600.0f);
    EXPECT_FLOAT_EQ(big->at<float>(0, 3), 60.0f);
}

TEST(ScalePasses, EnlargedFindingNothingIsNone)
{
    for (const bool empty_rows : {false, true}) {
        test::FakeEngine engine([&](const cv::Mat&, const test::FakeEngine::Made&) -> std::optional<FaceRows> {
            if (empty_rows) return cv::Mat(0, 15, CV_32F);
            return std::nullopt;
        });
        auto pass = analyzer::small_faces_pass(100, 100, 0.5, true, engine.factory());
        EXPECT_FALSE(analyzer::enlarged(*pass, cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(0)))) << empty_rows;
    }
}

TEST(ScalePasses, MergeWithoutFacesIsExtraItself)
{
    const cv::Mat extra = face_rows({face_row(1, 1, 5, 5, 0.4f), face_row(50, 50, 5, 5, 0.9f)});
    for (const std::optional<FaceRows>& faces : {std::optional<FaceRows>(), std::optional<FaceRows>(cv::Mat(0, 15, CV_32F))}) {
        const cv::Mat merged = merge_small_faces(faces, extra);
        EXPECT_TRUE(same_values(merged, extra));  // in the detector's order, not re-sorted
    }
}

TEST(ScalePasses, MergeCases)
{
    struct Case
    {
        const char* name;
        cv::Mat faces;
        cv::Mat extra;
        bool larger;
        std::vector<float> scores;  // of the merged rows, in order
        std::vector<float> x;       // the merged rows' x, to see which rows they are
        float same_iou = analyzer::SAME_FACE_IOU;
    };
    const Case cases[] = {
        {"same box, higher score: the face takes it", face_rows({face_row(10, 10, 20, 20, 0.4f)}),
         face_rows({face_row(10, 10, 20, 20, 0.8f)}), false, {0.8f}, {10}},
        {"same box, lower score: unchanged", face_rows({face_row(10, 10, 20, 20, 0.7f)}),
         face_rows({face_row(10, 10, 20, 20, 0.3f)}), false, {0.7f}, {10}},
        {"an eye inside a face is the face", face_rows({face_row(0, 0, 100, 100, 0.5f)}),
         face_rows({face_row(20, 30, 10, 10, 0.9f)}), false, {0.9f}, {0}},
        {"a whole face around a detail is new in the large mode", face_rows({face_row(25, 25, 50, 50, 0.8f)}),
         face_rows({face_row(0, 0, 100, 100, 0.6f)}), true, {0.8f, 0.6f}, {25, 0}},
        {"a whole face around its middle at IoU 0.36 is that face in the first large pass",
         face_rows({face_row(20, 20, 60, 60, 0.6f)}), face_rows({face_row(0, 0, 100, 100, 0.9f)}), true, {0.9f}, {20}},
        {"...and new in a coarser one", face_rows({face_row(20, 20, 60, 60, 0.6f)}),
         face_rows({face_row(0, 0, 100, 100, 0.9f)}), true, {0.6f, 0.9f}, {20, 0}, analyzer::SAME_COARSER_FACE_IOU},
        {"a coarser pass's box at IoU 0.64 is the same face", face_rows({face_row(10, 10, 80, 80, 0.6f)}),
         face_rows({face_row(0, 0, 100, 100, 0.9f)}), true, {0.9f}, {10}, analyzer::SAME_COARSER_FACE_IOU},
        {"a detail inside a face still counts in the large mode", face_rows({face_row(0, 0, 100, 100, 0.5f)}),
         face_rows({face_row(20, 30, 10, 10, 0.9f)}), true, {0.9f}, {0}},
        {"containment of exactly 0.5 with IoU 0.2 is new", face_rows({face_row(0, 0, 20, 20, 0.8f)}),
         face_rows({face_row(10, 0, 20, 10, 0.7f)}), false, {0.8f, 0.7f}, {0, 10}},
        {"equal overlap with two faces: the lower-numbered one", face_rows({face_row(0, 0, 10, 10, 0.5f), face_row(0, 0, 10, 10, 0.5f)}),
         face_rows({face_row(0, 0, 10, 10, 0.9f)}), false, {0.9f, 0.5f}, {0, 0}},
        {"the better overlap wins", face_rows({face_row(0, 0, 10, 10, 0.5f), face_row(2, 0, 10, 10, 0.5f)}),
         face_rows({face_row(3, 0, 10, 10, 0.9f)}), false, {0.5f, 0.9f}, {0, 2}},
        {"two extra rows raise one face to the highest", face_rows({face_row(0, 0, 10, 10, 0.3f)}),
         face_rows({face_row(0, 0, 10, 10, 0.6f), face_row(1, 0, 10, 10, 0.7f)}), false, {0.7f}, {0}},
        {"new rows after the normal rows, in extra's order",
         face_rows({face_row(0, 0, 10, 10, 0.9f), face_row(100, 0, 10, 10, 0.3f)}),
         face_rows({face_row(300, 0, 4, 4, 0.95f), face_row(100, 0, 10, 10, 0.8f), face_row(200, 0, 4, 4, 0.35f)}),
         false, {0.9f, 0.8f, 0.95f, 0.35f}, {0, 100, 300, 200}},
        {"degenerate boxes do not divide by zero", face_rows({face_row(5, 5, 0, 0, 0.5f)}),
         face_rows({face_row(5, 5, 0, 0, 0.9f), face_row(50, 50, 0, 10, 0.6f)}), false, {0.5f, 0.9f, 0.6f},
         {5, 5, 50}},
    };
    for (const Case& c : cases) {
        const cv::Mat faces_before = c.faces.clone();
        const cv::Mat extra_before = c.extra.clone();
        const cv::Mat merged = merge_small_faces(c.faces, c.extra, c.larger, c.same_iou);
        ASSERT_EQ(merged.rows, static_cast<int>(c.scores.size())) << c.name;
        ASSERT_EQ(merged.type(), CV_32F) << c.name;
        for (int r = 0; r < merged.rows; ++r) {
            EXPECT_FLOAT_EQ(merged.at<float>(r, 14), c.scores[r]) << c.name << " row " << r;
            EXPECT_FLOAT_EQ(merged.at<float>(r, 0), c.x[r]) << c.name << " row " << r;
        }
        // The normal rows keep their boxes and landmarks; neither input changes.
        for (int r = 0; r < c.faces.rows; ++r)
            for (int col = 0; col < 14; ++col)
                EXPECT_EQ(merged.at<float>(r, col), c.faces.at<float>(r, col)) << c.name;
        EXPECT_TRUE(same_values(c.faces, faces_before)) << c.name;
        EXPECT_TRUE(same_values(c.extra, extra_before)) << c.name;
    }
}

TEST(ScalePasses, Note)
{
    test::FakeEngine engine;
    auto small = analyzer::small_faces_pass(960, 540, 0.5, true, engine.factory());
    EXPECT_EQ(analyzer::small_faces_note(false, &*small), "");
    EXPECT_EQ(analyzer::small_faces_note(true, nullptr), ", small-faces pass skipped (frame already large enough)");
    EXPECT_EQ(analyzer::small_faces_note(true, &*small), ", small-faces pass at 1920x1080");
}

} // namespace
} // namespace veilmark
