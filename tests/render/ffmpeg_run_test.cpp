/*
 * Checks how ffmpeg is run and how facts about a media file are read from the text it prints. A
 * listing is cut right after the line that names the input, whole lines are then picked by how
 * they begin, and the questions about sound, bitrate, field order and HDR are answered from what
 * remains. Several tests hide lines that look like ffmpeg's own in titles and file names, which
 * must not change any answer. The rest cover timeouts, a program that cannot be started,
 * undecodable bytes and names containing a colon.
 */
#include "render/ffmpeg_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "render/audio_streams.h"
#include "render/encoder_args.h"
#include "render/export_media.h"
#include "render/hdr.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

QString audio_args_clip(const QTemporaryDir& dir)
{
    // Video, a stereo track and a 5.1 track.
    const QString path = dir.filePath(QStringLiteral("two_tracks.mp4"));
    // The sine sources have one channel, which pan copies to two and to six channels. The explicit
    // maps fix the order as video, stereo, 5.1, and the listing test relies on it.
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                  "-f", "lavfi", "-i", "sine=frequency=220:duration=0.5",
                  "-filter_complex", "[1:a]pan=stereo|c0=c0|c1=c0[st];[2:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[sx]",
                  "-map", "0:v", "-map", "[st]", "-map", "[sx]",
                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", path});
    return path;
}

} // namespace

TEST(FfmpegRun, StreamListingOfVideoWithTwoAudioTracks)
{
    QTemporaryDir dir;
    const QString path = audio_args_clip(dir);
    const auto lines = detail::stream_lines(path);
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->size(), 3);
    QStringList audio;
    for (const QString& l : *lines)
        if (l.contains(QLatin1String("Audio:"))) audio << l;
    ASSERT_EQ(audio.size(), 2);
    EXPECT_TRUE(audio[0].contains(QLatin1String("stereo")));
    EXPECT_TRUE(audio[1].contains(QLatin1String("5.1")));
    // The answer has three states: yes, no, and no value when the file could not be examined.
    EXPECT_EQ(has_audio_stream(path), true);
}

TEST(FfmpegRun, SilentVideoAndFilesWithoutStreams)
{
    QTemporaryDir dir;
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(export_test::make_clip(silent, QStringLiteral("160x120"), 10, 0.5));
    // Comparing with false demands a definite "no sound"; an empty result would fail here.
    EXPECT_EQ(has_audio_stream(silent), false);

    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a video\n");
    // Closing writes out the buffered text before ffmpeg opens the file.
    f.close();
    EXPECT_FALSE(detail::stream_lines(text));
    // Here the result must hold no value at all, since a file that is not a video says nothing
    // about sound.
    EXPECT_FALSE(has_audio_stream(text));
    EXPECT_FALSE(detail::stream_lines(dir.filePath(QStringLiteral("missing.mp4"))));
}

TEST(FfmpegRun, TitleOrFileNameCannotAddAStream)
{
    QTemporaryDir dir;
    // A silent clip whose title and file name both read like an audio stream line.
    const QString path = dir.filePath(QStringLiteral("Stream #0:1(und): Audio: aac.mp4"));
    ASSERT_TRUE(export_test::make_clip(path, QStringLiteral("160x120"), 10, 0.5,
                                       {"-metadata", "title=Stream #0:1(und): Audio: aac, 48000 Hz, stereo"}));
    const auto text = listing(path);
    ASSERT_TRUE(text);
    // Makes sure the fake line really is in the listing; otherwise finding one stream below would
    // prove little.
    ASSERT_TRUE(text->count(QLatin1String("Stream #")) >= 2); // the title is printed
    const auto lines = detail::stream_lines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(has_audio_stream(path), false);
}

TEST(FfmpegRun, FactsAreReadOnlyAfterTheInputsOwnLine)
{
    // The name goes on after its fake lines and ends in "b.mp4", so a cut at the first line break
    // would leave the false stream and duration in the facts.
    const QString forged = QStringLiteral("/v/a\n  Stream #0:7: Audio: aac, 48000 Hz, 5.1666666666, fltp\r\n"
                                          "  Duration: 99999999999:00:00.00, bitrate: 1e300 kb\nb.mp4");
    const QString real = QStringLiteral("\n  Duration: 00:00:00.50, start: 0.000000, bitrate: 128 kb/s\n"
                                        "  Stream #0:0: Video: h264, yuv420p, 160x120, 10 fps\n");
    struct Case
    {
        QString text;
        QString shown;
        std::optional<QString> rest;
    };
    // The remainder starts right after the quote and colon that close the input's name. It is
    // empty when no "Input #" line names the expected file, as with an error message, another
    // file's header or no text at all.
    const Case cases[] = {
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/v/a.mp4':" + real, "/v/a.mp4", real},
        // The name's own lines stay before the cut, however much they look like ffmpeg's.
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + forged + "':" + real, forged, real},
        // A warning printed before the input that happens to hold the same words is no header.
        {"[mov @ 0x1] from '/v/a.mp4':\n  Stream #0:3: Audio: aac\nInput #0, mov, from '/v/a.mp4':" + real,
         "/v/a.mp4", real},
        {"/v/a.mp4: No such file or directory\n", "/v/a.mp4", std::nullopt},
        {"Input #0, mov, from '/v/other.mp4':" + real, "/v/a.mp4", std::nullopt},
        {"", "/v/a.mp4", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rest = after_input(c.text, c.shown);
        EXPECT_EQ(rest, c.rest) << c.text.toStdString();
        // One stream line must remain, the real video; the fake #0:7 and the warning's #0:3 both
        // lie before the cut.
        if (rest) EXPECT_EQ(lines_starting_with(*rest, QStringLiteral("Stream #")).size(), 1);
    }
}

