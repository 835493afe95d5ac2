/*
 * Checks what is read out of the text ffmpeg prints about an input: its streams, and the audio,
 * bitrate, field order and HDR facts built on them. The text is first cut after the input's own
 * header line, then reduced to the lines that can be the input's streams, and the other readers
 * work from that. File names, titles and tags are printed in the same text, so many tests plant
 * lines in them that look like ffmpeg's own. Answers have three states: yes, no, and empty when
 * the listing cannot be had or cannot be told.
 */
#include "media/ffmpeg_run.h"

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
    // Each sine source has one channel; the pan filters copy it into two and into six, so that
    // ffmpeg names the layouts stereo and 5.1. The order of the -map options fixes the order of
    // the streams.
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
    const auto lines = media::detail::stream_lines(path);
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->size(), 3);
    QStringList audio;
    for (const QString& l : *lines)
        if (l.contains(QLatin1String("Audio:"))) audio << l;
    ASSERT_EQ(audio.size(), 2);
    EXPECT_TRUE(audio[0].contains(QLatin1String("stereo")));
    EXPECT_TRUE(audio[1].contains(QLatin1String("5.1")));
    // The result is an optional, so comparing it with true also fails when the answer is unknown.
    EXPECT_EQ(media::has_audio_stream(path), true);
}

TEST(FfmpegRun, SilentVideoAndFilesWithoutStreams)
{
    QTemporaryDir dir;
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(export_test::make_clip(silent, QStringLiteral("160x120"), 10, 0.5));
    // Compared with false on purpose: a readable file without sound is a known no. For the text
    // file below, the check is that there is no answer at all.
    EXPECT_EQ(media::has_audio_stream(silent), false);

    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a video\n");
    f.close();
    EXPECT_FALSE(media::detail::stream_lines(text));
    EXPECT_FALSE(media::has_audio_stream(text));
    // A missing file and a file that is no video look alike to the caller: no lines, and no
    // exception.
    EXPECT_FALSE(media::detail::stream_lines(dir.filePath(QStringLiteral("missing.mp4"))));
}

TEST(FfmpegRun, TitleOrFileNameCannotAddAStream)
{
    QTemporaryDir dir;
    // A silent clip whose title and file name both read like an audio stream line.
    const QString path = dir.filePath(QStringLiteral("Stream #0:1(und): Audio: aac.mp4"));
    ASSERT_TRUE(export_test::make_clip(path, QStringLiteral("160x120"), 10, 0.5,
                                       {"-metadata", "title=Stream #0:1(und): Audio: aac, 48000 Hz, stereo"}));
    const auto text = media::listing(path);
    ASSERT_TRUE(text);
    // Makes sure the test proves something: the planted title has to be in the listing before
    // leaving it out means anything.
    ASSERT_TRUE(text->count(QLatin1String("Stream #")) >= 2); // the title is printed
    const auto lines = media::detail::stream_lines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(media::has_audio_stream(path), false);
}

TEST(FfmpegRun, FactsAreReadOnlyAfterTheInputsOwnLine)
{
    // A file name that holds whole lines in ffmpeg's style, with both kinds of line ending, an
    // impossible duration and an impossible bitrate.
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
    // The cut comes right after the header that holds exactly the given name, so the expected rest
    // starts with the line break behind the colon. If no such header is found, as with another
    // name, an error message or empty text, there is no rest at all.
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
        const auto rest = media::after_input(c.text, c.shown);
        EXPECT_EQ(rest, c.rest) << c.text.toStdString();
        // One stream line is left in each rest, the real one; those from the name or from an
        // earlier warning would raise the count.
        if (rest) { EXPECT_EQ(media::lines_starting_with(*rest, QStringLiteral("Stream #")).size(), 1); }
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
    const auto text = media::listing(path);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->contains(QLatin1String("5.1666666666")));

    const auto lines = media::detail::stream_lines(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(media::has_audio_stream(path), false);
    // No audio is reported as an empty codec name and 0, not as a failure.
    EXPECT_EQ(audio_codec(path), (std::pair{QString(), 0}));
    // Emptied first so that the answer is worked out from this file and not taken from an earlier
    // lookup.
    detail::clear_track_cache();
    EXPECT_EQ(audio_track(path), (std::pair{0, 0}));
    const auto bitrate = detail::header_bitrate(path);
    ASSERT_TRUE(bitrate);
    // The bound lies far above what a small half-second clip needs and far below the planted
    // 1e300, so it tells the two apart without fixing the encoder's exact rate.
    EXPECT_LT(*bitrate, 10000000);
    // The clip is progressive with standard range, so both answers are empty; "top first" or
    // "smpte2084" taken from the name would fill them.
    EXPECT_EQ(field_order(path), std::nullopt);
    EXPECT_EQ(hdr::transfer(path), std::nullopt);
    const auto facts = hdr::detail::probe(path);
    EXPECT_NEAR(facts.duration, 0.5, 0.05);
    EXPECT_EQ(facts.width, 160);
    EXPECT_DOUBLE_EQ(facts.fps, 10.0);
}

