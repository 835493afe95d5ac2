#include "media/source_capture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "media/fitted_frames.h"
#include "media/frame_timing.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using test::TurnMark;

double mean_difference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type()) return 255.0;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

std::vector<cv::Mat> frames_of(media::SourceCapture& cap)
{
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (cap.read(frame)) frames.push_back(frame.clone());
    return frames;
}

// A portrait clip stored as a phone stores it, turned every way and marked both ways, is read
// as the upright clip it shows: the same frames, the upright size, and again so after a rewind
// reopens it. Where ffmpeg reads the mark itself (the display matrix), its own decoder shows the
// same upright picture, which is what a player shows.
TEST(SourceCapture, EveryStoredTurnIsReadUpright)
{
    QTemporaryDir dir;
    const QString upright = dir.filePath(QStringLiteral("upright.mp4"));
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x160:rate=10", "-frames:v", "5", "-c:v",
                              "libx264", "-pix_fmt", "yuv420p", upright}));
    media::SourceCapture plain;
    ASSERT_TRUE(media::frame_timing::open_video(plain, upright));
    EXPECT_EQ(plain.turn(), 0);
    const std::vector<cv::Mat> want = frames_of(plain);
    ASSERT_EQ(want.size(), 5u);

    struct Case
    {
        int turn;
        TurnMark mark;
    };
    const Case cases[] = {{90, TurnMark::DisplayMatrix}, {180, TurnMark::DisplayMatrix},
                          {270, TurnMark::DisplayMatrix}, {90, TurnMark::RotateTag},
                          {180, TurnMark::RotateTag},     {270, TurnMark::RotateTag}};
    for (const Case& c : cases) {
        const bool matrix = c.mark == TurnMark::DisplayMatrix;
        SCOPED_TRACE(testing::Message() << c.turn << (matrix ? " as the display matrix" : " as the rotate tag"));
        const QString path = dir.filePath(QStringLiteral("turned_%1_%2.%3")
                                              .arg(c.turn)
                                              .arg(int(c.mark))
                                              .arg(matrix ? QStringLiteral("mp4") : QStringLiteral("mkv")));
        ASSERT_TRUE(test::store_turned(upright, path, c.turn, c.mark));
        if (matrix) {
            EXPECT_LT(mean_difference(test::ffmpeg_first_frame(path), want[0]), 3.0) << "as ffmpeg shows it";
        }

        media::SourceCapture cap;
        ASSERT_TRUE(media::frame_timing::open_video(cap, path));
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 96.0);
        EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 160.0);
        const std::vector<cv::Mat> got = frames_of(cap);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_LT(mean_difference(got[i], want[i]), 3.0) << "frame " << i;

        // A seek back to the start reopens the file and keeps it upright.
        media::frame_timing::position_cap_at_frame(cap, 0, {}, path);
        cv::Mat first;
        ASSERT_TRUE(cap.read(first));
        EXPECT_LT(mean_difference(first, want[0]), 3.0) << "after a rewind";
        const media::frame_timing::Probe probe = media::frame_timing::probe_video(path);
        EXPECT_EQ(probe.width, 96);
        EXPECT_EQ(probe.height, 160);
    }
}

