/*
 * Checks the extra detector passes that look for faces too small or too large for the frame's own
 * size, from choosing the copies' sizes to merging what they find. The frame's width and height
 * pick the resized copies, each copy gets a detector from the fake engine's factory, the rows
 * found are mapped back to the frame's pixels, and the merges join them with the rows already
 * held. A row is 15 floats: box in columns 0 to 3, five landmark points in 4 to 13, score in 14.
 * The fake engine records the detectors made and the images they were shown, so the tests need no
 * network.
 */
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>

#include "detection/fake_detector.h"
#include "detection/scale_passes.h"

namespace veilmark {
namespace {

using analyzer::merge_small_faces;
using test::face_row;
using test::face_rows;

// Copies the 15 floats out, so the result does not share memory with the matrix. The row must
// exist and hold floats; nothing here checks it.
std::vector<float> row_values(const cv::Mat& rows, int r)
{
    const float* p = rows.ptr<float>(r);
    return {p, p + 15};
}

// Stacks single rows into one new matrix with its own memory. cv::vconcat needs the same type and
// column count in each row. An empty list would give a matrix without columns, so callers with no
// rows have to handle that case themselves.
cv::Mat face_rows_of(const std::vector<cv::Mat>& rows)
{
    cv::Mat out;
    cv::vconcat(rows, out);
    return out;
}

// Size and type are compared first because OpenCV throws when it compares arrays of different
// sizes; the && stops before that. The count works on single-channel data only, which face rows
// are. A NaN differs from itself, so rows holding one are never equal.
bool same_values(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(ScalePasses, SmallFacesPassSizes)
{
    // In these cases the enlargement is three-fold up to a longer side of 640 and two-fold from
    // 960 to 1920; beyond that the longer side is held to 3840. At 2560 that leaves 3840 / 2560 =
    // 1.5, the least worth a pass; at 2561 it leaves 1.4994, so there is none.
    const std::pair<cv::Size, std::optional<cv::Size>> cases[] = {
        {{400, 300}, cv::Size(1200, 900)},  // x3.0
        {{640, 360}, cv::Size(1920, 1080)},
        {{960, 540}, cv::Size(1920, 1080)},
        {{1280, 720}, cv::Size(2560, 1440)},
        {{720, 1280}, cv::Size(1440, 2560)},
        {{1920, 1080}, cv::Size(3840, 2160)},
        {{2560, 1440}, cv::Size(3840, 2160)},  // exactly 1.5 still runs
        {{2561, 1440}, std::nullopt},
        {{3840, 2160}, std::nullopt},
        {{321, 321}, cv::Size(963, 963)},
        {{1, 1}, cv::Size(3, 3)},
    };
    for (const auto& [frame, small] : cases)
        EXPECT_EQ(analyzer::detail::small_faces_size(frame.width, frame.height), small) << frame;
}

// The coarsest copy's shorter side is 360, where a face as wide as the frame's shorter side is
// one the network sees true to its size; copies between it and the frame keep every shrink at
// most six-fold and equal.
TEST(ScalePasses, LargeFacesPassesShrinkUntilAFaceFillingTheFrameIsInTheBand)
{
    // The total shrink is the shorter side over 360, split into equal steps of at most six. For
    // 3840x2166 it is 2166 / 360 = 6.017, just over six, so two steps of its square root, 2.453:
    // 3840 / 2.453 gives 1566 and 2166 / 2.453 gives 883, then 638x360. For 30000x24000 it is
    // 66.7, more than 6 x 6, so three steps of the cube root, 4.055.
    const std::pair<cv::Size, std::vector<cv::Size>> cases[] = {
        {{640, 360}, {}},  // a face filling it is in the band already
        {{400, 300}, {}},
        {{640, 480}, {{480, 360}}},
        {{960, 540}, {{640, 360}}},
        {{1280, 720}, {{640, 360}}},
        {{1920, 1080}, {{640, 360}}},
        {{1080, 1920}, {{360, 640}}},
        {{3840, 2160}, {{640, 360}}},  // six-fold exactly: one copy
        {{2160, 3840}, {{360, 640}}},
        {{3840, 2166}, {{1566, 883}, {638, 360}}},
        {{4000, 3000}, {{1386, 1039}, {480, 360}}},
        {{6000, 8000}, {{1470, 1960}, {360, 480}}},
        {{8000, 8000}, {{1697, 1697}, {360, 360}}},
        {{12000, 9000}, {{2400, 1800}, {480, 360}}},
        {{30000, 24000}, {{7399, 5919}, {1825, 1460}, {450, 360}}},
    };
    for (const auto& [frame, passes] : cases)
        EXPECT_EQ(analyzer::detail::large_faces_sizes(frame.width, frame.height), passes) << frame;
}

TEST(ScalePasses, PassesMakeOptionalDetectorsOfTheirSizes)
{
    test::FakeEngine engine;
    // The small pass and the large ones get different thresholds and GPU flags, so a value handed
    // to the wrong detector would show. The engine lists detectors in the order they are made: the
    // small pass is entry 0, the large ones 1 and 2.
    auto small = analyzer::small_faces_pass(640, 360, 0.25, false, engine.factory());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size, cv::Size(1920, 1080));
    const std::vector<analyzer::ScalePass> large = analyzer::large_faces_passes(4000, 3000, 0.6, true, engine.factory());
    // Stops here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].size, cv::Size(1386, 1039));
    EXPECT_EQ(large[1].size, cv::Size(480, 360));
    ASSERT_EQ(engine.made().size(), 3u);
    EXPECT_EQ(engine.made()[0].size, cv::Size(1920, 1080));
    EXPECT_DOUBLE_EQ(engine.made()[0].threshold, 0.25);
    EXPECT_FALSE(engine.made()[0].use_gpu);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(engine.made()[i].optional) << i;
    EXPECT_EQ(engine.made()[2].size, cv::Size(480, 360));
    EXPECT_TRUE(engine.made()[2].use_gpu);
    EXPECT_DOUBLE_EQ(engine.made()[2].threshold, 0.6);

    // No pass, no detector.
    EXPECT_FALSE(analyzer::small_faces_pass(2561, 1440, 0.25, true, engine.factory()));
    EXPECT_TRUE(analyzer::large_faces_passes(640, 360, 0.25, true, engine.factory()).empty());
    // Still three: the factory was not called for frames that need no pass.
    EXPECT_EQ(engine.made().size(), 3u);
}

TEST(ScalePasses, EnlargedMapsRowsBackWithTheActualSizes)
{
    // The fake engine hands out this same matrix, and copies of a cv::Mat share their data.
    // Scaling the rows in place would therefore change it, which the last check compares with the
    // clone.
    cv::Mat detector_rows = face_rows({face_row(300, 90, 60, 30, 0.9f)});
    const cv::Mat before = detector_rows.clone();
    test::FakeEngine engine([&](const cv::Mat&, const test::FakeEngine::Made&) { return detector_rows; });
    auto pass = analyzer::small_faces_pass(321, 181, 0.5, true, engine.factory());
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->size, cv::Size(963, 543));

