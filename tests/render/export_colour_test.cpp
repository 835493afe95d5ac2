// The colours of an exported video: outside the covers the copy keeps the source's levels, as a
// plain re-encode at the same quality does, and its stream says which matrix and range it holds.
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/stream_colour.h"
#include "render/encoder_choice.h"
#include "render/video_export.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

constexpr int W = 320;
constexpr int H = 240;
constexpr int FRAMES = 25;

// The one face of the clip, moving right, and the cover round it with room for the blur.
Box face_at(int frame) { return Box{40 + frame * 2, 30, 40 + frame * 2 + 60, 90}; }
cv::Rect cover_at(int frame)
{
    const Box b = face_at(frame);
    return cv::Rect(b.x1 - 24, b.y1 - 24, b.width() + 48, b.height() + 48) & cv::Rect(0, 0, W, H);
}

// A photograph moving over a coloured ground, H.264 in MP4, with `extra` before the output.
bool make_moving_picture(const QString& path, const QStringList& extra)
{
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=0x6a7a5a:s=%1x%2:r=25:d=1").arg(W).arg(H),
                     "-i", test::fixture("astronaut.png"), "-filter_complex",
                     "[1:v]scale=150:-2[f];[0:v][f]overlay=x='20+t*60':y=40,format=yuv420p", "-c:v", "libx264",
                     "-preset", "veryfast", "-crf", "16"};
    args += extra;
    args << path;
    return test::ffmpeg(args);
}

