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
#include "render/decoder_colour.h"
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
    p.start(ffmpeg_path(), {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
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
    QString matrix; // what the copy's stream states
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
    const auto timing = frame_timing::measure_real_fps(source, 25.0, {.return_times = true});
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

    const SourceColour stated = source_colour_in(listing(copy));
    EXPECT_EQ(stated.matrix, std::optional<QString>(c.matrix));
    EXPECT_TRUE(stated.limited_yuv420p);
    const SourceColour from = source_colour_in(listing(source));
    EXPECT_EQ(stated.primaries, from.primaries);
    EXPECT_EQ(stated.transfer, from.transfer);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ExportColour,
    testing::Values(ColourCase{"untagged", {}, "smpte170m"},
                    ColourCase{"bt709", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
                               "bt709"}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(DecoderColour, TheWayBackGivesTheDecodersOwnPicturesAgain)
{
    const std::optional<DecoderColour> c = detail::measure_decoder_colour(W);
    ASSERT_TRUE(c) << "the decoder's conversion is measured at this width";
    // Pictures of no pattern and of colours no channel clips, as the decoder makes them of their
    // 4:2:0 planes.
    std::mt19937 random(7);
    const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const int w = 63; // odd: the last column and row are blocks of their own
    const int h = 31;
    cv::Mat1b y(h, w), u((h + 1) / 2, (w + 1) / 2), v((h + 1) / 2, (w + 1) / 2);
    for (cv::Mat1b* plane : {&y, &u, &v})
        for (uchar& p : *plane) p = uchar(plane == &y ? in(48, 200) : in(96, 160));
    cv::Mat bgr(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) bgr.at<cv::Vec3b>(r, x) = c->decode(y(r, x), u(r / 2, x / 2), v(r / 2, x / 2));
    std::vector<std::uint8_t> back;
    to_yuv420(bgr, *c, back);
    ASSERT_EQ(back.size(), std::size_t(w * h + 2 * u.total()));
    int same = 0;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) same += back[r * w + x] == y(r, x);
    EXPECT_GT(same, w * h * 97 / 100);
    int same_chroma = 0;
    for (std::size_t i = 0; i < u.total(); ++i)
        same_chroma += back[w * h + i] == u.data[i] && back[w * h + u.total() + i] == v.data[i];
    EXPECT_GT(same_chroma, int(u.total()) * 95 / 100);
    double level = 0;
    for (int i = 0; i < w * h; ++i) level += int(back[i]) - int(y.data[i]);
    EXPECT_LT(std::abs(level / (w * h)), 0.05);
}

// The short way of the plain full blocks gives, block by block, what the general way gives: on
// the decoder's own pictures, on pictures no 4:2:0 picture decodes to (a blurred cover's), on
// runs of alike blocks and on pixels that clip, at odd sizes too.
TEST(DecoderColour, TheShortWayGivesWhatTheGeneralWayGivesBlockByBlock)
{
    const std::optional<DecoderColour> c = detail::measure_decoder_colour(W);
    ASSERT_TRUE(c) << "the decoder's conversion is measured at this width";
    std::mt19937 random(11);
    const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const auto decoded = [&](int w, int h) {
        cv::Mat bgr(h, w, CV_8UC3);
        std::vector<int> u((w + 1) / 2), v((w + 1) / 2);
        for (int r = 0; r < h; ++r) {
            if (r % 2 == 0)
                for (std::size_t i = 0; i < u.size(); ++i) {
                    u[i] = in(16, 240);
                    v[i] = in(16, 240);
                }
            for (int x = 0; x < w; ++x) bgr.at<cv::Vec3b>(r, x) = c->decode(in(16, 235), u[x / 2], v[x / 2]);
        }
        return bgr;
    };
    const auto noise = [&](int w, int h, int lo, int hi) {
        cv::Mat bgr(h, w, CV_8UC3);
        for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it)
            *it = cv::Vec3b(uchar(in(lo, hi)), uchar(in(lo, hi)), uchar(in(lo, hi)));
        return bgr;
    };
    const auto bands = [&](int w, int h) {
        // Runs of one colour, some of them clipping (black bars, a white sky, pure colours).
        cv::Mat bgr(h, w, CV_8UC3);
        const cv::Vec3b colours[] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {40, 200, 90}, {255, 0, 0}, {16, 16, 16}};
        for (int x = 0; x < w; ++x) bgr.col(x).setTo(cv::Scalar(colours[(x / 6) % 6]));
        return bgr;
    };
    cv::Mat photo = cv::imread(test::fixture("astronaut.png").toStdString());
    ASSERT_FALSE(photo.empty());
    cv::Mat blurred;
    cv::GaussianBlur(photo(cv::Rect(0, 0, 96, 80)), blurred, cv::Size(9, 9), 3);
    const std::vector<std::pair<const char*, cv::Mat>> pictures{
        {"the decoder's pictures", decoded(64, 32)},      {"the decoder's pictures, odd", decoded(33, 17)},
        {"pictures no picture decodes to", noise(40, 24, 1, 254)}, {"clipping noise", noise(31, 15, 0, 255)},
        {"runs of alike blocks", bands(60, 8)},           {"a photograph", photo(cv::Rect(100, 40, 121, 87)).clone()},
        {"a blurred cover", blurred},
    };
    for (const auto& [name, bgr] : pictures) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> short_way, general_way;
        to_yuv420(bgr, *c, short_way);
        detail::to_yuv420_the_general_way(bgr, *c, general_way);
        ASSERT_EQ(short_way.size(), general_way.size());
        const int w = bgr.cols;
        const int cw = (w + 1) / 2;
        const std::size_t chroma = std::size_t(cw) * ((bgr.rows + 1) / 2);
        const std::uint8_t* u_short = short_way.data() + w * bgr.rows;
        const std::uint8_t* u_general = general_way.data() + w * bgr.rows;
        int differing = 0;
        for (int by = 0; by < (bgr.rows + 1) / 2; ++by)
            for (int bx = 0; bx < cw; ++bx) {
                bool same = u_short[by * cw + bx] == u_general[by * cw + bx] &&
                            u_short[chroma + by * cw + bx] == u_general[chroma + by * cw + bx];
                for (int y = 2 * by; y < std::min(2 * by + 2, bgr.rows); ++y)
                    for (int x = 2 * bx; x < std::min(2 * bx + 2, w); ++x)
                        same = same && short_way[y * w + x] == general_way[y * w + x];
                if (!same && differing++ == 0) ADD_FAILURE() << "the block at column " << bx << ", row " << by << " differs";
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST(DecoderColour, TheSourcesColoursAreReadFromItsListing)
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
    };
    const std::vector<Row> rows{
        {"h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 320x240, 25 fps", {}, {}, {}, true},
        {"h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 320x240", "bt709", "bt709", "bt709", true},
        {"h264 (High), yuv420p(tv, smpte170m/bt470bg/bt709), 640x480", "smpte170m", "bt470bg", "bt709", true},
        {"h264 (High), yuvj420p(pc, bt470bg/unknown/unknown, progressive), 640x480", "bt470bg", {}, {}, false},
        {"hevc (Main 10), yuv420p10le(tv, bt2020nc/bt2020/smpte2084), 3840x2160", "bt2020nc", "bt2020", "smpte2084", false},
        {"mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p, 320x240", {}, {}, {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.video);
        const SourceColour c = source_colour_in(listing_of(r.video));
        EXPECT_EQ(c.matrix, r.matrix);
        EXPECT_EQ(c.primaries, r.primaries);
        EXPECT_EQ(c.transfer, r.transfer);
        EXPECT_EQ(c.limited_yuv420p, r.fits);
    }
}

} // namespace
} // namespace veilmark::renderer
