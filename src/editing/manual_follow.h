#pragma once

#include <QString>
#include <functional>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "editing/object_tracking.h"

// Following a hand-drawn box with the object tracker in one call, for callers with nothing
// to watch while it runs (the review follows live, frame by frame, instead).
namespace veilmark::manual_tracks {

// Follows the hand-drawn track track_id from frame_idx up to its next checkpoint, or its
// end, and stores the tracker's boxes in the track and in the analysis's frames. Returns the
// number of frames the tracker stayed locked on, frame_idx included; 0 without opening the
// video when the track shows no box at frame_idx. When the object is lost before the range
// ends, the box where it was last seen is pinned as a checkpoint there, so the frames after
// it hold that box. Slow: belongs on a worker thread, and no other thread may edit the
// analysis meanwhile. Throws std::out_of_range for an id that is not stored, and the
// errors of the run (a video that cannot be opened, no usable tracker) before writing.
int track_manual_forward(AnalysisResult& analysis, int track_id, int frame_idx, const QString& video_path,
                         const QString& engine = QStringLiteral("auto"),
                         const std::function<void(int)>& progress_callback = {}, EventPtr stop_event = {},
                         object_tracking::TrackerMaker make_tracker = {});

} // namespace veilmark::manual_tracks
