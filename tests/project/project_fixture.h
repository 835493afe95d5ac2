#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "project/gzip_file.h"
#include "support/test_env.h"
#include "support/test_files.h"

// A small analysis and review that hold every kind of record a project stores.
namespace veilmark::test {

inline TrackEntry detected(int id, Box box, std::optional<Eyes> eyes, std::optional<double> score)
{
    TrackEntry e;
    e.id = id;
    e.box = box;
    e.eyes = eyes;
    e.score = score;
    return e;
}

inline TrackEntry drawn(int id, Box box, std::optional<Eyes> eyes = std::nullopt)
{
    TrackEntry e = detected(id, box, eyes, std::nullopt);
    e.has_score = false;
    return e;
}

// Four frames at 25 fps: a scored detection with eyes, a held box, an empty frame, a zero
// score, two hand-drawn tracks (one sliding and ended, one stepping with a followed box), a
// join, shape votes and a reason with text outside ASCII, frame times with 1e-05.
inline AnalysisResult every_record()
{
    FrameTracks frames(4);
    frames[0] = {detected(1, {10, 10, 20, 20}, Eyes{12.5, 13.25, 17.0, 13.0}, 0.9), drawn(-1, {30, 5, 40, 15})};
    frames[1] = {detected(1, {11, 10, 21, 20}, std::nullopt, std::nullopt), drawn(-1, {32, 6, 42, 16})};
    frames[3] = {detected(1, {12, 10, 22, 20}, std::nullopt, 0.0), detected(3, {0, 0, 8, 9}, std::nullopt, 0.5),
                 drawn(-2, {40, 30, 50, 44}, Eyes{43.0, 35.5, 47.0, 35.5})};
    AnalysisResultArgs args;
    ManualTrack slide(-1, 0, {30, 5, 40, 15});
    slide.upsert_checkpoint(1, {32, 6, 42, 16});
    slide.removed_at = 2;
    args.manual_tracks.insert_or_assign(slide);
    ManualTrack step(-2, 3, {40, 30, 50, 44}, true);
    step.tracked[3] = {40, 30, 50, 44};
    args.manual_tracks.insert_or_assign(step);
    args.next_manual_id = -2;
    args.frame_times = std::make_shared<const std::vector<double>>(std::vector<double>{0.0, 1e-05, 40.0, 80.0});
    args.trimmed = true;
    args.end_seconds = 0.16;
    args.shape_votes = {{1, {2, 5}}};
    args.shape_reasons = {{1, QString::fromUtf8("Augen zu weit auseinander \u2013 \u00e9")}};
    args.joins = {JoinRecord{1, 2, {3, 4}, {2, 3}}};
    return AnalysisResult(25.0, 64, 48, 4, std::move(frames), {-2, -1, 1, 3}, std::move(args));
}

inline ReviewState every_decision()
{
    ReviewState s;
    s.tracks = {{1, TrackSettings{true, "ellipse", std::nullopt}},
                {3, TrackSettings{false, "sticker", QString::fromUtf8("emoji:\U0001F600")}}};
    s.blur_strength = 31;
    s.margins = ShapeMargins{{"rect", 0.2}, {"eyes", 0.35}};
    s.margin = 0.2;
    s.cover = QString::fromUtf8("/pics/\u00e9t\u00e9.png");
    s.voice_mode = "lower";
    s.mute_ranges = {{0, 2}};
    s.voice_ranges = {{1, 3}};
    s.voice_range_modes = {QString("higher")};
    return s;
}

// Field by field, since a result cannot be compared whole.
inline void expect_same_analysis(const AnalysisResult& a, const AnalysisResult& b)
{
    EXPECT_EQ(a.fps, b.fps);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.frame_count, b.frame_count);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.track_ids, b.track_ids);
    EXPECT_EQ(a.start_frame, b.start_frame);
    EXPECT_EQ(a.trimmed, b.trimmed);
    EXPECT_EQ(a.start_seconds(), b.start_seconds());
    EXPECT_EQ(a.end_seconds, b.end_seconds);
    ASSERT_EQ(bool(a.frame_times), bool(b.frame_times));
    if (a.frame_times) { EXPECT_EQ(*a.frame_times, *b.frame_times); }
    EXPECT_TRUE(a.manual_tracks == b.manual_tracks);
    EXPECT_EQ(a.next_manual_id, b.next_manual_id);
    EXPECT_EQ(a.joins, b.joins);
    EXPECT_EQ(a.shape_votes, b.shape_votes);
    EXPECT_EQ(a.shape_reasons, b.shape_reasons);
}

inline void write_gzip(const QString& path, const std::string& text)
{
    gzip_file::Writer w(path);
    w.write(text.data(), text.size());
    w.finish();
}

inline std::string read_gzip(const QString& path) { return gzip_file::read(path, std::size_t(1) << 30); }

} // namespace veilmark::test
