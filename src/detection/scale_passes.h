#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "detection/analysis_common.h"

// The extra detection passes at other scales: the small-faces pass looks at a copy of the
// frame enlarged two to three times, the large-faces passes at copies shrunk until a face as
// wide as the frame's shorter side is one the network sees true to its size (see
// LARGE_FACES_SIDE). What they find is mapped back to the frame the normal pass saw and only
// added to the normal rows: a face the normal pass found within its band keeps its box,
// landmarks and place, so its track id is the same with the extra passes on or off. A row that
// may be only the middle of a larger face takes the whole face's box from a coarser pass.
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

// The large-faces passes for w x h frames, finest first (none when a face as wide as the
// frame's shorter side is already in the network's band), each with its detector, made as
// optional with `confidence_threshold`.
std::vector<ScalePass> large_faces_passes(int w, int h, double confidence_threshold, bool use_gpu,
                                          const DetectorFactory& factory = {});

// What each large-faces pass found on one frame, in the frame's pixels, finest first: none
// where a pass found nothing.
using LargeLooks = std::vector<std::optional<FaceRows>>;

// The copies of `frame` the large-faces passes look at, each shrunk from the one before.
std::vector<cv::Mat> large_faces_copies(const std::vector<ScalePass>& passes, const cv::Mat& frame);
// Runs `passes` on their `copies` of a frame of `frame` size.
LargeLooks look_larger(std::vector<ScalePass>& passes, const std::vector<cv::Mat>& copies, cv::Size frame);
// Runs `passes` on `frame`, each on a copy shrunk from the one before.
LargeLooks look_larger(std::vector<ScalePass>& passes, const cv::Mat& frame);

// `rows` (the normal pass's, with what the small-faces pass added) with what large-faces
// passes of `sizes` found on a frame of `frame` size merged in one after another, coarsest
// last (see merge_larger_faces).
std::optional<FaceRows> with_large_faces(std::optional<FaceRows> rows, const LargeLooks& looks,
                                         const std::vector<cv::Size>& sizes, cv::Size frame);

// What the large-faces passes of one still did: their sizes, finest first, and whether any of
// their detectors stepped down from the graphics card.
struct LargeFacesRun
{
    std::vector<cv::Size> sizes;
    bool fell_back = false;
};

// The large-faces passes of a still: run on `frame` one after another and merged into `rows`
// as with_large_faces does. A pass's detector is let go of before the next pass's is made, and
// its copy once the next copy is made from it, so that the passes together hold little more
// than the first one.
LargeFacesRun large_faces(std::optional<FaceRows>& rows, const cv::Mat& frame, double confidence_threshold,
                          bool use_gpu, const DetectorFactory& factory = {});

// What `pass` (either kind) finds on `frame`, in `frame`'s own pixels, or none. The frame is
// resized to the pass size (bicubic when enlarging, area otherwise) and the rows are mapped
// back with the ratios of the two actual sizes.
std::optional<FaceRows> enlarged(ScalePass& pass, const cv::Mat& frame);

// Two boxes are the same face above this IoU: the detector's own suppression threshold.
inline constexpr float SAME_FACE_IOU = 0.3f;

// `faces` with the rows of `extra` (the small-faces pass's) that are not already among them
// appended in `extra`'s order. A row of `extra` is the same face as a row of `faces` when
// their IoU is above SAME_FACE_IOU or more than half of the smaller box lies inside the other
// (an eye the enlarged copy found of a face the normal pass has whole); that face then takes
// the higher of the two scores and keeps all else. Neither argument is changed; with no faces
// the result is `extra` itself.
FaceRows merge_small_faces(const std::optional<FaceRows>& faces, const FaceRows& extra);

// The rows found on a frame so far, with, for each, the scale of the copy it was found on
// (its width over the frame's; 1 for the frame itself).
struct SeenRows
{
    std::optional<FaceRows> rows;
    std::vector<float> scale;
};

// Merges `extra`, what a large-faces pass found on a copy at `scale` (mapped back to the
// frame), into `seen`. A row found at least LARGE_FACES_PART_WIDTH wide on its copy, that no
// extra row finds again at its size, and of which more than LARGE_FACES_PART_INSIDE lies inside
// an extra box of at least LARGE_FACES_WHOLE_AREA times its area, is a part of a face too large
// for its copy, which the extra row holds whole: the first such row of a face takes the extra row's
// box, landmarks and scale and the highest score of them all, and the face's other parts go,
// so that the face is one row covered whole. Any other extra row is the same face as a row
// when their IoU is above SAME_FACE_IOU or more than half of the extra box lies inside it (a
// part of that face): the row takes the higher score and keeps all else. The rest of the extra
// rows are appended in their order. A whole face around a face that a finer copy found within
// its band (a small face on a picture) is thus appended beside it, and the rows of faces
// within the band keep their boxes, landmarks and order.
void merge_larger_faces(SeenRows& seen, const FaceRows& extra, float scale);

// The note on the small-faces pass for an "analysis done" line: empty when not requested,
// else ", small-faces pass skipped (frame already large enough)" or
// ", small-faces pass at WxH".
std::string small_faces_note(bool requested, const ScalePass* small);

// The note on the large-faces passes that ran: empty when none did, else
// ", large-faces pass at WxH" for one and ", large-faces passes at WxH, WxH" for several.
std::string large_faces_note(const std::vector<cv::Size>& sizes);

namespace detail {

// The state of a requested small-faces pass, as the note tells it without its leading
// comma: "small-faces pass skipped (frame already large enough)" or "small-faces pass at WxH".
std::string small_faces_state(const ScalePass* small);

// The size of the small-faces pass, without making a detector.
std::optional<cv::Size> small_faces_size(int w, int h);
// The sizes of the large-faces passes for w x h frames, finest first: none when the shorter
// side is at most LARGE_FACES_SIDE; else as few copies as keep each copy's shorter side at
// most LARGE_FACES_MAX_STEP times the next one's, the coarsest LARGE_FACES_SIDE, the shrinks
// between them equal.
std::vector<cv::Size> large_faces_sizes(int w, int h);

} // namespace detail
} // namespace veilmark::analyzer
