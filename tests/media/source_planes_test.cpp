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
        const auto scan = frame_timing::measure_real_fps(path, 25.0, {.return_times = true});
        const std::vector<double> shown = frame_timing::shown_times(*scan.times, scan.fps);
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

} // namespace
} // namespace veilmark::media
