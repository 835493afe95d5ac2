#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detection/shot_cuts.h"
#include "media/frame_timing.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

struct Found
{
    std::vector<int> cuts;
    double highest_other = 0.0; // the largest difference of a frame that begins no shot
    int frames = 0;
};

// A frame with its colours taken out, as a black-and-white film or a night camera gives it.
cv::Mat without_colour(const cv::Mat& frame)
{
    cv::Mat grey, out;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
    return out;
}

Found find_cuts(const QString& path, bool grey = false)
{
    Found found;
    media::SourceCapture cap;
    media::frame_timing::open_video(cap, path);
    analyzer::CutFinder finder;
    cv::Mat frame;
    while (cap.read(frame)) {
        if (grey) frame = without_colour(frame);
        if (finder.next(frame))
            found.cuts.push_back(found.frames);
        else
            found.highest_other = std::max(found.highest_other, finder.last_distance());
        ++found.frames;
    }
    return found;
}

bool make_numbered(const QString& path, test::Framing) { return test::make_indexed_video(path, {.frames = 64}); }

// A 64-pixel picture on a plain background, 40 frames of 320x240, at x = `x` on frame n: the
// background is as flat and as still as a bar, but its edges move with the picture.
bool make_picture_over_plain(const QString& path, const char* x)
{
    return test::ffmpeg({"-f", "lavfi", "-i", "color=c=0x406040:s=320x240:r=25", "-i", test::fixture("astronaut.png"),
                         "-filter_complex", QStringLiteral("[1]scale=64:64[p];[0][p]overlay=x='%1':y=80").arg(x),
                         "-frames:v", "40", "-c:v", "libx264", "-pix_fmt", "yuv420p", path});
}
// Crossing at 5 pixels a frame, and standing still for 12 frames before it sets off at 12.
bool make_crossing(const QString& path, test::Framing) { return make_picture_over_plain(path, "20+5*n"); }
bool make_setting_off(const QString& path, test::Framing) { return make_picture_over_plain(path, "20+12*max(0,n-12)"); }
// Portrait clips on grey bars of a picture sliding over a plain ground of the bars' grey.
bool make_sliding_cuts(const QString& path, test::Framing) { return test::make_sliding_picture_video(path, test::Slide::Cuts); }
bool make_sliding_one(const QString& path, test::Framing)
{
    return test::make_sliding_picture_video(path, test::Slide::OnePicture);
}
bool make_sliding_off(const QString& path, test::Framing)
{
    return test::make_sliding_picture_video(path, test::Slide::SettingOff);
}