    // cv::Mat takes rows before columns, cv::Size width before height: this is the 321x181 frame
    // the pass was made for.
    const cv::Mat frame(181, 321, CV_8UC3, cv::Scalar(10, 20, 30));
    const auto rows = analyzer::enlarged(*pass, frame);
    ASSERT_TRUE(rows);
    ASSERT_EQ(engine.calls().size(), 1u);
    EXPECT_EQ(engine.calls()[0].image, cv::Size(963, 543));
    // The way back is frame size over copy size, per axis. Here 321 / 963 and 181 / 543 are both a
    // third, so the box 300, 90, 60, 30 comes back as 100, 30, 20, 10.
    const float fx = 321.0f / 963.0f;
    const float fy = 181.0f / 543.0f;
    const std::vector<float> got = row_values(*rows, 0);
    const std::vector<float> raw = row_values(before, 0);
    // Even columns are measured across and odd ones down, for the box (x, y, width, height) as for
    // the landmark points, so parity picks the factor.
    for (int c = 0; c < 14; ++c) EXPECT_FLOAT_EQ(got[c], raw[c] * (c % 2 == 0 ? fx : fy)) << c;
    EXPECT_FLOAT_EQ(got[14], 0.9f);  // the score is not scaled
    EXPECT_TRUE(same_values(detector_rows, before));  // the detector's array is untouched
}

// Each large-faces copy is shrunk from the one before, and what each finds comes back in the
// frame's pixels.
TEST(ScalePasses, LargeLooksComeBackInTheFramesPixels)
{
    // Only the 480-wide copy finds a face. The return type is spelled out because the two returns
    // have different types.
    test::FakeEngine engine([](const cv::Mat& image, const test::FakeEngine::Made&) -> std::optional<FaceRows> {
        if (image.cols == 480) return face_rows({face_row(120, 90, 240, 180, 0.8f)});
        return std::nullopt;
    });
    std::vector<analyzer::ScalePass> passes = analyzer::large_faces_passes(4000, 3000, 0.5, true, engine.factory());
    const analyzer::LargeLooks looks = analyzer::look_larger(passes, cv::Mat(3000, 4000, CV_8UC3, cv::Scalar::all(0)));
    ASSERT_EQ(looks.size(), 2u);
    // A copy that finds nothing keeps its place as an empty entry, so looks and passes share their
    // indexes.
    EXPECT_FALSE(looks[0]);
    ASSERT_TRUE(looks[1]);
    // The copy is 480x360 for a 4000x3000 frame, so x 120 becomes 120 x 4000 / 480 = 1000 and the
    // height 180 becomes 180 x 3000 / 360 = 1500.
    EXPECT_FLOAT_EQ(looks[1]->at<float>(0, 0), 1000.0f);
    EXPECT_FLOAT_EQ(looks[1]->at<float>(0, 3), 1500.0f);
    ASSERT_EQ(engine.calls().size(), 2u);
    EXPECT_EQ(engine.calls()[0].image, cv::Size(1386, 1039));
    EXPECT_EQ(engine.calls()[1].image, cv::Size(480, 360));
}

// A detector can report nothing as no value or as a matrix of zero rows; both must come out as no
// value, so that callers have one case to test.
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
    // The lower score stands first, so any sorting by score would change the result.
    const cv::Mat extra = face_rows({face_row(1, 1, 5, 5, 0.4f), face_row(50, 50, 5, 5, 0.9f)});
    for (const std::optional<FaceRows>& faces : {std::optional<FaceRows>(), std::optional<FaceRows>(cv::Mat(0, 15, CV_32F))}) {
        const cv::Mat merged = merge_small_faces(faces, extra);
        EXPECT_TRUE(same_values(merged, extra));  // in the detector's order, not re-sorted
    }
}