TEST(FfmpegRun, LinesStartingWithKeepsWholeLinesInOrder)
{
    // Leading spaces are skipped for the comparison but kept in the result. The title line holds
    // "Stream #" further in and is not matched, and the last line counts although no line break
    // follows it.
    const QString text = QStringLiteral(
        "Input #0, mov, from 'a.mp4':\r\n  Metadata:\n    title : Stream #9: Audio:\n"
        "  Duration: 00:00:01.00, start: 0.000000, bitrate: 8202 kb/s\n"
        "  Stream #0:0: Video: h264\n    Stream #0:1: Audio: aac\nStream #0:2: Data");
    EXPECT_EQ(media::lines_starting_with(text, QStringLiteral("Stream #")),
              QStringList({"  Stream #0:0: Video: h264", "    Stream #0:1: Audio: aac", "Stream #0:2: Data"}));
    EXPECT_EQ(media::lines_starting_with(text, QStringLiteral("Duration:")).size(), 1);
}

TEST(FfmpegRun, UndecodableBytesBecomeReplacementCharacters)
{
    // The length is given because the bytes are not plain text: 0xE9 opens a longer UTF-8 sequence
    // that the space breaks off, and 0xFF is never valid UTF-8. The text after them must survive.
    const QString s = media::decode_output(std::string("caf\xe9 \xff ok", 9));
    EXPECT_TRUE(s.contains(QChar(0xFFFD)));
    EXPECT_TRUE(s.endsWith(QLatin1String("ok")));
}

TEST(FfmpegRun, RunnerReportsExitStatusAndRaisesRunErrors)
{
    // A failing exit status is handed back as a result. Exceptions are kept for a run that does
    // not start or does not end in time.
    const auto r = media::detail::run_ffmpeg({}, 30);
    EXPECT_NE(r.returncode, 0);

    // -re reads the source at its natural speed, so 60 seconds of video cannot be done within the
    // limit of 0.3 seconds, however fast the machine.
    EXPECT_THROW(media::detail::run_ffmpeg({"-re", "-f", "lavfi", "-i", "testsrc2=duration=60", "-f", "null", "-"}, 0.3),
                 ChildTimeoutError);

    QTemporaryDir empty;
    // Stays in force to the end of the test, so the last two checks also run without an ffmpeg
    // program. There the start error becomes an empty answer instead of an exception.
    export_test::ProgramDirOverride no_program(empty.path());
    EXPECT_THROW(media::detail::run_ffmpeg({"-version"}, 10), ChildStartError);
    EXPECT_FALSE(media::detail::stream_lines(test::fixture(QStringLiteral("astronaut.png"))));
    EXPECT_FALSE(media::has_audio_stream(test::fixture(QStringLiteral("astronaut.png"))));
}

TEST(FfmpegRun, RelativeNameWithAColonIsReadAsAFileNotAProtocol)
{
    QTemporaryDir dir;
    ASSERT_TRUE(export_test::make_clip(dir.filePath(QStringLiteral("x:y.mp4")), QStringLiteral("160x120"), 10, 0.5));
    const QString before = QDir::currentPath();
    // The name has to be relative to show the problem: ffmpeg would take the "x:" at its front for
    // a protocol, while an absolute path starts with a slash.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto lines = media::detail::stream_lines(QStringLiteral("x:y.mp4"));
    const auto audio = media::has_audio_stream(QStringLiteral("x:y.mp4"));
    // The folder is put back before the assertions, because a failing ASSERT leaves the test at
    // once and later tests would run in a deleted folder.
    QDir::setCurrent(before);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1);
    EXPECT_EQ(audio, false);
}

