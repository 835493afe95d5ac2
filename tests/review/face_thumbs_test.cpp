#include <gtest/gtest.h>

#include <optional>

#include "review/face_thumbs.h"

namespace veilmark::review {
namespace {

TEST(CropThumbnails, SizesAndEdges)
{
    // A 400 x 300 frame, blue left half and red right half (BGR).
    cv::Mat frame(300, 400, CV_8UC3, cv::Scalar(255, 0, 0));
    frame(cv::Range::all(), cv::Range(200, 400)).setTo(cv::Scalar(0, 0, 255));
    struct Case
    {
        Box box;
        double scale;
        std::optional<QSize> size; // none: no picture
    };
    const std::vector<Case> cases{
        {{10, 10, 60, 110}, 1.0, QSize(22, 44)},     // narrower than 52:44 keeps its proportions
        {{10, 10, 210, 110}, 1.0, QSize(52, 44)},    // wider is squeezed to 52
        {{10, 10, 11, 110}, 1.0, QSize(1, 44)},      // one column
        {{-50, -50, 50, 50}, 1.0, QSize(44, 44)},    // partly outside: clamped to 50 x 50
        {{500, 10, 600, 110}, 1.0, std::nullopt},    // wholly outside
        {{20, 20, 120, 220}, 0.5, QSize(22, 44)},    // a preview copy at half size: box halved
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto out = crop_thumbnails(frame, {{int(i), cases[i].box}}, cases[i].scale);
        if (!cases[i].size) {
            EXPECT_TRUE(out.empty()) << i;
            continue;
        }
        ASSERT_EQ(out.count(int(i)), 1u) << i;
        EXPECT_EQ(out.at(int(i)).size(), *cases[i].size) << i;
    }
    // Colours come out as RGB, from the box's own part of the frame.
    const auto right = crop_thumbnails(frame, {{7, Box{250, 10, 300, 60}}}, 1.0);
    EXPECT_EQ(right.at(7).pixelColor(10, 10), QColor(255, 0, 0));
    const auto left = crop_thumbnails(frame, {{8, Box{20, 10, 70, 60}}}, 1.0);
    EXPECT_EQ(left.at(8).pixelColor(10, 10), QColor(0, 0, 255));
}

} // namespace
} // namespace veilmark::review
