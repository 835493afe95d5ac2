// From an input file to a covered copy with its record, through the real detection engine:
// the analysis, the export with its sound, and the record that is checked against both files.
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detection/image_analysis.h"
#include "detection/video_analysis.h"
#include "render/export_record.h"
#include "render/export_record_check.h"
#include "render/export_media.h"
#include "render/image_export.h"
#include "render/video_export.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using test::difference_outside;

cv::Mat frame_at(const QString& path, int index)
{
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    for (int i = 0; i <= index; ++i)
        if (!cap.read(frame)) return {};
    return frame;
}

int count_frames(const QString& path)
{
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    int n = 0;
    cv::Mat frame;
    while (cap.read(frame)) ++n;
    return n;
}

// The copy of `source` with every face blurred at 100, on the processor.
renderer::RenderResult blurred_copy(const QString& source, const QString& output, AnalysisResult& analysis)
{
    renderer::RenderVideoOptions options;
    options.use_gpu = false;
    options.blur_strength = 100;
    return renderer::render_video(source, output, analysis, {}, options);
}

// Writes the record of an export of `source` to `output` (every face blurred at 100) and gives
// its text, once every check of it against the two files matches.
QString checked_record(const AnalysisResult& analysis, const QString& source, const QString& output,
                       const renderer::TrackSettingsMap& settings, const renderer::RenderResult& result)
{
    export_record::ExportFacts facts;
    facts.input_path = source;
    facts.output_path = output;
    facts.track_settings = settings;
    facts.blur_strength = 100;
    facts.margin = 0.2;
    facts.result = result;
    const std::optional<QString> record = export_record::write_for_export(analysis, facts);
    EXPECT_TRUE(record);
    if (!record) return {};
    QFile file(*record);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const export_record::RecordCheck& check : export_record::verify_report(text, source, output))
        EXPECT_EQ(check.verdict, "match") << check.role.toStdString();
    return text;
}

TEST(EndToEnd, VideoWithAFaceIsCoveredWithItsSoundAndRecord)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("walk.mp4");
    // A face crossing a grey background for two seconds, with a tone.
    ASSERT_TRUE(test::make_walking_face_video(source, {.width = 640, .height = 360, .seconds = 2, .face = 200, .top = 80}));

    analyzer::VideoOptions analysis_options;
    analysis_options.use_gpu = false;
    std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, analysis_options);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->frame_count, 20);
    ASSERT_EQ(analysis->track_ids.size(), 1u) << "one face, one track";
    int with_face = 0;
    for (const auto& entries : analysis->frames) with_face += entries.empty() ? 0 : 1;
    EXPECT_EQ(with_face, 20);

    const QString output = dir.filePath("walk_blur.mp4");
    const renderer::TrackSettingsMap settings; // no decisions: every face a blurred rectangle
    renderer::RenderVideoOptions export_options;
    export_options.use_gpu = false;
    export_options.blur_strength = 100;
    int last_progress = -1;
    export_options.progress_callback = [&](int p) { last_progress = p; };
    const renderer::RenderResult result = renderer::render_video(source, output, *analysis, settings, export_options);
    EXPECT_EQ(last_progress, 100);
    EXPECT_FALSE(result.audio_missing);
    EXPECT_TRUE(result.audio_method);
    ASSERT_TRUE(QFileInfo(output).isFile());
    EXPECT_EQ(count_frames(output), 20);

    // The face is covered; the background far from it stays.
    const cv::Mat before = frame_at(source, 10);
    const cv::Mat after = frame_at(output, 10);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    const Box face = analysis->frames[10].front().box;
    const cv::Rect face_rect = cv::Rect(face.x1, face.y1, face.width(), face.height()) & cv::Rect(0, 0, 640, 360);
    EXPECT_GT(test::difference_inside(before, after, face_rect), 12.0);
    EXPECT_LT(test::difference_inside(before, after, cv::Rect(0, 330, 640, 30)), 1.0);
    EXPECT_LT(test::difference_inside(before, after, cv::Rect(500, 0, 140, 60)), 1.0);

    checked_record(*analysis, source, output, settings, result);
}

