// Close-ups through the real detection engine: faces wider than the network sees true to its
// size (about 500 pixels), in video of phone and 4K sizes, upright or stored turned, and in
// large photos, are found whole and covered in the copy on every frame.
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/image_analysis.h"
#include "render/image_export.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"

namespace veilmark {
namespace {

constexpr int CELLS = 36;  // of the 6 x 6 grid over a face

void save_frame_shot(const cv::Mat& frame, const QString& name)
{
    cv::Mat small;
    cv::resize(frame, small, cv::Size(800 * frame.cols / std::max(frame.cols, frame.rows),
                                      800 * frame.rows / std::max(frame.cols, frame.rows)),
               0, 0, cv::INTER_AREA);
    cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
    test::save_shot(QImage(small.data, small.cols, small.rows, static_cast<int>(small.step), QImage::Format_RGB888).copy(),
                    name);
}

double overlap(const cv::Rect2d& a, const Box& b)
{
    const cv::Rect2d r(b.x1, b.y1, b.width(), b.height());
    const double inter = (a & r).area();
    return inter / (a.area() + r.area() - inter);
}

// A 48-megapixel phone portrait whose face fills half its width (3000 pixels), stored upright
// or turned with EXIF orientation 6 as phones store it, has its face covered whole, one row.
TEST(CloseUps, APhonePortraitOfFortyEightMegapixelsIsCoveredWhole)
{
    cv::Mat upright(8000, 6000, CV_8UC3, cv::Scalar(120, 128, 136));
    cv::Rect2d face;
    {
        const test::Head h = test::head("grace_hopper_512x512.jpg", 0.5, 6000);
        h.picture.copyTo(upright(cv::Rect(0, 1000, 6000, 6000)));
        face = h.face + cv::Point2d(0, 1000);
    }
    test::add_texture(upright);
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE(testing::Message() << "EXIF orientation " << orientation);
        QTemporaryDir dir;
        const QString photo = dir.filePath("portrait.jpg");
        ASSERT_TRUE(test::save_tagged_jpeg(upright, orientation, photo));
        AnalysisResult analysis = analyzer::analyze_image(photo, {.use_gpu = false, .small_faces = std::nullopt});
        EXPECT_EQ(analysis.width, 6000);
        EXPECT_EQ(analysis.height, 8000);
        ASSERT_EQ(analysis.frames[0].size(), 1u) << "the face is one row";
        EXPECT_GT(overlap(face, analysis.frames[0].front().box), 0.6) << "and its box the whole face";

        const QString copy = dir.filePath("portrait_blur.jpg");
        renderer::render_image(photo, copy, analysis, {}, {.blur_strength = 100});
        const std::optional<cv::Mat> before = analyzer::load_image(photo);
        const std::optional<cv::Mat> after = analyzer::load_image(copy);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->size(), before->size());
        EXPECT_EQ(test::changed_cells(*before, *after, face), CELLS);
        if (orientation == 6) save_frame_shot(*after, "close_up_48mp_exif6_copy");
    }
}

// A group photo of 4000x3000 whose faces (180 to 450 pixels) are all within the network's band:
// the large-faces passes find them again, and every face keeps the box and id the normal pass
// gives it, with nothing added.
TEST(CloseUps, AGroupPhotoWithinTheBandKeepsItsFacesAndIds)
{
    cv::Mat group(3000, 4000, CV_8UC3, cv::Scalar(96, 120, 104));
    const struct
    {
        const char* portrait;
        double share;
        int side;
        cv::Point at;
    } heads[] = {
        {"astronaut.png", 0.3, 600, {100, 200}},           {"grace_hopper_512x512.jpg", 0.35, 700, {900, 150}},
        {"astronaut.png", 0.4, 800, {1800, 100}},          {"grace_hopper_512x512.jpg", 0.5, 900, {2900, 100}},
        {"grace_hopper_512x512.jpg", 0.3, 700, {200, 1700}}, {"astronaut.png", 0.45, 900, {1200, 1600}},
        {"grace_hopper_512x512.jpg", 0.4, 1000, {2500, 1500}},
    };
    for (const auto& h : heads) test::head(h.portrait, h.share, h.side).picture.copyTo(group(cv::Rect(h.at, cv::Size(h.side, h.side))));
    QTemporaryDir dir;
    const QString photo = dir.filePath("group.jpg");
    ASSERT_TRUE(cv::imwrite(photo.toStdString(), group, {cv::IMWRITE_JPEG_QUALITY, 92}));

    const AnalysisResult normal = analyzer::analyze_image(photo, {.use_gpu = false, .small_faces = false});
    const AnalysisResult all = analyzer::analyze_image(photo, {.use_gpu = false, .small_faces = std::nullopt});
    ASSERT_EQ(normal.frames[0].size(), std::size(heads));
    ASSERT_EQ(all.frames[0].size(), normal.frames[0].size());
    EXPECT_EQ(all.track_ids, normal.track_ids);
    for (size_t i = 0; i < normal.frames[0].size(); ++i) {
        const TrackEntry& a = normal.frames[0][i];
        const TrackEntry& b = all.frames[0][i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.box, a.box) << "face " << a.id;
        EXPECT_EQ(b.eyes, a.eyes) << "face " << a.id;
        EXPECT_GE(*b.score, *a.score) << "face " << a.id;
    }
}

} // namespace
} // namespace veilmark
