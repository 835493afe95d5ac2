/*
 * Checks how an export settles on its H.264 encoder: ffmpeg is asked which encoders it lists, a
 * hardware encoder must first pass a short test encode, and otherwise a software encoder or no
 * encoder is the answer. What was learned is kept for the whole process, so the fixture clears it
 * around each of its tests. Most cases put a scripted ffmpeg in a temporary directory, point the
 * program lookup there, pick an encoder, and then read the log and the recorded calls to see how
 * often ffmpeg really ran. The last group checks the parts of the test encode by themselves: its
 * frames, its picture comparison and its cleanup.
 */
#include "render/encoder_choice.h"

#include <QTemporaryDir>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "render/export_media.h"

using namespace veilmark;
using namespace veilmark::renderer;
using namespace veilmark::export_test;
using testing::HasSubstr;

namespace {

// The encoder state outlives a single test. Without the reset before, a test would see an earlier
// answer; without the one after, a result from a fake ffmpeg would reach tests outside this
// fixture.
class EncoderChoice : public testing::Test
{
protected:
    void SetUp() override { detail::reset_encoder_state(); }
    void TearDown() override { detail::reset_encoder_state(); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(EncoderChoice, BundledFfmpegFallsThroughToLibx264)
{
    // This build's ffmpeg lists neither h264_mf nor libopenh264: without a graphics-card
    // encoder the answer is "no" from the start, not "not tried yet".
    EXPECT_EQ(hardware_encoder_ok(), false);
    EXPECT_EQ(detail::pick_encoder(), QString("libx264"));
    EXPECT_EQ(hardware_encoder_ok(), false);
    auto log_capture = std::make_unique<log::Capture>();
    // With libx264 skipped no candidate is left, so the answer is empty and the log names the
    // OpenCV writer as the fallback.
    EXPECT_EQ(detail::pick_encoder(true, {"libx264"}), std::nullopt);
    EXPECT_THAT(log_text(*log_capture),
                HasSubstr("no usable H.264 encoder in the bundled ffmpeg; using the OpenCV writer"));
    EXPECT_EQ(detail::pick_encoder(), QString("libx264")); // skip holds for one call only
}

// A failed test encode is remembered like a passed one: two picks lead to one listing and one
// test.
TEST_F(EncoderChoice, HardwareEncoderThatFailsItsTestIsPassedOver)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::FailsTest);
    ProgramDirOverride fake(dir.path());
    // Taken before the first pick, so that the comparison at the end shows whether the failed test
    // left files behind.
    const QStringList before = temp_files("veilmark_probe_");
    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_EQ(detail::pick_encoder(), QString("libx264"));
    EXPECT_EQ(detail::pick_encoder(), QString("libx264"));
    const std::string log = log_text(*log_capture);
    EXPECT_THAT(log, HasSubstr("encoder h264_mf test encode failed: h264_mf: could not create the encoder"));
    EXPECT_THAT(log, HasSubstr("encoder h264_mf: not usable on this machine"));
    EXPECT_EQ(hardware_encoder_ok(), false);
    const QStringList calls = fake_calls(dir.path());
    EXPECT_EQ(count_matching(calls, "-encoders"), 1);
    EXPECT_EQ(count_matching(calls, "h264_mf"), 1); // tested once for the whole run
    EXPECT_EQ(temp_files("veilmark_probe_"), before);
}

// Follows the hardware answer through its three states: empty while untried, true once the test
// encode passes, false after the encoder is marked broken.
TEST_F(EncoderChoice, HardwareEncoderPassesThenBreaks)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::PassesTest);
    ProgramDirOverride fake(dir.path());

    // Listed but not tried yet; asking runs no test encode.
    EXPECT_EQ(hardware_encoder_ok(), std::nullopt);
    // Not allowed: no test, the software encoder, still untried.
    EXPECT_EQ(detail::pick_encoder(false), QString("libx264"));
    EXPECT_EQ(hardware_encoder_ok(), std::nullopt);
    // The fake's calls name h264_mf only when the encoder is run, so a count of 0 means no test
    // encode took place.
    EXPECT_EQ(count_matching(fake_calls(dir.path()), "h264_mf"), 0);

    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_EQ(detail::pick_encoder(true), QString("h264_mf"));
    EXPECT_EQ(detail::pick_encoder(true), QString("h264_mf"));
    const std::string log = log_text(*log_capture);
    EXPECT_THAT(log, HasSubstr("encoder h264_mf: usable"));
    // The first and last position being equal means the line was logged exactly once, although two
    // picks were made.
    EXPECT_EQ(log.find("encoder h264_mf: usable"), log.rfind("encoder h264_mf: usable"));
    EXPECT_EQ(hardware_encoder_ok(), true);
    // Skipping passes over a usable encoder without changing what is stored about it.
    EXPECT_EQ(detail::pick_encoder(true, {"h264_mf"}), QString("libx264"));

    // Marking it broken overrides the passed test, and the count below stays at 1 because the
    // encoder is not tried again.
    detail::mark_broken("h264_mf");
    EXPECT_EQ(detail::pick_encoder(true), QString("libx264"));
    EXPECT_EQ(hardware_encoder_ok(), false);
    EXPECT_EQ(count_matching(fake_calls(dir.path()), "h264_mf"), 1);
}

