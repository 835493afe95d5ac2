/*
 * Exercises the audio step of an export from the request to the sound in the finished file. Most
 * tests make a source with a known tone and a silent picture, call export_audio with frame ranges,
 * a frame rate, a start time and a frame count, then decode the result and measure peaks and tone
 * shares in chosen stretches. Others check that a request which cannot be carried out throws and
 * leaves the picture as it was, and that lost sound is reported in the RenderResult. The last two
 * go through render_video, so they cover the same step as part of a whole export.
 */
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "render/audio_media.h"
#include "render/audio_stage.h"
#include "render/audio_streams.h"
#include "render/export_media.h"
#include "media/ffmpeg_run.h"
#include "render/render_error.h"
#include "render/video_export.h"
#include "support/memory_peak.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

using audio_test::decode;
using audio_test::lavfi_sine;
using audio_test::make_av;
using audio_test::peak_dbfs;
using audio_test::tone_share;
using test::read_file;

// Matches the rate of the generated pictures, so frame 25 falls at 1.0 s and 75 frames last 3 s.
constexpr double FPS = 25.0;
constexpr size_t RATE = 48000;

// Turns a time into a sample index, cutting off any fraction: 0.5 s gives 24000. The time must not
// be negative, since the result is unsigned.
size_t at(double seconds) { return static_cast<size_t>(seconds * RATE); }

std::vector<float> slice(const std::vector<float>& s, double from, double to)
{
    // Both ends are held to the number of samples, so a track that came out too short gives a
    // shorter or empty slice instead of reading past its end.
    return {s.begin() + static_cast<std::ptrdiff_t>(std::min(at(from), s.size())),
            s.begin() + static_cast<std::ptrdiff_t>(std::min(at(to), s.size()))};
}

// Makes the media for each test in a fresh folder. The default length of 3 s goes with the 75
// frames most tests pass to export_audio.
class AudioStage : public ::testing::Test
{
protected:
    // The track cache outlives a single test, so it is emptied to keep an earlier test's choice
    // from being used again.
    void SetUp() override { detail::clear_track_cache(); }
    // A 3 s source: a 440 Hz tone in AAC.
    QString tone_source(const QString& name = QStringLiteral("tone.mp4"), double seconds = 3.0)
    {
        const QString path = dir.filePath(name);
        // The length is given twice, once for the tone and once for the picture, so that both
        // streams end together.
        EXPECT_TRUE(make_av(path, {lavfi_sine(440, seconds)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}, seconds));
        return path;
    }
    QString silent(const QString& name = QStringLiteral("export.mp4"), double seconds = 3.0)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(audio_test::make_silent_video(path, seconds));
        return path;
    }
    QTemporaryDir dir;
};


TEST(FramesToSeconds, MergesPlainStretches)
{
    // Frames 0 to 25 and 25 to 50 touch and become one stretch from 0.0 to 2.0 s. The range from
    // 100 to 90 runs backwards and is dropped.
    EXPECT_EQ(frames_to_seconds({{0, 25}, {25, 50}, {100, 90}}, 25.0), (std::vector<voice::Stretch>{{0.0, 2.0}}));
    EXPECT_TRUE(frames_to_seconds({{0, 25}}, 0.0).empty());
    EXPECT_TRUE(frames_to_seconds({}, 25.0).empty());
}

// Unlike the plain conversion, this one neither merges, sorts nor drops: a backwards stretch stays
// in the list, and each stretch keeps its own tone.
TEST(VoiceRangesToSeconds, KeepsOrderToneAndOddStretches)
{
    const auto s = voice_ranges_to_seconds({{50, 25}, {0, 30, QStringLiteral("higher")}}, 29.97);
    ASSERT_EQ(s.size(), 2u);
    // Frames 50 and 25 become about 1.668 and 0.834 s, still the wrong way round. Exact comparison
    // works because both sides do the same division.
    EXPECT_EQ(s[0], (voice::ToneStretch{50 / 29.97, 25 / 29.97, {}}));
    EXPECT_EQ(s[1], (voice::ToneStretch{0.0, 30 / 29.97, QStringLiteral("higher")}));
    EXPECT_TRUE(voice_ranges_to_seconds({{0, 30}}, 0.0).empty());
}


