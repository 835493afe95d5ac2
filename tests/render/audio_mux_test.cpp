/*
 * Runs mux_audio against real media made with ffmpeg, then reads the muxed file, the log and the
 * folder back to see what happened. A typical test builds a source with sound, makes a silent
 * picture in the fixture's folder, muxes the source's audio into that picture in place and checks
 * the returned method: "copied", "re-encoded" or nothing. Tests that care about the exact command
 * line, or need ffmpeg to fail, first call fake_ffmpeg, which puts a logging wrapper in front of
 * the system program; calls() then reads that log. The last test checks only the arithmetic of the
 * time limit.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "render/audio_media.h"
#include "render/audio_mux.h"
#include "render/audio_streams.h"
#include "render/export_media.h"
#include "render/render_error.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

using audio_test::lavfi_sine;
using audio_test::make_av;
using test::read_file;

// The temporary files a mux may leave in a folder.
QStringList mux_leftovers(const QString& dir)
{
    // The names begin with a dot, so QDir::Hidden is needed: without it the listing would leave
    // them out and each check for leftovers would pass whatever was there.
    return QDir(dir).entryList({QStringLiteral(".veilmark-mux-*")}, QDir::Files | QDir::Hidden);
}

// Gives each test one folder for media and a separate one for the fake program, so that the
// wrapper and its log never show up among the files a test inspects. Both folders are removed when
// the fixture is destroyed.
class AudioMux : public ::testing::Test
{
protected:
    QString silent(const QString& name = QStringLiteral("export.mp4"), double seconds = 2.0)
    {
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the path is still returned and the test goes on.
        EXPECT_TRUE(audio_test::make_silent_video(path, seconds));
        return path;
    }
    // A program folder whose ffmpeg logs each call, then runs `script` (shell) before the system ffmpeg.
    void fake_ffmpeg(const QByteArray& script = {})
    {
        // The call is logged before the script runs, so a call that the script ends early with
        // exit is still counted. The script is joined on without a separator and must therefore
        // end in a newline. The arguments are joined with spaces into one line per call, which is
        // the form the tests match against.
        export_test::write_fake_ffmpeg(program.path(), "echo \"$*\" >> '" + program.filePath("calls.log").toUtf8() + "'\n" +
                                                           script + "exec /usr/bin/ffmpeg \"$@\"\n");
        // Held by the fixture so that the redirection outlasts this helper and covers the rest of
        // the test. It is declared after the program folder and so is destroyed before that folder
        // is removed.
        redirect = std::make_unique<export_test::ProgramDirOverride>(program.path());
    }
    QStringList calls() const { return export_test::fake_calls(program.path()); }
    QTemporaryDir dir;
    QTemporaryDir program;
    std::unique_ptr<export_test::ProgramDirOverride> redirect;
};

// Covers both successful routes: AAC is carried over as it is, PCM is encoded to AAC. Each result
// is checked three ways, by the returned method, by the codec and channel count read from the
// file, and by the log line.
TEST_F(AudioMux, CopiesAnMp4SafeStreamAndReencodesTheRest)
{
    const log::Capture capture(log::Level::Info);
    const QString aac_source = dir.filePath(QStringLiteral("aac.mp4"));
    // The sine source is mono, so "-ac 2" makes this one stereo. The two sources then differ in
    // channel count as well as codec, and the expected pairs (aac, 2) and (aac, 1) cannot be mixed
    // up.
    ASSERT_TRUE(make_av(aac_source, {lavfi_sine(440, 2)}, {QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                           QStringLiteral("-ac"), QStringLiteral("2")}));
    const QString pcm_source = dir.filePath(QStringLiteral("pcm.mkv"));
    ASSERT_TRUE(make_av(pcm_source, {lavfi_sine(440, 2)}, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));

    const QString copied = silent(QStringLiteral("copied.mp4"));
    // Read before the mux, since the mux puts its result under the same name and the permissions
    // could change with it.
    const auto permissions = QFileInfo(copied).permissions();
    EXPECT_EQ(mux_audio(copied, aac_source), QStringLiteral("copied"));
    EXPECT_EQ(QFileInfo(copied).permissions(), permissions) << "the export keeps its permissions";
    EXPECT_EQ(audio_codec(copied), (std::pair{QStringLiteral("aac"), 2}));

    const QString encoded = silent(QStringLiteral("encoded.mp4"));
    EXPECT_EQ(mux_audio(encoded, pcm_source), QStringLiteral("re-encoded"));
    EXPECT_EQ(audio_codec(encoded), (std::pair{QStringLiteral("aac"), 1}));

    const std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("INFO renderer: audio muxed (copy, aac 2 ch) into copied.mp4"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO renderer: audio muxed (aac, from pcm_s16le 1 ch) into encoded.mp4"), std::string::npos) << log;
    EXPECT_TRUE(mux_leftovers(dir.path()).isEmpty());
}

// Titles and chapters can come in from either input, so both the picture and the source are given
// them before the mux.
TEST_F(AudioMux, DropsChaptersAndContainerMetadata)
{
    const QString meta = dir.filePath(QStringLiteral("meta.txt"));
    QFile f(meta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The chapter runs from 0 to 500 in units of 1/1000 s, the first half second of a one-second
    // clip. The two titles spell the marker word with different capitals, which is why both
    // spellings are searched for below.
    f.write(";FFMETADATA1\ntitle=Secret place\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Chapter secret\n");
    f.close();
    const QString video = dir.filePath(QStringLiteral("export.mp4"));
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    // Input 0 is the picture, 1 the tone and 2 the metadata file, hence the "2" given to both
    // -map_metadata and -map_chapters.
    for (const QString& path : {video, source})
        ASSERT_TRUE(test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=size=160x120:rate=25:duration=1"), QStringLiteral("-f"),
                                  QStringLiteral("lavfi"), QStringLiteral("-i"), lavfi_sine(440, 1), QStringLiteral("-i"), meta,
                                  QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                                  QStringLiteral("-map_metadata"), QStringLiteral("2"), QStringLiteral("-map_chapters"),
                                  QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                  QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
                                  QStringLiteral("aac"), path}));
    // Proves that the chapter really got into the file; otherwise its absence after the mux would
    // show nothing.
    ASSERT_NE(audio_test::listing(video).find("Chapter secret"), std::string::npos);
    // The first pass uses default options and the second adds a filter, so that the plain and the
    // filtered command are both covered. The second pass muxes into the file the first one already
    // replaced, so by then the metadata can come only from the source.
    for (const char* edit : {"none", "silenced"}) {
        MuxOptions o;
        if (std::string(edit) == "silenced") o.mute_filter = QStringLiteral("volume=enable='between(t,0.000,0.500)':volume=0");
        ASSERT_TRUE(mux_audio(video, source, o)) << edit;
        const std::string listed = audio_test::listing(video);
        EXPECT_EQ(listed.find("Secret"), std::string::npos) << edit << "\n" << listed;
        EXPECT_EQ(listed.find("secret"), std::string::npos) << edit << "\n" << listed;
        EXPECT_EQ(listed.find("Chapter"), std::string::npos) << edit << "\n" << listed;
    }
}

TEST_F(AudioMux, MixesMoreThanSixChannelsDownTo51WithoutLosingOne)
{
    const log::Capture capture(log::Level::Info);
    // 7.1 PCM with sound only on SL (channel 6): the 5.1 export carries it on BL (channel 4).
    const QString source = dir.filePath(QStringLiteral("surround.mkv"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)},
                        {QStringLiteral("-af"), QStringLiteral("pan=7.1|c6=c0"), QStringLiteral("-c:a"),
                         QStringLiteral("pcm_s16le")}));
    // Confirms that the source really has eight channels; with six or fewer there would be nothing
    // to mix down.
    ASSERT_EQ(audio_codec(source), (std::pair{QStringLiteral("pcm_s16le"), 8}));
    const QString video = silent();
    EXPECT_EQ(mux_audio(video, source), QStringLiteral("re-encoded"));
    EXPECT_EQ(audio_codec(video), (std::pair{QStringLiteral("aac"), 6}));
    EXPECT_EQ(audio_layout(video)->second, QStringLiteral("5.1"));

    const auto peak_of = [&](int channel) {
        // Isolates one channel with pan and reads its peak from the text volumedetect prints on
        // standard error, so the log level must not be lowered to errors here. Half gain takes
        // about 6 dB off the sine's -18 dB, which puts channel 4 near -24 dB, above the -30 dB
        // limit.
        const auto r = run_child(audio_test::SYSTEM_FFMPEG,
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), video,
                                  QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c%1,volumedetect").arg(channel),
                                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                 60);
        const std::string err = r.err;
        const auto at = err.find("max_volume: ");
        // The label "max_volume: " is 12 characters long, so the number starts there, and stod
        // stops at the unit after it. A missing label counts as -200 dB, that is, as silence.
        return at == std::string::npos ? -200.0 : std::stod(err.substr(at + 12));
    };
    // The sine source peaks at -18 dB and the back left mixes BL and SL at half gain each.
    EXPECT_GT(peak_of(4), -30.0) << "SL reaches the back left";
    // The other five channels had no sound in the source. The limit of -60 dB leaves room for the
    // faint noise of lossy coding.
    for (int c : {0, 1, 2, 3, 5}) EXPECT_LT(peak_of(c), -60.0) << "channel " << c;
    const std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("audio muxed (aac, from pcm_s16le 8 ch, mixed down to 5.1) into export.mp4"), std::string::npos)
        << log;
}

// Pins the order of the arguments for a trimmed, filtered mux and for one with a filter graph.
// Calls are picked out by "0:v:0", the picture mapping of a mux command.
TEST_F(AudioMux, CommandLinesOfTheCases)
{
    fake_ffmpeg();
    const QString source = dir.filePath(QStringLiteral("two.mp4"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2), lavfi_sine(660, 2)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}));

    const QString video = silent();
    // The values reappear in the command: start 0.5 as "-ss 0.500", length 1.25 as "-t 1.250" and
    // track 1 as "1:a:1?". The voice filter must come before the mute filter in the chain.
    MuxOptions trimmed;
    trimmed.start_seconds = 0.5;
    trimmed.duration = 1.25;
    trimmed.track = 1;
    trimmed.voice_filter = QStringLiteral("volume=0.5");
    trimmed.mute_filter = QStringLiteral("volume=enable='between(t,0.000,0.500)':volume=0");
    EXPECT_EQ(mux_audio(video, source, trimmed), QStringLiteral("re-encoded"));
    QString last = calls().filter(QStringLiteral("0:v:0")).last();
    // Only the beginning is compared, because the command ends with a temporary file name the test
    // cannot know. -ss and -t stand before the second -i, so ffmpeg applies them to the source and
    // leaves the picture uncut.
    EXPECT_TRUE(last.startsWith(QStringLiteral("-y -hide_banner -loglevel error -i ") + video + QStringLiteral(" -ss 0.500 -t 1.250 -i ") +
                                source + QStringLiteral(" -map 0:v:0 -map 1:a:1? -c:v copy -map_metadata -1 -map_chapters -1 "
                                                        "-movflags +faststart -af volume=0.5,volume=enable='between(t,0.000,0.500)':volume=0 "
                                                        "-c:a aac -b:a 128k ")))
        << last.toStdString();
    // The source's audio is cut to the trimmed length.
    EXPECT_NEAR(audio_test::decode(video).size() / 48000.0, 1.25, 0.05);

    MuxOptions graph;
    // The graph cuts the track at 1 s and joins the two parts again, so the length stays the same.
    // Its output label [aout] is what the command must map in place of a source stream.
    graph.audio_graph = QStringLiteral("[1:a:0]asplit=2[s0][s1];[s0]atrim=end=1[p0];[s1]atrim=start=1[p1];"
                                       "[p0][p1]concat=n=2:v=0:a=1[aout]");
    graph.voice_filter = QStringLiteral("volume=0.5");
    // A negative start and a length of zero both stand for no trimming, so neither option may
    // appear.
    graph.start_seconds = -2.0;
    graph.duration = 0.0;
    EXPECT_EQ(mux_audio(video, source, graph), QStringLiteral("re-encoded"));
    last = calls().filter(QStringLiteral("0:v:0")).last();
    EXPECT_FALSE(last.contains(QLatin1String(" -ss "))) << "a negative start is no trim";
    EXPECT_FALSE(last.contains(QLatin1String(" -t ")));
    EXPECT_FALSE(last.contains(QLatin1String("volume=0.5"))) << "with a graph the chains are unused";
    EXPECT_TRUE(last.contains(QLatin1String(" -filter_complex ") + *graph.audio_graph + QLatin1String(" -map [aout] ")));
}

// A graph ends in [aout], but eight channels still have to become six. The expected command
// renames the graph's output to [premix] and lets the mixing step produce [aout], so the mapping
// stays the same with or without a mix.
TEST_F(AudioMux, GraphOnASurroundSourceMixesAfterTheGraph)
{
    fake_ffmpeg();
    const QString source = dir.filePath(QStringLiteral("surround.mkv"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)},
                        {QStringLiteral("-af"), QStringLiteral("pan=7.1|c0=c0|c1=c0"), QStringLiteral("-c:a"),
                         QStringLiteral("pcm_s16le")}));
    MuxOptions o;
    o.audio_graph = QStringLiteral("[1:a:0]asplit=2[s0][s1];[s0]atrim=end=1[p0];[s1]atrim=start=1[p1];"
                                   "[p0][p1]concat=n=2:v=0:a=1[aout]");
    const QString video = silent();
    EXPECT_EQ(mux_audio(video, source, o), QStringLiteral("re-encoded"));
    EXPECT_EQ(audio_codec(video), (std::pair{QStringLiteral("aac"), 6}));
    const QString last = calls().filter(QStringLiteral("0:v:0")).last();
    // In pan, "<" scales the gains so that they add up to 1: "BL<c4+c6" takes half of each
    // channel, and a channel with a single source keeps its full level.
    EXPECT_TRUE(last.contains(QLatin1String("concat=n=2:v=0:a=1[premix];[premix]pan=5.1|FL<c0|FR<c1|FC<c2|LFE<c3|"
                                            "BL<c4+c6|BR<c5+c7[aout] -map [aout] ")))
        << last.toStdString();
    EXPECT_TRUE(last.contains(QLatin1String(" -c:a aac -b:a 128k ")));
}

// An exit code of 0 is not enough for success; the output must also hold something. The wrapper
// pads its arguments with spaces so that "-c:a copy" matches as whole words, and only the copy
// attempt is cut short.
TEST_F(AudioMux, AnEmptyResultMovesOnToTheNextAttempt)
{
    // The stream copy "succeeds" without writing anything; the AAC attempt then carries the sound.
    fake_ffmpeg("case \" $* \" in *\" -c:a copy \"*) exit 0;; esac\n");
    const QString source = dir.filePath(QStringLiteral("aac.mp4"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}));
    const QString video = silent();
    EXPECT_EQ(mux_audio(video, source), QStringLiteral("re-encoded"));
    // Two mux commands: the copy that wrote nothing and the AAC attempt after it.
    EXPECT_EQ(export_test::count_matching(calls(), QStringLiteral("0:v:0")), 2);
}

TEST_F(AudioMux, AFailedMuxLeavesTheSilentVideoUntouched)
{
    const log::Capture capture(log::Level::Info);
    // Fails each command that maps "0:v:0" and passes other calls on to the system ffmpeg, so the
    // source can still be examined and both mux attempts are reached.
    fake_ffmpeg("case \" $* \" in *\" 0:v:0 \"*) echo 'no room' >&2; exit 1;; esac\n");
    const QString source = dir.filePath(QStringLiteral("aac.mp4"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}));
    const QString video = silent();
    // The whole content is kept for comparison, so even a partly written result under the export's
    // name would be noticed.
    const QByteArray before = read_file(video);
    EXPECT_EQ(mux_audio(video, source), std::nullopt);
    EXPECT_EQ(read_file(video), before);
    EXPECT_EQ(export_test::count_matching(calls(), QStringLiteral("0:v:0")), 2) << "copy, then AAC";
    EXPECT_TRUE(mux_leftovers(dir.path()).isEmpty());
    const std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("WARNING renderer: audio mux failed for export.mp4; keeping silent video"), std::string::npos) << log;
}

TEST_F(AudioMux, MissingProgramAndUncreatableTemporaryFile)
{
    const log::Capture capture(log::Level::Info);
    const QString source = dir.filePath(QStringLiteral("aac.mp4"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 1)}, {QStringLiteral("-c:a"), QStringLiteral("aac")}, 1.0));
    // A folder that does not exist leaves no place for the temporary file. This is thrown as an
    // error, unlike a missing or failing ffmpeg, which gives an empty result.
    EXPECT_THROW(mux_audio(dir.filePath(QStringLiteral("no/such/folder/export.mp4")), source), RenderError);
    {
        // fake_ffmpeg is not called in this test, so the program folder is empty and no ffmpeg can
        // be found in it.
        const export_test::ProgramDirOverride nowhere(program.path());
        const QString video = silent();
        EXPECT_EQ(mux_audio(video, source), std::nullopt);
        EXPECT_TRUE(mux_leftovers(dir.path()).isEmpty());
    }
    const std::string log = export_test::log_text(capture);
    EXPECT_NE(log.find("WARNING renderer: mux skipped: ffmpeg not found at "), std::string::npos) << log;
}

// ffmpeg takes the text before a colon as a protocol name, so "s:rc.mkv" given bare would not be
// opened as a file. The names must be relative to show this, which is why the test changes the
// current folder.
TEST_F(AudioMux, RelativeNamesWithAColonAreReadAsFilesNotProtocols)
{
    // Two audio streams, the first silent, so that the track choice measures them too.
    ASSERT_TRUE(make_av(dir.filePath(QStringLiteral("s:rc.mkv")), {QStringLiteral("anullsrc=r=48000:cl=mono"),
                        lavfi_sine(440, 2)}, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));
    silent(QStringLiteral("v:id.mp4"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto track = audio_track(QStringLiteral("s:rc.mkv"));
    MuxOptions options;
    options.track = track.first;
    const auto method = mux_audio(QStringLiteral("v:id.mp4"), QStringLiteral("s:rc.mkv"), options);
    // The current folder belongs to the whole process. It is restored before the results are
    // checked, so that later tests find it as it was.
    QDir::setCurrent(before);
    // Track 1 of 2 streams: the silent first stream is passed over for the tone.
    EXPECT_EQ(track, (std::pair{1, 2}));
    EXPECT_EQ(method, QStringLiteral("re-encoded"));
    // The sine peaks at about -18 dB, so anything above -20 dB shows that the tone was carried and
    // not the silent stream.
    EXPECT_GT(audio_test::peak_dbfs(audio_test::decode(dir.filePath(QStringLiteral("v:id.mp4")))), -20.0);
    EXPECT_TRUE(mux_leftovers(dir.path()).isEmpty());
}

// The expected values fit a base time plus 0.2 s for each MiB: 600 + 1024 / 5 = 804.8 and 600 +
// 10240 / 5 = 2648.
TEST(AudioMuxLimit, GrowsWithTheVideo)
{
    EXPECT_DOUBLE_EQ(detail::mux_time_limit(600, qint64(1) << 30), 804.8);
    // The cast comes before the shift because 10 << 30 does not fit in a 32-bit int.
    EXPECT_DOUBLE_EQ(detail::mux_time_limit(600, qint64(10) << 30), 2648.0);
    // Adding the size would give 3204.8, but the limit stays at 3000.
    EXPECT_DOUBLE_EQ(detail::mux_time_limit(3000, qint64(1) << 30), 3000.0);
    // With no known size nothing is added to the base.
    EXPECT_DOUBLE_EQ(detail::mux_time_limit(30, std::nullopt), 30.0);
}

} // namespace
} // namespace veilmark::renderer
