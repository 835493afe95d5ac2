/*
 * Builds the record of one analysis and answers what can be derived from it: which file to decode,
 * which tracks look doubtful, where to seek and when frames are shown. Callers count frames from
 * the first analysed one, and start_frame shifts that count to source frames, by which the frame
 * times are indexed. Outside code duplicates a record through copy(), because the copy constructor
 * is private.
 */
#include "detection/analysis_result.h"

#include <span>

#include "detection/face_geometry.h"
#include "media/frame_timing.h"

namespace veilmark {

AnalysisResult::AnalysisResult(double fps_, int width_, int height_, int frame_count_,
                               FrameTracks frames_, std::set<int> track_ids_,
                               AnalysisResultArgs args)
    : fps(fps_),
      width(width_),
      height(height_),
      frame_count(frame_count_),
      frames(std::move(frames_)),
      track_ids(std::move(track_ids_)),
      start_frame(args.start_frame),
      trimmed(args.trimmed),
      end_seconds(args.end_seconds),
      frame_times(std::move(args.frame_times)),
      manual_tracks(std::move(args.manual_tracks)),
      next_manual_id(args.next_manual_id),
      joins(std::move(args.joins)),
      shape_votes(std::move(args.shape_votes)),
      shape_reasons(std::move(args.shape_reasons)),
      start_seconds_(args.start_seconds)
{
}

QString AnalysisResult::video_path(const QString& source) const
{
    if (decode_path && !decode_path->isEmpty()) return *decode_path;
    return source;
}

std::set<int> AnalysisResult::suspect_ids() const { return suspect_ids(shape_votes); }

std::set<int> AnalysisResult::suspect_ids(const ShapeVotes& votes) const
{
    // In a one-frame result a track has a single detection at best, so one verdict has to be
    // enough there.
    const int min_detections = frame_count <= 1 ? 1 : face_geometry::Votes::MIN_DETECTIONS;
    return face_geometry::suspect_ids(votes, min_detections);
}

void AnalysisResult::seek(cv::VideoCapture& cap, int frame_idx, const QString& source) const
{
    std::span<const double> times;
    if (frame_times) times = *frame_times;
    // With start_frame 250, frame_idx 10 positions at source frame 260. The span stays empty when
    // the analysis has no frame times.
    media::frame_timing::position_cap_at_frame(cap, long(start_frame) + frame_idx, times, source);
}

double AnalysisResult::start_seconds() const
{
    if (start_frame == 0) return 0.0;
    if (start_seconds_) return *start_seconds_;
    // Frame 250 at 25 fps gives 10.0 seconds; a rate of 0 must not reach the division.
    if (fps != 0.0) return start_frame / fps;
    return 0.0;
}

AnalysisResult AnalysisResult::copy() const
{
    // Member-wise: the frame lists, ids, tracks (with their checkpoints and tracked boxes)
    // and joins are duplicated; the frame times pointer is shared.
    AnalysisResult dup(*this);
    // The member-wise copy carries every field, including any added later, so state that belongs
    // to the original alone has to be cleared here.
    dup.detector_fell_back = false;
    dup.saved_fingerprint.reset();
    dup.project_path.reset();
    return dup;
}

std::vector<double> analysed_times(const AnalysisResult& analysis)
{
    return media::analysed_times(analysis.frame_times.get(), analysis.start_frame, analysis.frame_count);
}

media::FrameClock frame_clock(const AnalysisResult& analysis)
{
    return media::FrameClock(analysis.fps, analysed_times(analysis), analysis.frame_count);
}

} // namespace veilmark