TEST_F(AudioStage, CarriesTheAudibleTrackAndReportsHow)
{
    const QString source = dir.filePath(QStringLiteral("two.mp4"));
    // The silent stream comes first, so simply taking the first audio stream would carry no sound
    // and fail the peak check.
    ASSERT_TRUE(make_av(source, {QStringLiteral("anullsrc=r=48000:cl=stereo"), lavfi_sine(440, 3)},
                        {QStringLiteral("-c:a"), QStringLiteral("aac")}, 3.0));
    const QString video = silent();
    const RenderResult result = export_audio(source, video, {}, FPS, 0.0, 75);
    // No sound was lost, the stream was copied, track 1 of 2 was chosen and no channels were mixed
    // down.
    EXPECT_EQ(result, (RenderResult{false, QStringLiteral("copied"), {1, 2}, std::nullopt}));
    const auto carried = decode(video);
    EXPECT_GT(peak_dbfs(carried), -30.0) << "the tone of the second stream, not the silent first";
    // The picture is stream 0:0 and its sound 0:1, so a stream 0:2 would mean that the silent
    // track came along too.
    EXPECT_EQ(audio_test::listing(video).find("Stream #0:2"), std::string::npos) << "one audio stream only";
}

TEST_F(AudioStage, ReencodesAndReportsTheDownmixedChannels)
{
    const QString source = dir.filePath(QStringLiteral("surround.mkv"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)},
                        {QStringLiteral("-af"), QStringLiteral("pan=7.1|c0=c0|c1=c0"), QStringLiteral("-c:a"),
                         QStringLiteral("pcm_s16le")}));
    const QString video = silent(QStringLiteral("export.mp4"), 2.0);
    // The last pair gives the channels before and after the mix, 8 down to 6. The source has a
    // single audio stream, hence track 0 of 1.
    EXPECT_EQ(export_audio(source, video, {}, FPS, 0.0, 50),
              (RenderResult{false, QStringLiteral("re-encoded"), {0, 1}, std::pair{8, 6}}));
}

TEST_F(AudioStage, SilencedStretchIsSilentAndTheRestIsNot)
{
    const QString video = silent();
    AudioRequest request;
    request.mute_ranges = {{25, 50}}; // 1.0 to 2.0 s
    const RenderResult result = export_audio(tone_source(), video, request, FPS, 0.0, 75);
    EXPECT_EQ(result.audio_method, QStringLiteral("re-encoded"));
    const auto s = decode(video);
    EXPECT_NEAR(s.size() / double(RATE), 3.0, 0.05);
    // The measurements stay 50 ms inside the edges of the stretch, because AAC codes overlapping
    // blocks and blurs a sharp cut slightly.
    EXPECT_LT(peak_dbfs(s, at(1.05), at(1.95)), -70.0);
    EXPECT_GT(peak_dbfs(s, at(0.1), at(0.95)), -30.0);
    EXPECT_GT(peak_dbfs(s, at(2.05), at(2.9)), -30.0);
}

TEST_F(AudioStage, DisguisedStretchChangesItsSpectrumAndKeepsLengthAndTheRest)
{
    const QString source = tone_source();
    const auto original = decode(source);
    // Makes sure the tone is strong in the source before the test looks for its absence. The slice
    // of 0.8 s gives tone_share about eight blocks to measure.
    ASSERT_GT(tone_share(slice(original, 1.1, 1.9), 440), 0.8);

    const QString video = silent();
    AudioRequest request;
    request.voice_ranges = {{25, 50, QStringLiteral("lower")}};
    // Lies outside the disguised frames 25 to 50, so the two edits can be measured separately in
    // one export.
    request.mute_ranges = {{60, 65}}; // 2.4 to 2.6 s, silenced after the disguise
    const RenderResult result = export_audio(source, video, request, FPS, 0.0, 75);
    EXPECT_EQ(result.audio_method, QStringLiteral("re-encoded"));
    const auto s = decode(video);
    EXPECT_NEAR(s.size() / double(RATE), original.size() / double(RATE), 0.05) << "the graph keeps the length";
    EXPECT_LT(tone_share(slice(s, 1.1, 1.9), 440), 0.2) << "the disguised stretch lost the source's tone";
    // Needed beside the check above, because tone_share also gives 0 for silence: a muted stretch
    // would pass that one alone.
    EXPECT_GT(peak_dbfs(s, at(1.1), at(1.9)), -40.0) << "and still carries sound";
    EXPECT_GT(tone_share(slice(s, 0.1, 0.9), 440), 0.8) << "before it the source is untouched";
    // The slice ends at 2.35 s to stay clear of the silence at 2.4 s. It holds only about three
    // blocks, and the limit is lower than before the disguise.
    EXPECT_GT(tone_share(slice(s, 2.05, 2.35), 440), 0.5) << "after it too";
    EXPECT_LT(peak_dbfs(s, at(2.43), at(2.57)), -70.0) << "the silenced stretch";
}

TEST_F(AudioStage, WholeTrackDisguiseOnlyWithoutStretches)
{
    const QString video = silent();
    AudioRequest request;
    // With a tone for the whole track and no stretches, the disguise covers everything, so the
    // measured slice runs over nearly the full length.
    request.voice_mode = QStringLiteral("much_higher");
    export_audio(tone_source(), video, request, FPS, 0.0, 75);
    const auto s = decode(video);
    EXPECT_LT(tone_share(slice(s, 0.2, 2.8), 440), 0.2);
    EXPECT_NEAR(s.size() / double(RATE), 3.0, 0.1);
}