TEST(FfmpegRun, AFileNameWithLineBreaksCannotForgeAnyFact)
{
    QTemporaryDir dir;
    // A silent, progressive, standard-range clip whose name adds an audio stream with an absurd
    // layout, a duration and a bitrate beyond any file, and an interlaced HDR picture.
    const QString path = dir.filePath(QStringLiteral(
        "clip\n  Stream #0:7: Audio: aac, 48000 Hz, 5.1666666666, fltp\n"
        "  Duration: 99999999999:00:00.00, start: 0.000000, bitrate: 1e300 kb\n"
        "  Stream #0:8: Video: hevc, yuv420p10le(tv, smpte2084, top first), 3840x2160, 1e299 fps\n.mp4"));
    ASSERT_TRUE(export_test::make_clip(path, QStringLiteral("160x120"), 10, 0.5));
    const auto text = listing(path);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->contains(QLatin1String("5.1666666666")));

    const auto lines = detail::stream_lines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(has_audio_stream(path), false);
    // No sound is reported as an empty codec name with 0.
    EXPECT_EQ(audio_codec(path), (std::pair{QString(), 0}));
    detail::clear_track_cache();
    EXPECT_EQ(audio_track(path), (std::pair{0, 0}));
    const auto bitrate = detail::header_bitrate(path);
    ASSERT_TRUE(bitrate);
    // The bound lies far above what this tiny clip needs and far below the 1e300 claimed in the
    // name.
    EXPECT_LT(*bitrate, 10000000);
    EXPECT_EQ(field_order(path), std::nullopt);
    EXPECT_EQ(hdr::transfer(path), std::nullopt);
    const auto facts = hdr::detail::probe(path);
    // The real clip lasts half a second at 160 pixels wide and 10 fps, against the name's 3840 and
    // 1e299. The tolerance allows for rounding in the container.
    EXPECT_NEAR(facts.duration, 0.5, 0.05);
    EXPECT_EQ(facts.width, 160);
    EXPECT_DOUBLE_EQ(facts.fps, 10.0);
}

TEST(FfmpegRun, LinesStartingWithKeepsWholeLinesInOrder)
{
    const QString text = QStringLiteral(
        "Input #0, mov, from 'a.mp4':\r\n  Metadata:\n    title : Stream #9: Audio:\n"
        "  Duration: 00:00:01.00, start: 0.000000, bitrate: 8202 kb/s\n"
        "  Stream #0:0: Video: h264\n    Stream #0:1: Audio: aac\nStream #0:2: Data");
    // Leading spaces are skipped for the match but kept in the result. The title line holds
    // "Stream #9" yet begins with another word, so it is left out, and the last line counts even
    // without a line break.
    EXPECT_EQ(lines_starting_with(text, QStringLiteral("Stream #")),
              QStringList({"  Stream #0:0: Video: h264", "    Stream #0:1: Audio: aac", "Stream #0:2: Data"}));
    EXPECT_EQ(lines_starting_with(text, QStringLiteral("Duration:")).size(), 1);
}

TEST(FfmpegRun, UndecodableBytesBecomeReplacementCharacters)
{
    // The length is given as 9 bytes. In UTF-8, 0xE9 needs continuation bytes but meets a space,
    // and 0xFF is never valid.
    const QString s = decode_output(std::string("caf\xe9 \xff ok", 9));
    EXPECT_TRUE(s.contains(QChar(0xFFFD)));
    EXPECT_TRUE(s.endsWith(QLatin1String("ok")));
}

TEST(FfmpegRun, RunnerReportsExitStatusAndRaisesRunErrors)
{
    // Without arguments ffmpeg exits with an error, which is returned as a status and not thrown.
    const auto r = detail::run_ffmpeg({}, 30);
    EXPECT_NE(r.returncode, 0);

    // With -re the 60-second source is read at playback speed, so even a fast machine cannot
    // finish within 0.3 seconds.
    EXPECT_THROW(detail::run_ffmpeg({"-re", "-f", "lavfi", "-i", "testsrc2=duration=60", "-f", "null", "-"}, 0.3),
                 ChildTimeoutError);

    QTemporaryDir empty;
    // Until the end of the test the program is looked for in an empty folder, so checks that need
    // ffmpeg have to come before this line.
    export_test::ProgramDirOverride no_program(empty.path());
    EXPECT_THROW(detail::run_ffmpeg({"-version"}, 10), ChildStartError);
    // The picture itself exists, so the empty results come from the failed start, which these two
    // functions turn into "no value" instead of throwing.
    EXPECT_FALSE(detail::stream_lines(test::fixture(QStringLiteral("astronaut.png"))));
    EXPECT_FALSE(has_audio_stream(test::fixture(QStringLiteral("astronaut.png"))));
}

TEST(FfmpegRun, RelativeNameWithAColonIsReadAsAFileNotAProtocol)
{
    QTemporaryDir dir;
    // Created through its full path, so the bare name with the colon is first used in the calls
    // under test.
    ASSERT_TRUE(export_test::make_clip(dir.filePath(QStringLiteral("x:y.mp4")), QStringLiteral("160x120"), 10, 0.5));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto lines = detail::stream_lines(QStringLiteral("x:y.mp4"));
    const auto audio = has_audio_stream(QStringLiteral("x:y.mp4"));
    // The working folder belongs to the whole process. It is restored before the assertions, since
    // a failing ASSERT leaves the function at once and later tests would start in a deleted
    // folder.
    QDir::setCurrent(before);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(audio, false);
}
