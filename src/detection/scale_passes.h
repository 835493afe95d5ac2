#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detection/analysis_common.h"

// The extra detection passes at other scales: the small-faces pass looks at a copy of the
// frame enlarged two to three times, the large-faces pass (still images only) at a copy
// shrunk to half. What they find is mapped back to the frame the normal pass saw and only
// added to the normal rows: a face the normal pass found keeps its box, landmarks and place,
// so its track id is the same with the extra passes on or off.
namespace veilmark::analyzer {

// One extra pass: a detector made for frames of exactly `size`.
struct ScalePass
{
    DetectorPtr detector;
    cv::Size size;
};

// The small-faces pass for w x h frames, or none when such a frame is already large enough
// (a long side above 2560). The detector is made as optional with `confidence_threshold`.
std::optional<ScalePass> small_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory = {});

// The large-faces pass for w x h frames, or none when the shrunk frame's shorter side would
// be below LARGE_FACES_MIN_SIDE.
std::optional<ScalePass> large_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory = {});

// What `pass` (either kind) finds on `frame`, in `frame`'s own pixels, or none. The frame is
// resized to the pass size (bicubic when enlarging, area otherwise) and the rows are mapped
// back with the ratios of the two actual sizes.
std::optional<FaceRows> enlarged(ScalePass& pass, const cv::Mat& frame);

// `faces` with the rows of `extra` that are not already among them appended in `extra`'s
// order. A row of `extra` is the same face as a row of `faces` when their IoU is above 0.3
// or more than half of the smaller box (of the extra box alone with `larger`) lies inside
// the other; that face then takes the higher of the two scores and keeps all else. Neither
// argument is changed; with no faces the result is `extra` itself.
FaceRows merge_small_faces(const std::optional<FaceRows>& faces, const FaceRows& extra, bool larger = false);

// The note on the small-faces pass for an "analysis done" line: empty when not requested,
// else ", small-faces pass skipped (frame already large enough)" or
// ", small-faces pass at WxH".
std::string small_faces_note(bool requested, const ScalePass* small);

namespace detail {

// The state of a requested small-faces pass, as the note tells it without its leading
// comma: "small-faces pass skipped (frame already large enough)" or "small-faces pass at WxH".
std::string small_faces_state(const ScalePass* small);

// The sizes the two passes would have, without making a detector.
std::optional<cv::Size> small_faces_size(int w, int h);
std::optional<cv::Size> large_faces_size(int w, int h);

} // namespace detail
} // namespace veilmark::analyzer