TEST_F(AudioStage, TrimmedExportTakesItsSoundFromTheTrimStartForItsLength)
{
    const QString source = dir.filePath(QStringLiteral("steps.mp4"));
    // The tone is 440 Hz during the first second and 880 Hz afterwards, so the pitch found in the
    // export tells which part of the source it was taken from.
    ASSERT_TRUE(make_av(source, {QStringLiteral("aevalsrc=exprs='0.5*sin(2*PI*if(lt(t,1),440,880)*t)':s=48000:d=3")},
                        {QStringLiteral("-c:a"), QStringLiteral("aac")}, 3.0));
    const QString video = silent(QStringLiteral("export.mp4"), 1.0);
    // Starts at 1.0 s and takes 25 frames, which is one second. Sound taken from the beginning
    // would show 440 Hz instead.
    export_audio(source, video, {}, FPS, 1.0, 25);
    const auto s = decode(video);
    EXPECT_NEAR(s.size() / double(RATE), 1.0, 0.05);
    EXPECT_GT(tone_share(slice(s, 0.1, 0.9), 880), 0.8);
}

TEST_F(AudioStage, ASourceWithoutSoundIsReportedAsHavingNone)
{
    const QString source = silent(QStringLiteral("no_audio.mp4"));
    const QString video = silent();
    const QByteArray before = read_file(video);
    // Both a disguise and a silenced stretch are asked for, but without sound there is nothing to
    // alter. The result is a default RenderResult and not an error.
    AudioRequest request;
    request.voice_mode = QStringLiteral("lower");
    request.mute_ranges = {{0, 10}};
    EXPECT_EQ(export_audio(source, video, request, FPS, 0.0, 75), RenderResult{});
    EXPECT_EQ(read_file(video), before);
}

// When a requested change to the sound cannot be made, the export must fail rather than carry the
// sound unchanged. Each case is checked twice, through redaction_unbuildable and through the error
// from export_audio.
TEST_F(AudioStage, RedactionsThatCannotBeBuiltFailTheExport)
{
    const QString source = tone_source();
    // The braces of each request are filled in order: the tone for the whole track, the silenced
    // ranges, then the voice ranges. In the third case one of two stretches has a tone, and the
    // one without is enough to refuse the request.
    const struct
    {
        const char* what;
        AudioRequest request;
        double fps;
    } cases[] = {
        {"silenced stretches at a frame rate of 0", {{}, {{0, 10}}, {}}, 0.0},
        {"disguised stretches at a frame rate of 0", {QStringLiteral("lower"), {}, {{0, 10}}}, 0.0},
        {"a stretch without a tone and no file tone", {{}, {}, {{0, 10}, {20, 30, QStringLiteral("lower")}}}, FPS},
        {"a stretch whose only tone is unknown", {QStringLiteral("robot"), {}, {{0, 10, QStringLiteral("robot")}}}, FPS},
        {"an unknown whole-track tone", {QStringLiteral("robot"), {}, {}}, FPS},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(redaction_unbuildable(c.request, c.fps)) << c.what;
        const QString video = silent();
        const QByteArray before = read_file(video);
        try {
            export_audio(source, video, c.request, c.fps, 0.0, 75);
            // Reached only if export_audio returns normally. It records the failure and lets the
            // loop go on to the remaining cases.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const RenderError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("not exported with its original sound"))) << c.what;
        }
        // Checked after the error as well, since throwing alone would not show that the picture
        // was left without the source's sound.
        EXPECT_EQ(read_file(video), before) << c.what << ": the original voice was not carried";
    }
    // The backwards voice range asks for nothing, but the silenced frames 0 to 10 cannot be turned
    // into seconds at a rate of 0.
    EXPECT_TRUE(redaction_unbuildable({QStringLiteral("lower"), {{0, 10}}, {{5, 2}}}, 0.0));
    EXPECT_FALSE(redaction_unbuildable({{}, {{3, 3}}, {{5, 2}}}, 0.0)) << "only empty stretches ask for nothing";
    EXPECT_FALSE(redaction_unbuildable({{}, {{0, 10}}, {{0, 10, QStringLiteral("higher")}}}, FPS));
    // Nothing asked for: a frame rate of 0 still carries the sound.
    const QString video = silent();
    EXPECT_EQ(export_audio(source, video, {}, 0.0, 0.0, 75).audio_method, QStringLiteral("copied"));
}