// An extra row that is the same face as a normal one only raises that row's score; any other is
// appended. Normal rows therefore keep their index, box and landmarks.
TEST(ScalePasses, MergeCases)
{
    struct Case
    {
        const char* name;
        cv::Mat faces;
        cv::Mat extra;
        std::vector<float> scores;  // of the merged rows, in order
        std::vector<float> x;       // the merged rows' x, to see which rows they are
    };
    // The 0.5 case: boxes of 400 and 200 share 100, so IoU is 100 / 500 = 0.2 and containment in
    // the smaller is 100 / 200 = 0.5, and neither is enough for a match. In the better-overlap
    // case the extra row spans x 3 to 13: IoU is 70 / 130 = 0.54 with the first face and 90 / 110
    // = 0.82 with the second, which takes the score. Boxes without area match nothing, not even an
    // equal box, and are appended.
    const Case cases[] = {
        {"same box, higher score: the face takes it", face_rows({face_row(10, 10, 20, 20, 0.4f)}),
         face_rows({face_row(10, 10, 20, 20, 0.8f)}), {0.8f}, {10}},
        {"same box, lower score: unchanged", face_rows({face_row(10, 10, 20, 20, 0.7f)}),
         face_rows({face_row(10, 10, 20, 20, 0.3f)}), {0.7f}, {10}},
        {"an eye inside a face is the face", face_rows({face_row(0, 0, 100, 100, 0.5f)}),
         face_rows({face_row(20, 30, 10, 10, 0.9f)}), {0.9f}, {0}},
        {"a face around a small one is the same face", face_rows({face_row(25, 25, 50, 50, 0.8f)}),
         face_rows({face_row(0, 0, 100, 100, 0.6f)}), {0.8f}, {25}},
        {"containment of exactly 0.5 with IoU 0.2 is new", face_rows({face_row(0, 0, 20, 20, 0.8f)}),
         face_rows({face_row(10, 0, 20, 10, 0.7f)}), {0.8f, 0.7f}, {0, 10}},
        {"equal overlap with two faces: the lower-numbered one", face_rows({face_row(0, 0, 10, 10, 0.5f), face_row(0, 0, 10, 10, 0.5f)}),
         face_rows({face_row(0, 0, 10, 10, 0.9f)}), {0.9f, 0.5f}, {0, 0}},
        {"the better overlap wins", face_rows({face_row(0, 0, 10, 10, 0.5f), face_row(2, 0, 10, 10, 0.5f)}),
         face_rows({face_row(3, 0, 10, 10, 0.9f)}), {0.5f, 0.9f}, {0, 2}},
        {"two extra rows raise one face to the highest", face_rows({face_row(0, 0, 10, 10, 0.3f)}),
         face_rows({face_row(0, 0, 10, 10, 0.6f), face_row(1, 0, 10, 10, 0.7f)}), {0.7f}, {0}},
        {"new rows after the normal rows, in extra's order",
         face_rows({face_row(0, 0, 10, 10, 0.9f), face_row(100, 0, 10, 10, 0.3f)}),
         face_rows({face_row(300, 0, 4, 4, 0.95f), face_row(100, 0, 10, 10, 0.8f), face_row(200, 0, 4, 4, 0.35f)}),
         {0.9f, 0.8f, 0.95f, 0.35f}, {0, 100, 300, 200}},
        {"degenerate boxes do not divide by zero", face_rows({face_row(5, 5, 0, 0, 0.5f)}),
         face_rows({face_row(5, 5, 0, 0, 0.9f), face_row(50, 50, 0, 10, 0.6f)}), {0.5f, 0.9f, 0.6f}, {5, 5, 50}},
    };
    for (const Case& c : cases) {
        // Clones, because const protects only the matrix header: a plain copy would share the data
        // and change along with it.
        const cv::Mat faces_before = c.faces.clone();
        const cv::Mat extra_before = c.extra.clone();
        const cv::Mat merged = merge_small_faces(c.faces, c.extra);
        // The loop below reads the expected values by merged row, so a wrong count has to end the
        // test here.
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

// A face row with its landmarks set apart from any other row's, to see whose landmarks a
// merged row has.
cv::Mat marked_row(float x, float y, float w, float h, float score, float mark)
{
    cv::Mat row = face_row(x, y, w, h, score);
    // Covers all landmark columns with one number and leaves the score in column 14 alone, so
    // reading a single landmark column is enough to tell the row's origin.
    for (int c = 4; c < 14; ++c) row.at<float>(0, c) = mark;
    return row;
}

TEST(ScalePasses, MergeLargerCases)
{
    using Rows = std::vector<cv::Mat>;
    struct Case
    {
        const char* name;
        Rows faces;
        // The copy's size relative to the frame: 1 is the frame itself, above 1 an enlarged copy.
        // It decides whether a row was too large where it was found: 200 wide at scale 1 is within
        // the band, but at 2.5 it covered 500 pixels and counts as part of a face.
        std::vector<float> scale;  // of each face row's copy
        Rows extra;                // found on a copy at a third of the frame
        // The merged rows: x, y, width, height, score, landmark mark, scale.
        std::vector<std::array<float, 7>> want;
    };
    constexpr float THIRD = 1.0f / 3.0f;
    // A part joins the whole face that holds most of it: the row at x 400 lies 0.8 inside the
    // first box and fully inside the second, so the second takes its place and the first is
    // appended. The row at 400, 700 lies 300 / 400 = 0.75 inside the whole face, and is merged
    // unless the copy also finds it by itself. A row within the band needs real overlap, not mere
    // containment: 100x100 inside 1000x1000 has an IoU of 0.01 and stays separate.
    const Case cases[] = {
        {"a face within the band found again keeps its box and takes the higher score",
         {marked_row(100, 100, 400, 400, 0.6f, 1)}, {1}, {marked_row(95, 95, 420, 420, 0.9f, 2)},
         {{100, 100, 400, 400, 0.9f, 1, 1}}},
        {"the middle of a face too large for its copy takes the whole face's box",
         {marked_row(150, 150, 560, 560, 0.5f, 1)}, {1}, {marked_row(100, 100, 700, 700, 0.9f, 2)},
         {{100, 100, 700, 700, 0.9f, 2, THIRD}}},
        {"the parts of a face go into its first one; the rows after them move up",
         {marked_row(400, 100, 440, 500, 0.57f, 1), marked_row(100, 300, 480, 590, 0.44f, 1),
          marked_row(800, 0, 300, 300, 0.3f, 3)},
         {1, 1, 1},
         {marked_row(200, 50, 750, 900, 0.94f, 2)},
         {{200, 50, 750, 900, 0.94f, 2, THIRD}, {800, 0, 300, 300, 0.3f, 3, 1}}},
        {"a face within the band inside a whole face is kept beside it",
         {marked_row(300, 300, 100, 100, 0.9f, 1)}, {1}, {marked_row(0, 0, 1000, 1000, 0.8f, 2)},
         {{300, 300, 100, 100, 0.9f, 1, 1}, {0, 0, 1000, 1000, 0.8f, 2, THIRD}}},
        {"a row wide only on its coarser copy is a part there",
         {marked_row(100, 100, 200, 200, 0.7f, 1)}, {2.5f}, {marked_row(50, 50, 320, 320, 0.9f, 2)},
         {{50, 50, 320, 320, 0.9f, 2, THIRD}}},
        {"...and the same face, kept, on the frame itself",
         {marked_row(100, 100, 200, 200, 0.7f, 1)}, {1}, {marked_row(50, 50, 320, 320, 0.9f, 2)},
         {{100, 100, 200, 200, 0.9f, 1, 1}}},
        {"a part between two whole faces goes to the one it lies most inside; the other is another face",
         {marked_row(400, 0, 500, 500, 0.6f, 1)}, {1},
         {marked_row(0, 0, 800, 800, 0.7f, 2), marked_row(300, 0, 900, 900, 0.8f, 3)},
         {{300, 0, 900, 900, 0.8f, 3, THIRD}, {0, 0, 800, 800, 0.7f, 2, THIRD}}},
        {"a part sticking out of the whole face is that face",
         {marked_row(0, 100, 500, 500, 0.6f, 1)}, {1}, {marked_row(100, 0, 800, 800, 0.9f, 2)},
         {{100, 0, 800, 800, 0.9f, 2, THIRD}}},
        {"a row sticking out further is the face's part when the copy does not find it again",
         {marked_row(400, 700, 500, 400, 0.53f, 1)}, {1}, {marked_row(0, 0, 1000, 1000, 0.9f, 2)},
         {{0, 0, 1000, 1000, 0.9f, 2, THIRD}}},
        {"...and a face of its own beside it when it does",
         {marked_row(400, 700, 500, 400, 0.53f, 1)}, {1},
         {marked_row(0, 0, 1000, 1000, 0.9f, 2), marked_row(405, 705, 490, 400, 0.8f, 3)},
         {{400, 700, 500, 400, 0.8f, 1, 1}, {0, 0, 1000, 1000, 0.9f, 2, THIRD}}},
        {"no rows yet: the extra rows at their copy's scale", {}, {},
         {marked_row(0, 0, 50, 50, 0.7f, 2), marked_row(100, 0, 50, 50, 0.6f, 2)},
         {{0, 0, 50, 50, 0.7f, 2, THIRD}, {100, 0, 50, 50, 0.6f, 2, THIRD}}},
    };
    for (const Case& c : cases) {
        analyzer::SeenRows seen;
        // With no faces the optional stays empty, which is how the merge is told that nothing has
        // been found yet.
        if (!c.faces.empty()) seen.rows = face_rows_of(c.faces);
        seen.scale = c.scale;
        const cv::Mat extra = face_rows_of(c.extra);
        const cv::Mat extra_before = extra.clone();
        // Changes seen in place, rows and scales together; extra is only read.
        analyzer::merge_larger_faces(seen, extra, THIRD);
        ASSERT_TRUE(seen.rows) << c.name;
        ASSERT_EQ(seen.rows->rows, static_cast<int>(c.want.size())) << c.name;
        // One scale per row must still hold after parts were removed and new rows added, or later
        // scales would belong to the wrong rows.
        ASSERT_EQ(seen.scale.size(), c.want.size()) << c.name;
        for (int r = 0; r < seen.rows->rows; ++r) {
            const float* got = seen.rows->ptr<float>(r);
            const std::array<float, 7>& want = c.want[static_cast<size_t>(r)];
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], want[k]) << c.name << " row " << r << " column " << k;
            EXPECT_FLOAT_EQ(got[14], want[4]) << c.name << " row " << r;
            EXPECT_FLOAT_EQ(got[4], want[5]) << c.name << " row " << r << ": whose landmarks";
            EXPECT_FLOAT_EQ(seen.scale[static_cast<size_t>(r)], want[6]) << c.name << " row " << r;
        }
        EXPECT_TRUE(same_values(extra, extra_before)) << c.name;
    }
}

TEST(ScalePasses, Note)
{
    test::FakeEngine engine;
    auto small = analyzer::small_faces_pass(960, 540, 0.5, true, engine.factory());
    // A pass is given here although the setting is off: the setting alone silences the note.
    EXPECT_EQ(analyzer::small_faces_note(false, &*small), "");
    EXPECT_EQ(analyzer::small_faces_note(true, nullptr), ", small-faces pass skipped (frame already large enough)");
    EXPECT_EQ(analyzer::small_faces_note(true, &*small), ", small-faces pass at 1920x1080");
}

} // namespace
} // namespace veilmark