// A phone video, stored turned a quarter either way with the turn marked either way, is
// analysed as it is shown and its copy is upright as a player shows the source: the same
// picture outside the face, the face covered.
TEST(EndToEnd, PhoneVideoIsAnalysedAndCoveredAsItIsShown)
{
    QTemporaryDir dir;
    const QString upright = dir.filePath("upright.mp4");
    ASSERT_TRUE(test::make_portrait_face_video(upright));
    const cv::Mat shown = test::ffmpeg_first_frame(upright);
    ASSERT_EQ(shown.size(), cv::Size(180, 320));
    const std::pair<int, test::TurnMark> cases[] = {{90, test::TurnMark::DisplayMatrix},
                                                    {270, test::TurnMark::DisplayMatrix},
                                                    {90, test::TurnMark::RotateTag},
                                                    {270, test::TurnMark::RotateTag}};
    for (const auto& [turn, mark] : cases) {
        const bool matrix = mark == test::TurnMark::DisplayMatrix;
        SCOPED_TRACE(testing::Message() << turn << (matrix ? " as the display matrix" : " as the rotate tag"));
        const QString source = dir.filePath(QStringLiteral("phone_%1_%2.%3").arg(turn).arg(int(mark)).arg(matrix ? "mp4" : "mkv"));
        ASSERT_TRUE(test::store_turned(upright, source, turn, mark));

        analyzer::VideoOptions analysis_options;
        analysis_options.use_gpu = false;
        std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, analysis_options);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->width, 180);
        EXPECT_EQ(analysis->height, 320);
        ASSERT_FALSE(analysis->frames.at(0).empty()) << "the face is found in the upright picture";
        const Box box = analysis->frames[0].front().box;
        EXPECT_NEAR((box.x1 + box.x2) / 2.0, 90, 20) << "where the upright face is";
        EXPECT_NEAR((box.y1 + box.y2) / 2.0, 130, 30) << "where the upright face is";

        const QString output = dir.filePath(QStringLiteral("phone_%1_%2_blur.mp4").arg(turn).arg(int(mark)));
        blurred_copy(source, output, *analysis);
        const cv::Mat copy = test::ffmpeg_first_frame(output);
        ASSERT_EQ(copy.size(), shown.size());
        const cv::Rect face(box.x1, box.y1, box.width(), box.height());
        EXPECT_GT(test::difference_inside(shown, copy, face & cv::Rect(0, 0, 180, 320)), 12.0) << "the face is covered";
        const cv::Rect grown(face.x - face.width / 3, face.y - face.height / 3, face.width * 5 / 3, face.height * 5 / 3);
        EXPECT_LT(difference_outside(shown, copy, grown), 3.0) << "the rest is the upright source";
    }
}

