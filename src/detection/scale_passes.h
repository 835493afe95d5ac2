#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detection/analysis_common.h"

// The extra detection passes at other scales: the small-faces pass looks at a copy of the
// frame enlarged two to three times, the large-faces passes (still images only) at a copy
// shrunk to half, and at halves of that for as long as a face filling the last copy would
// still be too large for the network. What they find is mapped back to the frame the normal
// pass saw and only added to the normal rows: a face the normal pass found keeps its box,
// landmarks and place, so its track id is the same with the extra passes on or off.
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

// The first (finest) large-faces pass for w x h frames, or none when the shrunk frame's
// shorter side would be below LARGE_FACES_MIN_SIDE.
std::optional<ScalePass> large_faces_pass(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory = {});

// What the large-faces passes of one frame did: their sizes, finest first, and whether any of
// their detectors stepped down from the graphics card.
struct LargeFacesRun
{
    std::vector<cv::Size> sizes;
    bool fell_back = false;
};

// Runs the large-faces passes on `frame` one after another, coarsest last, and merges what
// each finds into `rows` as larger faces (appended, never moving a row already there). Each
// pass's copy is shrunk from the one before; a pass's detector is let go of before the next
// pass's is made, and its copy once the next copy is made from it, so that the passes together
// hold little more than the first one.
LargeFacesRun large_faces(std::optional<FaceRows>& rows, const cv::Mat& frame, double confidence_threshold,
                          bool use_gpu, const DetectorFactory& factory = {});

// What `pass` (either kind) finds on `frame`, in `frame`'s own pixels, or none. The frame is
// resized to the pass size (bicubic when enlarging, area otherwise) and the rows are mapped
// back with the ratios of the two actual sizes.
std::optional<FaceRows> enlarged(ScalePass& pass, const cv::Mat& frame);

// Two boxes are the same face above this IoU: the detector's own suppression threshold.
inline constexpr float SAME_FACE_IOU = 0.3f;
// The same for the rows of a large-faces pass after the first. Such a pass runs because the
// finer copies hold faces beyond the network's band, where it finds the middle of a face with a
// box that has stopped growing (a third of the face's area, say); the coarser copy's box of
// the whole face is then appended beside it, not taken for it.
inline constexpr float SAME_COARSER_FACE_IOU = 0.5f;

// `faces` with the rows of `extra` that are not already among them appended in `extra`'s
// order. A row of `extra` is the same face as a row of `faces` when their IoU is above
// `same_iou` or more than half of the smaller box (of the extra box alone with `larger`) lies
// inside the other; that face then takes the higher of the two scores and keeps all else.
// Neither argument is changed; with no faces the result is `extra` itself.
FaceRows merge_small_faces(const std::optional<FaceRows>& faces, const FaceRows& extra, bool larger = false,
                           float same_iou = SAME_FACE_IOU);

// The note on the small-faces pass for an "analysis done" line: empty when not requested,
// else ", small-faces pass skipped (frame already large enough)" or
// ", small-faces pass at WxH".
std::string small_faces_note(bool requested, const ScalePass* small);

// The note on the large-faces passes that ran: empty when none did, else
// ", large-faces pass at WxH" for one and ", large-faces passes at WxH, WxH" for several.
std::string large_faces_note(const LargeFacesRun& run);

namespace detail {

// The state of a requested small-faces pass, as the note tells it without its leading
// comma: "small-faces pass skipped (frame already large enough)" or "small-faces pass at WxH".
std::string small_faces_state(const ScalePass* small);

// The sizes the two passes would have, without making a detector.
std::optional<cv::Size> small_faces_size(int w, int h);
std::optional<cv::Size> large_faces_size(int w, int h);
// The sizes of all the large-faces passes for w x h frames, finest first: large_faces_size,
// then half of the previous size while the previous size's shorter side is above
// LARGE_FACES_MAX_SIDE and the half's is at least LARGE_FACES_MIN_SIDE.
std::vector<cv::Size> large_faces_sizes(int w, int h);

} // namespace detail
} // namespace veilmark::analyzer
