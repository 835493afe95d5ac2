#include <gtest/gtest.h>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "render/fixed_gaussian.h"

namespace veilmark::blur::detail {
namespace {

cv::Mat opencv_blur(const cv::Mat& src, int k)
{
    cv::Mat out;
    cv::GaussianBlur(src, out, cv::Size(k, k), 0, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    return out;
}

// Noise, a one-pixel checkerboard of 0 and 255 (sums that land on rounding ties) and full white
// (the largest sums).
enum class Pattern { Noise, Checker, White };

cv::Mat picture(int rows, int cols, int cn, Pattern pattern, int seed)
{
    cv::Mat m(rows, cols, CV_8UC(cn));
    if (pattern == Pattern::Noise) {
        cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    } else if (pattern == Pattern::White) {
        m.setTo(cv::Scalar::all(255));
    } else {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols * cn; ++x) m.ptr<uchar>(y)[x] = (x / cn + y) % 2 ? 255 : 0;
    }
    return m;
}

TEST(FixedGaussian, KernelsAreWhole256thsThatSumTo256)
{
    EXPECT_EQ(fixed_gaussian_kernel(3), (std::vector<int>{64, 128, 64}));
    EXPECT_EQ(fixed_gaussian_kernel(5), (std::vector<int>{16, 64, 96, 64, 16}));
    for (int k = 1; k <= 41; k += 2) {
        const std::vector<int> w = fixed_gaussian_kernel(k);
        ASSERT_EQ(static_cast<int>(w.size()), k);
        EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 256) << "k=" << k;
        for (int i = 0; i < k; ++i) EXPECT_EQ(w[static_cast<size_t>(i)], w[static_cast<size_t>(k - 1 - i)]);
    }
}

// Every kernel the covering uses (and some beyond), on pictures smaller than the kernel, one
// pixel wide or high, wider than a block of sixteen samples and not a multiple of it, each cut
// out of a larger picture whose pixels around it must not be read: the same bits as OpenCV.
TEST(FixedGaussian, GivesOpenCvsBitsForEveryKernelAndShape)
{
    const cv::Size shapes[] = {{1, 1}, {7, 1}, {1, 9}, {2, 2}, {40, 3}, {15, 15}, {33, 16}, {100, 61}, {177, 195}};
    int seed = 1;
    for (int k = 1; k <= 41; k += 2) {
        for (const cv::Size& shape : shapes) {
            for (const Pattern pattern : {Pattern::Noise, Pattern::Checker, Pattern::White}) {
                for (const int cn : {3, 1}) {
                    const cv::Mat whole = picture(shape.height + 10, shape.width + 12, cn, pattern, ++seed);
                    const cv::Mat src = whole(cv::Rect(5, 4, shape.width, shape.height));
                    cv::Mat ours;
                    fixed_gaussian_blur(src, ours, k);
                    const cv::Mat theirs = opencv_blur(src, k);
                    ASSERT_EQ(ours.size(), theirs.size());
                    ASSERT_EQ(ours.type(), theirs.type());
                    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0)
                        << "k=" << k << " " << shape.width << "x" << shape.height << " channels " << cn
                        << " pattern " << static_cast<int>(pattern);
                }
            }
        }
    }
}

TEST(FixedGaussian, BlursInPlaceLargeRegionsAndLeavesOtherDepthsToOpenCv)
{
    cv::Mat in_place = picture(50, 70, 3, Pattern::Noise, 99);
    const cv::Mat expected = opencv_blur(in_place, 31);
    fixed_gaussian_blur(in_place, in_place, 31);
    EXPECT_EQ(cv::norm(in_place, expected, cv::NORM_INF), 0);

    // A region larger than the scratch a thread keeps, then a small one after it.
    for (const cv::Size size : {cv::Size(900, 600), cv::Size(40, 30)}) {
        const cv::Mat src = picture(size.height, size.width, 3, Pattern::Noise, size.width);
        cv::Mat ours;
        fixed_gaussian_blur(src, ours, 7);
        EXPECT_EQ(cv::norm(ours, opencv_blur(src, 7), cv::NORM_INF), 0) << size.width;
    }

    cv::Mat wide;
    picture(20, 30, 3, Pattern::Noise, 5).convertTo(wide, CV_16U, 200);
    cv::Mat ours;
    fixed_gaussian_blur(wide, ours, 9);
    EXPECT_EQ(cv::norm(ours, opencv_blur(wide, 9), cv::NORM_INF), 0);
}

} // namespace
} // namespace veilmark::blur::detail
