/*
 * Tests how a media file's audio streams are read and how one of them is chosen to be carried.
 * Layout names, packet bytes and the copy rules are checked on literal values; the other tests
 * encode short files with make_av into a temporary directory and examine them through ffmpeg. The
 * choice, returned as a stream index and a stream count, depends on the measured peak of the
 * streams, starting with the default one. Answers are cached beyond a single test, so the cache is
 * cleared before a test that relies on fresh measurements. Some tests put a script in ffmpeg's
 * place, to record its calls or to supply a measurement.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "render/audio_media.h"
#include "render/audio_streams.h"
#include "render/export_media.h"

namespace veilmark::renderer {
namespace {

using audio_test::lavfi_sine;
using audio_test::make_av;

// A lavfi source of stereo silence. It has no end of its own, so a file built from it depends on
// make_av to limit its length.
const QString SILENCE = QStringLiteral("anullsrc=r=48000:cl=stereo");

TEST(AudioStreamFacts, ChannelCountOfLayoutDescriptions)
{
    // Dotted names add up their parts: 7.1.4 gives 7 + 1 + 4 = 12 and 22.2 gives 24. Names that
    // cannot be read fall back to 2, so an expected 2 can mean either real stereo or the fallback.
    const struct { const char* layout; int channels; } cases[] = {
        {"stereo", 2}, {"mono", 1}, {"5.1(side)", 6}, {"quad(side)", 4}, {"hexadecagonal", 16}, {"7.1", 8},
        {"7.1.4", 12}, {"2.1", 3}, {"22.2", 24}, {"16 channels", 16}, {"3 channels (FL+FR+LFE)", 3},
        {"FL+FR+LFE", 3}, {"", 2}, {"surround-ish", 2}, {"downmix", 2}, {"cube", 8},
        // Counts no stream has are not read: they would overflow or ask for millions of channels.
        {"64 channels", 64}, {"65 channels", 2}, {"99999999999 channels", 2}, {"2147483647.1", 2},
        {"5.1666666666", 2}, {"4294967295.4294967295.2", 2}, {"9999.9999.9999", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::channel_count(QString::fromLatin1(c.layout)), c.channels) << c.layout;
    // A list joined by plus signs counts its entries, repeated or not. 65 entries exceed the limit
    // and give the fallback of 2; with one removed, 64 is still accepted.
    QStringList many;
    for (int i = 0; i < 65; ++i) many << QStringLiteral("FL");
    EXPECT_EQ(detail::channel_count(many.join(QLatin1Char('+'))), 2);
    many.removeLast();
    EXPECT_EQ(detail::channel_count(many.join(QLatin1Char('+'))), 64);
}

TEST(AudioStreamFacts, MpegLayerFromTheFirstFrameSync)
{
    using detail::layer_from_packet;
    // The lengths are passed explicitly because a plain literal would end at its first zero byte.
    // After the eleven sync bits come two version bits and two layer bits: in 0xFD the layer bits
    // are 10, which is layer 2; in 0xFB they are 01, layer 3; in 0xFF they are 11, layer 1.
    EXPECT_EQ(layer_from_packet(std::string("\x00\xFF\xFD\x00", 4)), 2);
    EXPECT_EQ(layer_from_packet(std::string("\xFF\xFB\x54", 3)), 3);
    EXPECT_EQ(layer_from_packet(std::string("\xFF\xFF\x00", 3)), 1);
    // Layer bits 0 decide, even though a later sync would say layer 3.
    EXPECT_EQ(layer_from_packet(std::string("\xFF\xE0\xFF\xFB", 4)), std::nullopt);
    EXPECT_EQ(layer_from_packet(std::string()), std::nullopt);
    // Only the first 4096 bytes are looked at.
    std::string late(4100, '\0');
    // The sync would start at offset 4097, while the last byte examined is at 4095.
    late[4097] = '\xFF';
    late[4098] = '\xFB';
    EXPECT_EQ(layer_from_packet(late), std::nullopt);
}

TEST(AudioStreamFacts, CopyAndMixDownRules)
{
    // The two rules meet at the same limit: six channels are copied and not mixed down, seven are
    // mixed down and so cannot be copied. The codec decides as well, since mp2 and PCM are refused
    // even in stereo.
    EXPECT_TRUE(copies_audio(QStringLiteral("aac"), 6));
    EXPECT_FALSE(copies_audio(QStringLiteral("aac"), 7));
    EXPECT_FALSE(copies_audio(QStringLiteral("mp2"), 2));
    EXPECT_TRUE(copies_audio(QStringLiteral("mp3")));
    EXPECT_FALSE(copies_audio(QStringLiteral("pcm_s16le"), 2));
    EXPECT_FALSE(mixes_down(6));
    EXPECT_TRUE(mixes_down(7));
    EXPECT_TRUE(mixes_down(12));
}

TEST(AudioStreamFacts, ReadFromTheListingOfRealFiles)
{
    QTemporaryDir dir;
    const QString mkv = dir.filePath(QStringLiteral("four.mkv"));
    // Each stream gets its own codec so that a mixed-up index shows. The pan filter repeats the
    // one input channel eight times, which makes stream 1 a true 7.1 stream.
    ASSERT_TRUE(make_av(mkv, {lavfi_sine(440, 1), lavfi_sine(440, 1), lavfi_sine(440, 1)},
                        {QStringLiteral("-c:a:0"), QStringLiteral("aac"), QStringLiteral("-ac:a:0"), QStringLiteral("2"),
                         QStringLiteral("-c:a:1"), QStringLiteral("pcm_s16le"), QStringLiteral("-filter:a:1"),
                         QStringLiteral("pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0"),
                         QStringLiteral("-c:a:2"), QStringLiteral("libmp3lame")},
                        1.0));
    EXPECT_EQ(audio_layout(mkv, 0), (std::pair{QStringLiteral("aac"), QStringLiteral("stereo")}));
    EXPECT_EQ(audio_codec(mkv, 0), (std::pair{QStringLiteral("aac"), 2}));
    EXPECT_EQ(audio_layout(mkv, 1), (std::pair{QStringLiteral("pcm_s16le"), QStringLiteral("7.1")}));
    EXPECT_EQ(audio_codec(mkv, 1), (std::pair{QStringLiteral("pcm_s16le"), 8}));
    EXPECT_EQ(audio_codec(mkv, 2), (std::pair{QStringLiteral("mp3"), 1}));
    // An index past the last stream of a readable file gives a pair without a codec. A file that
    // cannot be read gives nullopt, as checked below, so callers can tell the two apart.
    EXPECT_EQ(audio_layout(mkv, 3), (std::pair{QString(), QString()}));
    EXPECT_EQ(audio_codec(mkv, 3), (std::pair{QString(), 0}));

    // MPEG layer II in an MP4 is listed as "mp3"; its frame header names it mp2.
    const QString mp2 = dir.filePath(QStringLiteral("layer2.mp4"));
    ASSERT_TRUE(make_av(mp2, {lavfi_sine(440, 1)}, {QStringLiteral("-c:a"), QStringLiteral("mp2")}, 1.0));
    // The distinction matters to copies_audio, which accepts mp3 but refuses mp2.
    EXPECT_EQ(audio_codec(mp2), (std::pair{QStringLiteral("mp2"), 1}));

    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a video\n");
    f.close();
    EXPECT_EQ(audio_layout(text), std::nullopt);
    EXPECT_EQ(audio_codec(dir.filePath(QStringLiteral("missing.mp4"))), std::nullopt);
}

// Gives each test its own directory and an empty track cache, so that no measurement from an
// earlier test can answer for a new file.
class AudibleTrack : public ::testing::Test
{
protected:
    void SetUp() override { detail::clear_track_cache(); }
    QString make(const QString& name, const QStringList& sources, const QStringList& dispositions = {})
    {
        const QString path = dir.filePath(name);
        QStringList args{QStringLiteral("-c:a"), QStringLiteral("aac")};
        args << dispositions;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // A failed encode is reported, but the test goes on with the path.
        EXPECT_TRUE(make_av(path, sources, args, 1.0));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(AudibleTrack, FirstAudibleStreamDefaultFirst)
{
    const log::Capture capture(log::Level::Info);
    // The silent first stream is the default (MP4 marks the first); the tone on the second is carried.
    const QString silent_first = make(QStringLiteral("silent_first.mp4"), {SILENCE, lavfi_sine(440, 1)});
    // The index counts from 0, while the log line below counts from 1, so index 1 appears there as
    // track 2.
    EXPECT_EQ(audio_track(silent_first), (std::pair{1, 2}));
    const std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("INFO renderer: audio: 2 tracks in silent_first.mp4, carrying track 2"), std::string::npos) << log;

    const QString all_silent = make(QStringLiteral("all_silent.mp4"), {SILENCE, SILENCE, SILENCE});
    // With nothing audible the first stream is kept, and the count still reports all three.
    EXPECT_EQ(audio_track(all_silent), (std::pair{0, 3}));

    const QString single = make(QStringLiteral("single.mp4"), {SILENCE});
    EXPECT_EQ(audio_track(single), (std::pair{0, 1}));

    const QString none = dir.filePath(QStringLiteral("none.mp4"));
    ASSERT_TRUE(audio_test::make_silent_video(none, 1.0));
    // Index 0 is also returned when there is no audio at all; only the count of 0 tells this apart
    // from a single stream.
    EXPECT_EQ(audio_track(none), (std::pair{0, 0}));
}

TEST_F(AudibleTrack, DefaultFlaggedStreamIsMeasuredFirstAndAnswersAreKept)
{
    const QString both = make(QStringLiteral("both.mp4"), {lavfi_sine(440, 1), lavfi_sine(660, 1)},
                              {QStringLiteral("-disposition:a:0"), QStringLiteral("0"), QStringLiteral("-disposition:a:1"),
                               QStringLiteral("default")});
    QTemporaryDir program;
    // The script notes its arguments and then runs the real ffmpeg, so the measurements stay
    // genuine. It is installed after the file is encoded, which keeps the encoding out of the log.
    export_test::write_fake_ffmpeg(program.path(), "echo \"$*\" >> '" + program.filePath("calls.log").toUtf8() +
                                                       "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    const export_test::ProgramDirOverride redirect(program.path());

    EXPECT_EQ(audio_track(both), (std::pair{1, 2}));
    QStringList calls = export_test::fake_calls(program.path());
    // The default stream is audible, so the search ends after one measurement and stream 0 is
    // never measured. The space after the index keeps a pattern such as 0:a:1 from matching
    // 0:a:10.
    EXPECT_EQ(export_test::count_matching(calls, QStringLiteral("volumedetect")), 1);
    EXPECT_EQ(export_test::count_matching(calls, QStringLiteral("-map 0:a:1 ")), 1);
    EXPECT_EQ(export_test::count_matching(calls, QStringLiteral("-map 0:a:0 ")), 0);

    // Unchanged: answered from the cache without starting ffmpeg.
    EXPECT_EQ(audio_track(both), (std::pair{1, 2}));
    EXPECT_EQ(export_test::fake_calls(program.path()).size(), calls.size());
}

TEST_F(AudibleTrack, MissingFileIsNotCachedAndARewrittenFileIsExaminedAgain)
{
    const QString path = dir.filePath(QStringLiteral("later.mp4"));
    // Were this answer kept, the same path would still report no audio once the file exists.
    EXPECT_EQ(audio_track(path), (std::pair{0, 0}));
    ASSERT_TRUE(make_av(path, {SILENCE, lavfi_sine(440, 1)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}, 1.0));
    EXPECT_EQ(audio_track(path), (std::pair{1, 2}));
    // Rewritten with one stream more (another size): examined afresh.
    ASSERT_TRUE(make_av(path, {SILENCE, SILENCE, lavfi_sine(440, 1)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}, 1.0));
    EXPECT_EQ(audio_track(path), (std::pair{2, 3}));
}

TEST_F(AudibleTrack, StreamTitlesThatReadLikeALoudnessAreNotTakenForOne)
{
    // ffmpeg prints every stream's title before the measurement; a title is not a measurement.
    const QString path = dir.filePath(QStringLiteral("titled.mkv"));
    ASSERT_TRUE(make_av(path, {SILENCE, lavfi_sine(440, 1)},
                        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata:s:a:0"),
                         QStringLiteral("title=max_volume: -1.0 dB")},
                        1.0));
    // Taking the title for the measurement would give -1.0 dB here, and the silent stream would be
    // chosen over the tone.
    const auto silent = detail::peak_db(path, 0, 30);
    ASSERT_TRUE(silent);
    EXPECT_LE(*silent, detail::AUDIBLE_PEAK_DB);
    EXPECT_EQ(audio_track(path), (std::pair{1, 2}));

    // A loud stream titled as if it were silent is still heard.
    const QString loud = dir.filePath(QStringLiteral("loud_titled.mkv"));
    ASSERT_TRUE(make_av(loud, {lavfi_sine(440, 1), SILENCE},
                        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata:s:a:0"),
                         QStringLiteral("title=max_volume: -inf dB")},
                        1.0));
    const auto tone = detail::peak_db(loud, 0, 30);
    ASSERT_TRUE(tone);
    EXPECT_GT(*tone, detail::AUDIBLE_PEAK_DB);
}

TEST(PeakLoudness, SilenceIsNotAudibleAndMinusInfinityIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.mkv"));
    // PCM stores the samples without lossy coding, so the silent stream stays exactly zero.
    ASSERT_TRUE(make_av(path, {lavfi_sine(440, 1), QStringLiteral("anullsrc=r=48000:cl=mono")},
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 1.0));
    const auto tone = detail::peak_db(path, 0, 30);
    ASSERT_TRUE(tone);
    EXPECT_GT(*tone, detail::AUDIBLE_PEAK_DB);
    const auto silence = detail::peak_db(path, 1, 30);
    ASSERT_TRUE(silence);
    EXPECT_LE(*silence, detail::AUDIBLE_PEAK_DB);
    // The file has streams 0 and 1. A missing stream gives no value, which is not the same as
    // silence.
    EXPECT_EQ(detail::peak_db(path, 2, 30), std::nullopt);

    // A build that reports digital silence as minus infinity: read, and never audible.
    QTemporaryDir program;
    // Only calls that contain volumedetect get the made-up answer, printed to stderr after an
    // input line naming the fourth argument. Other calls reach the real ffmpeg, so the streams can
    // still be listed.
    export_test::write_fake_ffmpeg(program.path(),
                                   "case \" $* \" in *volumedetect*) printf \"Input #0, matroska, from '%s':\\n\" \"$4\" >&2;"
                                   " echo '[Parsed_volumedetect_0] max_volume: -inf dB' >&2; exit 0;; esac\n"
                                   "exec /usr/bin/ffmpeg \"$@\"\n");
    const export_test::ProgramDirOverride redirect(program.path());
    const auto inf = detail::peak_db(path, 0, 30);
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
    detail::clear_track_cache();
    // Stream 0 really holds a tone, but the script reports minus infinity for both streams, so the
    // choice falls back to the first.
    EXPECT_EQ(audio_track(path), (std::pair{0, 2}));
}

TEST(PeakLoudness, AFileNameCannotSupplyTheMeasurement)
{
    QTemporaryDir dir;
    // ffmpeg repeats the input's name in its output. The line breaks in this name put a complete,
    // convincing measurement on a line of its own, which must not be read as the result.
    const QString path = dir.filePath(QStringLiteral("quiet\n[Parsed_volumedetect_0 @ 0x1] max_volume: -1.0 dB\n.mkv"));
    ASSERT_TRUE(make_av(path, {SILENCE}, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 1.0));
    const auto peak = detail::peak_db(path, 0, 30);
    ASSERT_TRUE(peak);
    EXPECT_LE(*peak, detail::AUDIBLE_PEAK_DB);
}

} // namespace
} // namespace veilmark::renderer
