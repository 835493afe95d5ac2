#pragma once

#include <optional>

#include "detection/trim_span.h"

// What the user chooses for the analysis of a video: the thresholds of detection and tracking,
// the engine, the small-faces pass and the stretch. The analysis's options and the batch's
// parameters of a list row both hold these, so the list is written once and the worker hands
// the row's choices to the analysis in one assignment.
namespace veilmark::analyzer {

struct AnalysisChoices
{
    // The score a detection needs to start a track; weaker ones only continue one.
    double confidence_threshold = 0.5;
    // How long a face that is no longer detected keeps its track.
    double track_grace_seconds = 0.3;
    // The box overlap a detection needs to match a track; also used by the gap filling.
    double iou_threshold = 0.3;
    // Detect on a copy whose long side is DETECT_MAX_LONG_SIDE when the frame is larger.
    bool detection_downscale = false;
    // Return a result without faces right after the measuring scan.
    bool skip_detection = false;
    bool use_gpu = true;
    // The small-faces pass: on, off, or none to let a probe of the video decide. Off unless
    // asked for; the batch's parameters start on none.
    std::optional<bool> small_faces = false;
    // The stretch to analyse; none for the whole file.
    std::optional<TrimSpan> trim;
};

} // namespace veilmark::analyzer
