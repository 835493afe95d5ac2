/*
 * Checks how exported frames reach a video file, either through an ffmpeg process or through
 * OpenCV's own writer. open_writer returns one object with `pipe` or `cv` set and a label naming
 * the choice; the tests write frames to it and judge the result by what close() returns. The
 * encoder choice and the codec verdicts outlive a single writer, so the fixture resets them around
 * each test. Log text is checked as well, because the reason for a fallback or a rejected codec
 * appears there.
 */
#include "render/video_writers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/encoder_choice.h"
#include "render/export_media.h"
#include "render/render_error.h"

using namespace veilmark;
using namespace veilmark::renderer;
using namespace veilmark::export_test;
using testing::HasSubstr;

namespace {

class VideoWriters : public testing::Test
{
protected:
    // TearDown runs this too, so a verdict reached here, or an encoder listing read here, does not
    // carry over into whichever test runs next in the process.
    void SetUp() override
    {
        detail::reset_encoder_state();
        detail::reset_cv2_verdicts();
    }
    void TearDown() override { SetUp(); }
    QTemporaryDir dir;
};

// cv::Mat takes rows before columns, hence h before w. The first channel steps by 20 per frame, so
// neighbouring frames differ.
cv::Mat plain(int w, int h, int i) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(20 * i % 255, 100, 50)); }

} // namespace

TEST_F(VideoWriters, FfmpegWriterWithTheChosenEncoder)
{
    auto opened = detail::open_writer(dir.filePath("a.mp4"), 320, 240, 25);
    ASSERT_TRUE(opened.pipe);
    EXPECT_EQ(opened.label, "ffmpeg/libx264");
    EXPECT_EQ(opened.encoder, QString("libx264"));
    for (int i = 0; i < 5; ++i) opened.write(plain(320, 240, i));
    EXPECT_TRUE(opened.close());
}

TEST_F(VideoWriters, ForcedOpenCvWriterTestsEachCodecOnce)
{
    // Compared with a second listing after both opens, to show that the codec probe leaves no
    // temporary file behind.
    const QStringList before = temp_files("veilmark_cv2probe_");
    auto log_capture = std::make_unique<log::Capture>();
    auto first = detail::open_writer(dir.filePath("a.mp4"), 320, 240, 25, {.force_cv2 = true});
    auto second = detail::open_writer(dir.filePath("b.mp4"), 320, 240, 25, {.force_cv2 = true});
    const std::string log = log_text(*log_capture);
    ASSERT_TRUE(first.cv);
    EXPECT_FALSE(first.encoder);
    // Which of the two codecs works depends on the OpenCV build, so either one is accepted, but
    // both writers must agree.
    EXPECT_TRUE(first.label == "opencv/avc1" || first.label == "opencv/mp4v") << first.label.toStdString();
    EXPECT_EQ(second.label, first.label);
    // One verdict line per codec tried, for the whole run.
    const auto verdict = log.find("OpenCV writer " + first.label.mid(7).toStdString() + ": ");
    ASSERT_NE(verdict, std::string::npos) << log;
    // mid(7) cuts "opencv/" off the label and leaves the codec name. The second search starts one
    // character past the first hit, so npos means the line was logged once although two writers
    // were opened.
    EXPECT_EQ(log.find("OpenCV writer " + first.label.mid(7).toStdString() + ": ", verdict + 1), std::string::npos);
    EXPECT_EQ(temp_files("veilmark_cv2probe_"), before);

    for (int i = 0; i < 8; ++i) first.write(plain(320, 240, i));
    EXPECT_TRUE(first.close());
    cv::VideoCapture cap(dir.filePath("a.mp4").toStdString());
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), 8);
    EXPECT_TRUE(second.close(true));
}

TEST_F(VideoWriters, OpenCvWriterThatLosesFramesReportsFailure)
{
    Cv2Writer writer(dir.filePath("lost.mp4"), 320, 240, 25);
    for (int i = 0; i < 6; ++i) writer.write(plain(320, 240, i));
    for (int i = 0; i < 3; ++i) writer.write(plain(160, 120, i)); // OpenCV drops these without a word
    auto log_capture = std::make_unique<log::Capture>();
    // 6 frames of the right size and 3 of 160x120 make 9 given, and only 6 arrive, so close() has
    // to compare the two counts.
    EXPECT_FALSE(writer.close());
    EXPECT_THAT(log_text(*log_capture), HasSubstr("was given 9 frames and the file holds 6"));
}

TEST_F(VideoWriters, NoCodecOpensRaisesUnableToCreate)
{
    try {
        // The folder does not exist, so no codec can open the path and the constructor itself must
        // throw; FAIL is reached only if it returns.
        Cv2Writer writer(dir.filePath("no/such/folder/x.mp4"), 320, 240, 25);
        FAIL() << "no error";
    } catch (const RenderError& e) {
        EXPECT_EQ(e.message(), "Unable to create the output file.");
    }
}

TEST_F(VideoWriters, EncoderThatCannotStartFallsBackToOpenCv)
{
    // Has to run before the override below, while the working ffmpeg is still the one being asked.
    EXPECT_EQ(detail::pick_encoder(), QString("libx264")); // the listing is now known
    write_fake_ffmpeg(dir.path(), "exit 0\n");
    QFile::setPermissions(dir.filePath("assets/ffmpeg"), QFile::ReadOwner | QFile::WriteOwner); // not executable
    ProgramDirOverride fake(dir.path());
    auto log_capture = std::make_unique<log::Capture>();
    auto opened = detail::open_writer(dir.filePath("c.mp4"), 320, 240, 25);
    EXPECT_THAT(log_text(*log_capture),
                HasSubstr("ffmpeg encoder unavailable (cannot start"));
    ASSERT_TRUE(opened.cv);
    EXPECT_FALSE(opened.encoder);
    EXPECT_TRUE(opened.close(true));
}

TEST_F(VideoWriters, ReadbackVerdicts)
{
    std::vector<cv::Mat> sent = detail::probe_frames();
    sent.resize(6);
    const cv::Mat small(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
    struct Case { const char* name; std::vector<cv::Mat> got; bool ok; const char* message; };
    const Case cases[] = {
        {"in place", sent, true, ""},
        {"shifted", {sent[1], sent[1], sent[2], sent[3], sent[4], sent[5]}, false,
         "OpenCV writer avc1 puts frame 1 where frame 0 belongs - not used"},
        {"seven", {sent[0], sent[1], sent[2], sent[3], sent[4], sent[5], sent[5]}, false,
         "OpenCV writer avc1 took 6 frames and gave back 7 - not used"},
        {"five", {sent[0], sent[1], sent[2], sent[3], sent[4]}, false,
         "OpenCV writer avc1 took 6 frames and gave back 5 - not used"},
        {"resized", {sent[0], small, sent[2], sent[3], sent[4], sent[5]}, false,
         "OpenCV writer avc1 changed the frame size - not used"},
    };
    for (const Case& c : cases) {
        auto log_capture = std::make_unique<log::Capture>();
        EXPECT_EQ(detail::judge_cv2_readback("avc1", sent, c.got), c.ok) << c.name;
        // The "in place" case has an empty message, which HasSubstr finds in any text, so that
        // case rests on the returned verdict alone.
        EXPECT_THAT(log_text(*log_capture), HasSubstr(c.message)) << c.name;
    }
}