TEST(FfmpegRun, OnlyTheInputsOwnStreamLinesCount)
{
    const QString head = QStringLiteral("\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 900 kb/s\n");
    const QString video = QStringLiteral("  Stream #0:0[0x1](und): Video: h264 (High), yuv420p(progressive), 160x120, 10 fps");
    const QString stereo = QStringLiteral("  Stream #0:1[0x2](eng): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s (default)");
    const QString surround = QStringLiteral("  Stream #0:2: Audio: ac3, 48000 Hz, 5.1(side), fltp, 384 kb/s");
    struct Case
    {
        const char* what;
        QString text;
        std::optional<QStringList> lines;
        int audio;
    };
    // Ends the last line with a line break too, as ffmpeg does.
    const auto join = [](const QStringList& l) { return l.join(QLatin1Char('\n')) + QLatin1Char('\n'); };
    // A line counts when it has exactly two spaces of indent, belongs to input 0 and names a known
    // kind, and when the numbers run from 0 without a gap. With only stream 0 before it, number 5
    // is dropped. A number repeated with the same text counts once, with other text the whole
    // listing is given up, and the result is sorted by number.
    const Case cases[] = {
        {"an ordinary listing", head + join({video, stereo, surround}), QStringList{video, stereo, surround}, 2},
        {"a tag at a tag's indent",
         head + join({video, "    Metadata:", "      Stream #0:1: Audio: aac, 48000 Hz, stereo", "      X : y"}),
         QStringList{video}, 0},
        {"a tag at no indent", head + join({video, "Stream #0:1: Audio: aac, 48000 Hz, stereo"}), QStringList{video}, 0},
        {"a tag at three spaces", head + join({video, "   Stream #0:1: Audio: aac"}), QStringList{video}, 0},
        {"another input's number", head + join({video, "  Stream #1:0: Audio: aac"}), QStringList{video}, 0},
        {"a stream number past the last", head + join({video, "    Metadata:", "  Stream #0:5: Audio: aac, 48000 Hz, stereo"}),
         QStringList{video}, 0},
        {"a line without a stream kind", head + join({video, "  Stream #0:1: Sound: aac"}), QStringList{video}, 0},
        // A tag that repeats a stream's number with other text: which line is the stream's own
        // cannot be told.
        {"a number given twice", head + join({"  Metadata:", "  Stream #0:0: Video: hevc, yuv420p10le(tv, smpte2084)", video}),
         std::nullopt, 0},
        // A stream shown under two programs repeats its own line.
        {"one stream under two programs",
         head + join({"  Program 1 ", video, stereo, "  Program 2 ", stereo, surround}), QStringList{video, stereo, surround}, 2},
        {"programs listed out of stream order", head + join({"  Program 7 ", surround, "  Program 3 ", video, stereo}),
         QStringList{video, stereo, surround}, 2},
        // The language is the file's own text and may name a kind.
        {"a language that names a kind", head + join({"  Stream #0:0(Audio: x): Video: h264, 160x120"}),
         QStringList{"  Stream #0:0(Audio: x): Video: h264, 160x120"}, 0},
        {"no stream at all", head + join({"  Stream #0:3: Audio: aac"}), std::nullopt, 0},
        {"nothing", QString(), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto lines = media::detail::stream_lines_in(c.text);
        EXPECT_EQ(lines, c.lines) << c.what;
        // An undecided listing stays undecided: without lines the audio answer is empty, not
        // false.
        EXPECT_EQ(media::detail::audio_stream_in(lines), lines ? std::optional(c.audio > 0) : std::nullopt) << c.what;
        if (lines) { EXPECT_EQ(media::detail::streams_of_kind(*lines, u"Audio").size(), c.audio) << c.what; }
    }

    // The id in square brackets and the language are skipped; the description is what follows the
    // kind, with its own brackets kept.
    const auto stream = media::detail::read_stream_line(stereo);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->index, 1);
    EXPECT_EQ(stream->kind, QStringLiteral("Audio"));
    EXPECT_EQ(stream->description, QStringLiteral("aac (LC), 48000 Hz, stereo, fltp, 128 kb/s (default)"));
    const auto lines = media::detail::stream_lines_in(head + join({video, stereo}));
    EXPECT_EQ(detail::layout_in(lines, QString(), 0), (std::pair{QStringLiteral("aac"), QStringLiteral("stereo")}));
    // The brackets after the stream number hold the file's language text. Words like "top first"
    // or "smpte2084" there must not be read as facts; only the description counts, and it says
    // progressive and bt709.
    EXPECT_EQ(detail::parse_field_order(head + join({"  Stream #0:0(top first): Video: h264, yuv420p(progressive)"})),
              std::nullopt);
    EXPECT_EQ(hdr::detail::parse_transfer(head + join({"  Stream #0:0(smpte2084): Video: h264, yuv420p(tv, bt709)"})),
              std::nullopt);
}