// The luma planes of every frame of a file, as ffmpeg decodes them.
std::vector<cv::Mat> luma_planes(const QString& path)
{
    QProcess p;
    p.start(media::ffmpeg_path(), {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    std::vector<cv::Mat> planes;
    for (qsizetype at = 0; at + W * H <= bytes.size(); at += W * H)
        planes.push_back(cv::Mat(H, W, CV_8U, const_cast<char*>(bytes.constData() + at)).clone());
    return planes;
}

// The mean luma of the frames outside the covers.
double mean_outside_covers(const std::vector<cv::Mat>& planes)
{
    double sum = 0;
    double count = 0;
    for (int i = 0; i < static_cast<int>(planes.size()); ++i) {
        cv::Mat outside(H, W, CV_8U, cv::Scalar(255));
        outside(cover_at(i)).setTo(0);
        sum += cv::sum(planes[i] & outside)[0];
        count += cv::countNonZero(outside);
    }
    return sum / count;
}

struct ColourCase
{
    const char* name;
    QStringList source_tags;
    std::optional<QString> matrix; // what the copy's stream states
};

class ExportColour : public testing::TestWithParam<ColourCase>
{
};

TEST_P(ExportColour, OutsideTheCoversTheCopyKeepsTheLevelsOfAPlainReEncodeAndStatesItsColours)
{
    detail::reset_encoder_state();
    const ColourCase& c = GetParam();
    QTemporaryDir dir;
    const QString source = dir.filePath("faces.mp4");
    ASSERT_TRUE(make_moving_picture(source, c.source_tags));
    const QString plain = dir.filePath("plain.mp4");
    // The export's own encoder at its standard quality.
    ASSERT_TRUE(test::ffmpeg({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
                              "yuv420p", plain}));

    FrameTracks tracks(FRAMES);
    for (int i = 0; i < FRAMES; ++i) tracks[i].push_back(TrackEntry{1, face_at(i)});
    const auto timing = media::frame_timing::measure_real_fps(source, 25.0, {.return_times = true});
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(*timing.times);
    AnalysisResult analysis(timing.fps, W, H, FRAMES, std::move(tracks), {1}, std::move(args));
    const QString copy = dir.filePath("faces_blur.mp4");
    render_video(source, copy, analysis, {{1, TrackSettings{true, "rect", std::nullopt}}}, {});

    const std::vector<cv::Mat> copied = luma_planes(copy);
    const std::vector<cv::Mat> encoded = luma_planes(plain);
    ASSERT_EQ(copied.size(), std::size_t(FRAMES));
    ASSERT_EQ(encoded.size(), std::size_t(FRAMES));
    const double copy_level = mean_outside_covers(copied);
    const double plain_level = mean_outside_covers(encoded);
    EXPECT_LE(std::abs(copy_level - plain_level), 0.2) << "copy " << copy_level << ", plain re-encode " << plain_level;
    // The covers did change what they cover.
    EXPECT_GT(cv::norm(copied[12](cover_at(12)), encoded[12](cover_at(12)), cv::NORM_L1) / cover_at(12).area(), 4.0);

    const SourceColour stated = source_colour_in(media::listing(copy));
    EXPECT_EQ(stated.matrix, c.matrix);
    EXPECT_TRUE(stated.limited_yuv420p);
    const SourceColour from = source_colour_in(media::listing(source));
    EXPECT_EQ(stated.primaries, from.primaries);
    EXPECT_EQ(stated.transfer, from.transfer);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ExportColour,
    // An untagged source's copy states no matrix either: a player and ffmpeg's scaler read both alike.
    testing::Values(ColourCase{"untagged", {}, std::nullopt},
                    ColourCase{"bt709", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
                               "bt709"}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// The colours players show of a video: its planes as ffmpeg decodes them with its defaults,
// read by the matrix the video states or, where it states none, by the one players take for its
// size (BT.709 from 1280 wide or over 576 high, BT.601 below).
struct Shown
{
    std::vector<cv::Mat> frames; // RGB, as floats
};

Shown shown(const QString& path, int w, int h)
{
    const SourceColour stated = source_colour_in(media::listing(path));
    const bool hd = w >= 1280 || h > 576;
    const QString matrix = stated.matrix.value_or(hd ? "bt709" : "smpte170m");
    const double kr = matrix == "bt709" ? 0.2126 : 0.299;
    const double kb = matrix == "bt709" ? 0.0722 : 0.114;
    QProcess p;
    p.start(media::ffmpeg_path(), {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    const qsizetype size = qsizetype(w) * h * 3 / 2;
    Shown out;
    for (qsizetype at = 0; at + size <= bytes.size(); at += size) {
        const auto* y = reinterpret_cast<const uchar*>(bytes.constData() + at);
        const uchar* u = y + w * h;
        const uchar* v = u + (w / 2) * (h / 2);
        cv::Mat3f rgb(h, w);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const double luma = (y[r * w + x] - 16) * 255.0 / 219;
                const double pb = (u[(r / 2) * (w / 2) + x / 2] - 128) * 255.0 / 224;
                const double pr = (v[(r / 2) * (w / 2) + x / 2] - 128) * 255.0 / 224;
                const double red = luma + 2 * (1 - kr) * pr;
                const double blue = luma + 2 * (1 - kb) * pb;
                const double green = (luma - kr * red - kb * blue) / (1 - kr - kb);
                rgb(r, x) = cv::Vec3f(float(std::clamp(red, 0.0, 255.0)), float(std::clamp(green, 0.0, 255.0)),
                                      float(std::clamp(blue, 0.0, 255.0)));
            }
        out.frames.push_back(rgb);
    }
    return out;
}

struct LabelCase
{
    const char* name;
    int width;
    int height;
    QStringList source_args; // the source's pixel format and tags
};

class ExportColourLabel : public testing::TestWithParam<LabelCase>
{
};

// Source and copy, each shown by what it states, look alike outside the cover: the copy's label
// is the one its planes bear.
TEST_P(ExportColourLabel, SourceAndCopyShowAlikeOutsideTheCover)
{
    detail::reset_encoder_state();
    const LabelCase& c = GetParam();
    constexpr int frames = 5;
    QTemporaryDir dir;
    const QString source = dir.filePath("pattern.mp4");
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(c.width).arg(c.height).arg(frames / 25.0),
                     "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12"};
    ASSERT_TRUE(test::ffmpeg(args << c.source_args << source));

    const Box face{c.width / 2 - 60, c.height / 2 - 60, c.width / 2 + 60, c.height / 2 + 60};
    FrameTracks tracks(frames);
    for (int i = 0; i < frames; ++i) tracks[i].push_back(TrackEntry{1, face});
    AnalysisResult analysis(25.0, c.width, c.height, frames, std::move(tracks), {1});
    const QString copy = dir.filePath("pattern_blur.mp4");
    render_video(source, copy, analysis, {{1, TrackSettings{true, "rect", std::nullopt}}}, {});

    const Shown from = shown(source, c.width, c.height);
    const Shown to = shown(copy, c.width, c.height);
    ASSERT_EQ(from.frames.size(), std::size_t(frames));
    ASSERT_EQ(to.frames.size(), std::size_t(frames));
    cv::Mat1b outside(c.height, c.width, uchar(255));
    outside(cv::Rect(face.x1 - 60, face.y1 - 60, face.width() + 120, face.height() + 120)).setTo(0);
    double difference = 0;
    for (int i = 0; i < frames; ++i) {
        cv::Mat3f d;
        cv::absdiff(from.frames[i], to.frames[i], d);
        const cv::Scalar per_channel = cv::mean(d, outside);
        difference += (per_channel[0] + per_channel[1] + per_channel[2]) / 3 / frames;
    }
    EXPECT_LE(difference, 2.0) << "the mean RGB difference outside the cover";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ExportColourLabel,
    testing::Values(LabelCase{"untagged_720p", 1280, 720, {"-pix_fmt", "yuv420p"}},
                    LabelCase{"untagged_1080p", 1920, 1080, {"-pix_fmt", "yuv420p"}},
                    LabelCase{"untagged_sd", 640, 360, {"-pix_fmt", "yuv420p"}},
                    LabelCase{"bt709_720p", 1280, 720, {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
                    LabelCase{"bt601_720p", 1280, 720, {"-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"}},
                    // Pictures that are not 8-bit limited-range 4:2:0 are brought to it once by
                    // ffmpeg's scaler, which keeps their matrix; an RGB picture's planes are BT.601's.
                    LabelCase{"untagged_444_720p", 1280, 720, {"-pix_fmt", "yuv444p"}},
                    LabelCase{"untagged_422_720p", 1280, 720, {"-pix_fmt", "yuv422p"}},
                    LabelCase{"bt709_10bit_720p", 1280, 720, {"-pix_fmt", "yuv420p10le", "-colorspace", "bt709"}},
                    LabelCase{"full_range_720p", 1280, 720, {"-pix_fmt", "yuvj420p"}},
                    LabelCase{"grey_720p", 1280, 720, {"-pix_fmt", "gray"}},
                    LabelCase{"rgb_sd", 640, 360, {"-c:v", "libx264rgb", "-pix_fmt", "bgr24"}}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(StreamColour, TheSourcesColoursAreReadFromItsListingAndTheCopyStatesThem)
{
    const auto listing_of = [](const char* video) {
        return std::optional<QString>(QStringLiteral("  Duration: 00:00:01.00, start: 0.000000, bitrate: 100 kb/s\n"
                                                     "  Stream #0:0[0x1](und): Video: ") +
                                      QString::fromLatin1(video) + QStringLiteral("\n"));
    };
    struct Row
    {
        const char* video;
        std::optional<QString> matrix, primaries, transfer;
        bool fits;
        bool rgb = false;
    };
    const std::vector<Row> rows{
        {"h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240, 25 fps", {}, {}, {}, true},
        {"h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 320x240", "bt709", "bt709", "bt709", true},
        {"h264 (High), yuv420p(tv, smpte170m/bt470bg/bt709), 640x480", "smpte170m", "bt470bg", "bt709", true},
        {"h264 (High), yuvj420p(pc, bt470bg/unknown/unknown, progressive), 640x480", "bt470bg", {}, {}, false},
        {"hevc (Main 10), yuv420p10le(tv, bt2020nc/bt2020/smpte2084), 3840x2160", "bt2020nc", "bt2020", "smpte2084", false},
        {"mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p, 320x240", {}, {}, {}, true},
        {"h264 (High 4:4:4 Predictive), gbrp(pc, gbr/bt709/bt709, progressive), 1280x720", "gbr", "bt709", "bt709", false, true},
        {"png (MPNG / 0x474E504D), rgb24(pc), 1920x1080", {}, {}, {}, false, true},
        {"qtrle (rle  / 0x20656C72), argb, 640x480", {}, {}, {}, false, true},
        {"h264 (High), gray(tv, progressive), 1280x720", {}, {}, {}, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.video);
        const SourceColour c = source_colour_in(listing_of(r.video));
        EXPECT_EQ(c.matrix, r.matrix);
        EXPECT_EQ(c.primaries, r.primaries);
        EXPECT_EQ(c.transfer, r.transfer);
        EXPECT_EQ(c.limited_yuv420p, r.fits);
        EXPECT_EQ(c.rgb, r.rgb);
    }
    // An RGB source's copy holds ffmpeg's BT.601 planes whatever the source's size or matrix, and
    // says so; a YUV source's states the matrix the source states, and none where it states none,
    // unless the copy's size (turned, made even) would make players take another matrix than the
    // source's size did: then the one they took for the source.
    struct CopyRow
    {
        const char* video;
        cv::Size stored, copy;
        std::optional<QString> matrix;
    };
    const std::vector<CopyRow> copies{
        {"h264 (High 4:4:4 Predictive), gbrp(pc, gbr/bt709/bt709), 1280x720", {1280, 720}, {1280, 720}, "smpte170m"},
        {"h264 (High), yuv420p(tv, progressive), 1280x720", {1280, 720}, {1280, 720}, {}},
        {"h264 (High), yuv422p(tv, progressive), 720x576", {720, 576}, {720, 576}, {}},
        {"ffv1, yuv420p, 1279x575", {1279, 575}, {1280, 576}, "smpte170m"},
        {"ffv1, yuv420p, 1023x577", {1023, 577}, {1024, 578}, {}},
        {"ffv1, yuv420p, 719x577", {719, 577}, {720, 578}, {}},
        {"h264 (High), yuv420p(tv, progressive), 1024x576", {1024, 576}, {576, 1024}, "smpte170m"},
        {"h264 (High), yuv422p(tv, bt470bg/bt470bg/smpte170m), 1920x1080", {1920, 1080}, {1920, 1080}, "bt470bg"},
    };
    for (const CopyRow& r : copies) {
        SCOPED_TRACE(r.video);
        const PipeColour copy = pipe_colour_for(source_colour_in(listing_of(r.video)), r.stored, r.copy);
        EXPECT_EQ(copy.matrix, r.matrix);
        EXPECT_EQ(copy.tag_args().contains("-colorspace"), r.matrix.has_value());
    }
}

} // namespace
} // namespace veilmark::renderer
