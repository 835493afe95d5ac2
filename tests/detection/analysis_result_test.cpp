/*
 * Pins down how an analysis result answers for its start time, its clock, the file to decode, its
 * suspect tracks and a seek, and what a copy of it shares. Results are built directly with
 * hand-made tracks, so no detector runs; only the seek test writes and decodes a real video.
 * Source frames and analysed frames are counted apart: analysed frame 0 is source frame
 * start_frame, and the clock and seek tests check that shift. Optional facts go in through the
 * argument struct or are set on the result afterwards, and the copy test covers both ways.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "detection/analysis_result.h"
#include "media/frame_timing.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

TrackEntry detected(int id, Box box, double score)
{
    TrackEntry e;
    e.id = id;
    e.box = box;
    e.eyes = Eyes{1, 2, 3, 4};
    e.score = score;
    return e;
}

// Three frames at 25 fps with track 1 on frames 0 and 1 and nothing on frame 2, so an empty frame
// is covered too. Tests pass only the arguments they care about; the rest keep their defaults.
AnalysisResult three_frames(AnalysisResultArgs args = {})
{
    FrameTracks frames(3);
    frames[0].push_back(detected(1, {0, 0, 10, 10}, 0.9));
    frames[1].push_back(detected(1, {1, 0, 11, 10}, 0.8));
    return AnalysisResult(25.0, 640, 360, 3, std::move(frames), {1}, std::move(args));
}

TEST(AnalysisResult, StartSeconds)
{
    struct Case
    {
        // With no stored time the start is start_frame / fps, so 100 / 25 gives 4.0; a rate of 0
        // has to give 0.0 instead of a division by zero.
        int start_frame;
        std::optional<double> stored;
        double fps;
        double expected;
    };
    const Case cases[] = {
        {0, 3.96, 25.0, 0.0},            // the first frame is always 0, whatever was stored
        {0, std::nullopt, 25.0, 0.0},
        {100, 3.96, 25.0, 3.96},         // the measured presentation time wins
        {100, std::nullopt, 25.0, 4.0},  // else the frame rate
        {100, std::nullopt, 0.0, 0.0},   // no timeline
    };
    for (const Case& c : cases) {
        AnalysisResult r(c.fps, 64, 48, 1, FrameTracks(1), {},
                         {.start_frame = c.start_frame, .start_seconds = c.stored});
        EXPECT_DOUBLE_EQ(r.start_seconds(), c.expected) << c.start_frame << " " << c.fps;
        // The stored value is handed back untouched even where start_seconds() ignores it: at
        // frame 0 this still reads 3.96 while the start is 0.0.
        EXPECT_EQ(r.stored_start_seconds(), c.stored);
    }
}

TEST(AnalysisResult, ConstructorDefaults)
{
    AnalysisResult r = three_frames();
    EXPECT_TRUE(r.manual_tracks.empty());
    EXPECT_EQ(r.next_manual_id, 0);
    EXPECT_EQ(r.frame_times, nullptr);
    EXPECT_EQ(r.start_frame, 0);
    EXPECT_FALSE(r.trimmed);
    EXPECT_FALSE(r.end_seconds);
    EXPECT_TRUE(r.shape_votes.empty());
    EXPECT_TRUE(r.shape_reasons.empty());
    EXPECT_TRUE(r.joins.empty());
    EXPECT_FALSE(r.detector_fell_back);
    EXPECT_FALSE(r.hdr);
    EXPECT_FALSE(r.decode_path);
    EXPECT_FALSE(r.preview_path);
}

// The analysis hands the clock its own frame times from its first analysed frame on: a trimmed
// analysis is timed from the source frame it starts on, a still has no timeline.
TEST(AnalysisResult, ItsClockCountsFromTheFirstAnalysedFrame)
{
    // Source frames shown at 0, 40, 80, 100, 500 and 600 ms, one frame behind; analysed from 3.
    AnalysisResultArgs args;
    // Entry i + 1 holds the time of source frame i, so frame 3 is found at index 4, which is 100
    // ms. The time of the last frame, 600 ms, is not in the list, which is why three analysed
    // frames yield only two times.
    args.frame_times = std::make_shared<const std::vector<double>>(std::vector<double>{0, 0, 40, 80, 100, 500});
    args.start_frame = 3;
    const AnalysisResult trimmed(25.0, 64, 48, 3, FrameTracks(3), {}, std::move(args));
    EXPECT_EQ(analysed_times(trimmed), (std::vector<double>{100, 500}));
    const media::FrameClock clock = frame_clock(trimmed);
    // Analysed frame 1 is shown at 500 ms and the first one at 100 ms, so it lies 0.4 s in; 0.41 s
    // falls just after it and still belongs to it.
    EXPECT_NEAR(clock.seconds(1), 0.4, 1e-9);
    EXPECT_EQ(clock.frame_at(0.41), 1);

    // The temporary result is destroyed at the end of this statement, so the clock must not keep a
    // reference into it.
    const media::FrameClock still = frame_clock(AnalysisResult(0.0, 64, 48, 1, FrameTracks(1), {}));
    EXPECT_FALSE(still.timeline());
}

TEST(AnalysisResult, VideoPath)
{
    AnalysisResult r = three_frames();
    EXPECT_EQ(r.video_path("/in/a.mp4"), "/in/a.mp4");
    // An optional that holds a null string counts as no path, just like an empty optional, so the
    // caller's own path is returned.
    r.decode_path = QString();
    EXPECT_EQ(r.video_path("/in/a.mp4"), "/in/a.mp4");
    r.decode_path = "/work/a_sdr.mp4";
    EXPECT_EQ(r.video_path("/in/a.mp4"), "/work/a_sdr.mp4");
}

TEST(AnalysisResult, CopyIsIndependent)
{
    ManualTrackMap tracks;
    ManualTrack drawn(-1, 0, {5, 5, 20, 20});
    drawn.tracked[1] = {6, 6, 21, 21};
    tracks.insert_or_assign(drawn);
    // The list is const behind its shared pointer, so a copy can share it without edits to one
    // result reaching the other.
    auto times = std::make_shared<const std::vector<double>>(std::vector<double>{0, 0, 40, 80});
    // The times agree with each other: source frame 1 is shown at 40 ms, and three frames from
    // there end at 4 / 25 = 0.16 s.
    AnalysisResult original = three_frames({.manual_tracks = tracks,
                                            .next_manual_id = -1,
                                            .frame_times = times,
                                            .start_frame = 1,
                                            .trimmed = true,
                                            .start_seconds = 0.04,
                                            .end_seconds = 0.16,
                                            .shape_votes = {{1, {1, 5}}},
                                            .shape_reasons = {{1, "eyes below the mouth"}},
                                            .joins = {JoinRecord{1, 2, {20, 31}, {11, 20}}}});
    // Set to true so that the copy's false can only come from a reset, not from the default.
    original.detector_fell_back = true;
    original.hdr = "PQ";
    original.decode_path = "/w/sdr.mp4";
    original.preview_path = "/w/preview.mp4";
    original.saved_fingerprint = "fc34b3caf7717d56d4f31c89ecbf9d4b60c3551d";
    // A deep copy of the frames taken before the edits; without it there would be nothing
    // unchanged to compare the original with.
    const FrameTracks frames_before = original.frames;

    AnalysisResult dup = original.copy();
    EXPECT_EQ(dup.frames, original.frames);
    EXPECT_EQ(dup.frame_times.get(), original.frame_times.get()); // the very same list
    EXPECT_FALSE(dup.detector_fell_back);
    EXPECT_FALSE(dup.saved_fingerprint); // a copy is work not yet saved
    EXPECT_DOUBLE_EQ(dup.start_seconds(), original.start_seconds());
    EXPECT_EQ(dup.stored_start_seconds(), 0.04);
    EXPECT_EQ(dup.end_seconds, 0.16);
    EXPECT_TRUE(dup.trimmed);
    EXPECT_EQ(dup.start_frame, 1);
    EXPECT_EQ(dup.next_manual_id, -1);
    EXPECT_EQ(dup.hdr, "PQ");
    EXPECT_EQ(dup.decode_path, "/w/sdr.mp4");
    EXPECT_EQ(dup.preview_path, "/w/preview.mp4");
    EXPECT_EQ(dup.shape_votes, original.shape_votes);
    EXPECT_EQ(dup.shape_reasons, original.shape_reasons);
    EXPECT_EQ(dup.manual_tracks, original.manual_tracks);
    EXPECT_EQ(dup.joins, original.joins);

    // Editing the copy leaves the original as it was.
    dup.frames[2].push_back(detected(3, {0, 0, 1, 1}, 0.5));
    // Changes an entry that already exists, which would show entries shared between the two
    // results; appending to a frame alone would not cover that.
    dup.frames[0][0].box = {9, 9, 19, 19};
    dup.track_ids.insert(3);
    dup.manual_tracks.at(-1).upsert_checkpoint(0, {0, 0, 1, 1});
    dup.manual_tracks.at(-1).tracked[1] = {0, 0, 2, 2};
    dup.manual_tracks.at(-1).removed_at = 2;
    dup.joins[0].bridge = {12, 20};
    dup.shape_votes[1] = {0, 9};
    EXPECT_EQ(original.frames, frames_before);
    EXPECT_EQ(original.track_ids, std::set<int>{1});
    EXPECT_EQ(original.manual_tracks.at(-1), drawn);
    EXPECT_EQ(original.joins[0].bridge, (std::array<int, 2>{11, 20}));
    EXPECT_EQ(original.shape_votes.at(1), std::make_pair(1, 5));
    // The flag is cleared in the copy only; copying must leave the source's own value alone.
    EXPECT_TRUE(original.detector_fell_back);
}

TEST(AnalysisResult, SuspectIdsNeedFewerVotesOnAStill)
{
    // One vote of {1, 1} is enough here, where there is a single frame and no frame rate. On the
    // video below the same pair is not, and {2, 4} is not either, while {3, 4} is.
    AnalysisResult still(0.0, 64, 48, 1, FrameTracks(1), {1}, {.shape_votes = {{1, {1, 1}}}});
    EXPECT_EQ(still.suspect_ids(), std::set<int>{1});
    AnalysisResult video = three_frames({.shape_votes = {{1, {1, 1}}, {2, {3, 4}}, {3, {2, 4}}}});
    EXPECT_EQ(video.suspect_ids(), std::set<int>{2});
}

// Seeking lands on the analysed frame, counted from the analysis's first source frame.
TEST(AnalysisResult, SeekCountsFromTheStartFrame)
{
    // Declared first so that it is destroyed last: the capture further down closes the file before
    // the directory is removed.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("indexed.mp4");
    ASSERT_TRUE(test::make_indexed_video(path, {test::VideoKind::ConstantMp4, 40}));
    // The times are asked for explicitly because the next line dereferences them without a check.
    const auto m = media::frame_timing::measure_real_fps(path, 25.0, {.return_times = true});
    auto times = std::make_shared<const std::vector<double>>(*m.times);

    // Source frames 25 to 39, the last 15 of the 40, so analysed frame 10 has to read back as
    // source frame 35.
    AnalysisResult trimmed(m.fps, 320, 240, 15, FrameTracks(15), {},
                           {.frame_times = times, .start_frame = 25, .trimmed = true});
    AnalysisResult whole(m.fps, 320, 240, m.frame_count, FrameTracks(m.frame_count), {},
                         {.frame_times = times});
    media::SourceCapture cap;
    ASSERT_TRUE(media::frame_timing::open_video(cap, path));
    cv::Mat frame;
    trimmed.seek(cap, 10, path);
    ASSERT_TRUE(cap.read(frame));
    EXPECT_EQ(test::read_frame_index(frame), 35);
    // The same capture is used throughout, so this seek goes backwards from where the last read
    // left it, and has to stop at 25, not at the start of the file.
    trimmed.seek(cap, 0, path);
    ASSERT_TRUE(cap.read(frame));
    EXPECT_EQ(test::read_frame_index(frame), 25);
    whole.seek(cap, 0, path); // back to the very first frame
    ASSERT_TRUE(cap.read(frame));
    EXPECT_EQ(test::read_frame_index(frame), 0);
}

} // namespace
} // namespace veilmark
