/*
 * Feeds raw frames to FfmpegPipeWriter and checks the file that comes out, or the way the writer
 * fails. Some tests run the real ffmpeg; others put a small shell script in its place through
 * write_fake_ffmpeg() and ProgramDirOverride, so that the child stalls, dies or leaves a bad file
 * on demand. The override has to be in place before the writer is built. Frames go in with
 * write(), which throws std::system_error once the pipe is broken, and close() then gives the
 * verdict on the encode as a whole.
 */
#include "render/pipe_writer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include "media/ffmpeg_run.h"
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <system_error>

#include "render/export_media.h"

using namespace veilmark;
using namespace veilmark::renderer;
using namespace veilmark::export_test;
using testing::HasSubstr;

namespace {

// The blue value steps by 10 with each frame and wraps at 255, so neighbouring frames differ.
cv::Mat frame_of(int w, int h, int i) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(i * 10 % 255, 80, 160)); }

// Writes frames until a write raises; the number written.
int write_until_broken(FfmpegPipeWriter& writer, int w, int h, int limit)
{
    for (int i = 0; i < limit; ++i) {
        try {
            writer.write(frame_of(w, h, i));
        } catch (const std::system_error&) {
            // The index of the write that failed equals the number that went through before it. A
            // return of `limit` means that none failed; exceptions of other types pass on to the
            // test.
            return i;
        }
    }
    return limit;
}

} // namespace

TEST(PipeWriter, FilterChainAndCommandLine)
{
    // Rounds each side up to an even number, which yuv420p needs: 321 gives ceil(160.5) * 2 = 322.
    const QString pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    // send_frame puts out one picture for each one taken in, so deinterlacing leaves the number of
    // frames as it was.
    EXPECT_EQ(detail::pipe_filter_chain(QString("bff")), "bwdif=mode=send_frame:parity=bff:deint=all," + pad);
    EXPECT_EQ(detail::pipe_filter_chain(QString("tff")), "bwdif=mode=send_frame:parity=tff:deint=all," + pad);
    for (const auto& other : {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("progressive")})
        EXPECT_EQ(detail::pipe_filter_chain(other), pad);

    EXPECT_EQ(detail::pipe_command("/out/a.mp4", 1280, 720, 30, "libx264", std::nullopt, std::nullopt, std::nullopt),
              QStringList({"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                           "1280x720", "-r", "30.000000", "-i", "pipe:0", "-an", "-sws_flags", "bicubic+accurate_rnd",
                           "-vf", pad, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                           "-colorspace", "smpte170m", "-color_range", "tv", "-movflags", "+faststart",
                           "/out/a.mp4"}));
    // Frames as the source's own 4:2:0 planes, of a source that states its colours.
    PipeColour colour;
    colour.planes = true;
    colour.matrix = "bt709";
    colour.primaries = "bt709";
    colour.transfer = "bt709";
    const QStringList yuv = detail::pipe_command("/out/a.mp4", 1280, 720, 30, "libx264", {}, {}, {}, {}, colour);
    // Arguments 6 and 7 describe the input that comes through the pipe; the later -pix_fmt is the
    // one of the encoded file.
    EXPECT_EQ(yuv.mid(6, 2), QStringList({"-pix_fmt", "yuv420p"}));
    EXPECT_EQ(yuv.mid(yuv.indexOf("-colorspace"), 8),
              QStringList({"-colorspace", "bt709", "-color_range", "tv", "-color_primaries", "bt709", "-color_trc",
                           "bt709"}));
    // Argument 11 is the value of -r. Six decimals keep 30000/1001 apart from a flat 29.97.
    EXPECT_EQ(detail::pipe_command("a.mp4", 2, 2, 30000.0 / 1001, "libx264", {}, {}, {})[11], "29.970030");
    EXPECT_EQ(detail::pipe_command("a.mp4", 2, 2, 25, "libx264", {}, {}, {})[11], "25.000000");
}

TEST(PipeWriter, OddSizeIsPaddedToEvenAndNothingIsLeftBehind)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("odd.mp4");
    // Listed before the writer exists, so logs already lying in the temporary folder do not count
    // as left behind.
    const QStringList before = temp_files("veilmark_encode_");
    FfmpegPipeWriter writer(out, 321, 239, 25, "libx264");
    for (int i = 0; i < 10; ++i) writer.write(frame_of(321, 239, i));
    // Starts just before close(), so the empty text below speaks for the closing alone.
    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(log_text(*log_capture), "");
    EXPECT_FALSE(writer.stalled());
    EXPECT_EQ(temp_files("veilmark_encode_"), before);

    cv::VideoCapture cap(out.toStdString());
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 322);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 240);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), 10);
}