// An encoder can finish and still lose a frame. The test encode is given 24 frames, so 23 coming
// back is enough to reject it.
TEST_F(EncoderChoice, ShortTestEncodeIsRejected)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::ShortTestEncode);
    ProgramDirOverride fake(dir.path());
    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_EQ(detail::pick_encoder(), QString("libx264"));
    EXPECT_THAT(log_text(*log_capture),
                HasSubstr("encoder h264_mf test encode came back with 23 of 24 frames"));
}

TEST_F(EncoderChoice, NamesAreMatchedWholeAndSkipAppliesPerCall)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::FailsTest,
                         " V....D libx264rgb           x264 RGB (codec h264)\n"
                         " V....D libopenh264          OpenH264 H.264 (codec h264)\n");
    ProgramDirOverride fake(dir.path());
    EXPECT_EQ(detail::pick_encoder(false), QString("libopenh264"));
    // The listing still holds libx264rgb. Matching by prefix would take it for libx264 and give an
    // answer here, where none is expected.
    EXPECT_EQ(detail::pick_encoder(false, {"libopenh264"}), std::nullopt);
}

// The directory is empty, so ffmpeg cannot be started. The failed query is kept and warned about
// once, while the notice about the OpenCV writer is logged again on a later pick.
TEST_F(EncoderChoice, MissingProgramWarnsOnce)
{
    ProgramDirOverride none(dir.path());
    auto log_capture = std::make_unique<log::Capture>();
    EXPECT_EQ(detail::pick_encoder(), std::nullopt);
    EXPECT_EQ(detail::pick_encoder(), std::nullopt);
    const std::string log = log_text(*log_capture);
    const auto first = log.find("could not query ffmpeg encoders");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(first, log.rfind("could not query ffmpeg encoders"));
    EXPECT_NE(log.find("using the OpenCV writer"), log.rfind("using the OpenCV writer"));
}

// Two threads pick at the same time with nothing known yet. Both must get the tested encoder, yet
// the listing and the test encode may run only once, so one thread has to use the other's result.
TEST_F(EncoderChoice, ConcurrentChoicesAskOnceAndTestOnce)
{
    write_ffmpeg_with_mf(dir.path(), FakeMf::PassesTest);
    ProgramDirOverride fake(dir.path());
    std::optional<QString> a;
    std::optional<QString> b;
    std::thread ta([&] { a = detail::pick_encoder(); });
    std::thread tb([&] { b = detail::pick_encoder(); });
    // Each thread writes its own variable, and both are joined before either variable is read.
    ta.join();
    tb.join();
    EXPECT_EQ(a, QString("h264_mf"));
    EXPECT_EQ(b, QString("h264_mf"));
    const QStringList calls = fake_calls(dir.path());
    EXPECT_EQ(count_matching(calls, "-encoders"), 1);
    EXPECT_EQ(count_matching(calls, "h264_mf"), 1);
}

// Two calls must give identical pictures, 24 frames of 320x240 in 8-bit BGR, and the first two
// frames must differ.
TEST(EncoderTestFrames, FramesAreStableAndMove)
{
    const auto a = detail::probe_frames();
    const auto b = detail::probe_frames();
    ASSERT_EQ(a.size(), 24u);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), cv::Size(320, 240));
        ASSERT_EQ(a[i].type(), CV_8UC3);
        EXPECT_EQ(cv::norm(a[i], b[i], cv::NORM_INF), 0.0);
    }
    EXPECT_GT(cv::norm(a[0], a[1], cv::NORM_INF), 0.0);
}

// Being off by 1 in every channel is a mean squared error of 1, so 10 * log10(255 * 255 / 1) =
// 48.13 dB. Being off by 2 makes the error 4 and the result 42.11 dB. Identical pictures have an
// error of 0, which would divide by zero, so they give a fixed 99.
TEST(EncoderTestFrames, Psnr)
{
    const cv::Mat a(20, 30, CV_8UC3, cv::Scalar(100, 50, 200));
    const cv::Mat one(20, 30, CV_8UC3, cv::Scalar(101, 51, 201));
    const cv::Mat two(20, 30, CV_8UC3, cv::Scalar(98, 48, 198));
    EXPECT_EQ(detail::psnr(a, a), 99.0);
    EXPECT_NEAR(detail::psnr(a, one), 10 * std::log10(65025.0), 1e-9);
    EXPECT_NEAR(detail::psnr(one, a), 48.13, 0.01);
    EXPECT_NEAR(detail::psnr(a, two), 42.11, 0.01);
}

// Runs the test encode once with the real ffmpeg and once with none to start. The second must
// return false with a log line, and neither may leave temporary files.
TEST(EncoderTestFrames, BundledLibx264PassesTheTestEncode)
{
    const QStringList before = export_test::temp_files("veilmark_probe_");
    EXPECT_TRUE(detail::probe_encoder("libx264"));
    {
        QTemporaryDir empty;
        export_test::ProgramDirOverride none(empty.path());
        auto log_capture = std::make_unique<log::Capture>();
        EXPECT_FALSE(detail::probe_encoder("libx264"));
        EXPECT_THAT(log_text(*log_capture), HasSubstr("encoder libx264 test encode did not run"));
    }
    EXPECT_EQ(export_test::temp_files("veilmark_probe_"), before);
}
