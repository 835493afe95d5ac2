/*
 * Tests how faces are covered in a frame, from growing the box and sizing the blur to the finished
 * rectangle, oval, eye strip or sticker. Most drawing tests build the expected picture separately,
 * from OpenCV calls or the smaller helpers, and demand identical pixels, then check that nothing
 * outside the covered area moved. Frames are seeded noise, so runs repeat and a blur visibly
 * alters nearly every pixel. The sticker tests also use cached cover pictures, which their fixture
 * clears before and after each test.
 */
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "render/blur.h"
#include "core/log.h"
#include "render/stickers.h"

namespace veilmark::blur {
namespace {

using detail::blur_region;
using detail::effective_block_size;
using detail::expand;
using detail::kernel_size;
using detail::pad;

const QString RECT = QStringLiteral("rect");
const QString ELLIPSE = QStringLiteral("ellipse");
const QString EYES = QStringLiteral("eyes");
const QString STICKER = QStringLiteral("sticker");

// The fixed seed gives the same frame on every call. Noise matters: on a flat picture a blur would
// change nothing, and the checks that count changed pixels would fail. The upper bound of 256 is
// exclusive, so values run from 0 to 255.
cv::Mat noise_frame(int w = 640, int h = 480, int seed = 7)
{
    cv::Mat frame(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm raises an error on arrays that do not
    // match. A largest difference of 0 means that every channel of every pixel agrees.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The pixels where two frames differ (any channel), as an 8-bit mask.
cv::Mat changed(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff, grey;
    cv::absdiff(a, b, diff);
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    // A comparison of matrices yields 255 where it holds and 0 elsewhere, so a changed pixel reads
    // as exactly 255.
    cv::Mat any = grey > 0;
    // cvtColor can round a one-level difference away; add the channels' own masks.
    std::vector<cv::Mat> ch;
    // A difference of one level in blue alone weighs about 0.11 in the grey value and rounds to 0;
    // the mask of its own channel still catches it.
    cv::split(diff, ch);
    for (const cv::Mat& c : ch) any |= c > 0;
    return any;
}

// x2 and y2 lie one past the last pixel, so the plain difference is the width or height.
cv::Rect rect_of(const Box& b) { return {b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1}; }

// Pixels outside the rectangle are the same in both frames.
bool unchanged_outside(const cv::Mat& before, const cv::Mat& after, const cv::Rect& inside)
{
    cv::Mat mask = changed(before, after);
    // The rectangle is cut to the mask first, because taking a view that reaches past a matrix
    // raises an error.
    mask(inside & cv::Rect(0, 0, mask.cols, mask.rows)).setTo(0);
    return cv::countNonZero(mask) == 0;
}

TEST(BoxGrowth, ExpandClampsToTheFrameAndPadDoesNot)
{
    struct Case
    {
        Box box;
        Box grown;
    };
    // Each side moves out by the margin times the box's own width or height. In the first case
    // that is 0.2 x 100 = 20 across and 0.2 x 200 = 40 down, and only then are the edges held to
    // the frame.
    const std::vector<Case> cases = {
        {{100, 100, 200, 300}, {80, 60, 220, 340}},
        {{101, 100, 203, 300}, {80, 60, 223, 340}}, // 80.6 and 223.4 lose their fractions
        {{-50, 10, 50, 110}, {0, 0, 70, 130}},
        {{600, 420, 650, 470}, {590, 410, 640, 480}},
        {{700, 100, 760, 160}, {688, 88, 640, 172}}, // wholly outside: empty
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.box, 0.2, 640, 480), c.grown) << c.box.x1 << "," << c.box.y1;

    // 0.2 x 7 is 1.4, so the edges fall at -1.4 and 8.4. Fractions are cut towards zero, giving -1
    // where rounding down would give -2.
    EXPECT_EQ(pad({0, 0, 7, 7}, 0.2), (Box{-1, -1, 8, 8}));
    EXPECT_EQ(pad({10, 20, 110, 70}, 0.2), (Box{-10, 10, 130, 80}));
    // The right edge stays at 660, beyond a 640 wide frame, where expand stops at 640 for the same
    // box.
    EXPECT_EQ(pad({600, 420, 650, 470}, 0.2), (Box{590, 410, 660, 480}));
    // A margin far outside what the interface offers does not overflow.
    const Box huge = pad({10, 10, 20, 20}, 1e12);
    // 10 x 1e12 is 1e13, far more than an int can hold. The exact result is left open; what counts
    // is that both edges stay large and keep their proper sign.
    EXPECT_LT(huge.x1, -100000000);
    EXPECT_GT(huge.x2, 100000000);
}

TEST(BlurScale, BlockSizeKernelAndReducedCopy)
{
    struct Case
    {
        int w, h, strength;
        int size, kernel;
        cv::Size reduced; // empty: blurred at full size
    };
    // The size follows the shorter side: the whole of it at strength 201, about half at 100 (140
    // gives 70), and never below 3. The kernel is the size raised to the next odd number. Above a
    // kernel of 31 the region is shrunk by 31 over the kernel: 140 x 31 / 71 is 61.1 and 280 x 31
    // / 71 is 122.3, hence 61 x 122. A size of 31 is still blurred directly.
    const std::vector<Case> cases = {
        {140, 280, 100, 70, 71, {61, 122}},
        {10, 40, 201, 10, 11, {}},
        {50, 50, 3, 3, 3, {}},
        {300, 200, 250, 200, 201, {46, 31}}, // above 201 acts as 201
        {31, 31, 201, 31, 31, {}},
        {30, 30, 201, 30, 31, {}},
        {64, 64, 201, 64, 65, {31, 31}},
        {50, 50, 0, 3, 3, {}},
        {50, 50, -40, 3, 3, {}},
        {201, 201, 1, 3, 3, {}},      // 1 rounds up to nothing: the minimum
        {100, 100, 201, 100, 101, {31, 31}},
    };
    const cv::Mat frame = noise_frame(400, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " @" << c.strength);
        const int size = effective_block_size(c.w, c.h, c.strength);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(kernel_size(size), c.kernel);

        // The clone cuts the patch off from its surroundings. On a mere view, GaussianBlur would
        // read the neighbouring pixels of the larger frame at the edges, and the expected picture
        // would differ.
        const cv::Mat own = frame(cv::Rect(5, 5, c.w, c.h)).clone();
        cv::Mat expected;
        if (c.reduced.empty()) {
            cv::GaussianBlur(own, expected, cv::Size(c.kernel, c.kernel), 0, 0);
        } else {
            // Shrink, blur with the fixed kernel of 31, then enlarge. The interpolation modes
            // belong to the result, since the comparison below allows no difference at all.
            cv::Mat small, small_blurred;
            cv::resize(own, small, c.reduced, 0, 0, cv::INTER_AREA);
            cv::GaussianBlur(small, small_blurred, cv::Size(31, 31), 0, 0);
            cv::resize(small_blurred, expected, own.size(), 0, 0, cv::INTER_LINEAR);
        }
        const cv::Mat got = blur_region(frame, 5, 5, 5 + c.w, 5 + c.h, size);
        EXPECT_TRUE(same_pixels(got, expected));
    }
    // GaussianBlur accepts only odd kernel sizes, so 4 becomes 5, while 31 stays as it is. Even a
    // size of 0 gives a usable kernel.
    EXPECT_EQ(kernel_size(0), 3);
    EXPECT_EQ(kernel_size(4), 5);
    EXPECT_EQ(kernel_size(31), 31);
    // A region without width or height gives an empty picture, so nothing is passed on to OpenCV,
    // which rejects empty input.
    EXPECT_TRUE(blur_region(frame, 10, 10, 10, 20, 5).empty());
    EXPECT_TRUE(blur_region(frame, 10, 20, 20, 20, 5).empty());
}

TEST(BlurScale, RegionIsBlurredAsAPictureOfItsOwn)
{
    // A bright frame with a dark region: a blur that looked outside would lighten the region's edge.
    cv::Mat frame(200, 200, CV_8UC3, cv::Scalar::all(255));
    // Dividing by four keeps the region's values at 64 or below, far from the white around it.
    cv::Mat inner = noise_frame(80, 60, 3) / 4;
    inner.copyTo(frame(cv::Rect(50, 70, 80, 60)));
    const cv::Mat before = frame.clone();
    for (int size : {9, 31, 60, 200}) { // direct, largest direct, and two reduced ones
        SCOPED_TRACE(size);
        const cv::Mat from_view = blur_region(frame, 50, 70, 130, 130, size);
        const cv::Mat from_copy = blur_region(inner.clone(), 0, 0, 80, 60, size);
        EXPECT_TRUE(same_pixels(from_view, from_copy));
        double hi = 0;
        // minMaxLoc wants a single channel, so the three channels are laid out as one. Averaging
        // dark noise cannot raise its peak, whereas white leaking in from the surroundings would
        // push the edge well above the limit.
        cv::minMaxLoc(from_view.reshape(1), nullptr, &hi);
        EXPECT_LE(hi, 63.0);
        EXPECT_TRUE(same_pixels(frame, before)) << "the frame itself is not changed";
    }
}

TEST(Margins, ResolvePerShapeWithDefaults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        Margin margin;
        QString shape;
        double expected;
    };
    // The shape's own entry is used first, then the rectangle's, then 0.2. An entry that exists
    // but is not finite goes straight to 0.2, so unreadable text for the eyes does not fall
    // through to the rectangle's 0.3. Zero is a real margin and not a sign that none was set. A
    // margin may also be a single number for every shape, or an empty optional.
    const std::vector<Case> cases = {
        {ShapeMargins{{RECT, 0.3}}, ELLIPSE, 0.3},
        {ShapeMargins{{ELLIPSE, 0.1}}, EYES, 0.2},
        {ShapeMargins{{EYES, parse_margin(QStringLiteral("wide"))}, {RECT, 0.3}}, EYES, 0.2},
        {ShapeMargins{{EYES, parse_margin(QStringLiteral(" 0.45 "))}, {RECT, 0.3}}, EYES, 0.45},
        {0.35, RECT, 0.35},
        {0.35, STICKER, 0.35},
        {0.35, QStringLiteral("star"), 0.35},
        {Margin(), RECT, 0.2},
        {std::nullopt, EYES, 0.2},
        {std::optional<double>(), EYES, 0.2},
        {std::optional<double>(0.1), EYES, 0.1},
        {std::optional<ShapeMargins>(ShapeMargins{{EYES, 0.05}}), EYES, 0.05},
        {ShapeMargins{{RECT, 0.0}}, RECT, 0.0},
        {ShapeMargins{{RECT, 0.3}}, QStringLiteral("Ellipse"), 0.3}, // unlisted shape: the rectangle's
        {ShapeMargins{}, STICKER, 0.2},
        {ShapeMargins{{RECT, nan}}, ELLIPSE, 0.2},
        // A damaged file: not finite gives the default, negative counts as nothing.
        {inf, RECT, 0.2},
        {-inf, RECT, 0.2},
        {nan, RECT, 0.2},
        {-0.3, RECT, 0.0},
        {ShapeMargins{{RECT, -0.6}}, ELLIPSE, 0.0},
        {ShapeMargins{{EYES, inf}, {RECT, 0.3}}, EYES, 0.2},
    };
    for (const Case& c : cases) {
        const double got = resolve_margin(c.margin, c.shape);
        // The case number is the distance from the first element, which works because c is a
        // reference into the vector and not a copy.
        EXPECT_DOUBLE_EQ(got, c.expected) << c.shape.toStdString() << " case " << (&c - cases.data());
    }

