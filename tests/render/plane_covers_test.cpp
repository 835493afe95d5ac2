#include "render/plane_covers.h"

#include <gtest/gtest.h>
#include <random>

namespace veilmark::renderer {
namespace {

// Planes of noise over the whole limited range, saturated colours included (what BGR cannot
// hold), of `w` x `h`.
media::Yuv420 noise_planes(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> luma(16, 235), chroma(16, 240);
    media::Yuv420 p;
    p.create(w, h);
    const std::size_t ys = std::size_t(w) * h;
    for (std::size_t i = 0; i < media::Yuv420::byte_size(w, h); ++i)
        p.bytes.data[i] = std::uint8_t(i < ys ? luma(random) : chroma(random));
    return p;
}

int differing(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where)
{
    cv::Mat d;
    cv::compare(a, b, d, cv::CMP_NE);
    return cv::countNonZero(d & where);
}

// A cover changes the planes only inside its reach, widened to whole 2x2 blocks: every other
// sample, of luma and of colour, is the byte it was, saturated or not. Inside, the picture is
// what the same cover makes of the BGR picture.
TEST(PlaneCovers, OnlyWhatACoverReachesIsChanged)
{
    const int w = 161; // odd: the last column of colour serves one column of luma
    const int h = 120;
    struct Case
    {
        const char* shape;
        Box box;
    };
    for (const Case& c : {Case{"rect", {41, 31, 91, 83}}, Case{"ellipse", {100, 50, 161, 120}}}) {
        SCOPED_TRACE(c.shape);
        const media::Yuv420 source = noise_planes(w, h, 3);
        media::Yuv420 covered = source;
        covered.bytes = source.bytes.clone();
        const std::vector<TrackEntry> entries{TrackEntry{1, c.box}};
        const TrackSettingsMap settings{{1, TrackSettings{true, c.shape, std::nullopt}}};
        cv::Mat scratch;
        cover_planes(covered, entries, settings, 35, 0.2, std::nullopt, yuv_matrix("bt709"), scratch);

        const Box reach = blur::reach(c.box, std::nullopt, c.shape, 0.2, w, h);
        const cv::Rect blocks = detail::whole_blocks(reach, {w, h});
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.x % 2, 0);
        EXPECT_EQ(blocks.y % 2, 0);
        cv::Mat1b outside(h, w, uchar(255));
        outside(blocks).setTo(0);
        EXPECT_EQ(differing(source.y(), covered.y(), outside), 0) << "luma outside the reach";
        cv::Mat1b chroma_outside(source.chroma_height(), source.chroma_width(), uchar(255));
        chroma_outside(cv::Rect(blocks.x / 2, blocks.y / 2, (blocks.width + 1) / 2, (blocks.height + 1) / 2)).setTo(0);
        EXPECT_EQ(differing(source.u(), covered.u(), chroma_outside), 0) << "blue colour outside the reach";
        EXPECT_EQ(differing(source.v(), covered.v(), chroma_outside), 0) << "red colour outside the reach";
        EXPECT_GT(cv::norm(source.y()(blocks), covered.y()(blocks), cv::NORM_L1) / blocks.area(), 10.0)
            << "the cover changed what it covers";
        if (c.shape == std::string("ellipse")) {
            // A block the oval leaves (the corner of its box) keeps its samples.
            const cv::Rect corner(blocks.x, blocks.y, 2, 2);
            EXPECT_EQ(cv::norm(source.y()(corner), covered.y()(corner), cv::NORM_INF), 0.0);
            EXPECT_EQ(source.u().at<uchar>(corner.y / 2, corner.x / 2), covered.u().at<uchar>(corner.y / 2, corner.x / 2));
        }

        // The same cover laid on the BGR picture: where it changed a pixel, the covered planes hold
        // that pixel's luma by the picture's matrix (colour is shared by each 2x2 block).
        cv::Mat bgr(h, w, CV_8UC3);
        detail::planes_to_bgr(source, cv::Rect(0, 0, w, h), yuv_matrix("bt709"), bgr);
        const cv::Mat uncovered = bgr.clone();
        blur::apply_blur(bgr, c.box, std::nullopt, c.shape, 35, 0.2, w, h);
        double off = 0;
        int counted = 0;
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(r, x);
                if (p == uncovered.at<cv::Vec3b>(r, x)) continue;
                const double luma = 16 + 219.0 / 255 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]);
                off += std::abs(luma - covered.y().at<uchar>(r, x));
                ++counted;
            }
        ASSERT_GT(counted, 1000);
        EXPECT_LT(off / counted, 0.6) << "the covered luma";
    }
}

// BGR made of planes by a matrix and turned back by it gives the planes again, to a level, where
// no channel clips; the matrices differ, so a picture read by the wrong one would not.
TEST(PlaneCovers, PlanesTurnedToBgrAndBackByTheirMatrixComeBack)
{
    for (const char* name : {"smpte170m", "bt709", "bt2020nc"}) {
        SCOPED_TRACE(name);
        media::Yuv420 p;
        p.create(64, 32);
        // Colours well inside what BGR holds.
        std::mt19937 random(5);
        std::uniform_int_distribution<int> luma(90, 160), chroma(112, 144);
        for (std::size_t i = 0; i < media::Yuv420::byte_size(64, 32); ++i)
            p.bytes.data[i] = std::uint8_t(i < 64 * 32 ? luma(random) : chroma(random));
        const cv::Rect all(0, 0, 64, 32);
        cv::Mat bgr(32, 64, CV_8UC3);
        detail::planes_to_bgr(p, all, yuv_matrix(name), bgr);
        media::Yuv420 back = p;
        back.bytes = p.bytes.clone();
        // A "before" unlike every pixel, so that every block and every pixel is written anew.
        const cv::Mat unlike(32, 64, CV_8UC3, cv::Scalar::all(1));
        detail::bgr_to_planes(bgr, unlike, all, yuv_matrix(name), back);
        double worst = 0;
        for (std::size_t i = 0; i < media::Yuv420::byte_size(64, 32); ++i)
            worst = std::max(worst, std::abs(double(back.bytes.data[i]) - p.bytes.data[i]));
        EXPECT_LE(worst, 2.0);
        EXPECT_NE(yuv_matrix(name), yuv_matrix(name == std::string("bt709") ? "smpte170m" : "bt709"));
    }
}

TEST(PlaneCovers, AnOddPictureIsMadeEvenByItsLastColumnAndRowOfLuma)
{
    const media::Yuv420 odd = noise_planes(7, 5, 9);
    media::Yuv420 out;
    const media::Yuv420& even = evened(odd, out);
    ASSERT_EQ(even.width, 8);
    ASSERT_EQ(even.height, 6);
    EXPECT_EQ(cv::norm(even.y()(cv::Rect(0, 0, 7, 5)), odd.y(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(even.y()(cv::Rect(7, 0, 1, 5)), odd.y().col(6), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(even.y()(cv::Rect(0, 5, 7, 1)), odd.y().row(4), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(even.u(), odd.u(), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(even.v(), odd.v(), cv::NORM_INF), 0.0);
    media::Yuv420 unused;
    EXPECT_EQ(&evened(even, unused), &even) << "an even picture is handed on";
}

} // namespace
} // namespace veilmark::renderer