TEST(CutFinder, FindsTheHardCutsOfClipsAndNothingElse)
{
    QTemporaryDir dir;
    using test::Framing;
    struct Case
    {
        const char* name;
        bool (*make)(const QString&, Framing);
        Framing framing;
        int frames;
        std::vector<int> cuts;
    };
    const Case cases[] = {
        {"two pictures whose faces stand at one place", test::make_shot_cut_video, Framing::Whole,
         test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"two people filmed at one place", test::make_interview_cut_video, Framing::Whole, 50, {25}},
        {"a fast pan, a fade out and in, a zoom and a flash", test::make_no_cut_video, Framing::Whole, 100, {}},
        // Grey blocks that flip over a moving colour pattern change the grey picture as much as a
        // cut, but not its colours.
        {"the frame number's blocks flipping", make_numbered, Framing::Whole, 64, {}},
        {"a small picture crossing a plain background", make_crossing, Framing::Whole, 40, {}},
        {"a small picture setting off over a plain background", make_setting_off, Framing::Whole, 40, {}},
        // The same pictures between still bars, which the cuts must not be diluted by, nor the
        // pan, the fades and the flash be made to look like cuts.
        {"two pictures, in a portrait frame", test::make_shot_cut_video, Framing::PortraitBars,
         test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"two pictures, inside a larger frame", test::make_shot_cut_video, Framing::InsideFrame,
         test::SHOT_CUT_FRAMES, test::SHOT_CUT_STARTS},
        {"two people, in a portrait frame", test::make_interview_cut_video, Framing::PortraitBars, 50, {25}},
        {"two people, inside a larger frame", test::make_interview_cut_video, Framing::InsideFrame, 50, {25}},
        {"a pan, fades and a flash, in a portrait frame", test::make_no_cut_video, Framing::PortraitBars, 100, {}},
        {"a pan, fades and a flash, inside a larger frame", test::make_no_cut_video, Framing::InsideFrame, 100, {}},
        // A picture sliding over a plain ground of the bars' colour leaves no still bars to strip,
        // and what stays still and flat around it must not dilute the cuts; neither its sliding nor
        // its setting off is one.
        {"pictures sliding in turn over a plain ground of the bars' grey", make_sliding_cuts, Framing::Whole,
         test::SLIDING_FRAMES, test::SLIDING_CUT_STARTS},
        {"one picture sliding over it", make_sliding_one, Framing::Whole, test::SLIDING_FRAMES, {}},
        {"one picture setting off over it", make_sliding_off, Framing::Whole, test::SLIDING_FRAMES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        ASSERT_TRUE(c.make(path, c.framing));
        const Found found = find_cuts(path);
        EXPECT_EQ(found.frames, c.frames);
        EXPECT_EQ(found.cuts, c.cuts);
        // In the clips of pictures every other frame stays clear of the grey threshold.
        if (c.make != make_numbered) { EXPECT_LT(found.highest_other, 0.9 * analyzer::CUT_DISTANCE); }
    }
}

TEST(CutFinder, WithoutColourTheGreyPictureDecides)
{
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.mp4"));
    const QString none = dir.filePath(QStringLiteral("none.mp4"));
    ASSERT_TRUE(test::make_shot_cut_video(cut));
    ASSERT_TRUE(test::make_no_cut_video(none));
    EXPECT_EQ(find_cuts(cut, true).cuts, test::SHOT_CUT_STARTS);
    const Found found = find_cuts(none, true);
    EXPECT_EQ(found.cuts, std::vector<int>{}) << "a fast pan, a fade, a zoom and a flash in grey";
    EXPECT_LT(found.highest_other, 0.9 * analyzer::CUT_DISTANCE);
}

TEST(CutFinder, JudgesOnlyColourFramesAgainstTheFrameBefore)
{
    // Pictures of coarse random blocks, 10 pixels square.
    const auto blocks = [] {
        cv::Mat coarse(9, 16, CV_8UC3);
        cv::randu(coarse, 0, 255);
        cv::Mat picture;
        cv::resize(coarse, picture, cv::Size(160, 90), 0, 0, cv::INTER_NEAREST);
        return picture;
    };
    const cv::Mat first = blocks();
    const cv::Mat other = blocks();
    analyzer::CutFinder finder;
    EXPECT_FALSE(finder.next(first)) << "the first frame begins no new shot";
    EXPECT_FALSE(finder.next(first));
    EXPECT_EQ(finder.last_distance(), 0.0);
    EXPECT_TRUE(finder.next(other)) << "an unrelated picture after a still one";
    // The same blocks without colour: the grey picture alone decides, and it sees the cut.
    analyzer::CutFinder colourless;
    EXPECT_FALSE(colourless.next(without_colour(first)));
    EXPECT_TRUE(colourless.next(without_colour(other)));
    EXPECT_GT(colourless.last_distance(), analyzer::CUT_DISTANCE);
    // A grey frame is not judged, and the frame after it is a first frame again.
    EXPECT_FALSE(finder.next(cv::Mat(90, 160, CV_8UC1, cv::Scalar(0))));
    EXPECT_FALSE(finder.next(first));
    // The same picture brighter and with more contrast is the same picture.
    cv::Mat brighter;
    first.convertTo(brighter, -1, 0.6, 90);
    EXPECT_FALSE(finder.next(brighter));
    EXPECT_LT(finder.last_distance(), 0.1);
    // A frame smaller than the grid is read all the same.
    analyzer::CutFinder tiny;
    EXPECT_FALSE(tiny.next(cv::Mat(3, 5, CV_8UC3, cv::Scalar(10, 20, 30))));
    EXPECT_FALSE(tiny.next(cv::Mat(3, 5, CV_8UC3, cv::Scalar(10, 20, 30))));
}

TEST(CutFinder, WhatStaysFlatAndStillDoesNotDiluteTheCuts)
{
    // A still ground of four flat colours, none of them at the edges only, and a small picture
    // of coarse random blocks over it: a twentieth of the frame.
    cv::Mat ground(180, 320, CV_8UC3);
    ground(cv::Rect(0, 0, 160, 90)).setTo(cv::Scalar(40, 90, 160));
    ground(cv::Rect(160, 0, 160, 90)).setTo(cv::Scalar(200, 200, 200));
    ground(cv::Rect(0, 90, 160, 90)).setTo(cv::Scalar(30, 30, 30));
    ground(cv::Rect(160, 90, 160, 90)).setTo(cv::Scalar(120, 60, 20));
    cv::RNG rng(74);
    const auto blocks = [&rng] {
        cv::Mat coarse(6, 8, CV_8UC3);
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
        cv::Mat picture;
        cv::resize(coarse, picture, cv::Size(64, 48), 0, 0, cv::INTER_NEAREST);
        return picture;
    };
    const cv::Mat first = blocks();
    const cv::Mat second = blocks();
    // The cuts found when frame n shows `picture(n)` at (x(n), 60).
    const auto cuts_of = [&](const std::function<const cv::Mat&(int)>& picture, const std::function<int(int)>& x) {
        analyzer::CutFinder finder;
        std::vector<int> cuts;
        for (int n = 0; n < 16; ++n) {
            cv::Mat frame = ground.clone();
            picture(n).copyTo(frame(cv::Rect(x(n), 60, 64, 48)));
            if (finder.next(frame)) cuts.push_back(n);
        }
        return cuts;
    };
    const auto one = [&](int) -> const cv::Mat& { return first; };
    const auto swapped = [&](int n) -> const cv::Mat& { return n < 8 ? first : second; };
    const auto sliding = [](int n) { return 40 + 6 * n; };
    const auto setting_off = [](int n) { return 40 + 10 * std::max(0, n - 6); };
    EXPECT_EQ(cuts_of(swapped, sliding), std::vector<int>{8}) << "another picture, taking up where the first left off";
    EXPECT_EQ(cuts_of(swapped, [](int n) { return n < 8 ? 40 : 200; }), std::vector<int>{8}) << "another picture elsewhere";
    EXPECT_EQ(cuts_of(one, sliding), std::vector<int>{}) << "one picture sliding";
    EXPECT_EQ(cuts_of(one, setting_off), std::vector<int>{}) << "one picture setting off";

    // Where all that changes is plain in both frames, it is judged against what stays: a grey
    // frame whose upper half turns bright begins a new shot.
    const cv::Mat grey(180, 320, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::Mat lit = grey.clone();
    lit(cv::Rect(0, 0, 320, 90)).setTo(cv::Scalar(200, 200, 200));
    analyzer::CutFinder finder;
    EXPECT_FALSE(finder.next(grey));
    EXPECT_FALSE(finder.next(grey));
    EXPECT_TRUE(finder.next(lit));
}

} // namespace
} // namespace veilmark
