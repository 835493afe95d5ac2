/*
 * Checks the parts of the review page that need no window: the scan that turns per-frame tracks
 * into sightings, counts and scores, the per-frame face count, and the arithmetic between frames,
 * clock text and sound positions. The scan tests fill a FrameTracks list, move it into an
 * AnalysisResult and read the maps scan_tracks returns. An id missing from one of those maps is a
 * result in itself, so absence is tested as well as values. The clock tests mostly feed plain
 * numbers; one encodes short clips and reads them back.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "detection/video_analysis.h"
#include "media/frame_timing.h"
#include "review/review_playback.h"
#include "support/test_env.h"
#include "ui/queue_item.h"
#include "scan_entries.h"

namespace veilmark::review {
namespace {

using test::seen;

TEST(TrackScan, FirstAndLastAppearancesAndScores)
{
    FrameTracks frames(100);
    // Track 1 is present on frames 5 to 9 but scored on 5 and 7 alone. Presence sets first and
    // last, scores set the count of 2, so the two must stay apart.
    for (int f = 5; f <= 9; ++f)
        frames[f].push_back(seen(1, f, f == 5 ? std::optional(0.91) : f == 7 ? std::optional(0.88) : std::nullopt));
    for (int f : {2, 3, 10, 11, 12}) frames[f].push_back(seen(2, f, 0.0)); // a gap; a score of 0 counts
    for (int f = 20; f < 25; ++f) frames[f].push_back(seen(3, f));           // held throughout
    for (int f = 30; f < 33; ++f) frames[f].push_back(seen(-1, f));          // hand-drawn, with entries
    // -3 is listed but gets neither entries nor a manual track, so the scan has nowhere to start
    // it and leaves it out.
    AnalysisResult analysis(25.0, 320, 240, 100, std::move(frames), {1, 2, 3, -1, -2, -3});
    analysis.manual_tracks.insert_or_assign(ManualTrack(-1, 30, Box{30, 30, 40, 40}));
    ManualTrack unseen(-2, 40, Box{1, 2, 3, 4});
    // The checkpoint at 90 must not count as a sighting: the row starts at 40, and last_seen has
    // no entry because no frame holds this id.
    unseen.upsert_checkpoint(90, Box{5, 6, 7, 8});
    analysis.manual_tracks.insert_or_assign(unseen);

    const TrackScan scan = scan_tracks(analysis);
    EXPECT_EQ(scan.first_seen.at(1), std::pair(5, Box{5, 5, 15, 15}));
    EXPECT_EQ(scan.last_seen.at(1), 9);
    EXPECT_EQ(scan.real_count.at(1), 2);
    EXPECT_EQ(scan.scores.at(1), (std::vector<double>{0.91, 0.88}));
    EXPECT_EQ(scan.first_seen.at(2).first, 2);
    EXPECT_EQ(scan.last_seen.at(2), 12);
    EXPECT_EQ(scan.real_count.at(2), 5);
    EXPECT_EQ(scan.first_seen.at(3).first, 20);
    // A track without scores is absent from both maps, not mapped to 0 or to an empty list, so a
    // reader has to look the id up before using at().
    EXPECT_FALSE(scan.real_count.count(3));
    EXPECT_FALSE(scan.scores.count(3));
    EXPECT_EQ(scan.first_seen.at(-1).first, 30);
    EXPECT_EQ(scan.last_seen.at(-1), 32);
    EXPECT_FALSE(scan.real_count.count(-1));
    EXPECT_EQ(scan.first_seen.at(-2), std::pair(40, Box{1, 2, 3, 4})) << "a box never in the frames";
    EXPECT_FALSE(scan.last_seen.count(-2));
    EXPECT_FALSE(scan.first_seen.count(-3));
    EXPECT_EQ(scan.first_seen.size(), 5u);
}

TEST(TrackScan, AFaceIsPicturedAtTheBestOfItsFirstDetections)
{
    // Track 1 fades in: its first detections are weak. Track 2 scores best much later, past
    // the first detections, where it may no longer look like its start.
    FrameTracks frames(60);
    // Frames 2 to 7 take these in order, so 0.93 lands on frame 5, where the picture is expected.
    const double fade[] = {0.31, 0.45, 0.62, 0.93, 0.8, 0.78};
    for (int f = 0; f < 6; ++f) frames[f + 2].push_back(seen(1, f + 2, fade[f]));
    // 0.7 is a tie that the earliest frame, 10, wins. The 0.99 on frame 39 is the thirtieth
    // detection, too late to be chosen.
    for (int f = 10; f < 40; ++f) frames[f].push_back(seen(2, f, f == 39 ? 0.99 : 0.7));
    AnalysisResult analysis(25.0, 320, 240, 60, std::move(frames), {1, 2});
    const TrackScan scan = scan_tracks(analysis);
    EXPECT_EQ(scan.picture_at.at(1), std::pair(5, Box{5, 5, 15, 15}));
    EXPECT_EQ(scan.picture_at.at(2).first, 10);
    EXPECT_EQ(scan.first_seen.at(1).first, 2) << "the row still starts where the face does";
}

// Ids far apart, or in the frames without being listed among the tracks, are scanned as any other.
TEST(TrackScan, IdsOfAnySizeAreScannedAlike)
{
    FrameTracks frames(20);
    for (int f = 3; f <= 6; ++f) frames[f].push_back(seen(9'000'000, f, 0.8));
    for (int f = 4; f <= 8; ++f) frames[f].push_back(seen(2, f, f == 4 ? std::optional(0.7) : std::nullopt));
    for (int f = 10; f <= 11; ++f) frames[f].push_back(seen(5, f, 0.6)); // not among the tracks
    AnalysisResult analysis(25.0, 320, 240, 20, std::move(frames), {2, 9'000'000});
    const TrackScan scan = scan_tracks(analysis);
    struct Want { int id; int first; int last; int real; };
    for (const Want& w : {Want{9'000'000, 3, 6, 4}, Want{2, 4, 8, 1}, Want{5, 10, 11, 2}}) {
        SCOPED_TRACE(w.id);
        EXPECT_EQ(scan.first_seen.at(w.id).first, w.first);
        EXPECT_EQ(scan.last_seen.at(w.id), w.last);
        EXPECT_EQ(scan.real_count.at(w.id), w.real);
        EXPECT_EQ(scan.scores.at(w.id).size(), std::size_t(w.real));
        EXPECT_EQ(scan.picture_at.at(w.id).first, w.first);
    }
    // Track 5 makes three although the id list holds two; a scan that walked the list would miss
    // it.
    EXPECT_EQ(scan.first_seen.size(), 3u);
}

TEST(FacesDensity, CountsCoveredDetectedFaces)
{
    FrameTracks frames{{seen(1, 0), seen(2, 0), seen(-1, 0)}, {}, {seen(-1, 0), seen(-2, 0)}, {seen(2, 0)}};
    // Track 2 is switched off, and track 1 has no settings, which counts as on. Frame 0 therefore
    // gives 1 from its three entries, since negative ids add nothing.
    std::map<int, TrackSettings> settings{{2, TrackSettings{false, "rect", std::nullopt}}};
    EXPECT_EQ(faces_density(frames, settings), (std::vector<int>{1, 0, 0, 0}));
    settings[1].enabled = false;
    EXPECT_EQ(faces_density(frames, settings), (std::vector<int>{0, 0, 0, 0}));
    settings[2].enabled = true;
    EXPECT_EQ(faces_density(frames, settings), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_TRUE(faces_density({}, settings).empty());
}

TEST(Transport, TimecodesCaptionsAndIntervals)
{
    struct Code { int idx; double fps; const char* text; };
    // The clock cuts to whole seconds: 89999 / 25 is 3599.96 s and still reads 59:59, and one
    // frame later the hour appears. A rate of 0 reads 0:00 instead of dividing.
    for (const Code& c : {Code{24, 25, "0:00"}, Code{25, 25, "0:01"}, Code{89999, 25, "59:59"}, Code{90000, 25, "1:00:00"},
                          Code{90000 + 25 * 61, 25, "1:01:01"}, Code{500, 0, "0:00"}, Code{3600, 1, "1:00:00"}})
        EXPECT_EQ(timecode(c.idx, c.fps), QString::fromLatin1(c.text)) << c.idx << " at " << c.fps;

    // The length reads as the file list's row reads it: 7.96 s is 0:08 there.
    EXPECT_EQ(frame_caption(119, 199, 25), QStringLiteral("Frame 120 / 199   \u00b7   0:04 / 0:08"));
    EXPECT_TRUE(meta_text(MediaMeta{0, 0, 199 / 25.0}).endsWith(QStringLiteral(" 0:08")));
    EXPECT_EQ(frame_caption(3600, 3601, 1), QStringLiteral("Frame 3601 / 3601   \u00b7   1:00:00 / 1:00:01"));
    EXPECT_EQ(frame_caption(4, 10, 0), QStringLiteral("Frame 5 / 10   \u00b7   0:00 / 0:00"));

    struct Interval { double fps; int ms; };
    // 1000 / fps goes to the nearest millisecond, with a half going to the even side: 16.67 gives
    // 17 but 12.5 gives 12. 2000 and 5000 fps would round to 0, so 1 ms is the floor, and a
    // missing rate falls back to 40.
    for (const Interval& i : {Interval{25, 40}, Interval{30, 33}, Interval{60, 17}, Interval{80, 12}, Interval{2000, 1},
                              Interval{5000, 1}, Interval{0, 40}})
        EXPECT_EQ(play_interval_ms(i.fps), i.ms) << i.fps;
}

// A 30 fps stretch of `count` frames from source frame `start` timed as a decoder reads an MP4's
// times (ticks of 1/15360 s, 512 to a frame, in milliseconds), its frame times one frame behind.
AnalysisResult read_at_30(int start, int count)
{
    // The list gets start + count entries: 0, 0, 33.3, 66.7 and so on. Entry 30 thus holds 966.7
    // ms, yet the test below expects 0:01 at index 30, so the lag must not reach the clock.
    std::vector<double> times{0.0};
    for (int k = 0; k + 1 < start + count; ++k) times.push_back(k * 512 * (1.0 / 15360) * 1000.0);
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(std::move(times));
    // The times cover the source from its first frame, and start_frame says where index 0 lies in
    // them: a trim of 30 frames from 90 needs 120 times.
    args.start_frame = start;
    args.trimmed = start > 0;
    return AnalysisResult(30.0, 64, 48, count, FrameTracks(static_cast<std::size_t>(count)), {}, std::move(args));
}

TEST(Transport, TheClockReadsTheWholeLengthOfTimedFrames)
{
    struct Case { const char* what; int start, count, idx; const char* caption; };
    for (const Case& c : {Case{"a 10 s clip", 0, 300, 0, "Frame 1 / 300   \u00b7   0:00 / 0:10"},
                          Case{"its last frame", 0, 300, 299, "Frame 300 / 300   \u00b7   0:09 / 0:10"},
                          Case{"a second of it", 0, 300, 30, "Frame 31 / 300   \u00b7   0:01 / 0:10"},
                          Case{"a 1 s trim", 90, 30, 0, "Frame 1 / 30   \u00b7   0:00 / 0:01"},
                          Case{"a frame before its end", 90, 30, 29, "Frame 30 / 30   \u00b7   0:00 / 0:01"}}) {
        const AnalysisResult analysis = read_at_30(c.start, c.count);
        EXPECT_EQ(frame_caption(c.idx, analysis.frame_count, frame_clock(analysis)).toStdString(), c.caption) << c.what;
    }
}

// A WebM's frames are timed in whole milliseconds, so a 10 s clip's frames do not add up to
// exactly 10 s: the file list's row and the review's clock still say the same length of it.
TEST(Transport, AVp9ClipsClockSaysTheLengthItsRowSays)
{
    QTemporaryDir dir;
    // At 24 and 30 fps a frame lasts 41.67 or 33.33 ms, which whole milliseconds cannot hold; 25
    // fps, at 40 ms, is the case without that error.
    for (const char* rate : {"24", "25", "30"}) {
        const QString clip = dir.filePath(QStringLiteral("clip%1.webm").arg(QLatin1String(rate)));
        ASSERT_TRUE(veilmark::test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=size=64x48:rate=%1:duration=10").arg(QLatin1String(rate)),
                                  QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                                  QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8"), clip}));
        const QString row = meta_text(MediaMeta{64, 48, media::frame_timing::probe_video(clip).duration_seconds});
        analyzer::VideoOptions options;
        options.skip_detection = true;
        const std::optional<AnalysisResult> analysis = analyzer::analyze_video(clip, options);
        ASSERT_TRUE(analysis) << rate;
        // The row takes its length from a probe of the file, the caption from the analysed frames:
        // two separate paths that have to agree.
        const QString caption = frame_caption(0, analysis->frame_count, frame_clock(*analysis));
        EXPECT_TRUE(row.endsWith(QStringLiteral("0:10"))) << rate << " fps: " << row.toStdString();
        EXPECT_TRUE(caption.endsWith(QStringLiteral("0:00 / 0:10"))) << rate << " fps: " << caption.toStdString();
    }
}

TEST(AudioClockMath, StartPositionsAndFramesReadBack)
{
    // Start plus frame time, cut to whole milliseconds: 12500 + 300 * 40 = 24500, and 7 / 24 s is
    // 291.67, giving 291.
    EXPECT_EQ(clock_start_ms(12.5, 300, 25.0), 24500);
    EXPECT_EQ(clock_start_ms(0.0, 7, 24.0), 291);
    EXPECT_EQ(clock_start_ms(0.0, 1, 30.0), 33);

    struct Case { std::int64_t ms; double start, fps; int frame; };
    // Reading back goes to the nearest frame because the start was cut: 33 ms at 30 fps is 0.99 of
    // a frame and must come back as 1. Halves go to even, so 20, 60 and 100 ms at 25 fps give 0, 2
    // and 2. A position before the start gives a negative frame, which the caller has to clamp.
    for (const Case& c : {Case{24540, 12.5, 25, 301}, Case{24520, 12.5, 25, 300}, Case{12000, 12.5, 25, -12},
                          Case{20, 0, 25, 0}, Case{60, 0, 25, 2}, Case{100, 0, 25, 2}, Case{33, 0, 30, 1}})
        EXPECT_EQ(clock_frame_at(c.ms, c.start, c.fps), c.frame) << c.ms;
    EXPECT_EQ(clock_frame_at(1000, 0, 0), std::nullopt) << "no frame rate, no clock";
}

} // namespace
} // namespace veilmark::review