// Planes reach the encoder as they are given (no conversion on the way), and the stream states
// no matrix where none is given.
TEST(PipeWriter, PlanesGoToTheEncoderAsTheyAre)
{
    PipeColour colour;
    colour.planes = true;
    QTemporaryDir dir;
    const QString out = dir.filePath("planes.mp4");
    std::vector<media::Yuv420> sent;
    {
        // The inner block destroys the writer before the file is read back.
        FfmpegPipeWriter writer(out, 320, 240, 25, "libx264", {}, {}, {}, {}, {}, colour);
        for (int i = 0; i < 5; ++i) {
            const cv::Mat bgr = frame_of(320, 240, i);
            cv::Mat i420;
            cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
            media::Yuv420 picture;
            // A new picture each round: copying a cv::Mat shares its buffer, so reusing one would
            // overwrite the pictures kept in `sent`.
            picture.create(320, 240);
            // I420 lies in one block, luma first and then the two colour planes, so a single copy
            // moves the lot: 320 * 240 * 3 / 2 = 115200 bytes.
            std::memcpy(picture.bytes.data, i420.data, media::Yuv420::byte_size(320, 240));
            writer.write(picture);
            sent.push_back(picture);
        }
        // The refusal is about the kind of frame and does not break the pipe: close() still
        // succeeds, and the file holds just the five pictures.
        EXPECT_THROW(writer.write(frame_of(320, 240, 0)), std::invalid_argument) << "BGR to a writer of planes";
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(source_colour_in(media::listing(out)).matrix, std::nullopt);
    QProcess p;
    // Decodes to the same raw layout that was sent, so the output can be compared byte range by
    // byte range.
    p.start(media::ffmpeg_path(), {"-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray got = p.readAllStandardOutput();
    ASSERT_EQ(got.size(), qsizetype(5 * media::Yuv420::byte_size(320, 240)));
    // A view of the first 76800 bytes, the luma of the first frame. It copies nothing, so `got`
    // has to outlive it.
    const cv::Mat first(240, 320, CV_8U, const_cast<char*>(got.constData()));
    // The encode is lossy, so likeness is measured and equality is not expected.
    EXPECT_GT(cv::PSNR(first, sent[0].y()), 35.0) << "the luma given";
}

TEST(PipeWriter, WatchdogKillsAStalledEncoder)
{
    QTemporaryDir dir;
    // Reads nothing from the pipe, so writes block once it is full. With exec, sleep takes over
    // the shell's process, and killing the child leaves no sleeper behind.
    write_fake_ffmpeg(dir.path(), "echo 'stuck on the device' >&2\nexec sleep 30\n");
    ProgramDirOverride fake(dir.path());
    auto log_capture = std::make_unique<log::Capture>();
    const auto t0 = std::chrono::steady_clock::now();
    // The 0.3 is the time in seconds without progress after which the encoder is killed; the
    // bounds on `waited` below rest on it.
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "libx264", {}, {}, {}, {0.3, 0.05});
    EXPECT_LT(write_until_broken(writer, 320, 240, 100), 100);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.3);
    EXPECT_LT(waited, 5.0);
    EXPECT_TRUE(writer.stalled());
    EXPECT_FALSE(writer.close());
    const std::string log = log_text(*log_capture);
    // The limit of 0.3 s is shown in whole seconds, hence "0 s". The rc of -9 stands for death by
    // signal 9, SIGKILL.
    EXPECT_THAT(log, HasSubstr("encoder took no frame for 0 s - killing it"));
    EXPECT_THAT(log, HasSubstr("ffmpeg encode failed (rc=-9): stuck on the device"));
}

TEST(PipeWriter, SlowEncoderThatKeepsTakingFramesIsNotKilled)
{
    QTemporaryDir dir;
    // Takes one frame (320 * 240 * 3 = 230400 bytes) and rests 0.15 s, four times over. That makes
    // 0.6 s in all, past the limit of 0.5 s, but no single pause reaches it: the limit counts from
    // the last progress and not from the start. The empty loop leaves the last argument, the
    // output path, in $last, where a real file of four frames is then made so that close() finds
    // what it was given.
    write_fake_ffmpeg(dir.path(),
                      "i=0; while [ $i -lt 4 ]; do head -c 230400 >/dev/null; sleep 0.15; i=$((i+1)); done\n"
                      "cat >/dev/null; for last; do :; done\n"
                      "exec /usr/bin/ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 "
                      "-c:v libx264 -preset ultrafast \"$last\"\n");
    ProgramDirOverride fake(dir.path());
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "libx264", {}, {}, {}, {0.5, 0.05});
    EXPECT_EQ(write_until_broken(writer, 320, 240, 4), 4);
    EXPECT_FALSE(writer.stalled());
    EXPECT_TRUE(writer.close());
}

