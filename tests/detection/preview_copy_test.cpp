/*
 * Checks the preview copy end to end: the format helpers on their own, then copies written through
 * a real or scripted ffmpeg and read back. A copy's frame is the picture with a 16-row band below
 * it that encodes the frame's index in 24 black or white blocks, and the reader hands out a
 * picture when that band matches the index asked for. The source video's pictures carry an index
 * of their own, so a test can tell which source frame came back without relying on the band. A
 * copy must be finished before a reader opens it. The program folder is state shared by the whole
 * process, so a test that redirects it has to set it back.
 */
#include "detection/preview_reader.h"
#include "detection/preview_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "detection/analysis_result.h"
#include "detection/preview_work_folder.h"
#include "media/frame_timing.h"
#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using namespace preview_copy;

// ---------------------------------------------------------------- format

TEST(PreviewFormat, PictureSizeAndBitrate)
{
    // The longer side is brought down to 1280 at most and smaller pictures are not enlarged. Each
    // side is then halved, rounded with ties to even and doubled, which keeps both sides even as
    // yuv420p with libx264 needs. A size that ends up too small, or a source side of 0, gives no
    // size.
    struct Case { int src_w, src_h; std::optional<PreviewSize> size; };
    const std::vector<Case> cases{
        {1920, 1080, PreviewSize{1280, 720}},
        {1080, 1920, PreviewSize{720, 1280}},
        {640, 480, PreviewSize{640, 480}},
        {97, 60, PreviewSize{96, 60}},   // 48.5 goes to 48
        {99, 61, PreviewSize{100, 60}},  // 49.5 goes to 50, 30.5 to 30
        {93, 60, std::nullopt},          // 92 is under 96
        {0, 480, std::nullopt},
        {640, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_size(c.src_w, c.src_h), c.size) << c.src_w << "x" << c.src_h;
    }
    // The rate is width times height with the 16 band rows, times frame rate, times 0.08, held
    // between 500000 and 6000000. Here that is 1280 * 736 * 25 * 0.08 = 1884160.
    EXPECT_EQ(detail::bitrate(1280, 720, 25), static_cast<int>(1280.0 * 736 * 25 * 0.08));
    EXPECT_EQ(detail::bitrate(640, 480, 30), static_cast<int>(640.0 * 496 * 30 * 0.08));
    // The formula gives 320 * 256 * 15 * 0.08 = 98304, so the lower bound applies.
    EXPECT_EQ(detail::bitrate(320, 240, 15), 500000);
    const auto huge = preview_size(7680, 4320);
    // The picture is scaled to 1280x720 first; at 120 frames a second the formula gives 9043968,
    // so the upper bound applies.
    EXPECT_EQ(detail::bitrate(huge->w, huge->h, 120), 6000000);
    // A frame rate of 0 counts as 25.
    EXPECT_EQ(detail::bitrate(640, 480, 0), detail::bitrate(640, 480, 25));
    // A block is the width divided by the 24 index bits, rounded down: 1280 / 24 = 53.33 gives 53.
    // At the smallest width, 96, a block is still 4 pixels wide.
    EXPECT_EQ(detail::block_width(1280), 53);
    EXPECT_EQ(detail::block_width(720), 30);
    EXPECT_EQ(detail::block_width(96), 4);
}

TEST(PreviewFormat, CommandLine)
{
    const QStringList args = detail::ffmpeg_arguments(1280, 720, 29.97002997, QStringLiteral("/w/a.mp4"));
    ASSERT_EQ(args.size(), 24); // the program comes first
    EXPECT_EQ(args.mid(0, 9).join(' '), QStringLiteral("-y -hide_banner -loglevel error -f rawvideo -pix_fmt bgr24 -s"));
    // The height is 720 + 16, since ffmpeg gets the picture and its band as one raw frame. Without
    // the band rows it would cut the byte stream at the wrong places.
    EXPECT_EQ(args[9], QStringLiteral("1280x736"));
    EXPECT_EQ(args[10], QStringLiteral("-r"));
    EXPECT_EQ(args[11], QStringLiteral("29.970030"));
    EXPECT_EQ(args.mid(12, 5).join(' '), QStringLiteral("-i pipe:0 -an -c:v libx264"));
    // A keyframe at least every 8 frames keeps seeking cheap, because a decoder has to start from
    // a keyframe to reach the frame wanted.
    EXPECT_EQ(args.mid(17, 2).join(' '), QStringLiteral("-g 8"));
    EXPECT_EQ(args[19], QStringLiteral("-b:v"));
    EXPECT_EQ(args[20], QString::number(detail::bitrate(1280, 720, 29.97002997)));
    EXPECT_EQ(args.mid(21).join(' '), QStringLiteral("-pix_fmt yuv420p /w/a.mp4"));
    EXPECT_EQ(detail::ffmpeg_arguments(320, 240, 0, QStringLiteral("x"))[11], QStringLiteral("25.000000"));
}

