#include "media/source_planes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "media/frame_timing.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark::media {
namespace {

struct Read
{
    std::vector<cv::Mat> frames; // BGR
    std::vector<PictureFacts> facts;
};

Read read_all(const QString& path, const PlanesRequest& request)
{
    Read r;
    SourcePlanes planes(path, request);
    planes.start();
    Yuv420 picture;
    PictureFacts facts;
    while (planes.read(picture, facts)) {
        cv::Mat bgr;
        cv::Mat i420(picture.height * 3 / 2, picture.width, CV_8U, picture.bytes.data);
        cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
        r.frames.push_back(bgr);
        r.facts.push_back(facts);
    }
    return r;
}

// Every picture of the clip in its place, at the time the analysis' scan measured for it wherever
// the scan had one: ffmpeg's clock and OpenCV's differ by no more than where they start.
TEST(SourcePlanes, EachPictureInItsPlaceAtTheTimeTheScanMeasured)
{
    struct Case
    {
        const char* name;
        test::VideoKind kind;
    };
    for (const Case c : {Case{"constant", test::VideoKind::ConstantMp4}, Case{"variable", test::VideoKind::VariableMp4},
                         Case{"transport stream", test::VideoKind::TransportStream}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.mp4");
        ASSERT_TRUE(test::make_indexed_video(path, {c.kind, 40}));
        const auto scan = media::frame_timing::measure_real_fps(path, 25.0, {.return_times = true});
        const std::vector<double> shown = media::frame_timing::shown_times(*scan.times, scan.fps);
        const Read r = read_all(path, {.stored = {320, 240}});
        ASSERT_EQ(r.frames.size(), 40u);
        ASSERT_EQ(shown.size(), 40u);
        for (size_t i = 0; i < r.frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i);
            EXPECT_EQ(test::read_frame_index(r.frames[i]), std::optional<int>(int(i)));
            ASSERT_TRUE(r.facts[i].ms);
            EXPECT_EQ(r.facts[i].size, cv::Size(320, 240));
            // The decoder's last pictures, which OpenCV gives without a time, and the very last, whose
            // time the scan cannot hold, are counted only.
            if (i > 0 && i + 1 < shown.size() && shown[i] > shown[i - 1])
                EXPECT_NEAR(*r.facts[i].ms - *r.facts[0].ms, shown[i] - shown[0], 0.01);
        }
    }
}

// The child's report of a picture gives its time in the exact count of the time base (not the
// rounded seconds beside it) and its size; other lines, and a picture without a time, give none.
TEST(SourcePlanes, EachPicturesTimeAndSizeFromTheChildsReport)
{
    EXPECT_EQ(detail::report_time_base("[Parsed_showinfo_0 @ 0x1] config in time_base: 1/12800, frame_rate: 25/1"),
              std::make_pair(1LL, 12800LL));
    EXPECT_EQ(detail::report_time_base("[Parsed_showinfo_0 @ 0x1] config out time_base: 0/0, frame_rate: 0/0"), std::nullopt);
    const std::pair<long long, long long> base{1, 90000};
    const auto ms = [&](const char* line) {
        const auto f = detail::picture_report(line, base);
        return f ? f->ms : std::optional<double>(-1);
    };
    // Ten hours in: the seconds beside the count keep only six figures.
    EXPECT_DOUBLE_EQ(*ms("[Parsed_showinfo_1 @ 0x2] n:900000 pts:3240003600 pts_time:36000 pos: 48 fmt:yuv420p "
                         "sar:1/1 s:1920x1080 i:P iskey:1 type:I "),
                     36000040.0);
    EXPECT_EQ(ms("[Parsed_showinfo_0 @ 0x2] n:   3 pts:  NOPTS pts_time:NOPTS pos: 48 fmt:yuv420p s:64x48 i:P "),
              std::nullopt);
    EXPECT_EQ(ms("[Parsed_showinfo_0 @ 0x2] color_range:tv color_space:unknown"), -1.0);
    EXPECT_EQ(ms("frame=    3 fps=0.0 q=-0.0 s:1x1 "), -1.0);
    const auto sized = detail::picture_report("[Parsed_showinfo_0 @ 0x2] n:   0 pts:      0 pts_time:0 s:800x450 i:P ", base);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->size, cv::Size(800, 450));
}

} // namespace
} // namespace veilmark::media
