#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "media/area_shrink.h"

namespace veilmark::media {
namespace {

// Shrinks of pictures cut out of larger ones, of random sizes down to one pixel and of the sizes
// the covering and the preview copy use, in noise and in full white (sums at the top of the range, where rounding
// meets saturation): OpenCV's bits. Whole scales, enlargements and other picture types, which
// OpenCV computes another way, are handed to it and come back alike.
TEST(AreaShrink, GivesOpenCvsBits)
{
    struct Case
    {
        cv::Size from;
        cv::Size to;
        int type;
    };
    std::vector<Case> cases{{{280, 308}, {177, 195}, CV_8UC3}, {{700, 640}, {31, 28}, CV_8UC3},
                            {{5, 3}, {1, 1}, CV_8UC3},        {{400, 400}, {200, 100}, CV_8UC3},
                            {{90, 60}, {120, 80}, CV_8UC3},    {{90, 60}, {61, 47}, CV_8UC1},    {{1920, 1080}, {1280, 720}, CV_8UC3}};
    cv::RNG rng(17);
    for (int i = 0; i < 300; ++i) {
        const cv::Size from(1 + rng.uniform(0, 320), 1 + rng.uniform(0, 320));
        cases.push_back({from, {1 + rng.uniform(0, from.width), 1 + rng.uniform(0, from.height)}, CV_8UC3});
    }
    // Shrinks of three to two across, which take a path of their own, with any height.
    for (int i = 0; i < 40; ++i) {
        const int pairs = 1 + rng.uniform(0, 200);
        const cv::Size from(3 * pairs, 1 + rng.uniform(0, 200));
        cases.push_back({from, {2 * pairs, 1 + rng.uniform(0, from.height)}, CV_8UC3});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        cv::Mat whole(c.from.height + 4, c.from.width + 6, c.type);
        if (i % 4 == 3) whole.setTo(cv::Scalar::all(255));
        else rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat src = whole(cv::Rect(3, 2, c.from.width, c.from.height));
        cv::Mat theirs;
        cv::resize(src, theirs, c.to, 0, 0, cv::INTER_AREA);
        cv::Mat ours;
        area_shrink(src, ours, c.to);
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_EQ(ours.type(), theirs.type());
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0)
            << c.from.width << "x" << c.from.height << " to " << c.to.width << "x" << c.to.height;
    }
}

} // namespace
} // namespace veilmark::media
