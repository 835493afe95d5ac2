// Close-ups through the real detection engine: faces wider than the network sees true to its
// size (about 500 pixels), in video of phone and 4K sizes, upright or stored turned, and in
// large photos, are found whole and covered in the copy on every frame.
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detection/image_analysis.h"
#include "detection/video_analysis.h"
#include "render/image_export.h"
#include "render/video_export.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

constexpr int CELLS = 36;  // of the 6 x 6 grid over a face

// A close-up clip as it is shown: Grace Hopper's head, its face `face` pixels wide, over a
// plain picture of `frame`, drifting along the long side; from frame `enters` on (before it
// only the plain picture). The whole picture carries a fine texture, so that a cover shows
// wherever it lies.
struct CloseUp
{
    cv::Size frame;
    double face = 0;
    int frames = 5;
    int enters = 0;
};

constexpr int FPS = 5;
constexpr int DRIFT = 6;  // pixels a frame

// Writes the clip (H.264) and gives where the face is on each frame (empty before it enters).
std::vector<cv::Rect2d> make_close_up(const QString& path, const CloseUp& clip)
{
    QTemporaryDir dir;
    const int side = std::min(clip.frame.width, clip.frame.height);
    const test::Head h = test::head("grace_hopper_512x512.jpg", clip.face / side, side);
    const bool landscape = clip.frame.width >= clip.frame.height;
    std::vector<cv::Rect2d> faces;
    for (int i = 0; i < clip.frames; ++i) {
        cv::Mat frame(clip.frame, CV_8UC3, cv::Scalar(120, 128, 136));
        cv::Rect2d face;
        if (i >= clip.enters) {
            const int along = DRIFT * (i - clip.enters);
            const cv::Point at = landscape ? cv::Point((clip.frame.width - side) / 2 + along, 0)
                                           : cv::Point(0, (clip.frame.height - side) / 2 + along);
            const cv::Rect place = cv::Rect(at, h.picture.size()) & cv::Rect(cv::Point(), clip.frame);
            h.picture(cv::Rect(place.tl() - at, place.size())).copyTo(frame(place));
            face = h.face + cv::Point2d(at);
        }
        faces.push_back(face);
        test::add_texture(frame);
        const QString name = dir.filePath(QStringLiteral("f%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (!cv::imwrite(name.toStdString(), frame, {cv::IMWRITE_PNG_COMPRESSION, 1})) return {};
    }
    const bool ok = test::ffmpeg({"-framerate", QString::number(FPS), "-i", dir.filePath("f%03d.png"), "-c:v",
                                  "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", path});
    return ok ? faces : std::vector<cv::Rect2d>();
}

std::vector<cv::Mat> read_frames(const QString& path)
{
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (cap.read(frame)) frames.push_back(frame.clone());
    return frames;
}

// The copy of `source` as the program makes it at its defaults, on the processor.
QString covered_copy(const QString& source, AnalysisResult& analysis, const QString& output)
{
    renderer::RenderVideoOptions options;
    options.use_gpu = false;
    options.blur_strength = 100;
    renderer::render_video(source, output, analysis, {}, options);
    return output;
}

analyzer::VideoOptions on_cpu()
{
    analyzer::VideoOptions options;
    options.use_gpu = false;
    return options;
}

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

// Every frame of a close-up has its whole face changed in the copy, one track from where the
// face enters; the clip is stored upright, or turned with a rotate tag as a phone stores it.
TEST(CloseUps, VideoCloseUpsAreCoveredWholeOnEveryFrame)
{
    struct Case
    {
        const char* name;
        CloseUp clip;
        int turned = 0;  // the rotate tag's clockwise turn; 0: stored upright
    };
    const Case cases[] = {
        {"a 1920x1080 interview close-up", {{1920, 1080}, 700, 6, 2}},
        {"a 1080x1920 phone selfie stored turned", {{1080, 1920}, 750, 8}, 90},
        {"a face cut by the frame's edges", {{1920, 1080}, 1200, 4}},
        {"a 2160x3840 phone selfie", {{2160, 3840}, 1500, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString upright = dir.filePath("upright.mp4");
        const std::vector<cv::Rect2d> faces = make_close_up(upright, c.clip);
        ASSERT_EQ(faces.size(), static_cast<size_t>(c.clip.frames));
        QString source = upright;
        if (c.turned) {
            source = dir.filePath("stored.mkv");
            ASSERT_TRUE(test::store_turned(upright, source, c.turned, test::TurnMark::RotateTag));
        }
        std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, on_cpu());
        ASSERT_TRUE(analysis);
        ASSERT_EQ(analysis->frame_count, c.clip.frames);
        EXPECT_EQ(analysis->width, c.clip.frame.width);
        EXPECT_EQ(analysis->height, c.clip.frame.height);

        const std::vector<cv::Mat> shown = read_frames(upright);
        const std::vector<cv::Mat> copy = read_frames(covered_copy(source, *analysis, dir.filePath("copy.mp4")));
        ASSERT_EQ(shown.size(), faces.size());
        ASSERT_EQ(copy.size(), faces.size());
        std::set<int> ids;
        for (int i = c.clip.enters; i < c.clip.frames; ++i) {
            EXPECT_EQ(test::changed_cells(shown[i], copy[i], faces[i]), CELLS) << "frame " << i;
            for (const TrackEntry& e : analysis->frames[i]) ids.insert(e.id);
        }
        EXPECT_EQ(ids.size(), 1u) << "the face is one track, one row a frame";
        for (int i = c.clip.enters; i < c.clip.frames; ++i) EXPECT_EQ(analysis->frames[i].size(), 1u) << "frame " << i;
        if (c.clip.frame.height == 3840) save_frame_shot(copy.back(), "close_up_4k_portrait_copy");
    }
}

// A face of 400 pixels is within the network's band: with the large-faces pass it keeps the
// rows, boxes and ids the normal pass gives it, frame by frame.
TEST(CloseUps, AVideoFaceWithinTheBandKeepsItsRowsAndIds)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("interview.mp4");
    ASSERT_EQ(make_close_up(source, {{1920, 1080}, 400, 6}).size(), 6u);
    analyzer::VideoOptions without = on_cpu();
    without.large_faces = false;
    const std::optional<AnalysisResult> normal = analyzer::analyze_video(source, without);
    const std::optional<AnalysisResult> all = analyzer::analyze_video(source, on_cpu());
    ASSERT_TRUE(normal && all);
    EXPECT_EQ(all->track_ids, normal->track_ids);
    EXPECT_EQ(normal->track_ids.size(), 1u);
    ASSERT_EQ(all->frames.size(), normal->frames.size());
    for (size_t i = 0; i < normal->frames.size(); ++i) {
        ASSERT_EQ(all->frames[i].size(), normal->frames[i].size()) << "frame " << i;
        for (size_t k = 0; k < normal->frames[i].size(); ++k) {
            const TrackEntry& a = normal->frames[i][k];
            const TrackEntry& b = all->frames[i][k];
            EXPECT_EQ(b.id, a.id) << "frame " << i;
            EXPECT_EQ(b.box, a.box) << "frame " << i;
            EXPECT_EQ(b.eyes, a.eyes) << "frame " << i;
        }
    }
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
        AnalysisResult analysis = analyzer::analyze_image(photo, {.use_gpu = false, .extra_passes = std::nullopt});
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

    const AnalysisResult normal = analyzer::analyze_image(photo, {.use_gpu = false, .extra_passes = false});
    const AnalysisResult all = analyzer::analyze_image(photo, {.use_gpu = false, .extra_passes = std::nullopt});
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