TEST_F(AudioStage, AFailedMuxLeavesASilentExportThatIsReported)
{
    const log::Capture capture(log::Level::Info);
    QTemporaryDir program;
    // Only commands that map "0:v:0" fail. Other calls reach the system ffmpeg, so the source's
    // track is still found and reported as 0 of 1.
    export_test::write_fake_ffmpeg(program.path(), "case \" $* \" in *\" 0:v:0 \"*) exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
    const QString source = tone_source();
    const QString video = silent();
    {
        // Limited to this block, so the unreadable source below is examined with the normal
        // program folder.
        const export_test::ProgramDirOverride redirect(program.path());
        EXPECT_EQ(export_audio(source, video, {}, FPS, 0.0, 75), (RenderResult{true, std::nullopt, {0, 1}, std::nullopt}));
    }
    EXPECT_EQ(media::has_audio_stream(video), false);
    EXPECT_NE(export_test::log_text(capture).find("audio mux failed for export.mp4; keeping silent video"), std::string::npos);

    // A source whose listing cannot be read: the sound may be missing, so it is reported.
    const QString unreadable = dir.filePath(QStringLiteral("notes.mp4"));
    QFile f(unreadable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a video\n");
    f.close();
    // No stream could be counted, hence the pair of zeros, yet the lost sound is still flagged. A
    // readable source without sound gives a default result instead.
    EXPECT_EQ(export_audio(unreadable, video, {}, FPS, 0.0, 75), (RenderResult{true, std::nullopt, {0, 0}, std::nullopt}));
}

TEST_F(AudioStage, RenderVideoCarriesTheSoundItSilences)
{
    const QString source = tone_source(QStringLiteral("clip.mp4"), 2.0);
    const QString output = dir.filePath(QStringLiteral("out/clip_covered.mp4"));
    // Size, rate and frame count agree with the generated clip: 160 by 120 pixels and 2 s at 25
    // frames per second, which makes 50 frames.
    AnalysisResult analysis(FPS, 160, 120, 50, FrameTracks(50), {});
    RenderVideoOptions options;
    options.mute_ranges = std::vector<MuteRange>{{0, 25}};
    const RenderResult result = render_video(source, output, analysis, {}, options);
    // The final 50 is the number of frames written, which the whole render fills in besides the
    // audio fields.
    EXPECT_EQ(result, (RenderResult{false, QStringLiteral("re-encoded"), {0, 1}, std::nullopt, 50}));
    const auto s = decode(output);
    EXPECT_LT(peak_dbfs(s, at(0.05), at(0.95)), -70.0);
    EXPECT_GT(peak_dbfs(s, at(1.05), at(1.9)), -30.0);

    // Clears the silenced range so that the unknown tone "robot" is the only thing left that can
    // cause the refusal.
    options.mute_ranges.reset();
    options.voice_ranges = std::vector<VoiceRange>{{0, 25, QStringLiteral("robot")}};
    EXPECT_THROW(render_video(source, dir.filePath(QStringLiteral("out/refused.mp4")), analysis, {}, options), RenderError);
}

// ffmpeg prints the input's name in its listing, so a name with line breaks can add a line that
// looks like an audio stream. The results must follow the real streams and not such a line.
TEST_F(AudioStage, NamesThatForgeSoundFactsExportWithTheTrueOnes)
{
    const QString forged_audio = QStringLiteral("\n  Stream #0:7: Audio: aac, 48000 Hz, 5.1666666666, fltp\n");
    AnalysisResult analysis(FPS, 160, 120, 50, FrameTracks(50), {});
    // Created before the renders so that the growth measured at the end covers both of them.
    const test::MemoryPeak memory;

    // A silent video is not reported as carrying "copied" sound.
    const QString silent_source = silent(QStringLiteral("silent") + forged_audio + QStringLiteral(".mp4"), 2.0);
    // Only the frame count is set; the other fields keep their defaults, so neither a method nor a
    // track is reported.
    EXPECT_EQ(render_video(silent_source, dir.filePath(QStringLiteral("out/silent.mp4")), analysis, {}),
              RenderResult{.frames_written = 50});

    // A stereo tone is copied as it is, not mixed down from a billion and a half channels.
    const QString tone = tone_source(QStringLiteral("tone") + forged_audio + QStringLiteral(".mp4"), 2.0);
    const QString output = dir.filePath(QStringLiteral("out/tone.mp4"));
    EXPECT_EQ(render_video(tone, output, analysis, {}),
              (RenderResult{false, QStringLiteral("copied"), {0, 1}, std::nullopt, 50}));
    // One channel, as the sine source is mono, and not the number written in the file name.
    EXPECT_EQ(audio_codec(output), (std::pair{QStringLiteral("aac"), 1}));
    // The limit is 300 MiB, and it is checked only where the peak can be measured.
    if (memory.available()) { EXPECT_LT(memory.growth(), 300LL << 20); }
}

} // namespace
} // namespace veilmark::renderer
