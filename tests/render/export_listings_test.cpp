/*
 * Checks that the facts ExportListings gives about a media file equal those of the free reader
 * functions, and that all of them come from a single listing of the file. The first test asks both
 * ways about five files and counts the reads; the second runs a whole export through a logging
 * ffmpeg script and counts the listing commands it ran. Encoder state, cv2 verdicts and the track
 * cache outlast a single call, so the tests clear them around the work they measure.
 */
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "render/audio_media.h"
#include "render/audio_streams.h"
#include "render/encoder_args.h"
#include "render/encoder_choice.h"
#include "render/export_listings.h"
#include "render/export_media.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/video_export.h"
#include "render/video_writers.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

using audio_test::lavfi_sine;
using audio_test::make_av;

TEST(ExportListings, GiveTheFactsOfTheReadersFromOneListingPerFile)
{
    QTemporaryDir dir;
    const QString aac = dir.filePath(QStringLiteral("aac stereo.mp4"));
    ASSERT_TRUE(make_av(aac, {lavfi_sine(440, 2)}, {"-c:a", "aac", "-ac", "2"}));
    const QString two_tracks = dir.filePath(QStringLiteral("silent then tone.mkv"));
    // Silence comes first and the tone second, so taking the first track by default would not give
    // the {1, 2} expected at the end.
    ASSERT_TRUE(make_av(two_tracks, {"anullsrc=r=48000:cl=mono", lavfi_sine(440, 2, ":sample_rate=48000")},
                        {"-c:a", "pcm_s16le", "-ac", "1"}));
    const QString silent = dir.filePath(QStringLiteral("picture only.mp4"));
    ASSERT_TRUE(audio_test::make_silent_video(silent));
    const QString interlaced = dir.filePath(QStringLiteral("interlaced.mp4"));
    ASSERT_TRUE(export_test::make_clip(interlaced, "320x240", 25, 1.0, {"-vf", "setfield=tff", "-flags", "+ildct+ilme"}));
    // Never created: both ways must agree on a file that cannot be listed, and the failed read
    // still counts as the one read.
    const QString missing = dir.filePath(QStringLiteral("missing.mp4"));

    for (const QString& path : {aac, two_tracks, silent, interlaced, missing}) {
        const std::string name = QFileInfo(path).fileName().toStdString();
        ExportListings listings;
        EXPECT_EQ(listings.field_order(path), field_order(path)) << name;
        EXPECT_EQ(listings.source_bitrate(path, 2.0), source_bitrate(path, 2.0)) << name;
        EXPECT_EQ(listings.has_audio_stream(path), media::has_audio_stream(path)) << name;
        // Track 1 exists only in the two-track file, so for the others this also compares the
        // answers for a track that is not there.
        for (int track : {0, 1}) {
            EXPECT_EQ(listings.audio_layout(path, track), audio_layout(path, track)) << name << " " << track;
            EXPECT_EQ(listings.audio_codec(path, track), audio_codec(path, track)) << name << " " << track;
        }
        detail::clear_track_cache();
        EXPECT_EQ(listings.audio_track(path), audio_track(path)) << name;
        // Eight queries went before: three single ones, two for each of two tracks, and the track
        // choice.
        EXPECT_EQ(listings.reads(), 1) << name;
        listings.forget(path);
        // The answer is dropped; the call is there to cause the second read.
        listings.has_audio_stream(path);
        EXPECT_EQ(listings.reads(), 2) << name << ": a forgotten file is read again";

        ExportListings ahead;
        ahead.prefetch(path);
        // A second prefetch of the same file must join the first, or reads() would end at 2.
        ahead.prefetch(path);
        EXPECT_EQ(ahead.listing(path), listings.listing(path)) << name << ": read ahead";
        EXPECT_EQ(ahead.field_order(path), field_order(path)) << name << ": read ahead";
        EXPECT_EQ(ahead.reads(), 1) << name << ": read ahead once";
    }
    // The facts are not all alike, so the comparisons above tell something.
    EXPECT_EQ(field_order(interlaced), QStringLiteral("tff"));
    EXPECT_EQ(audio_track(two_tracks), (std::pair{1, 2}));
    EXPECT_EQ(audio_codec(aac), (std::pair{QStringLiteral("aac"), 2}));
    EXPECT_EQ(media::has_audio_stream(silent), false);
}

TEST(ExportListings, AnExportListsEachFileOnce)
{
    detail::reset_encoder_state();
    detail::reset_cv2_verdicts();
    detail::clear_track_cache();
    QTemporaryDir dir;
    QTemporaryDir program;
    const QString source = dir.filePath(QStringLiteral("with sound.mp4"));
    ASSERT_TRUE(make_av(source, {lavfi_sine(440, 2)}, {"-c:a", "aac", "-ac", "2"}));
    // Made and measured before the program folder is redirected, so nothing run for the
    // preparation gets into the log.
    const auto scan = media::frame_timing::measure_real_fps(source, 25.0, {.return_times = true});
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(*scan.times);
    FrameTracks frames(static_cast<size_t>(scan.frame_count));
    for (auto& frame : frames) frame.push_back(TrackEntry{1, Box{20, 20, 60, 60}});
    AnalysisResult analysis(scan.fps, 160, 120, scan.frame_count, std::move(frames), {1}, std::move(args));

    const QString calls = program.filePath(QStringLiteral("calls.log"));
    // The script logs its arguments and then becomes the system ffmpeg, so the export really runs.
    // "$*" joins the arguments with plain spaces, which is why the path with a space is compared
    // unquoted below.
    export_test::write_fake_ffmpeg(program.path(),
                                   "echo \"$*\" >> '" + calls.toUtf8() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    {
        export_test::ProgramDirOverride redirect(program.path());
        const RenderResult result =
            render_video(source, dir.filePath(QStringLiteral("out/with sound_blur.mp4")), analysis,
                         {{1, TrackSettings{true, "rect", std::nullopt}}});
        EXPECT_EQ(result.audio_method, QStringLiteral("copied"));
    }
    // What was learnt through the script must not serve later tests in this process.
    detail::reset_encoder_state();
    detail::reset_cv2_verdicts();

    const QString listing_of_source = QStringLiteral("-hide_banner -i ") + QFileInfo(source).absoluteFilePath();
    int source_listings = 0;
    int listings = 0;
    for (const QString& line : export_test::fake_calls(program.path())) {
        if (line == listing_of_source) ++source_listings;
        // Counts listings of any file, the source's included; commands with -map process streams
        // and are left out.
        if (line.startsWith(QStringLiteral("-hide_banner -i ")) && !line.contains(QStringLiteral(" -map "))) ++listings;
    }
    EXPECT_EQ(source_listings, 1) << export_test::fake_calls(program.path()).join('\n').toStdString();
    // The source's alone: the sound copied in the encode keeps what the source's listing told.
    EXPECT_EQ(listings, 1) << export_test::fake_calls(program.path()).join('\n').toStdString();
}

} // namespace
} // namespace veilmark::renderer