cv::Mat frame_with_band(int w, int h, long long index)
{
    // The flat colour differs from black, white and the band's grey, so a band drawn or read at
    // the wrong rows shows up.
    cv::Mat frame(h + PREVIEW_BAND, w, CV_8UC3, cv::Scalar(30, 90, 200));
    // rowRange shares the frame's memory, so drawing into the band changes the frame that is
    // returned.
    cv::Mat band = frame.rowRange(h, h + PREVIEW_BAND);
    detail::draw_band(band, index);
    return frame;
}

TEST(PreviewFormat, BandDrawnAndReadBack)
{
    // The band holds the low 24 bits of the index, so 1 << 24 draws the same blocks as 0.
    const cv::Mat zero = frame_with_band(1280, 720, 0);
    const cv::Mat wrapped = frame_with_band(1280, 720, 1LL << 24);
    EXPECT_EQ(cv::norm(zero, wrapped, cv::NORM_INF), 0.0);
    const cv::Mat five = frame_with_band(1280, 720, 5);
    // Samples the middle of block k: row 728 is 8 rows into the band and column k * 53 + 26 is
    // half a block in. 5 is binary 101, so blocks 0 and 2 are white: the lowest bit is on the
    // left.
    auto block = [&](const cv::Mat& f, int k) { return f.at<cv::Vec3b>(728, k * 53 + 26)[0]; };
    EXPECT_EQ(block(five, 0), 255);
    EXPECT_EQ(block(five, 1), 0);
    EXPECT_EQ(block(five, 2), 255);
    EXPECT_EQ(block(five, 23), 0);
    // The 8 columns right of the last block stay grey.
    EXPECT_EQ(five.at<cv::Vec3b>(730, 1272), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(five.at<cv::Vec3b>(730, 1271), cv::Vec3b(0, 0, 0));

    // The indices cover no bit set, single bits, mixed bits and all 24 bits set, at block widths
    // of 4, 13, 30 and 53 pixels.
    for (long long i : {0LL, 1LL, 5LL, 77LL, 4095LL, (1LL << 24) - 1})
        for (int w : {96, 320, 720, 1280}) EXPECT_EQ(read_index(frame_with_band(w, 60, i), 60), i) << w;

    // Every block must read clearly black or white.
    auto uniform = [](double level) {
        // 76 rows are a 60-row picture and its 16-row band; 240 columns give blocks of 10 pixels.
        cv::Mat f(76, 240, CV_8UC3, cv::Scalar::all(0));
        f.rowRange(60, 76).setTo(cv::Scalar::all(level));
        return f;
    };
    // Means from 85 to 170 are neither black nor white, and one such block is enough to make the
    // index unreadable. 84 and 171 are the nearest levels that do read.
    EXPECT_EQ(read_index(uniform(170), 60), std::nullopt);
    EXPECT_EQ(read_index(uniform(85), 60), std::nullopt);
    EXPECT_EQ(read_index(uniform(171), 60), (1LL << 24) - 1);
    EXPECT_EQ(read_index(uniform(84), 60), 0);
    // Rows 64, 66, 68 and 70 become 171, so the middle eight rows of the band, 64 to 71, average
    // 170.5. The mean has to be compared with its fraction: cut down to 170 it would be refused.
    cv::Mat half = uniform(170);
    for (int r = 64; r < 72; r += 2) half.row(r).setTo(cv::Scalar::all(171));
    EXPECT_EQ(read_index(half, 60), (1LL << 24) - 1) << "a mean of 170.5 reads as 1";
    // 75 rows leave the band one row short, and an incomplete band is refused rather than read
    // from the rows there are.
    EXPECT_EQ(read_index(frame_with_band(240, 60, 9).rowRange(0, 75), 60), std::nullopt);
    EXPECT_EQ(read_index(cv::Mat(), 60), std::nullopt);
}

// ---------------------------------------------------------------- writer and reader

struct Source
{
    // The folder is deleted with this object, so the video's path is good for as long as the
    // Source lives.
    QTemporaryDir dir;
    QString video;
    std::vector<double> times;
};

// The video is made and measured on the first call and then shared by the tests that ask for it,
// since encoding it each time would be slow. The static keeps its folder until the program exits.
// Callers must not change the file.
const Source& source()
{
    static const std::unique_ptr<Source> s = [] {
        auto out = std::make_unique<Source>();
        out->video = QDir(out->dir.path()).filePath(QStringLiteral("source.mp4"));
        test::make_indexed_video(out->video, {test::VideoKind::ConstantMp4, 60});
        media::frame_timing::MeasureOptions times;
        // The times have to be asked for here, because the next line dereferences them.
        times.return_times = true;
        out->times = *media::frame_timing::measure_real_fps(out->video, 25, times).times;
        return out;
    }();
    return *s;
}

// Decodes the whole source into memory, about 14 MB for 60 frames of 320x240.
std::vector<cv::Mat> source_frames()
{
    media::SourceCapture cap;
    media::frame_timing::open_video(cap, source().video);
    std::vector<cv::Mat> frames;
    // The decoder may reuse this buffer for the next frame, so each picture is cloned; otherwise
    // the entries could all show the last one.
    cv::Mat f;
    while (cap.read(f)) frames.push_back(f.clone());
    return frames;
}

// Points the program folder at a test folder whose assets/ffmpeg is a script of the test's.
class FakeFfmpeg
{
public:
    // Must be constructed before the PreviewWriter it is meant for, because the writer starts
    // ffmpeg in its own constructor.
    explicit FakeFfmpeg(const QString& script)
    {
        QDir(dir_.path()).mkpath(QStringLiteral("assets"));
        QFile f(QDir(dir_.path()).filePath(QStringLiteral("assets/ffmpeg")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\n" + script + "\n").toUtf8());
        // Closing flushes the script and lets it run: Linux refuses to execute a file that is
        // still open for writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        paths::set_program_dir(dir_.path());
    }
    // The real program folder is set back before the member folder is deleted, as members are
    // destroyed after this body has run.
    ~FakeFfmpeg() { paths::set_program_dir(test::program_dir()); }

private:
    QTemporaryDir dir_;
};

TEST(PreviewCopy, RoundTripInRandomOrder)
{
    QTemporaryDir out;
    const QString path = QDir(out.path()).filePath(QStringLiteral("copy.mp4"));
    const std::vector<cv::Mat> frames = source_frames();
    ASSERT_EQ(frames.size(), 60u);
    {
        // The writer's block ends before the reader opens the path, so the reader meets a
        // completed file.
        PreviewWriter writer(path, 320, 240, 25.0);
        EXPECT_EQ(writer.w(), 320);
        EXPECT_EQ(writer.h(), 240);
        for (const cv::Mat& f : frames) writer.add(f);
        EXPECT_EQ(writer.count(), 60);
        ASSERT_TRUE(writer.finish(60));
    }
    ASSERT_TRUE(QFileInfo::exists(path));

    PreviewReader reader(path, 320, 240);
    std::vector<long long> order(60);
    for (int i = 0; i < 60; ++i) order[i] = i;
    // The fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    // Then some playback and steps backwards.
    for (long long i : {20, 21, 22, 23, 40, 39, 38, 0, 1, 59}) order.push_back(i);
    // Copying a Mat shares its pixels. A reader that decoded into a buffer it had already handed
    // out would change the pictures kept here, which the loop after the reads would notice.
    std::vector<cv::Mat> kept;
    for (long long i : order) {
        const auto picture = reader.read(i);
        ASSERT_TRUE(picture) << "frame " << i;
        EXPECT_EQ(picture->rows, 240);
        EXPECT_EQ(picture->cols, 320);
        // This index comes from the picture itself, so a band that was drawn on the wrong picture
        // is caught too.
        EXPECT_EQ(test::read_frame_index(*picture), i) << "the picture is source frame " << i;
        kept.push_back(*picture);
    }
    // Pictures handed out stay what they were.
    for (size_t k = 0; k < 60; ++k) EXPECT_EQ(test::read_frame_index(kept[k]), order[k]);
    // 1 << 24 has the same band as frame 0, so the reader must not answer it with that frame.
    for (long long i : {60LL, 61LL, 1000LL, 1LL << 24}) EXPECT_EQ(reader.read(i), std::nullopt) << i;
    EXPECT_TRUE(reader.read(10)) << "a failed read leaves the reader usable";
    reader.close();
}

TEST(PreviewCopy, ResizedFramesAndFramesReusedByTheCaller)
{
    // Frames at half the copy's size are scaled up; one Mat is read into again and again,
    // so the writer must not queue its buffer.
    QTemporaryDir out;
    const QString path = QDir(out.path()).filePath(QStringLiteral("copy.mp4"));
    PreviewWriter writer(path, 640, 480, 25.0);
    media::SourceCapture cap;
    media::frame_timing::open_video(cap, source().video);
    cv::Mat frame;
    // The count is tested before the read, so exactly 24 frames are taken from the decoder.
    for (int i = 0; i < 24 && cap.read(frame); ++i) writer.add(frame);
    ASSERT_TRUE(writer.finish(24));
    PreviewReader reader(path, 640, 480);
    for (long long i : {23, 0, 12, 5, 17}) {
        const auto picture = reader.read(i);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size(), cv::Size(640, 480));
        EXPECT_EQ(test::read_frame_index(*picture, 64), i);
    }
}

// Writes a copy's frames ourselves, so that chosen frames carry a damaged band.
QString copy_with_damaged_bands(const QString& folder, int frames, const std::set<int>& damaged)
{
    // Raw frames go to a file for ffmpeg to encode, each 320 * 256 * 3 = 245760 bytes with its
    // band. The source has 60 pictures, so frames must not exceed 60.
    const QString raw = QDir(folder).filePath(QStringLiteral("frames.bgr"));
    QFile f(raw);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    const std::vector<cv::Mat> pictures = source_frames();
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = frame_with_band(320, 240, i);
        // The target already has the picture's size and type, so copyTo writes into the frame
        // instead of allocating a new Mat.
        pictures[i].copyTo(frame.rowRange(0, 240));
        // Grey 128 lies between the black and white limits of 84 and 171, so no block reads and
        // the frame has no index.
        if (damaged.count(i)) frame.rowRange(240, 256).setTo(cv::Scalar::all(128));
        f.write(reinterpret_cast<const char*>(frame.data), static_cast<qint64>(frame.total() * frame.elemSize()));
    }
    f.close();
    const QString path = QDir(folder).filePath(QStringLiteral("damaged.mp4"));
    // The size includes the band, and the keyframe distance and pixel format are those of the
    // writer's own command line.
    test::ffmpeg({QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgr24"),
                  QStringLiteral("-s"), QStringLiteral("320x256"), QStringLiteral("-r"), QStringLiteral("25"),
                  QStringLiteral("-i"), raw, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
                  QStringLiteral("8"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return path;
}

TEST(PreviewCopy, DamagedBandsAndTruncatedCopiesGiveNothing)
{
    QTemporaryDir out;
    const QString path = copy_with_damaged_bands(out.path(), 40, {7, 30});
    PreviewReader reader(path, 320, 240);
    for (long long i : {7LL, 30LL}) EXPECT_EQ(reader.read(i), std::nullopt) << i;
    for (long long i : {6LL, 8LL, 31LL, 29LL, 0LL}) EXPECT_TRUE(reader.read(i)) << i;
    // Reading through a damaged frame in playback order still never hands it out.
    for (long long i = 4; i < 12; ++i) EXPECT_EQ(reader.read(i).has_value(), i != 7) << i;

    // A copy cut short: without its index at the end it does not open at all; with the index
    // first, the frames past the cut are never handed out.
    const QString cut = QDir(out.path()).filePath(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(QFile::copy(path, cut));
    ASSERT_TRUE(test::truncate_file(cut, 0.5));
    EXPECT_THROW(PreviewReader(cut, 320, 240), PreviewFileError);
    const QString front = QDir(out.path()).filePath(QStringLiteral("front.mp4"));
    test::ffmpeg({QStringLiteral("-i"), path, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                  QStringLiteral("+faststart"), front});
    ASSERT_TRUE(test::truncate_file(front, 0.5));
    PreviewReader partial(front, 320, 240);
    // Frame 2 lies well before the cut and 39 is the last frame of the full copy, while 45 was not
    // in it at all. The last read shows that the failures in between leave the reader usable.
    EXPECT_TRUE(partial.read(2));
    EXPECT_EQ(partial.read(39), std::nullopt);
    EXPECT_EQ(partial.read(45), std::nullopt);
    EXPECT_TRUE(partial.read(3));
}

TEST(PreviewCopy, ReaderErrors)
{
    // The size is checked before the file is opened, so a width under 96 gives the size error
    // though the path need not exist.
    EXPECT_THROW(PreviewReader(QStringLiteral("/x.mp4"), 90, 60), PreviewSizeError);
    EXPECT_THROW(PreviewReader(QStringLiteral("/no/such/copy.mp4"), 320, 240), PreviewFileError);
}

// A real decoder that counts the seeks and grabs it is asked for.
class CountingCapture : public media::SourceCapture
{
public:
    int seeks = 0;
    int grabs = 0; // read() grabs too
    int reads = 0;
    bool grab() override { ++grabs; return media::SourceCapture::grab(); }
    bool read(cv::OutputArray image) override { ++reads; return media::SourceCapture::read(image); }
    // A read grabs once itself, so what remains are the frames passed over without being decoded
    // into a picture.
    int skips() const { return grabs - reads; }
    bool set(int prop, double value) override
    {
        if (prop == cv::CAP_PROP_POS_FRAMES) ++seeks;
        return media::SourceCapture::set(prop, value);
    }
    void reset() { seeks = grabs = reads = 0; }
};

TEST(PreviewCopy, ReaderSkipsForwardOrSeeks)
{
    QTemporaryDir out;
    const QString path = copy_with_damaged_bands(out.path(), 60, {});
    // The reader owns the capture and the test keeps a plain pointer to it. Each later call points
    // the counter at the new capture before the old reader, and the old capture with it, is
    // destroyed.
    auto reader_on = [&](CountingCapture*& counter) {
        auto cap = std::make_unique<CountingCapture>();
        counter = cap.get();
        return std::make_unique<PreviewReader>(path, 320, 240, std::move(cap));
    };
    CountingCapture* c = nullptr;
    auto r = reader_on(c);
    ASSERT_TRUE(r->read(0));
    EXPECT_EQ(c->seeks, 0);
    r = reader_on(c);
    ASSERT_TRUE(r->read(10));
    EXPECT_EQ(c->seeks, 0);
    EXPECT_EQ(c->skips(), 10);
    r = reader_on(c);
    // A new reader stands at frame 0. Passing over 10 frames is done by grabbing, while 17 is past
    // the limit of 16 and takes a seek.
    ASSERT_TRUE(r->read(17));
    EXPECT_EQ(c->seeks, 1);

    c->reset();
    ASSERT_TRUE(r->read(18));
    EXPECT_EQ(c->seeks + c->skips(), 0);
    c->reset();
    // After frame 18 the decoder stands at 19, so reaching 35 passes over 16 frames, the most that
    // is still done without a seek.
    ASSERT_TRUE(r->read(18 + 17));
    EXPECT_EQ(c->seeks, 0);
    EXPECT_EQ(c->skips(), 16);
    c->reset();
    // The decoder now stands at 36, and 53 - 36 = 17 is one too many to skip.
    ASSERT_TRUE(r->read(36 + 17));
    EXPECT_EQ(c->seeks, 1);
    c->reset();
    ASSERT_TRUE(r->read(53));
    EXPECT_EQ(c->seeks, 1) << "reading a frame again seeks back to it";
}

TEST(PreviewCopy, FinishWithTooFewFramesAndAbortDeleteTheFile)
{
    QTemporaryDir out;
    const std::vector<cv::Mat> frames = source_frames();
    const QString short_path = QDir(out.path()).filePath(QStringLiteral("short.mp4"));
    {
        PreviewWriter writer(short_path, 320, 240, 25.0);
        for (int i = 0; i < 9; ++i) writer.add(frames[i]);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writer.finish(10));
        // rc=0 says that ffmpeg itself succeeded: the missing tenth frame alone is reason to
        // discard the copy.
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    testing::HasSubstr("WARNING preview_copy: preview copy discarded (rc=0, 9 frames of 10): "));
    }
    EXPECT_FALSE(QFileInfo::exists(short_path));

    const QString aborted = QDir(out.path()).filePath(QStringLiteral("aborted.mp4"));
    {
        PreviewWriter writer(aborted, 320, 240, 25.0);
        for (int i = 0; i < 30; ++i) writer.add(frames[i]);
        writer.abort();
        // A frame added after the abort is ignored and not counted.
        writer.add(frames[0]);
        EXPECT_EQ(writer.count(), 30);
    }
    EXPECT_FALSE(QFileInfo::exists(aborted));

    // A complete copy without a count to check.
    const QString plain = QDir(out.path()).filePath(QStringLiteral("plain.mp4"));
    PreviewWriter writer(plain, 320, 240, 25.0);
    for (int i = 0; i < 5; ++i) writer.add(frames[i]);
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(QFileInfo::exists(plain));
}

TEST(PreviewCopy, FfmpegThatFailsTurnsTheCopyOff)
{
    QTemporaryDir out;
    const std::vector<cv::Mat> frames = source_frames();
    const QString path = QDir(out.path()).filePath(QStringLiteral("c.mp4"));
    {
        FakeFfmpeg gone("echo refused >&2; exit 3");
        PreviewWriter writer(path, 320, 240, 25.0);
        // Gives the script time to exit, so that the frames below go to a pipe nobody reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 20; ++i) writer.add(frames[i]);
        EXPECT_TRUE(writer.failed());
        EXPECT_LT(writer.count(), 20) << "frames after the failure are not counted";
        EXPECT_FALSE(writer.finish());
    }
    {
        FakeFfmpeg quits("exit 0");
        PreviewWriter writer(path, 320, 240, 25.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.abort(); // ffmpeg has already exited
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PreviewCopy, StalledFfmpegNeverBlocksTheCaller)
{
    QTemporaryDir out;
    const std::vector<cv::Mat> frames = source_frames();
    const QString path = QDir(out.path()).filePath(QStringLiteral("stalled.mp4"));
    // exec puts sleep in the shell's place, so stopping the child stops sleep too and leaves no
    // process behind. It does not read its input, and a raw frame of 245760 bytes is larger than a
    // default Linux pipe of 64 KiB, so the first write cannot complete.
    FakeFfmpeg stuck("exec sleep 30");
    {
        // A write that never completes is cut off after the stall limit.
        PreviewWriter::Options options;
        options.stall_seconds = 0.3;
        PreviewWriter writer(path, 320, 240, 25.0, options);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) writer.add(frames[i]);
        EXPECT_TRUE(writer.failed());
        EXPECT_FALSE(writer.finish(20));
        // 5 seconds is far below the script's 30, so passing means the child was ended and not
        // waited for.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    }
    {
        // A stop asked while the queue is full lets the waiting add go.
        PreviewWriter::Options options;
        options.stop = std::make_shared<Event>();
        PreviewWriter writer(path, 320, 240, 25.0, options);
        // The thread holds its own reference to the event. It is joined before the block ends,
        // since destroying a thread that can still be joined ends the program.
        std::thread stopper([stop = options.stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop->set();
        });
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) writer.add(frames[i]);
        stopper.join();
        // Room for one frame being written, four in the queue and one whose add was waiting when
        // the stop came; the later adds are not counted.
        EXPECT_LE(writer.count(), 1 + 4 + 1);
        writer.abort();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PreviewCopy, StartWriterSaysNoQuietly)
{
    EXPECT_EQ(start_writer(QStringLiteral("/v/tiny.mp4"), {90, 60, 25.0, 10}), nullptr);
    // The bitrate falls back to 25 for a rate of 0, but a copy is not started at all for such a
    // source.
    EXPECT_EQ(start_writer(QStringLiteral("/v/still.mp4"), {320, 240, 0.0, 10}), nullptr);
    {
        QTemporaryDir empty_program;
        // This folder has no assets/ffmpeg. The real one is set back before the case below, which
        // needs ffmpeg to start.
        paths::set_program_dir(empty_program.path());
        EXPECT_EQ(start_writer(QStringLiteral("/v/a.mp4"), {320, 240, 25.0, 10}), nullptr);
        paths::set_program_dir(test::program_dir());
    }
    auto writer = start_writer(QStringLiteral("/v/a.mp4"), {320, 240, 25.0, 10});
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(QFileInfo(writer->path()).absolutePath(), work_dir());
    // Ends ffmpeg and removes the unfinished copy, so the shared work folder is left without it.
    writer->abort();
}

// The room a copy wants is looked for on the drive of the user's cache, where it is written.
TEST(PreviewCopy, TheRoomCheckLooksAtTheCachesDrive)
{
    log::Capture capture(log::Level::Info);
    // 1 << 40 frames at 1280x720 come to about ten million gigabytes at the format's bitrate, more
    // than the drive can have free.
    EXPECT_EQ(start_writer(QStringLiteral("/v/endless.mp4"), {1920, 1080, 25.0, 1LL << 40}), nullptr);
    const std::vector<std::string> lines = capture.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("INFO preview_copy: no preview copy for endless.mp4: not enough room in " +
                                                work_dir().toStdString() + " ("));
}

AnalysisResult analysis_of(int start_frame, int frame_count)
{
    AnalysisResultArgs args;
    args.start_frame = start_frame;
    // The times are those of the whole source even for a trimmed analysis; start_frame says where
    // the analysis begins in them.
    args.frame_times = std::make_shared<const std::vector<double>>(source().times);
    args.trimmed = start_frame != 0;
    return AnalysisResult(25.0, 320, 240, frame_count, FrameTracks(frame_count), {}, args);
}

TEST(PreviewCopy, BuildFromSource)
{
    const auto whole = build_from_source(source().video, analysis_of(0, 60));
    ASSERT_TRUE(whole);
    PreviewReader reader(*whole, 320, 240);
    for (long long i : {59, 0, 33}) EXPECT_EQ(test::read_frame_index(*reader.read(i)), i);

    // A trimmed analysis: copy frame i is source frame 10 + i.
    const auto trimmed = build_from_source(source().video, analysis_of(10, 30));
    ASSERT_TRUE(trimmed);
    PreviewReader trimmed_reader(*trimmed, 320, 240);
    for (long long i : {0, 29, 15}) EXPECT_EQ(test::read_frame_index(*trimmed_reader.read(i)), 10 + i);
    EXPECT_EQ(trimmed_reader.read(30), std::nullopt);

    // A decoder that ends early gives no copy; so does a stop that is already set.
    const QStringList before = QDir(work_dir()).entryList(QDir::Files);
    // The source has 60 frames, so the 70 asked for cannot be reached.
    EXPECT_EQ(build_from_source(source().video, analysis_of(0, 70)), std::nullopt);
    auto stop = std::make_shared<Event>();
    stop->set();
    EXPECT_EQ(build_from_source(source().video, analysis_of(0, 60), stop), std::nullopt);
    EXPECT_EQ(QDir(work_dir()).entryList(QDir::Files), before);
    // The copies lie in the work folder, which outlives the test, so they are deleted by hand.
    discard(*whole);
    discard(*trimmed);
}

} // namespace
} // namespace veilmark
