#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/track_types.h"
#include "model/join_record.h"
#include "model/manual_track.h"
#include "media/frame_clock.h"
#include "media/source_identity.h"

namespace cv {
class VideoCapture;
}

// What one analysis of an input file produces: the faces of every analysed frame with the
// facts about the file that the review, the export and the project files need.
namespace veilmark {

// Per track, (implausible, total) landmark verdicts of its detections.
using ShapeVotes = std::map<int, std::pair<int, int>>;
// Per track, the first implausibility reason seen, a short user-facing phrase.
using ShapeReasons = std::map<int, QString>;
// Frame times in milliseconds, indexed by source frame, one frame behind. Shared between a
// result and its copies and never changed in place: replace the pointer instead.
using FrameTimes = std::shared_ptr<const std::vector<double>>;

// The optional constructor arguments, with their defaults:
//   AnalysisResult(25.0, 1280, 720, n, frames, ids, {.start_frame = 250, .trimmed = true})
struct AnalysisResultArgs
{
    ManualTrackMap manual_tracks = {};
    int next_manual_id = 0;
    FrameTimes frame_times = nullptr;
    int start_frame = 0;
    bool trimmed = false;
    std::optional<double> start_seconds = std::nullopt;
    std::optional<double> end_seconds = std::nullopt;
    ShapeVotes shape_votes = {};
    ShapeReasons shape_reasons = {};
    std::vector<JoinRecord> joins = {};
};

// A still image is a result of one frame with frame rate 0. The record has no lock: it is
// handed between threads whole, and the review edits a copy() of its own.
//
// Copying is explicit: copy() duplicates the frames, ids, hand-drawn tracks and joins and
// shares only the frame times; a result may be moved freely.
class AnalysisResult
{
public:
    // Stores every value as given; nothing is validated.
    AnalysisResult(double fps, int width, int height, int frame_count, FrameTracks frames,
                   std::set<int> track_ids, AnalysisResultArgs args = {});

    AnalysisResult(AnalysisResult&&) noexcept = default;
    AnalysisResult& operator=(AnalysisResult&&) noexcept = default;

    // The file to read pictures from for this analysis of source: the standard-range working
    // copy when one is set and not empty, else source.
    QString video_path(const QString& source) const;

    // The tracks whose landmark arrangements mark them as unlikely to be faces, for a badge
    // in the review; such a track is never dropped or switched off. A still image needs one
    // judged detection, a video the tally's usual minimum.
    std::set<int> suspect_ids() const;
    // The same judgement of other votes, by this analysis's minimum.
    std::set<int> suspect_ids(const ShapeVotes& votes) const;

    // Leaves cap so that its next read decodes analysed frame frame_idx (source frame
    // start_frame + frame_idx), verified against the frame times. source is the path cap was
    // opened from; without it the frames before the file's first keyframe cannot be reached.
    void seek(cv::VideoCapture& cap, int frame_idx, const QString& source = {}) const;

    // Where in the source the analysis begins, in seconds (where the audio is cut): 0 when
    // it starts at the first frame, else the first analysed frame's measured presentation
    // time, else start_frame / fps, else 0.
    double start_seconds() const;
    // The presentation time as measured or read from a project; what a project stores.
    std::optional<double> stored_start_seconds() const { return start_seconds_; }

    // A private, mutable duplicate: new frame lists, id set, hand-drawn tracks and joins;
    // the same frame times list; hdr, the two paths and the source identity carried;
    // detector_fell_back false and no saved_fingerprint nor project_path.
    AnalysisResult copy() const;

    // The measured frame rate; 0 for a still image (no timeline).
    double fps = 0.0;
    // The source frame size; every box is in this space.
    int width = 0;
    int height = 0;
    // The number of analysed frames, the number of lists in frames.
    int frame_count = 0;
    // One list per analysed frame; analysed frame i is source frame start_frame + i. The
    // editing model changes the lists in place and never replaces one.
    FrameTracks frames;
    // Every track id in frames: detected from 1 up, hand-drawn from -1 down, never 0.
    std::set<int> track_ids;
    // The source frame of analysed frame 0.
    int start_frame = 0;
    bool trimmed = false;
    // The presentation time of the first source frame after the analysed stretch, where the
    // sound of a trimmed export is cut; none when the analysis runs to the end of the file.
    std::optional<double> end_seconds;
    // Indexed by source frame from 0 through the last analysed frame; none for a still image.
    FrameTimes frame_times;
    // Set when the detection engine stepped down during this analysis.
    bool detector_fell_back = false;
    // Set when no faces were searched for (the user chose to draw every box by hand): the frames
    // hold only what is drawn. Carried by copy() and kept in project files.
    bool detection_skipped = false;
    // The length in seconds the container declares, set only when the frames that decode end
    // well before it (a file cut short with its index left whole). In memory only.
    std::optional<double> declared_seconds;
    // The hand-drawn tracks, owned by the track editing model.
    ManualTrackMap manual_tracks;
    // The last hand-drawn id handed out: 0, then -1, -2, ... never reused.
    int next_manual_id = 0;
    // The transfer ("pq" or "hlg", as hdr::transfer reports it) of a high-dynamic-range source
    // whose pictures are read from a standard-range working copy.
    std::optional<QString> hdr;
    // The file to decode pictures from instead of the source.
    std::optional<QString> decode_path;
    // The review's preview copy of exactly the analysed frames.
    std::optional<QString> preview_path;
    // The joins the user made, oldest first.
    std::vector<JoinRecord> joins;
    ShapeVotes shape_votes;
    ShapeReasons shape_reasons;
    // The file this analysis was made from, as it was when the analysis started (the source the
    // user chose, not a working copy); none when it could not be read, or for a project saved
    // before identities were kept. An export refuses a file that no longer fits it.
    std::optional<media::SourceIdentity> source_identity;
    // The fingerprint of the review work last written to or read from a project (or the
    // review's marker for a file just read from one); none until then. Kept in memory only:
    // project files never store it and copy() does not carry it.
    std::optional<QString> saved_fingerprint;
    // The project file this work was last written to or read from; none until then. In memory
    // only, like the fingerprint, and not carried by copy().
    std::optional<QString> project_path;

private:
    AnalysisResult(const AnalysisResult&) = default;
    AnalysisResult& operator=(const AnalysisResult&) = default;

    std::optional<double> start_seconds_;
};

// The analysed frames' own times in milliseconds, from analysed frame 0 on (media/frame_clock.h).
std::vector<double> analysed_times(const AnalysisResult& analysis);
// When each of the analysis's frames is shown.
media::FrameClock frame_clock(const AnalysisResult& analysis);

} // namespace veilmark
