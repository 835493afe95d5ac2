// The sound an export carries in the same run as its picture: the same stream as the separate
// pass over the finished picture gives, and that pass wherever the encode's sound would be wrong.
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "render/audio_media.h"
#include "render/audio_mux.h"
#include "render/audio_stage.h"
#include "render/audio_streams.h"
#include "render/encoder_choice.h"
#include "render/export_media.h"
#include "media/frame_timing.h"
#include "render/video_export.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

using testing::HasSubstr;
using testing::Not;

QString output_of(const ChildProcess::Output& run)
{
    return QString::fromUtf8(run.out.data(), static_cast<qsizetype>(run.out.size())).trimmed();
}

// The first audio stream of a file as ffprobe reads it.
struct StreamFacts
{
    QString codec;
    int channels = 0;
    double seconds = 0;
};

StreamFacts audio_facts(const QString& path)
{
    const auto run = run_child("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                    "stream=codec_name,channels,duration", "-of",
                                                    "default=nw=1:nk=1", path},
                               30);
    const QStringList lines = output_of(run).split('\n');
    if (lines.size() < 3) return {};
    return {lines[0], lines[1].toInt(), lines[2].toDouble()};
}

double video_seconds(const QString& path)
{
    const auto run = run_child("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=duration", "-of", "default=nw=1:nk=1", path},
                               30);
    return output_of(run).toDouble();
}

// A digest of the payload of every packet of the first audio stream, in order.
QString audio_packets(const QString& path)
{
    return output_of(run_child(audio_test::SYSTEM_FFMPEG,
                               {"-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"}, 30));
}

// The export's picture alone, as the encode left it before the sound was laid on separately.
bool picture_of(const QString& path, const QString& silent)
{
    return test::ffmpeg({"-i", path, "-map", "0:v:0", "-c", "copy", silent});
}

// An analysis of every frame of `path` from `start_frame` on, with the frames' own times.
AnalysisResult analysis_of(const QString& path, int start_frame = 0, int extra_frames = 0)
{
    const auto m = media::frame_timing::measure_real_fps(path, 25.0, {.return_times = true});
    AnalysisResultArgs args;
    args.start_frame = start_frame;
    args.frame_times = std::make_shared<const std::vector<double>>(*m.times);
    const int frames = m.frame_count - start_frame + extra_frames;
    return AnalysisResult(m.fps, 160, 120, frames, FrameTracks(static_cast<size_t>(frames)), {}, std::move(args));
}

class EncodedSound : public testing::Test
{
protected:
    void SetUp() override
    {
        detail::reset_encoder_state();
        detail::clear_track_cache();
    }
    void TearDown() override { detail::reset_encoder_state(); }
    QTemporaryDir dir;
};

