#include "render/frame_match.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace veilmark::renderer {
namespace {

// Each frame's own time as a scan of a 25 fps clip measures it: every frame moves on by 40 ms
// until the decoder's last pictures, which repeat the last time, and a last one it cannot time.
std::vector<double> scanned(int frames, int stuck = 0)
{
    std::vector<double> own;
    for (int i = 0; i < frames; ++i) own.push_back(40.0 * std::min(i, frames - 1 - stuck));
    return own;
}

struct Case
{
    const char* name;
    std::vector<double> own;
    std::vector<std::optional<double>> got; // the reader's times, picture by picture
    long refused_at;                        // -1: every picture matches
};

std::vector<std::optional<double>> steps(int n, double from, double step)
{
    std::vector<std::optional<double>> out;
    for (int i = 0; i < n; ++i) out.push_back(from + step * i);
    return out;
}

TEST(FrameMatch, EachPictureStandsWhereTheAnalysisSawItsFrame)
{
    auto left_out = steps(12, 0, 40);
    for (double t : {520.0, 560.0, 600.0}) left_out.push_back(t);
    auto twice = steps(12, 0, 40);
    for (double t : {440.0, 480.0, 520.0}) twice.push_back(t);
    auto late_tail = steps(20, 0, 40);
    late_tail.push_back(840.0); // the tail of a constant-rate scan is placed by its rate
    // A clip whose rate varies: the scan cannot tell where its last picture stands.
    const std::vector<double> varied{0, 40, 120, 160, 200, 240, 280, 320, 360, 400, 400};
    std::vector<std::optional<double>> varied_tail(varied.begin(), varied.end() - 1);
    varied_tail.push_back(900.0);
    auto shifted = steps(15, 0, 40);
    for (size_t i = 7; i < shifted.size(); ++i) *shifted[i] += 20;
    auto pairs = std::vector<std::optional<double>>{0.0, 0.0, 33.3, 33.3, 66.7, 66.7};
    auto untimed = steps(5, 0, 40);
    untimed[3].reset();
    const std::vector<Case> cases{
        {"a clip read as scanned, on a clock that starts 1.4 s later", scanned(15), steps(15, 1400, 40), -1},
        {"a frame left out midway", scanned(15), left_out, 12},
        {"a frame given twice midway", scanned(15), twice, 12},
        {"frames from the eighth on half a frame late", scanned(15), shifted, 7},
        {"the decoder's untimed tail, at the clip's rate", scanned(20, 6), steps(20, 0, 40), -1},
        {"the untimed tail a frame behind", scanned(21, 6), late_tail, 20},
        {"a last picture of a varied clip, anywhere after the one before", varied, varied_tail, -1},
        {"frames in pairs under one time", {0.0, 0.0, 33.3, 33.3, 66.7, 66.7, 100.0}, pairs, -1},
        {"a picture without a time", scanned(5), untimed, 3},
        {"a picture that goes back in time", {}, {0.0, 40.0, 30.0}, 2},
        {"no times kept: in order is all that is asked", {}, steps(6, 0, 33), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameMatch match(c.own);
        long refused = -1;
        for (size_t i = 0; i < c.got.size() && refused < 0; ++i)
            if (!match.matches(static_cast<long>(i), c.got[i])) refused = static_cast<long>(i);
        EXPECT_EQ(refused, c.refused_at) << match.why();
    }
}

// Frame `n` of a clip of stripes that move on 4 pixels a frame, as a decoder gives it in BGR;
// `still` keeps them in place, a level brighter from frame to frame.
cv::Mat striped(int n, bool still = false)
{
    cv::Mat grey(64, 96, CV_8U);
    for (int x = 0; x < grey.cols; ++x)
        grey.col(x).setTo(((x + (still ? 0 : 4 * n)) / 8) % 2 ? 200 : 50 + (still ? n : 0));
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// The limited-range luma of a grey BGR frame, `brighter` levels up.
cv::Mat luma_of(const cv::Mat& bgr, double brighter = 0)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat luma;
    grey.convertTo(luma, CV_8U, 219.0 / 255.0, 16.0 + brighter);
    return luma;
}

TEST(StartMatch, TheFirstTwoPicturesAreTheFirstTwoFramesAndNotEachOther)
{
    struct Case
    {
        const char* name;
        cv::Mat first;
        cv::Mat second;
        std::vector<cv::Mat> got; // the reader's pictures' luma, from picture 0 on
        long refused_at;          // -1: every picture matches
    };
    const std::vector<Case> cases{
        {"the frames as they are", striped(0), striped(1), {luma_of(striped(0)), luma_of(striped(1)), luma_of(striped(2))}, -1},
        {"the first frame left out", striped(0), striped(1), {luma_of(striped(1)), luma_of(striped(2))}, 0},
        {"a picture before the first frame", striped(0), striped(1), {luma_of(striped(0)), luma_of(striped(0))}, 1},
        {"read another way, as far from either frame", striped(0), striped(1),
         {luma_of(striped(0), 25), luma_of(striped(1), 25)}, -1},
        {"a still start, where nothing tells the frames apart", striped(0, true), striped(1, true),
         {luma_of(striped(1, true)), luma_of(striped(2, true))}, -1},
        {"a clip of one frame", striped(0), cv::Mat(), {luma_of(striped(1))}, -1},
        {"later pictures are left to their times", striped(0), striped(1),
         {luma_of(striped(0)), luma_of(striped(1)), luma_of(striped(1))}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartMatch match(c.first, c.second);
        long refused = -1;
        for (size_t i = 0; i < c.got.size() && refused < 0; ++i)
            if (!match.matches(static_cast<long>(i), c.got[i])) refused = static_cast<long>(i);
        EXPECT_EQ(refused, c.refused_at) << match.why();
    }
}

} // namespace
} // namespace veilmark::renderer