// A phone clip of a few frames stored turned with a rotate tag (Matroska, the picture coded
// without loss) is analysed at its own rate and exported with its record, every frame one for
// one. Its first frame's time read as about -9.2e18 ms: the analysis measured 0.000 fps, tracked
// the frames again from the first, and the export failed with "Unable to create the output file.".
TEST(EndToEnd, AShortClipStoredTurnedIsAnalysedAndExportedAtItsRate)
{
    QTemporaryDir dir;
    const QString upright = dir.filePath("upright.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=5", "-loop", "1", "-i",
                              test::fixture("astronaut.png"), "-filter_complex",
                              "[1:v]scale=100:100[f];[0:v][f]overlay=x='100+n*10':y=40:shortest=1", "-frames:v", "5",
                              "-c:v", "libx264", "-pix_fmt", "yuv420p", upright}));
    const QString source = dir.filePath("phone.mkv");
    ASSERT_TRUE(test::store_turned(upright, source, 90, test::TurnMark::RotateTag));

    log::Capture capture;
    analyzer::VideoOptions analysis_options;
    analysis_options.use_gpu = false;
    std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, analysis_options);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->frame_count, 5);
    EXPECT_NEAR(analysis->fps, 5.0, 1e-6);
    EXPECT_THAT(export_test::log_text(capture), testing::Not(testing::HasSubstr("tracked again")));
    ASSERT_FALSE(analysis->frames.at(2).empty()) << "the face is found";

    const QString output = dir.filePath("phone_blur.mp4");
    const renderer::RenderResult result = blurred_copy(source, output, *analysis);
    EXPECT_EQ(result.frames_written, 5);
    const std::vector<double> times = test::probed_times(output);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_NEAR(times.back() - times.front(), 0.8, 1e-3) << "five frames at 5 fps";

    const QString record = checked_record(*analysis, source, output, {}, result);
    EXPECT_TRUE(record.contains(QStringLiteral("5.000 fps"))) << record.toStdString();
}

// Every frame of a video, decoded by OpenCV's own reader (the copy changes no size).
std::vector<cv::Mat> all_frames(const QString& path)
{
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (cap.read(frame)) frames.push_back(frame.clone());
    return frames;
}

// A video whose picture changes size midway (two clips joined into one stream, as a screen
// recording or a joined call gives) is searched and covered to its end: the copy holds every
// frame of the source, none given twice, at the size the file states, and the face of the second
// part, fitted into that size, is found and covered in each of its frames. Before, the second
// half was the last picture of the first part again, never searched, and the export was done.
TEST(EndToEnd, APictureThatChangesSizeIsSearchedAndCoveredToTheEnd)
{
    QTemporaryDir dir;
    struct Part
    {
        const char* name;
        int width;
        int height;
        int face;
    };
    const Part parts[] = {{"small", 320, 180, 100}, {"large", 480, 270, 150}};
    QStringList clips;
    for (const Part& part : parts) {
        const QString clip = dir.filePath(QStringLiteral("%1.ts").arg(part.name));
        // The moving test pattern with the astronaut's face drifting right over it, 10 frames at 10 fps.
        const QString graph = QStringLiteral("[1:v]scale=%1:%1[f];[0:v][f]overlay=x='20+n*%2':y=%3:shortest=1")
                                  .arg(part.face)
                                  .arg(part.width / 32)
                                  .arg(part.height / 8);
        ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i",
                                  QStringLiteral("testsrc2=size=%1x%2:rate=10").arg(part.width).arg(part.height),
                                  "-loop", "1", "-i", test::fixture("astronaut.png"), "-filter_complex", graph,
                                  "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip}));
        clips << clip;
    }
    const QString source = dir.filePath("joined.mp4");
    ASSERT_TRUE(test::join_clips(clips, source));

    analyzer::VideoOptions analysis_options;
    analysis_options.use_gpu = false;
    analysis_options.make_preview = true;
    std::optional<AnalysisResult> analysis = analyzer::analyze_video(source, analysis_options);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->frame_count, 20);
    EXPECT_EQ(analysis->width, 320);
    EXPECT_EQ(analysis->height, 180);
    for (int i = 10; i < 20; ++i) EXPECT_FALSE(analysis->frames[static_cast<size_t>(i)].empty()) << "frame " << i;
    // The review's preview copy shows the second part too.
    ASSERT_TRUE(analysis->preview_path);
    const std::vector<cv::Mat> preview = all_frames(*analysis->preview_path);
    ASSERT_EQ(preview.size(), 20u);
    for (size_t i = 1; i < preview.size(); ++i)
        EXPECT_GT(test::difference_inside(preview[i], preview[i - 1], cv::Rect(cv::Point(), preview[i].size())), 2.0)
            << "preview frame " << i << " given again";

    const QString output = dir.filePath("joined_blur.mp4");
    const renderer::RenderResult result = blurred_copy(source, output, *analysis);
    EXPECT_EQ(result.frames_written, 20);
    const std::vector<cv::Mat> copy = all_frames(output);
    ASSERT_EQ(copy.size(), 20u);
    for (size_t i = 1; i < copy.size(); ++i)
        EXPECT_GT(test::difference_inside(copy[i], copy[i - 1], cv::Rect(0, 0, 320, 180)), 2.0) << "frame " << i << " given again";

    // The second part as it shows in the copy's size: the large clip's own frames scaled down.
    const std::vector<cv::Mat> large = all_frames(clips[1]);
    ASSERT_EQ(large.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << 10 + n);
        cv::Mat shown;
        cv::resize(large[static_cast<size_t>(n)], shown, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
        // Where the astronaut's picture and its face lie, in the copy's size.
        const double scale = 320.0 / 480.0;
        const int side = static_cast<int>(150 * scale);
        const cv::Rect picture(static_cast<int>((20 + n * 15) * scale), static_cast<int>(33 * scale), side, side);
        const cv::Rect face(picture.x + side * 2 / 5, picture.y + side / 6, side / 5, side / 4);
        ASSERT_FALSE(analysis->frames[static_cast<size_t>(10 + n)].empty());
        // The face of the first part may still be held where it was for a frame or two beside it.
        const auto& rows = analysis->frames[static_cast<size_t>(10 + n)];
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TrackEntry& row) {
            return cv::Rect(row.box.x1, row.box.y1, row.box.width(), row.box.height())
                .contains((face.tl() + face.br()) / 2);
        })) << "the face is found where it shows";
        const cv::Mat& got = copy[static_cast<size_t>(10 + n)];
        EXPECT_GT(test::difference_inside(shown, got, face), 12.0) << "the face is covered";
        const cv::Rect grown(picture.x - side / 2, picture.y - side / 2, side * 2, side * 2);
        EXPECT_LT(difference_outside(shown, got, grown & cv::Rect(0, 0, 320, 180)), 6.0) << "the rest is the source";
    }
}

