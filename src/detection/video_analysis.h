#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/event.h"
#include "detection/analysis_choices.h"
#include "detection/analysis_common.h"
#include "detection/analysis_result.h"
#include "detection/detection_size.h"
#include "detection/trim_span.h"

// The analysis of one video: measures the file once, decodes every frame of the chosen
// stretch exactly once, hands each frame to the preview copy, finds its faces, links them
// into tracks and tallies how face-like their landmarks are; at the end the tracks' gaps are
// filled with the whole timeline known. Progress, pause, stop and the preview copy are
// handled on the calling thread; the frames are decoded a few ahead on a thread of their
// own, and consecutive frames may be detected at once on threads of their own.
namespace veilmark::analyzer {

// Where a video's analysis has got to, after the measuring scan it starts with.
enum class VideoStage
{
    Probe,   // the small-faces probe samples the stretch (only when the probe decides)
    Frames,  // the frames of the stretch are searched one after another
    // The frames are searched again from the first, with the faces found so far kept, because
    // the measuring scan beside them found another frame rate (or more frames) than they ran
    // with, or because the probe beside them switched the small-faces pass on.
    FramesAgainAtRate,
    FramesAgainForSmallFaces,
};

// The user's choices (analysis_choices.h), then how this run is driven.
struct VideoOptions : AnalysisChoices
{
    // Keep all five landmarks on every detection and track entry (memory-heavy).
    bool keep_landmarks = false;
    // Receives the progress in whole percent, on the calling thread: one run from 0 to 100
    // over the measuring scan, the small-faces probe and the frames, each taking a share of
    // the bar by its part of the work. Goes back only when the frames are searched again (told
    // by the stage first): then it runs from 0 again over the work of the search done over.
    ProgressCallback progress_callback;
    // Told, on the calling thread, as each stage after the measuring scan begins.
    std::function<void(VideoStage)> stage_callback;
    // Set while work may run, cleared to pause (between frames only); none: always set.
    EventPtr pause_event;
    // Set to stop; none: never.
    EventPtr stop_event;
    // Write the review's preview copy from the decoded frames (into the work folder of the
    // user's cache, never beside the outputs).
    bool make_preview = false;
    // Makes the detectors; empty: the detection engine.
    DetectorFactory factory;
    // Consecutive frames detected at once, each by detectors of its own on a thread of its
    // own; the results still reach the tracker in frame order. 0: fitted to the processors
    // when the engine's detectors run on the processor, else 1. A factory's detectors run
    // one frame at a time on the calling thread unless this asks for more.
    int lanes = 0;
    // The measuring scan and the small-faces probe run beside the frame loop, which starts at
    // once, rather than before it; the result is the same either way. A trimmed stretch is
    // always measured first, to find where it starts.
    bool overlap_setup = true;
    // The large-faces passes look at every frame (see LARGE_FACES_SIDE); off only to measure
    // what they cost.
    bool large_faces = true;
    // The file the result is identified by when input_path is a working copy made from it (an
    // HDR source's standard-range copy); empty: input_path.
    QString identity_path;
};

// The analysis of input_path, or none when it was stopped while the file was being measured.
// The result keeps the identity of the file (or of identity_path) as it was when the analysis
// started.
// A stop later gives the frames done so far, without a preview copy. Throws AnalysisError
// "Unable to open the input video." when the file cannot be opened or not a single frame of
// it can be decoded, and ModelMissingError when detection is to run without the model file.
std::optional<AnalysisResult> analyze_video(const QString& input_path, const VideoOptions& options = {});

// The half-open range of source frames [start, end) that a trim keeps, never empty: every
// frame on screen between the two marks, from the one shown at the start mark (a mark at a
// frame's own time starts at that frame) up to the one that begins at the end mark. pts holds
// every scanned frame's presentation time in milliseconds; the times are in seconds (none:
// from the first frame, to the end of what was scanned). Without usable presentation times
// seconds are converted with fps.
std::pair<long, long> trim_to_frames(const std::vector<double>& pts, double fps,
                                     std::optional<double> start_seconds = std::nullopt,
                                     std::optional<double> end_seconds = std::nullopt);

} // namespace veilmark::analyzer