namespace {

// A silent clip in MKV whose tags carry the given names, line breaks included. ffmpeg's writer
// upper-cases tag names and turns spaces into underscores, so each name is written as a
// placeholder of its length and put in its place in the file afterwards (the file is written
// without checksums, so nothing else changes).
bool make_tagged_mkv(const QString& path, const QString& global_name, const QString& stream_name)
{
    const QByteArray global = global_name.toUtf8();
    const QByteArray stream = stream_name.toUtf8();
    // Padded to the name's length in UTF-8 bytes, since the file stores the sizes of its parts and
    // a swap of another length would break them. This needs names of at least 8 bytes, because a
    // shorter one does not shorten the mark.
    const QByteArray global_mark = QByteArray("VMGLOBAL").leftJustified(global.size(), 'G');
    const QByteArray stream_mark = QByteArray("VMSTREAM").leftJustified(stream.size(), 'S');
    if (!test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata", QString::fromLatin1(global_mark) + "=a",
                       "-metadata:s:v:0", QString::fromLatin1(stream_mark) + "=b", "-write_crc32", "0", path}))
        return false;
    QByteArray bytes = test::read_file(path);
    // Each mark has to occur exactly once; otherwise the swap would miss the tag or change bytes
    // elsewhere in the file.
    if (bytes.count(global_mark) != 1 || bytes.count(stream_mark) != 1) return false;
    bytes.replace(global_mark, global).replace(stream_mark, stream);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(FfmpegRun, ATagNameWithLineBreaksCannotForgeAStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagged.mkv"));
    // The file-wide tag poses as an HDR, interlaced first video stream before the real one; the
    // stream's tag adds an audio stream at the input's own indent.
    ASSERT_TRUE(make_tagged_mkv(
        path, QStringLiteral("A\n  Stream #0:0: Video: hevc, yuv420p10le(tv, smpte2084, top first), 3840x2160, 60 fps\n    B"),
        QStringLiteral("C\n  Stream #0:5: Audio: aac, 48000 Hz, stereo, fltp\n      D")));
    const auto text = media::listing(path);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->contains(QLatin1String("\n  Stream #0:5: Audio: aac"))); // ffmpeg prints the name raw

    // Two texts for stream 0: the listing cannot be told.
    EXPECT_EQ(media::detail::stream_lines(path), std::nullopt);
    // Each reader passes the doubt on as an empty answer instead of choosing one of the two texts
    // for stream 0.
    EXPECT_EQ(media::has_audio_stream(path), std::nullopt);
    EXPECT_EQ(field_order(path), std::nullopt);
    EXPECT_EQ(hdr::transfer(path), std::nullopt);

    // Without the forged first stream, the real one stands alone and the stream past it is
    // none of the input's.
    const QString second = dir.filePath(QStringLiteral("tagged2.mkv"));
    ASSERT_TRUE(make_tagged_mkv(second, QStringLiteral("A\n  Title: x\n    B"),
                                QStringLiteral("C\n  Stream #0:5: Audio: aac, 48000 Hz, stereo, fltp\n      D")));
    const auto lines = media::detail::stream_lines(second);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1);
    // The line that is left is the encoder's h264 stream, so the planted audio line was dropped
    // and not the real one.
    EXPECT_TRUE(lines->front().startsWith(QLatin1String("  Stream #0:0: Video: h264")));
    EXPECT_EQ(media::has_audio_stream(second), false);
    EXPECT_EQ(audio_codec(second), (std::pair{QString(), 0}));
    detail::clear_track_cache();
    EXPECT_EQ(audio_track(second), (std::pair{0, 0}));
    EXPECT_EQ(hdr::detail::probe(second).width, 160);
}