TEST(EndToEnd, StillImageIsCoveredInItsOwnFormat)
{
    QTemporaryDir dir;
    AnalysisResult analysis = analyzer::analyze_image(test::fixture("astronaut.png"), {.use_gpu = false});
    ASSERT_EQ(analysis.track_ids.size(), 1u);
    const QString output = dir.filePath("astronaut_blur.png");
    renderer::render_image(test::fixture("astronaut.png"), output, analysis, {}, {.blur_strength = 100});
    const cv::Mat before = *analyzer::load_image(test::fixture("astronaut.png"));
    const std::optional<cv::Mat> after = analyzer::load_image(output);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), before.size());
    const Box face = analysis.frames[0].front().box;
    EXPECT_GT(test::difference_inside(before, *after, cv::Rect(face.x1, face.y1, face.width(), face.height())), 10.0);
    EXPECT_EQ(test::difference_inside(before, *after, cv::Rect(0, before.rows - 20, 60, 20)), 0.0);
}

using test::head;
using test::Head;

double overlap(const cv::Rect2d& a, const Box& b)
{
    const cv::Rect2d r(b.x1, b.y1, b.width(), b.height());
    const double inter = (a & r).area();
    return inter / (a.area() + r.area() - inter);
}

// Analyses `photo` as the program does (both extra passes, no downscale) and covers every face
// found into `copy`; then each of `faces` must lie under a box of its own size and be covered.
void expect_every_face_found_and_covered(const QString& photo, const QString& copy, const std::vector<cv::Rect2d>& faces,
                                         const QString& shot = {})
{
    AnalysisResult analysis = analyzer::analyze_image(photo, {.use_gpu = false, .extra_passes = std::nullopt});
    renderer::render_image(photo, copy, analysis, {}, {.blur_strength = 100});
    const cv::Mat before = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
    const cv::Mat after = cv::imread(copy.toStdString(), cv::IMREAD_COLOR);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect2d& face = faces[i];
        double best = 0.0;
        for (const TrackEntry& e : analysis.frames[0]) best = std::max(best, overlap(face, e.box));
        EXPECT_GT(best, 0.5) << "face " << i << " at " << face << " is found as a whole";
        // The face's middle half, where eyes, nose and mouth are.
        const cv::Rect middle(cvRound(face.x + face.width / 4), cvRound(face.y + face.height / 4), cvRound(face.width / 2),
                              cvRound(face.height / 2));
        EXPECT_GT(test::difference_inside(before, after, middle), 8.0) << "face " << i << " is covered";
    }
    if (!shot.isEmpty()) {
        cv::Mat small;
        cv::resize(after, small, cv::Size(800, 800 * after.rows / after.cols), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
        test::save_shot(QImage(small.data, small.cols, small.rows, static_cast<int>(small.step), QImage::Format_RGB888).copy(),
                        shot);
    }
}

