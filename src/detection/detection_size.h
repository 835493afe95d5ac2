#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/errors.h"
#include "core/event.h"
#include "detection/analysis_common.h"
#include "detection/scale_passes.h"
#include "model/track_types.h"

namespace cv {
class VideoCapture;
}

// The size frames are detected at, the mapping of every face back to source pixels, the
// detection of one frame, the model check, and whether a video gets the small-faces pass
// (asked for, or decided by a probe that samples the video).
namespace veilmark::analyzer {

// Receives the progress of an analysis in whole percent.
using ProgressCallback = std::function<void(int)>;

// The face detection model file is not beside the program.
class ModelMissingError : public UserError
{
public:
    using UserError::UserError;
};

// Frames are detected at w x h; inv_scale turns working pixels into source pixels on both
// axes and is exactly 1.0 when the working size is the source size.
struct WorkingSize
{
    int w = 0;
    int h = 0;
    double inv_scale = 1.0;
    bool operator==(const WorkingSize&) const = default;
    cv::Size size() const { return {w, h}; }
};

// The source size, or with `downscale` and a long side above DETECT_MAX_LONG_SIDE, the size
// whose long side is DETECT_MAX_LONG_SIDE (each side rounded half to even, at least 1).
WorkingSize working_size(int width, int height, bool downscale);

// The frame at the working size: the frame itself when inv_scale is 1.0, else an area resize.
cv::Mat to_working(const cv::Mat& frame, const WorkingSize& working);

// The small-faces probe's verdict: on, the sampled frames with a gain, the frames looked at.
struct ProbeVerdict
{
    bool on = false;
    int gains = 0;
    int looked = 0;
    bool operator==(const ProbeVerdict&) const = default;
};

// The faces the probe found on one of its samples, at the working size: the normal detector's
// rows and the enlarged pass's (none when it found nothing, or did not look: `looked` false).
struct SampleFaces
{
    std::optional<FaceRows> normal;
    std::optional<FaceRows> enlarged;
    bool looked = true;
};

// The samples both of the probe's detectors saw, by their offset into the stretch.
using SampledFaces = std::map<long, SampleFaces>;

// The small-faces pass a video analysis settled on, whether a probe detector fell back, and
// the faces of the frames the probe detected, which the frame loop need not detect again.
struct SmallFacesChoice
{
    std::optional<ScalePass> small;
    bool probe_fell_back = false;
    SampledFaces sampled;
};

// Frames of a video read before the probe, by source frame, at the working size.
using ReadFrames = std::map<long, cv::Mat>;

// Where a video's small-faces decision reads from and reports to.
struct SmallFacesContext
{
    QString input_path;
    long start_frame = 0;
    long total_frames = 1;
    ProgressCallback progress;
    EventPtr stop;
    DetectorFactory factory;
    // The scan's frame times, for placing the probe's decoder; empty: none.
    std::span<const double> frame_times;
    // Makes the detector of the pass itself; empty: factory.
    DetectorFactory pass_factory;
    // Samples read before (by the measuring scan), which the probe takes instead of reading
    // them again; null: none.
    const ReadFrames* read = nullptr;
};

namespace detail {

// Samples of one size in one block, which the allocator maps on its own when it is large, so
// that it goes back to the system as a whole once the last sample is let go of.
class SampleBlock
{
public:
    SampleBlock(cv::Size size, int count);
    // The frame at the block's size, in the block's next place (count places in all).
    cv::Mat put(const cv::Mat& frame);

private:
    cv::Size size_;
    cv::Mat block_;
    int used_ = 0;
};

} // namespace detail

// Keeps the probe's samples of a video as a scan from its first frame decodes them, for a
// stretch of `frames` from the first at `detect_size`: the probe then reads none of them
// again, by seeking, when the scan counts as many frames. The samples share one block, as the
// probe's own do.
class SampleKeeper
{
public:
    SampleKeeper(cv::Size detect_size, long frames);
    // Frame `index` has just been grabbed from `cap`: a sample is retrieved and kept.
    void offer(long index, cv::VideoCapture& cap);
    const ReadFrames& frames() const { return frames_; }

private:
    std::vector<long> positions_;
    size_t next_ = 0;
    detail::SampleBlock block_;
    ReadFrames frames_;
};

// Settles the small-faces pass of a video once: false none, true the pass (none when the
// frame is already large enough, logged), none the probe decides (logged). The detectors run
// at detect_floor; a probe gain needs confidence_threshold.
SmallFacesChoice choose_small_faces(std::optional<bool> small_faces, const WorkingSize& working,
                                    double detect_floor, double confidence_threshold, bool use_gpu,
                                    const SmallFacesContext& context);

namespace detail {

// Source pixels of a row of FaceRows (15 floats) detected at a working size.
// The box's edges are each scaled and truncated toward zero, never clamped.
Box scale_box(const float* row, double inv_scale);
Eyes scale_eyes(const float* row, double inv_scale);
Landmarks scale_landmarks(const float* row, double inv_scale);

// The normal rows of a frame, with those that only the small-faces pass found (`extra`, when
// that pass ran) appended.
std::optional<FaceRows> with_small_faces(std::optional<FaceRows> rows, const std::optional<FaceRows>& extra);

// The faces of a frame at the working size: the normal rows, with those that only the
// small-faces pass found appended when there is such a pass.
std::optional<FaceRows> detect(Detector& detector, ScalePass* small, const cv::Mat& frame);

// The face detection model's full path; ModelMissingError "Missing: {model}" when absent.
QString model_path();

// How many frames the probe samples for a stretch of total_frames at detect_size.
int probe_count(cv::Size detect_size, long total_frames);
// The source frames the probe samples: the middle of each of count equal slices.
std::vector<long> probe_positions(long start_frame, long total_frames, int count);
// Whether a sampled frame has a gain: a row of `merged` scoring at least threshold, no wider
// than PROBE_MAX_FACE, that only the enlarged pass found or that the normal pass had too weak.
bool has_gain(const std::optional<FaceRows>& rows, const FaceRows& merged, double threshold);

// Samples the stretch and tells whether the small-faces pass gives tracks to small faces
// the normal pass cannot start one for. The normal detector sees every sample first and then
// releases its memory (see Detector::release_memory); the looker then sees them one after
// another, so that the two never hold their working memory at once, and stops as soon as the
// verdict is settled: at the PROBE_MIN_FRAMES-th sample with a gain, or once the samples left
// could not bring the gains that far. The looker's pass costs several times the normal one, and
// the verdict is the one all samples give. Reports 0 to `progress` for every sample of each
// look; a set `stop` ends the looking between samples, and the samples both detectors saw are
// judged. Every sample is read once, before the looks, by seeking to it (placed exactly with
// frame_times) or decoding on to it from the one before when it is close, so that the cost
// does not grow with the stretch's length; a sample in `read` at detect_size is taken from
// there. `sampled`, when given, receives the faces of every sample the normal detector saw,
// with the enlarged pass's where it looked.
ProbeVerdict wants_small_faces(const QString& input_path, long start_frame, long total_frames, cv::Size detect_size,
                               Detector& normal, ScalePass& looker, double threshold,
                               const ProgressCallback& progress, const EventPtr& stop,
                               std::span<const double> frame_times = {}, SampledFaces* sampled = nullptr,
                               const ReadFrames* read = nullptr);

} // namespace detail
} // namespace veilmark::analyzer
