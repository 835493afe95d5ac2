/*
 * Cuts short sound excerpts out of freshly made clips with extract_audio_preview() and judges them
 * in two ways: by decoding the WAV and measuring its length, loudness and tone, and by reading the
 * command line that ffmpeg was started with. For the second way log_calls() must come before the
 * extraction, since last_call() reads the log that its wrapper script writes. Stretches to silence
 * or disguise are given in seconds of the source, while the resulting filters count from the start
 * of the excerpt.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "render/audio_media.h"
#include "render/export_media.h"
#include "render/listen_excerpt.h"

namespace veilmark::renderer {
namespace {

using audio_test::decode;
using audio_test::lavfi_sine;
using audio_test::make_av;
using audio_test::peak_dbfs;
using audio_test::tone_share;

// gtest builds a new fixture for each test, so clips, call log and redirect do not carry over from
// one test to the next.
class ListenExcerpt : public ::testing::Test
{
protected:
    // A 3 s video whose sound is a 440 Hz tone.
    QString tone_source()
    {
        const QString path = dir.filePath(QStringLiteral("tone.mp4"));
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
        // compile in a function that returns the path.
        EXPECT_TRUE(make_av(path, {lavfi_sine(440, 3)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}, 3.0));
        return path;
    }
    // A program folder whose ffmpeg logs each call before handing it to the system ffmpeg.
    void log_calls()
    {
        // "$*" puts a whole call on one log line, while "$@" hands the arguments on unsplit. The
        // absolute path keeps the script from finding and starting itself.
        export_test::write_fake_ffmpeg(program.path(), "echo \"$*\" >> '" + program.filePath("calls.log").toUtf8() +
                                                           "'\nexec /usr/bin/ffmpeg \"$@\"\n");
        redirect = std::make_unique<export_test::ProgramDirOverride>(program.path());
    }
    // The newest call is the last entry, so a test that makes several extractions checks each one
    // before starting the next.
    QString last_call() const { return export_test::fake_calls(program.path()).value(export_test::fake_calls(program.path()).size() - 1); }
    QString wav(const char* name = "excerpt.wav") const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    QTemporaryDir program;
    // Declared after `program`, so it is destroyed first: the redirect ends before the folder it
    // points to is deleted.
    std::unique_ptr<export_test::ProgramDirOverride> redirect;
};

TEST_F(ListenExcerpt, SpeechBecomesAMonoWavOfTheAskedLength)
{
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(audio_test::make_speech(speech, QStringLiteral("Meet me at the station at nine")));
    const QString source = dir.filePath(QStringLiteral("speech.mp4"));
    ASSERT_TRUE(test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc2=size=160x120:rate=25:duration=2"), QStringLiteral("-i"), speech,
                              QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                              QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                              QStringLiteral("-t"), QStringLiteral("2"), source}));
    const QString out = wav();
    ASSERT_TRUE(extract_audio_preview(source, out, 0.25, 1.5));
    const std::string listed = audio_test::listing(out);
    EXPECT_NE(listed.find("Audio: pcm_s16le"), std::string::npos) << listed;
    EXPECT_NE(listed.find("44100 Hz, mono"), std::string::npos) << listed;
    // decode() gives samples at 48000 a second whatever the rate of the file, which is 44100 here;
    // 1.5 s is thus about 72000 samples.
    EXPECT_NEAR(decode(out).size() / 48000.0, 1.5, 0.03);
    EXPECT_GT(peak_dbfs(decode(out)), -30.0);

    // The same moment disguised: still speech-loud, no longer the same waveform.
    const QString disguised = wav("disguised.wav");
    ListenOptions o;
    o.voice_mode = QStringLiteral("much_lower");
    ASSERT_TRUE(extract_audio_preview(source, disguised, 0.25, 1.5, o));
    const auto a = decode(out);
    const auto b = decode(disguised);
    // Normalised correlation of the two excerpts: 1 for the same waveform at any volume, near 0
    // for unrelated ones. Dividing by the energies keeps a mere change of loudness from passing as
    // a disguise.
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    // A silent result would also fail to follow the speech, so it must hold some energy before the
    // correlation means anything.
    EXPECT_GT(nb, 0.0);
    EXPECT_LT(std::abs(dot) / std::sqrt(na * nb), 0.3) << "the disguised excerpt does not follow the spoken waveform";
}

TEST_F(ListenExcerpt, CommandLinesOfTheCases)
{
    log_calls();
    const QString source = tone_source();
    const QString out = wav();

    ListenOptions o;
    // The offset is added to the start asked for: 1.0 + 0.5 gives the "-ss 1.500" below.
    o.source_offset = 1.0;
    o.voice_mode = QStringLiteral("lower");
    ASSERT_TRUE(extract_audio_preview(source, out, 0.5, 1.0, o));
    EXPECT_EQ(last_call(), QStringLiteral("-y -hide_banner -loglevel error -ss 1.500 -i ") + source +
                               QStringLiteral(" -t 1.000 -map 0:a:0 -af ") + *voice::build_filter(o.voice_mode) +
                               QStringLiteral(" -vn -ac 1 -ar 44100 ") + out);

    // A start before the beginning is raised to 0.000, and the length stays the full second asked
    // for.
    ASSERT_TRUE(extract_audio_preview(source, out, -3.0, 1.0));
    EXPECT_EQ(last_call(), QStringLiteral("-y -hide_banner -loglevel error -ss 0.000 -i ") + source +
                               QStringLiteral(" -t 1.000 -map 0:a:0 -vn -ac 1 -ar 44100 ") + out);

    ListenOptions silenced;
    // With the excerpt starting at 0.5 s, the source's 1.0 to 2.0 s become 0.500 to 1.500 in the
    // filter.
    silenced.mute_ranges = {{1.0, 2.0}};
    ASSERT_TRUE(extract_audio_preview(source, out, 0.5, 2.0, silenced));
    EXPECT_TRUE(last_call().contains(QLatin1String(" -map 0:a:0 -af volume=enable='between(t,0.500,1.500)':volume=0 -vn ")))
        << last_call().toStdString();
    const auto s = decode(out);
    // Sample positions at 48000 a second: 26400 is 0.55 s and 69600 is 1.45 s. The checks of sound
    // on either side end at 0.45 s and begin at 1.55 s, which leaves 50 ms around each edge of the
    // silence.
    EXPECT_LT(peak_dbfs(s, 26400, 69600), -70.0) << "0.55 to 1.45 s of the excerpt are silent";
    EXPECT_GT(peak_dbfs(s, 0, 21600), -30.0);
    EXPECT_GT(peak_dbfs(s, 74400, s.size()), -30.0);

    // Disguised stretches without a graph-worthy part in the excerpt: no whole-track disguise.
    ListenOptions elsewhere;
    // A tone for the whole track is set as well, yet the ranges decide: 0.0 to 0.4 s lies outside
    // the excerpt's 1.0 to 2.0 s, so no -af may appear.
    elsewhere.voice_mode = QStringLiteral("lower");
    elsewhere.voice_ranges = {{0.0, 0.4}};
    ASSERT_TRUE(extract_audio_preview(source, out, 1.0, 1.0, elsewhere));
    EXPECT_TRUE(last_call().contains(QLatin1String(" -t 1.000 -map 0:a:0 -vn "))) << last_call().toStdString();
}

TEST_F(ListenExcerpt, DisguisedAndSilencedStretchesInOneGraph)
{
    log_calls();
    const QString source = tone_source();
    const QString out = wav();
    ListenOptions o;
    // Less the start of 0.5 s, the disguise covers 0.5 to 1.5 s of the excerpt and the silence 1.7
    // to 1.9 s.
    o.voice_ranges = {{1.0, 2.0, QStringLiteral("higher")}};
    o.mute_ranges = {{2.2, 2.4}};
    o.track = 0;
    ASSERT_TRUE(extract_audio_preview(source, out, 0.5, 2.0, o));
    const QString call = last_call();
    EXPECT_TRUE(call.contains(QLatin1String(" -filter_complex [0:a:0]aresample=48000,asplit=3"))) << call.toStdString();
    EXPECT_TRUE(call.contains(QLatin1String("volume=enable='between(t,1.700,1.900)':volume=0[aout] -map [aout] -vn ")));
    const auto s = decode(out);
    EXPECT_NEAR(s.size() / 48000.0, 2.0, 0.03);
    // The share of 440 Hz tells the two apart: the plain tone keeps it high, and a shifted voice
    // moves the sound away from it. Both windows stay 0.1 s clear of the change at 0.5 s.
    EXPECT_GT(tone_share({s.begin(), s.begin() + 19200}, 440), 0.8) << "0 to 0.4 s untouched";
    EXPECT_LT(tone_share({s.begin() + 28800, s.begin() + 67200}, 440), 0.2) << "0.6 to 1.4 s disguised";
    // 1.75 to 1.85 s: inside the silenced 1.7 to 1.9 s with room for the source's AAC priming.
    EXPECT_LT(peak_dbfs(s, 84000, 88800), -70.0) << "the silenced stretch";
}

TEST_F(ListenExcerpt, RelativeNamesWithAColonAreReadAsFilesNotProtocols)
{
    ASSERT_TRUE(make_av(dir.filePath(QStringLiteral("s:rc.mp4")), {lavfi_sine(440, 3)},
                        {QStringLiteral("-c:a"), QStringLiteral("aac")}, 3.0));
    const QString before = QDir::currentPath();
    // ffmpeg takes the text before a colon for a protocol. An absolute path would hide this, so
    // the names must be relative and the working directory has to move.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The result is kept and checked after the directory is restored, as the working directory
    // belongs to the whole process and later tests would inherit it.
    const bool ok = extract_audio_preview(QStringLiteral("s:rc.mp4"), QStringLiteral("o:ut.wav"), 0.5, 1.0);
    QDir::setCurrent(before);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(decode(dir.filePath(QStringLiteral("o:ut.wav"))).size() / 48000.0, 1.0, 0.05);
}

TEST_F(ListenExcerpt, FailuresAndRefusals)
{
    const log::Capture capture(log::Level::Info);
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    // This clip has no sound stream, so there is nothing for the excerpt to be cut from.
    ASSERT_TRUE(audio_test::make_silent_video(silent, 1.0));
    EXPECT_FALSE(extract_audio_preview(silent, wav(), 0.0, 1.0));
    std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("WARNING renderer: audio preview failed: "), std::string::npos) << log;

    log_calls();
    const QString source = tone_source();
    // Counted after tone_source(), so that any call made to build the clip is not taken for one
    // made by the refused extractions.
    const int before = export_test::fake_calls(program.path()).size();
    ListenOptions no_tone;
    no_tone.voice_ranges = {{0.5, 1.0}}; // no tone of its own and no file tone
    EXPECT_FALSE(extract_audio_preview(source, wav("refused.wav"), 0.0, 2.0, no_tone));
    ListenOptions unknown;
    unknown.voice_mode = QStringLiteral("robot");
    EXPECT_FALSE(extract_audio_preview(source, wav("refused.wav"), 0.0, 2.0, unknown));
    EXPECT_EQ(export_test::fake_calls(program.path()).size(), before) << "refused without running ffmpeg";
    EXPECT_FALSE(QFile::exists(wav("refused.wav")));
    log = export_test::log_text(capture);
    EXPECT_NE(log.find("WARNING renderer: audio preview refused: the voice disguise asked for cannot be built"),
              std::string::npos) << log;

    // The logging redirect ends before the next one begins, so the two do not overlap.
    redirect.reset();
    // This folder is not created, so no ffmpeg can be started from it. The message then has
    // "failed (" where the clip without sound gave "failed: ", which keeps the two causes apart in
    // the log.
    const export_test::ProgramDirOverride nowhere(dir.filePath(QStringLiteral("nowhere")));
    EXPECT_FALSE(extract_audio_preview(source, wav(), 0.0, 1.0));
    log = export_test::log_text(capture);
    EXPECT_NE(log.find("WARNING renderer: audio preview failed ("), std::string::npos) << log;
}

} // namespace
} // namespace veilmark::renderer