    EXPECT_DOUBLE_EQ(parse_margin(QStringLiteral("1e-1")), 0.1);
    EXPECT_TRUE(std::isnan(parse_margin(QString())));
}

TEST(Margins, DefaultMarginsAreAFreshCopy)
{
    ShapeMargins first = default_margins();
    const ShapeMargins expected{{RECT, 0.2}, {ELLIPSE, 0.2}, {EYES, 0.2}, {STICKER, 0.2}};
    EXPECT_EQ(first, expected);
    // Changing an entry and adding one would both show up in the next call if the function handed
    // out shared data.
    first[0].second = 0.9;
    first.emplace_back(QStringLiteral("extra"), 1.0);
    EXPECT_EQ(default_margins(), expected);
}

TEST(EyeStrip, LevelAndTiltedEyes)
{
    // The box is 120 x 160, so it grows by 24 across and 32 down, to 168 x 224. The strip's
    // dimensions below relate to this grown box.
    const Box grown = expand({100, 100, 220, 260}, 0.2, 640, 480);
    ASSERT_EQ(grown, (Box{76, 68, 244, 292}));

    // The strip is centred between the eyes at (160, 150). Its length of 110.88 is 0.66 of the
    // grown width, and its height of 56 is a quarter of the grown height.
    const auto level = detail::eye_strip_corners({140, 150, 180, 150}, grown);
    float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
    for (const auto& p : level) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    EXPECT_NEAR(lo_x, 104.56, 1e-3);
    EXPECT_NEAR(hi_x, 215.44, 1e-3);
    EXPECT_NEAR(lo_y, 122.0, 1e-3);
    EXPECT_NEAR(hi_y, 178.0, 1e-3);
    // The bounds round outwards so that no part of the strip is cut off: 104.56 goes down to 104
    // and 215.44 goes up to 216.
    EXPECT_EQ(detail::eye_strip_bounds(level, 640, 480), (Box{104, 122, 216, 178}));

    // These eyes are 50 apart (40 across, 30 down). The strip turns with them and is 120 long, 2.4
    // times that distance, while its height stays 56. The corners are expected in order around the
    // strip.
    const auto tilted = detail::eye_strip_corners({140, 140, 180, 170}, grown);
    const std::vector<cv::Point2f> expected = {{95.2f, 141.4f}, {128.8f, 96.6f}, {224.8f, 168.6f}, {191.2f, 213.4f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(tilted[i].x, expected[i].x, 0.05) << i;
        EXPECT_NEAR(tilted[i].y, expected[i].y, 0.05) << i;
    }
    EXPECT_EQ(detail::eye_strip_bounds(tilted, 640, 480), (Box{95, 96, 225, 214}));
    // Eyes given the other way round make the same strip.
    EXPECT_EQ(detail::eye_strip_bounds(detail::eye_strip_corners({180, 170, 140, 140}, grown), 640, 480),
              (Box{95, 96, 225, 214}));
}

TEST(EyeStrip, BlursOnlyTheStripSizedByTheGrownBox)
{
    const cv::Mat before = noise_frame();
    cv::Mat frame = before.clone();
    const Eyes eyes{140, 140, 180, 170};
    apply_blur(frame, {100, 100, 220, 260}, eyes, EYES, 120, 0.2, 640, 480);

    // What the strip should hold: the bounding box blurred at the grown box's size, through the polygon.
    const Box bounds{95, 96, 225, 214};
    // The blur is sized by the grown face box, whose shorter side is 168. Sizing it by the strip's
    // own bounds, 130 x 118, would make the eyes' blur weaker than that of the other shapes.
    const cv::Mat blurred =
        blur_region(before, bounds.x1, bounds.y1, bounds.x2, bounds.y2, effective_block_size(168, 224, 120));
    cv::Mat mask(bounds.height(), bounds.width(), CV_8U, cv::Scalar(0));
    const auto corners = detail::eye_strip_corners(eyes, {76, 68, 244, 292});
    std::vector<cv::Point> poly;
    // The corners are moved to the mask's origin and rounded to whole pixels. The rounding has to
    // agree with the drawing code, because one differing edge pixel fails the comparison.
    for (const auto& p : corners)
        poly.emplace_back(static_cast<int>(std::nearbyint(p.x - bounds.x1)), static_cast<int>(std::nearbyint(p.y - bounds.y1)));
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    cv::Mat expected = before.clone();
    blurred.copyTo(expected(rect_of(bounds)), mask);
    EXPECT_TRUE(same_pixels(frame, expected));
    EXPECT_TRUE(unchanged_outside(before, frame, rect_of(bounds)));
    // The corners of the bounding box lie outside the tilted strip and keep their pixels.
    EXPECT_EQ(frame.at<cv::Vec3b>(96, 95), before.at<cv::Vec3b>(96, 95));
    // Indices are row first, then column. Since x2 and y2 are exclusive, the last corner is (214 -
    // 1, 225 - 1).
    EXPECT_EQ(frame.at<cv::Vec3b>(213, 224), before.at<cv::Vec3b>(213, 224));

    // A strip wholly outside the frame draws nothing at all, though the face box is inside.
    cv::Mat off = before.clone();
    // These eyes are finite and plausibly spaced, merely out of view, so there is no fallback to
    // covering the whole box as there is for unusable positions.
    apply_blur(off, {100, 100, 220, 260}, Eyes{-900, -900, -860, -900}, EYES, 120, 0.2, 640, 480);
    EXPECT_TRUE(same_pixels(off, before));
}

TEST(ApplyBlur, RectanglesChangeNothingOutsideTheGrownBox)
{
    const cv::Mat before = noise_frame();
    const ShapeMargins margins{{RECT, 0.1}, {EYES, 0.3}, {ELLIPSE, 0.0}};
    struct Case
    {
        QString shape;
        double margin; // the margin that shape resolves to
    };
    // Without eye positions the eyes shape covers the whole rectangle, but still with its own
    // margin of 0.3. Names that are not known shapes are drawn as a rectangle with the rectangle's
    // margin.
    for (const Case& c : std::vector<Case>{{RECT, 0.1}, {EYES, 0.3}, {QStringLiteral("Rect"), 0.1}, {QString(), 0.1}}) {
        SCOPED_TRACE(c.shape.toStdString());
        const Box box{200, 150, 300, 270};
        cv::Mat frame = before.clone();
        apply_blur(frame, box, std::nullopt, c.shape, 60, margins, 640, 480);
        const Box g = expand(box, c.margin, 640, 480);
        cv::Mat expected = before.clone();
        blur_region(before, g.x1, g.y1, g.x2, g.y2, effective_block_size(g.width(), g.height(), 60))
            .copyTo(expected(rect_of(g)));
        EXPECT_TRUE(same_pixels(frame, expected));
        EXPECT_TRUE(unchanged_outside(before, frame, rect_of(g)));
        // Comparing with the expected picture alone would also pass if neither had been blurred.
        // This makes sure that at least nine tenths of the area really changed.
        EXPECT_GT(cv::countNonZero(changed(before, frame)(rect_of(g))), g.width() * g.height() * 9 / 10);
        // The pixels just outside are their own.
        EXPECT_EQ(frame.at<cv::Vec3b>(g.y1 - 1, g.x1), before.at<cv::Vec3b>(g.y1 - 1, g.x1));
        EXPECT_EQ(frame.at<cv::Vec3b>(g.y2, g.x2 - 1), before.at<cv::Vec3b>(g.y2, g.x2 - 1));
        EXPECT_EQ(frame.at<cv::Vec3b>(g.y1, g.x2), before.at<cv::Vec3b>(g.y1, g.x2));
    }
}

TEST(ApplyBlur, EmptyBoxesDrawNothing)
{
    const cv::Mat before = noise_frame();
    for (const QString& shape : {RECT, ELLIPSE, EYES, STICKER}) {
        SCOPED_TRACE(shape.toStdString());
        // In turn: no width, a negative height, wholly to the right of the frame, and wholly
        // beyond its top left corner. The eyes passed along lie inside the frame, so a strip could
        // be placed; the empty box has to prevent it.
        for (const Box& box : {Box{100, 100, 100, 200}, Box{100, 200, 150, 100}, Box{700, 100, 760, 160},
                               Box{-90, -90, -10, -10}}) {
            cv::Mat frame = before.clone();
            apply_blur(frame, box, Eyes{120, 150, 140, 150}, shape, 100, 0.1, 640, 480,
                       stickers::DEFAULT_COVER);
            EXPECT_TRUE(same_pixels(frame, before));
        }
    }
}

TEST(ApplyBlur, DamagedMarginsStillCoverTheFace)
{
    // -0.6 would turn every box inside out; it counts as no margin, so the box itself is covered.
    const cv::Mat before = noise_frame();
    // With -0.6 a box 100 wide would have its left edge moved from 200 to 260 and its right edge
    // from 300 to 240, leaving nothing to cover.
    for (const Margin& margin : {Margin(-0.6), Margin(ShapeMargins{{RECT, -2.0}}),
                                 Margin(std::numeric_limits<double>::quiet_NaN())}) {
        cv::Mat frame = before.clone();
        apply_blur(frame, {200, 150, 300, 270}, std::nullopt, RECT, 100, margin, 640, 480);
        const cv::Mat inside = changed(before, frame)(cv::Rect(200, 150, 100, 120));
        EXPECT_GT(cv::countNonZero(inside), 100 * 120 * 9 / 10);
    }
}

TEST(ApplyBlur, EyePositionsThatAreNotUsableStillCoverTheFace)
{
    // A damaged file can hold NaN, infinite or absurdly far eye positions: the face is covered as
    // if it had none.
    const cv::Mat before = noise_frame();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Box box{200, 150, 300, 270};
    cv::Mat expected = before.clone();
    apply_blur(expected, box, std::nullopt, EYES, 100, 0.2, 640, 480);
    // The last two pairs are finite and centred on (160, 150), inside the frame, so a check of the
    // centre alone would accept them. Only the enormous distance between the eyes shows that they
    // are unusable.
    for (const Eyes& eyes : {Eyes{nan, 150, 280, 150}, Eyes{220, 150, 280, nan}, Eyes{220, inf, 280, 150},
                            Eyes{160 - 1e9, 150 - 3e8, 160 + 1e9, 150 + 3e8}, Eyes{160 - 1e19, 150, 160 + 1e19, 150}}) {
        cv::Mat frame = before.clone();
        apply_blur(frame, box, eyes, EYES, 100, 0.2, 640, 480);
        EXPECT_TRUE(same_pixels(frame, expected));
    }
}

TEST(ApplyBlur, OvalCutByTheFrameEdgeStaysInsideTheVisiblePart)
{
    const cv::Mat before = noise_frame();
    cv::Mat frame = before.clone();
    const Box box{-60, 300, 100, 460}; // off the left edge and, grown, off the bottom
    apply_blur(frame, box, std::nullopt, ELLIPSE, 100, 0.2, 640, 480);
    const Box g = expand(box, 0.2, 640, 480);
    // Growing by 32 gives (-92, 268, 132, 492), which is then cut to the frame, leaving 132 x 212.
    ASSERT_EQ(g, (Box{0, 268, 132, 480}));

    const int w = g.width(), h = g.height();
    cv::Mat mask(h, w, CV_8U, cv::Scalar(0));
    // The oval is fitted to the visible part, with its centre at (66, 106) within it, and not to
    // the middle of the whole face, which lies further left.
    cv::ellipse(mask, cv::Point(w / 2, h / 2), cv::Size(w / 2, h / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::Mat expected = before.clone();
    blur_region(before, g.x1, g.y1, g.x2, g.y2, effective_block_size(w, h, 100)).copyTo(expected(rect_of(g)), mask);
    EXPECT_TRUE(same_pixels(frame, expected));
    EXPECT_TRUE(unchanged_outside(before, frame, rect_of(g)));
    // Inscribed in the visible part: its corners keep their pixels, the middle of each side is covered.
    const cv::Mat moved = changed(before, frame);
    EXPECT_EQ(moved.at<uchar>(g.y1, g.x1), 0);
    EXPECT_EQ(moved.at<uchar>(g.y2 - 1, g.x2 - 1), 0);
    EXPECT_EQ(moved.at<uchar>(g.y1 + h / 2, g.x1 + 1), 255);
    EXPECT_EQ(moved.at<uchar>(g.y1 + 1, g.x1 + w / 2), 255);
}

// Provides a small opaque square of one colour as the cover. Scaling leaves such a picture
// uniform, so the tests can expect exact pixel values wherever it lands.
class StickerShape : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stickers::detail::clear_caches();
        QImage image(10, 10, QImage::Format_RGBA8888);
        image.fill(QColor(250, 10, 20, 255)); // opaque, BGR (20, 10, 250)
        picture_ = dir_.filePath(QStringLiteral("square.png"));
        ASSERT_TRUE(image.save(picture_));
    }
    // The picture's directory is removed together with the fixture, so nothing loaded from it
    // should stay cached for later tests.
    void TearDown() override { stickers::detail::clear_caches(); }

    // The frame with only the blur that apply_cover lays under the picture, over the grown union.
    static cv::Mat blurred_union(const cv::Mat& before, const Box& box, const Box& draw, double margin, int strength)
    {
        // The two boxes are joined before growing, so the margin and the blur size follow the
        // joined area and not either box alone.
        const Box both{std::min(box.x1, draw.x1), std::min(box.y1, draw.y1), std::max(box.x2, draw.x2),
                       std::max(box.y2, draw.y2)};
        const Box g = expand(both, margin, before.cols, before.rows);
        cv::Mat out = before.clone();
        blur_region(before, g.x1, g.y1, g.x2, g.y2, effective_block_size(g.width(), g.height(), strength))
            .copyTo(out(rect_of(g)));
        return out;
    }

    QTemporaryDir dir_;
    QString picture_;
};

TEST_F(StickerShape, BlursTheUnionAndLaysThePictureOnTheSmoothedBox)
{
    const cv::Mat before = noise_frame();
    cv::Mat frame = before.clone();
    const Box box{100, 100, 160, 160};
    const Box sbox{130, 100, 190, 160};
    // The rectangle's margin of 0 is there as a decoy: with the sticker's own entry present, both
    // the blur and the picture must use 0.2.
    apply_blur(frame, box, std::nullopt, STICKER, 80, ShapeMargins{{STICKER, 0.2}, {RECT, 0.0}}, 640, 480, picture_,
               sbox);

    // The joined box is 90 x 60, so it grows by 18 across and 12 down. The picture's box is grown
    // from the smoothed box alone, by 12 on each side.
    const Box region = expand({100, 100, 190, 160}, 0.2, 640, 480);
    ASSERT_EQ(region, (Box{82, 88, 208, 172}));
    const Box on = pad(sbox, 0.2); // a square box: the square picture fills it
    ASSERT_EQ(on, (Box{118, 88, 202, 172}));

    cv::Mat expected = blurred_union(before, box, sbox, 0.2, 80);
    expected(rect_of(on)).setTo(cv::Scalar(20, 10, 250));
    EXPECT_TRUE(same_pixels(frame, expected));
    EXPECT_TRUE(unchanged_outside(before, frame, rect_of(region)));
    // The face's own box, left of the smoothed one, is blurred where the picture does not reach.
    const cv::Mat moved = changed(before, frame);
    // The region starts at x 82 and the picture at 118, which leaves a band 36 wide where only the
    // blur covers the face.
    EXPECT_GT(cv::countNonZero(moved(cv::Rect(82, 88, 36, 84))), 36 * 84 * 9 / 10);
}

TEST_F(StickerShape, WithoutASmoothedBoxThePictureIsCentredInTheGrownBox)
{
    const cv::Mat before = noise_frame();
    cv::Mat frame = before.clone();
    const Box box{300, 200, 400, 260}; // wide: the square picture sits in the middle
    apply_blur(frame, box, std::nullopt, STICKER, 80, 0.2, 640, 480, picture_);
    cv::Mat expected = blurred_union(before, box, box, 0.2, 80);
    // pad: (280, 188, 420, 272), 140 x 84; picture 84 x 84 at x 280 + 28.
    expected(cv::Rect(308, 188, 84, 84)).setTo(cv::Scalar(20, 10, 250));
    EXPECT_TRUE(same_pixels(frame, expected));

    // No cover: only the blur.
    cv::Mat plain = before.clone();
    // The smoothed box still counts without a picture: the blur covers the union from x 300 to 410
    // before growing, not just the face's own box.
    apply_blur(plain, box, std::nullopt, STICKER, 80, 0.2, 640, 480, std::nullopt, Box{310, 200, 410, 260});
    EXPECT_TRUE(same_pixels(plain, blurred_union(before, box, {310, 200, 410, 260}, 0.2, 80)));
    cv::Mat empty_key = before.clone();
    apply_blur(empty_key, box, std::nullopt, STICKER, 80, 0.2, 640, 480, QString());
    EXPECT_TRUE(same_pixels(empty_key, blurred_union(before, box, box, 0.2, 80)));
}

TEST_F(StickerShape, FaceHalfOutOfShotKeepsItsPictureOnTheFace)
{
    const cv::Mat before = noise_frame();
    cv::Mat frame = before.clone();
    const Box box{-50, 100, 50, 200};
    apply_blur(frame, box, std::nullopt, STICKER, 80, 0.2, 640, 480, picture_);
    // The picture box (-70, 80, 70, 220) is not moved into the visible sliver: its right half shows.
    cv::Mat expected = blurred_union(before, box, box, 0.2, 80);
    // The picture's box is 140 wide and starts at x -70, so columns 0 to 69 of the frame show its
    // right half. Had the box been cut to the frame first, the picture would have been fitted into
    // 70 pixels.
    expected(cv::Rect(0, 80, 70, 140)).setTo(cv::Scalar(20, 10, 250));
    EXPECT_TRUE(same_pixels(frame, expected));
}

TEST_F(StickerShape, MissingPictureWarnsOnceAndTheFaceIsStillBlurred)
{
    const QString gone = dir_.filePath(QStringLiteral("deleted.png"));
    const cv::Mat before = noise_frame();
    const Box box{100, 100, 160, 160};
    const Box sbox{110, 104, 170, 164};
    // The capture has to exist before the first call, since the warning comes only once. The loop
    // stands for consecutive frames of a video: the failed picture is remembered, yet every frame
    // must still be blurred.
    log::Capture capture;
    for (int i = 0; i < 3; ++i) {
        cv::Mat frame = before.clone();
        apply_blur(frame, box, std::nullopt, STICKER, 80, 0.2, 640, 480, gone, sbox);
        EXPECT_TRUE(same_pixels(frame, blurred_union(before, box, sbox, 0.2, 80)));
    }
    const auto messages = capture.messages("stickers");
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 tests whether the message starts with this text. The reason that
    // follows the bracket is left open.
    EXPECT_EQ(messages[0].rfind("WARNING stickers: could not read the cover image deleted.png (", 0), 0u) << messages[0];
}

TEST(ApplyBlur, FrameSizeLargerThanTheFrameStaysInsideIt)
{
    const cv::Mat before = noise_frame(100, 80);
    cv::Mat frame = before.clone();
    // The call claims a 640 x 480 frame although the picture is only 100 x 80. The box grows to
    // (48, 28, 132, 112) and has to be cut to the real picture, leaving 52 x 52 pixels; relying on
    // the claimed size would reach outside the matrix.
    apply_blur(frame, {60, 40, 120, 100}, std::nullopt, ELLIPSE, 100, 0.2, 640, 480);
    EXPECT_TRUE(unchanged_outside(before, frame, cv::Rect(48, 28, 52, 52)));
    EXPECT_GT(cv::countNonZero(changed(before, frame)), 0);
}

} // namespace
} // namespace veilmark::blur