TEST(SourceCapture, TurnFromTheMatrixOrElseTheTag)
{
    struct Case
    {
        double matrix; // counter-clockwise, as the decoder reports it
        std::optional<QString> tag;
        int turn;
    };
    const Case cases[] = {
        {0, std::nullopt, 0},   {90, std::nullopt, 270},     {270, std::nullopt, 90},
        {180, std::nullopt, 180}, {-90, std::nullopt, 90},   {0, QStringLiteral("90"), 90},
        {0, QStringLiteral("-90"), 270}, {0, QStringLiteral(" 270 "), 270},
        {90, QStringLiteral("90"), 270}, // the matrix the decoder holds wins
        {0, QStringLiteral("45"), 0},    {45, std::nullopt, 0}, {0, QStringLiteral("up"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::upright_turn(c.matrix, c.tag), c.turn) << c.matrix << " " << c.tag.value_or("-").toStdString();
}

TEST(SourceCapture, RotateTagIsTheVideoStreamsOwn)
{
    const QString listing = QStringLiteral("\n"
                                           "  Metadata:\n"
                                           "    rotate          : 180\n"
                                           "  Duration: 00:00:01.00, start: 0.000000, bitrate: 15 kb/s\n"
                                           "  Stream #0:0: Audio: aac (LC), 48000 Hz, stereo, fltp\n"
                                           "    Metadata:\n"
                                           "      rotate          : 180\n"
                                           "  Stream #0:1: Video: h264 (High), yuv420p, 160x90, 10 fps\n"
                                           "    Metadata:\n"
                                           "      ENCODER         : Lavc59.37.100 libx264\n"
                                           "      ROTATE          : 90\n"
                                           "      DURATION        : 00:00:01.000000000\n");
    EXPECT_EQ(media::rotate_tag_in(listing), std::optional<QString>(QStringLiteral("90")));
    QString without = listing;
    without.replace(QStringLiteral("      ROTATE          : 90\n"), QString());
    EXPECT_EQ(media::rotate_tag_in(without), std::nullopt) << "the file's and the audio's tags are not the video's";
}

// A clip of ffmpeg's moving test pattern at `size`, `frames` frames at 25 fps, as an H.264
// transport stream with B-frames.
QString pattern_clip(const QTemporaryDir& dir, const QString& name, const QString& size, int frames)
{
    const QString path = dir.filePath(name + QStringLiteral(".ts"));
    if (!test::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25").arg(size), "-frames:v",
                       QString::number(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", path}))
        return {};
    return path;
}

// `picture` fitted whole into `size` as a player fits it into a window: its proportions kept, the
// rest black.
cv::Mat fitted_into(const cv::Mat& picture, cv::Size size, cv::Rect* place = nullptr)
{
    const double scale = std::min(static_cast<double>(size.width) / picture.cols,
                                  static_cast<double>(size.height) / picture.rows);
    const cv::Size inner(static_cast<int>(picture.cols * scale + 0.5), static_cast<int>(picture.rows * scale + 0.5));
    const cv::Rect at((size.width - inner.width) / 2, (size.height - inner.height) / 2, inner.width, inner.height);
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
    cv::resize(picture, out(at), inner, 0, 0, cv::INTER_AREA);
    if (place) *place = at;
    return out;
}

// A clip whose picture changes size midway (two clips of other sizes joined into one stream, one
// of them portrait) is read whole at the size the file states: every frame its own picture, the
// later ones fitted in as players show them, and a seek lands on the frame read in order. Before,
// every frame after the change was the last picture of the first size again.
TEST(SourceCapture, PictureThatChangesSizeIsReadWholeAndFitted)
{
    QTemporaryDir dir;
    const QString first = pattern_clip(dir, QStringLiteral("first"), QStringLiteral("160x96"), 20);
    const QString wider = pattern_clip(dir, QStringLiteral("wider"), QStringLiteral("256x144"), 20);
    const QString portrait = pattern_clip(dir, QStringLiteral("portrait"), QStringLiteral("96x160"), 20);
    ASSERT_FALSE(first.isEmpty() || wider.isEmpty() || portrait.isEmpty());
    const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
    ASSERT_TRUE(test::join_clips({first, wider, portrait}, joined));

    std::vector<cv::Mat> parts;
    for (const QString& clip : {first, wider, portrait}) {
        media::SourceCapture cap;
        ASSERT_TRUE(media::frame_timing::open_video(cap, clip));
        for (const cv::Mat& frame : frames_of(cap)) parts.push_back(frame);
    }
    ASSERT_EQ(parts.size(), 60u);

    media::SourceCapture cap;
    ASSERT_TRUE(media::frame_timing::open_video(cap, joined));
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 160.0);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 96.0);
    const std::vector<cv::Mat> got = frames_of(cap);
    ASSERT_EQ(got.size(), parts.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        ASSERT_EQ(got[i].size(), cv::Size(160, 96));
        if (i > 0) EXPECT_GT(mean_difference(got[i], got[i - 1]), 1.0) << "a picture given again";
        cv::Rect place;
        const cv::Mat want = fitted_into(parts[i], got[i].size(), &place);
        EXPECT_LT(mean_difference(got[i](place), want(place)), i < 20 ? 0.01 : 4.0);
        // Beside a portrait picture the window is black.
        if (i >= 40) EXPECT_LT(cv::mean(got[i].colRange(0, place.x - 1))[0], 1.0);
    }

    // A seek to a frame after the change, and back before it, lands on the frame read in order.
    media::frame_timing::MeasureOptions o;
    o.return_times = true;
    const media::frame_timing::Measurement scan = media::frame_timing::measure_real_fps(joined, 25, o);
    ASSERT_EQ(scan.frame_count, 60);
    for (const long frame : {45L, 30L, 5L, 50L}) {
        media::frame_timing::position_cap_at_frame(cap, frame, *scan.times, joined);
        cv::Mat at;
        ASSERT_TRUE(cap.read(at)) << frame;
        EXPECT_EQ(mean_difference(at, got[static_cast<size_t>(frame)]), 0.0) << "after a seek to " << frame;
    }
    EXPECT_TRUE(cap.set(cv::CAP_PROP_POS_MSEC, 1000.0));
    cv::Mat at_second;
    ASSERT_TRUE(cap.read(at_second));
    EXPECT_EQ(mean_difference(at_second, got[25]), 0.0) << "a seek to a time";
}

TEST(SourceCapture, PictureSizesFromTheDecodersReport)
{
    const QString report = QStringLiteral(
        ", from 'x.mp4':\n"
        "  Stream #0:0: Video: h264 (High), yuv420p, 640x360, 25 fps\n"
        "[Parsed_showinfo_0 @ 0x1] n:   0 pts:      0 pts_time:0 s:640x360 i:P iskey:1 type:I\n"
        "[Parsed_showinfo_0 @ 0x1] n:   1 pts:  12800 pts_time:1 s:640x360 i:P iskey:1 type:I\n"
        "[Parsed_showinfo_0 @ 0x2] n:   0 pts:  25600 pts_time:2 s:800x450 i:P iskey:1 type:I\n"
        "[Parsed_showinfo_0 @ 0x2] color_range:tv color_space:unknown\n"
        "frame=    3 fps=0.0 q=-0.0 Lsize=N/A s:1x1 \n");
    EXPECT_EQ(media::picture_sizes_in(report), (std::vector<cv::Size>{{640, 360}, {800, 450}}));
    EXPECT_TRUE(media::picture_sizes_in(QString()).empty());
}

int threads_of_process() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// A capture asked for a number of decoder threads decodes on that many (one: on the reading
// thread alone), whatever the processors of the machine, and gives the same frames.
TEST(SourceCapture, DecodesOnTheThreadsAskedFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbered.mp4"));
    ASSERT_TRUE(test::make_indexed_video(path, {test::VideoKind::TransportStream, 40}));
    std::vector<cv::Mat> expected;
    {
        media::SourceCapture cap;
        ASSERT_TRUE(media::frame_timing::open_video(cap, path));
        expected = frames_of(cap);
    }
    ASSERT_EQ(expected.size(), 40u);
    for (const int threads : {1, 2, 3}) {
        const int before = threads_of_process();
        media::SourceCapture cap;
        cap.set_decoder_threads(threads);
        ASSERT_TRUE(media::frame_timing::open_video(cap, path));
        cv::Mat first;
        ASSERT_TRUE(cap.read(first));
        // ffmpeg's frame threads: none of its own for one, else one for each.
        EXPECT_EQ(threads_of_process() - before, threads == 1 ? 0 : threads) << threads;
        std::vector<cv::Mat> frames{first.clone()};
        for (cv::Mat& f : frames_of(cap)) frames.push_back(f);
        ASSERT_EQ(frames.size(), expected.size()) << threads;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(mean_difference(frames[i], expected[i]), 0.0) << threads << " " << i;
    }
}

} // namespace
} // namespace veilmark