TEST(EndToEnd, ACloseUpOfEightThousandPixelsHasItsFaceCovered)
{
    // A close-up as a 48-megapixel and larger phone takes it: the face 4000 pixels wide.
    QTemporaryDir dir;
    const QString photo = dir.filePath("close_up.jpg");
    cv::Rect2d face;
    {
        const Head close_up = head("grace_hopper_512x512.jpg", 0.5, 8000);
        face = close_up.face;
        ASSERT_TRUE(cv::imwrite(photo.toStdString(), close_up.picture, {cv::IMWRITE_JPEG_QUALITY, 92}));
    }
    expect_every_face_found_and_covered(photo, dir.filePath("close_up_blur.jpg"), {face}, "close_up_8000_covered");
}

TEST(EndToEnd, AGroupPhotoHasEveryFaceCoveredAtEverySize)
{
    // Seven heads of two portraits, their faces a tenth to a sixth of the picture's width,
    // enlarged as a 2000x1500 photograph and as a 108-megapixel one.
    const cv::Size base(1200, 900);
    cv::Mat group(base, CV_8UC3, cv::Scalar(96, 120, 104));
    std::vector<cv::Rect2d> faces;
    const auto place = [&](const QString& portrait, double share, int side, cv::Point at) {
        const Head h = head(portrait, share, side);
        h.picture.copyTo(group(cv::Rect(at, h.picture.size())));
        faces.push_back(h.face + cv::Point2d(at));
    };
    place("astronaut.png", 0.5, 270, {20, 40});
    place("grace_hopper_512x512.jpg", 0.45, 270, {310, 40});
    place("astronaut.png", 0.45, 270, {600, 40});
    place("grace_hopper_512x512.jpg", 0.4, 270, {890, 40});
    place("grace_hopper_512x512.jpg", 0.5, 380, {15, 460});
    place("astronaut.png", 0.5, 380, {410, 460});
    place("grace_hopper_512x512.jpg", 0.45, 380, {805, 460});

    for (const cv::Size size : {cv::Size(2000, 1500), cv::Size(12000, 9000)}) {
        QTemporaryDir dir;
        const QString photo = dir.filePath("group.jpg");
        {
            cv::Mat enlarged;
            cv::resize(group, enlarged, size, 0, 0, cv::INTER_CUBIC);
            ASSERT_TRUE(cv::imwrite(photo.toStdString(), enlarged, {cv::IMWRITE_JPEG_QUALITY, 92}));
        }
        const double k = size.width / static_cast<double>(base.width);
        std::vector<cv::Rect2d> scaled;
        for (const cv::Rect2d& f : faces) scaled.emplace_back(f.x * k, f.y * k, f.width * k, f.height * k);
        SCOPED_TRACE(size);
        expect_every_face_found_and_covered(photo, dir.filePath("group_blur.jpg"), scaled);
    }
}

} // namespace
} // namespace veilmark