// Work on the finished file may begin as its frames are counted: the writer says so once the
// child has finished the file well, and only then.
TEST(PipeWriter, TellsOfTheFinishedFileOnlyOnceItIsWhole)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("told.mp4");
    std::vector<double> frames_when_told;
    const auto listen = [&](FfmpegPipeWriter& writer) {
        // Opens the file at the very moment of the call, so a call made before the file is
        // complete would record a wrong count.
        writer.on_encoded = [&] {
            cv::VideoCapture cap(out.toStdString());
            frames_when_told.push_back(cap.get(cv::CAP_PROP_FRAME_COUNT));
        };
    };
    {
        FfmpegPipeWriter writer(out, 160, 120, 25, "libx264");
        listen(writer);
        for (int i = 0; i < 10; ++i) writer.write(frame_of(160, 120, i));
        EXPECT_TRUE(writer.close());
        EXPECT_EQ(frames_when_told, std::vector<double>{10});
    }
    // Emptied once, so the check at the end covers both the stopped and the failed export.
    frames_when_told.clear();
    {
        FfmpegPipeWriter writer(out, 160, 120, 25, "libx264");
        listen(writer);
        for (int i = 0; i < 5; ++i) writer.write(frame_of(160, 120, i));
        // An aborted close returns true, yet the listener must hear nothing, as the file was cut
        // short on purpose.
        EXPECT_TRUE(writer.close(true));
    }
    // Takes in all its input before failing, so the failure shows in the exit code and not in a
    // broken pipe. The override comes after the two writers above because they need the real
    // ffmpeg.
    write_fake_ffmpeg(dir.path(), "cat >/dev/null; echo broken >&2; exit 1\n");
    ProgramDirOverride fake(dir.path());
    {
        FfmpegPipeWriter writer(out, 160, 120, 25, "libx264");
        listen(writer);
        write_until_broken(writer, 160, 120, 5);
        const log::Capture capture;
        EXPECT_FALSE(writer.close());
    }
    EXPECT_TRUE(frames_when_told.empty()) << "told of a file that was stopped or that failed";
}

TEST(PipeWriter, FileWithoutItsFramesIsAFailureEvenAfterExitZero)
{
    // ffmpeg 5.1 exits 0 when a full drive keeps it from writing the file's index.
    QTemporaryDir dir;
    // Swallows the frames, leaves 3000 zero bytes as the output and exits with 0. Neither the
    // writes nor the exit code betray the failure, so close() has to count the frames in the file.
    write_fake_ffmpeg(dir.path(), "cat >/dev/null; for last; do :; done; head -c 3000 /dev/zero > \"$last\"\n"
                                  "echo 'Error writing trailer of x.mp4: No space left on device' >&2; exit 0\n");
    ProgramDirOverride fake(dir.path());
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "libx264");
    EXPECT_EQ(write_until_broken(writer, 320, 240, 3), 3);
    const log::Capture capture;
    EXPECT_FALSE(writer.close());
    EXPECT_THAT(writer.error_text().toStdString(), HasSubstr("No space left on device"));
    EXPECT_THAT(log_text(capture), HasSubstr("was given 3 frames and the file holds 0"));
}

TEST(PipeWriter, ChildThatExitsAtOnceFailsOnWriteAndClose)
{
    QTemporaryDir dir;
    write_fake_ffmpeg(dir.path(), "echo \"Unknown encoder 'h264_mf'\" >&2\nexit 1\n");
    ProgramDirOverride fake(dir.path());
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "h264_mf");
    // The first writes may still fit in the pipe before the child is gone, so the test asks for a
    // failure within 50 frames and not on the first.
    EXPECT_LT(write_until_broken(writer, 320, 240, 50), 50);
    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_FALSE(writer.close());
    EXPECT_THAT(log_text(*log_capture),
                HasSubstr("ffmpeg encode failed (rc=1): Unknown encoder 'h264_mf'"));
}

TEST(PipeWriter, AbortedCloseIsTrueAndQuietEvenAfterTheChildDied)
{
    QTemporaryDir dir;
    write_fake_ffmpeg(dir.path(), "echo broken >&2\nexit 3\n");
    ProgramDirOverride fake(dir.path());
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "libx264");
    // The count is of no interest here; the loop just makes sure that the writer has met the
    // broken pipe before it is closed.
    write_until_broken(writer, 320, 240, 50);
    writer.interrupt(); // the child has ended: no further effect
    auto log_capture = std::make_unique<log::Capture>();
    // The child ended with code 3, but whoever aborts has given the file up, so this is neither
    // reported as a failure nor logged.
    EXPECT_TRUE(writer.close(true));
    EXPECT_EQ(log_text(*log_capture), "");
}

TEST(PipeWriter, InterruptMakesABlockedWriteFail)
{
    QTemporaryDir dir;
    write_fake_ffmpeg(dir.path(), "exec sleep 30\n");
    ProgramDirOverride fake(dir.path());
    FfmpegPipeWriter writer(dir.filePath("out.mp4"), 320, 240, 25, "libx264");
    // The main thread is stuck in write() by then, as the child reads nothing, so the interrupt
    // has to come from a second thread.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.interrupt();
    });
    EXPECT_LT(write_until_broken(writer, 320, 240, 100), 100);
    // The thread holds a reference to the writer and must end before the writer is closed and
    // destroyed.
    stopper.join();
    // An interrupt lasts: later writes fail too. It does not count as a stall, which is kept for
    // the watchdog's own kill.
    EXPECT_THROW(writer.write(frame_of(320, 240, 0)), std::system_error);
    EXPECT_FALSE(writer.stalled());
    EXPECT_TRUE(writer.close(true));
}