TEST_F(EncodedSound, CarriesWhatTheSeparatePassCarries)
{
    struct Case
    {
        const char* name;
        const char* file;
        QStringList audio;
        int start_frame;
        const char* method;
        QStringList streams = {audio_test::lavfi_sine(440, 2.0)};
    };
    const Case cases[] = {
        {"aac stereo", "aac.mp4", {"-c:a", "aac", "-ac", "2"}, 0, "copied"},
        {"aac 5.1, trimmed", "aac51.mp4", {"-c:a", "aac", "-ac", "6"}, 13, "copied"},
        {"mp3 mono", "mp3.mkv", {"-c:a", "libmp3lame", "-ac", "1"}, 0, "copied"},
        {"pcm stereo, trimmed", "pcm.mov", {"-c:a", "pcm_s16le", "-ac", "2"}, 7, "re-encoded"},
        {"sound on the second of two streams",
         "two.mp4",
         {"-c:a", "aac"},
         0,
         "copied",
         {audio_test::lavfi_sine(440, 2.0, ",volume=0"), audio_test::lavfi_sine(660, 2.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir.filePath(c.file);
        ASSERT_TRUE(audio_test::make_av(source, c.streams, c.audio));
        AnalysisResult analysis = analysis_of(source, c.start_frame);
        const QString output = dir.filePath(QStringLiteral("out/%1.mp4").arg(c.name));
        log::Capture capture;
        const RenderResult in_encode = render_video(source, output, analysis, {});
        const std::string log = export_test::log_text(capture);
        EXPECT_THAT(log, HasSubstr("audio encoded with the picture"));
        EXPECT_THAT(log, Not(HasSubstr("audio muxed")));
        EXPECT_EQ(in_encode.audio_method, QString(c.method));

        // The same picture with its sound laid on by the separate pass.
        const QString separate = dir.filePath(QStringLiteral("%1-separate.mp4").arg(c.name));
        ASSERT_TRUE(picture_of(output, separate));
        const RenderResult laid_on = export_audio(source, separate, AudioRequest{}, analysis.fps,
                                                  analysis.start_seconds(), analysis.frame_count);
        EXPECT_EQ(in_encode.audio_method, laid_on.audio_method);
        EXPECT_EQ(in_encode.audio_track, laid_on.audio_track);
        // The audible stream is the last one of each source.
        const int streams = static_cast<int>(c.streams.size());
        EXPECT_EQ(in_encode.audio_track, std::pair(streams - 1, streams));
        EXPECT_EQ(in_encode.audio_channels, laid_on.audio_channels);
        EXPECT_EQ(in_encode.audio_missing, laid_on.audio_missing);

        const StreamFacts one = audio_facts(output);
        const StreamFacts two = audio_facts(separate);
        EXPECT_FALSE(one.codec.isEmpty());
        EXPECT_EQ(one.codec, two.codec);
        EXPECT_EQ(one.channels, two.channels);
        EXPECT_NEAR(one.seconds, two.seconds, 1.0 / analysis.fps);
        if (in_encode.audio_method == QString(AUDIO_COPIED)) {
            EXPECT_EQ(audio_packets(output), audio_packets(separate));
        }
    }
}

// A source one frame short of its analysis ends the picture before the sound the encode was
// given: the sound is laid on again, cut to the picture.
TEST_F(EncodedSound, SourceEndingShortGetsItsSoundCutToThePicture)
{
    const QString source = dir.filePath("short.mp4");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=2", "-f", "lavfi", "-i",
                              audio_test::lavfi_sine(440, 3.0), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", source}));
    AnalysisResult analysis = analysis_of(source, 0, 1);
    const QString output = dir.filePath("out/short.mp4");
    log::Capture capture;
    const RenderResult result = render_video(source, output, analysis, {});
    EXPECT_THAT(export_test::log_text(capture), HasSubstr("audio muxed (copy"));
    EXPECT_EQ(result.audio_method, QString(AUDIO_COPIED));
    EXPECT_EQ(result.frames_written, 10);
    EXPECT_NEAR(audio_facts(output).seconds, video_seconds(output), 0.05);
}

// An encode that cannot take the sound is not a broken encoder: the same encoder writes the
// picture alone, and the separate pass lays the sound on with its own fallbacks.
TEST_F(EncodedSound, EncodeRefusingTheSoundIsRunAgainWithoutIt)
{
    const QString source = dir.filePath("refused.mp4");
    ASSERT_TRUE(audio_test::make_av(source, {audio_test::lavfi_sine(440, 1.0)}, {"-c:a", "aac"}, 1.0));
    QTemporaryDir program;
    export_test::write_fake_ffmpeg(program.path(),
                                   "case \" $* \" in *\" pipe:0 \"*\" -c:a \"*) cat >/dev/null;"
                                   " echo 'Could not find tag for codec in stream #1' >&2; exit 1;; esac\n"
                                   "exec /usr/bin/ffmpeg \"$@\"\n");
    const export_test::ProgramDirOverride fake(program.path());
    AnalysisResult analysis = analysis_of(source);
    const QString output = dir.filePath("out/refused.mp4");
    log::Capture capture;
    const RenderResult result = render_video(source, output, analysis, {});
    const std::string log = export_test::log_text(capture);
    EXPECT_THAT(log, HasSubstr("and the source's sound failed"));
    EXPECT_THAT(log, Not(HasSubstr("with the next encoder")));
    EXPECT_EQ(export_test::count_matching(QString::fromStdString(log).split('\n'), "encoder=ffmpeg/libx264"), 2);
    EXPECT_THAT(log, HasSubstr("audio muxed (copy"));
    EXPECT_EQ(result.audio_method, QString(AUDIO_COPIED));
    EXPECT_EQ(audio_facts(output).codec, "aac");
}

} // namespace
} // namespace veilmark::renderer
