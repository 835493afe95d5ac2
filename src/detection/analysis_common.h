#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "core/errors.h"
#include "detection/network_io.h"

// What every part of the analysis of a file shares: its constants, its logger name and the
// face detector as the analysis sees it.
namespace veilmark::analyzer {

// The logger every line of the analysis goes through.
inline constexpr const char* LOGGER = "analyzer";

// Long side of the working size when faster detection is on and the source is larger.
inline constexpr int DETECT_MAX_LONG_SIDE = 960;
// Highest score threshold a video's detectors are made with: detections between it and the
// confidence threshold may only continue a track.
inline constexpr double DETECT_FLOOR = 0.25;

// Enlargement of the small-faces pass: aimed at TARGET_LONG_SIDE, held between FACTOR and
// MAX_FACTOR, never past MAX_LONG_SIDE; below MIN_FACTOR there is no pass.
inline constexpr double SMALL_FACES_FACTOR = 2.0;
inline constexpr double SMALL_FACES_MAX_FACTOR = 3.0;
inline constexpr int SMALL_FACES_TARGET_LONG_SIDE = 1920;
inline constexpr int SMALL_FACES_MAX_LONG_SIDE = 3840;
inline constexpr double SMALL_FACES_MIN_FACTOR = 1.5;

// Frames the small-faces probe samples (LARGE when the working long side exceeds 1280),
// sampled frames with a gain that switch the pass on, and the widest face that can gain.
inline constexpr int PROBE_FRAMES = 24;
inline constexpr int PROBE_FRAMES_LARGE = 12;
inline constexpr int PROBE_MIN_FRAMES = 3;
inline constexpr int PROBE_MAX_FACE = 32;

// The large-faces passes, of videos and still images alike. The network finds a face true to
// its size up to about 500 pixels wide in a frame of any size; beyond that its box stops
// growing at about 600 and the face is lost near 1000. In a frame whose shorter side is 360 it
// finds a face as wide as that side, or a fifth wider (cut by the frame's edges), true to its
// size too, where in one of 540 such a face is at the band's end already. So a frame whose
// shorter side is above LARGE_FACES_SIDE is also looked at shrunk, its coarsest copy's shorter
// side LARGE_FACES_SIDE, with as many copies between as it takes for no copy to be more than
// LARGE_FACES_MAX_STEP times the next: a face at the top of one copy's band is still some 80
// pixels wide in the next, where the network finds it as surely as at any size.
inline constexpr int LARGE_FACES_SIDE = 360;
inline constexpr double LARGE_FACES_MAX_STEP = 6.0;
// A face the network finds at least this wide on the copy it looks at may be a part of a face
// too large for that copy: a face of 400 pixels shows 400 to 420 wide, while a face of 700
// gives boxes of 440 to 610 over its middle and its parts, some of them sticking out of it
// (over the neck, say). Such a row is that face's part when a fifth of it lies inside a box of
// a coarser copy of at least LARGE_FACES_WHOLE_AREA times its area, unless that copy finds it
// again at its own size (a face within the band shows there as large as it is, give or take a
// tenth of its area).
inline constexpr int LARGE_FACES_PART_WIDTH = 400;
inline constexpr double LARGE_FACES_WHOLE_AREA = 1.25;
inline constexpr float LARGE_FACES_PART_INSIDE = 0.2f;

// Threads of each decoder the analysis reads a video through: half the processors the process
// may run on, at least one. The network, not the decoder, sets the analysis' pace (a 1920x1080
// frame decodes in about 3 ms on two threads), and each decoder thread holds pictures of its own.
// Every scan of the frame times takes this count, before the loop or beside it: the frames a
// decoder still holds at the end of the stream come without a time of their own, and how many
// it holds grows with its threads.
int decoder_threads();

// An input file the analysis cannot read: "Unable to open the input video." or
// "Unable to open the input image.", translated.
class AnalysisError : public UserError
{
public:
    using UserError::UserError;
};

// A face detector as the analysis uses it. The program's detectors run on the engine the
// computer settled on; tests give the analysis detectors of their own.
class Detector
{
public:
    virtual ~Detector() = default;
    // The faces of an 8-bit BGR image, highest score first, or none. An image of another
    // size than the detector was made for still works.
    virtual std::optional<FaceRows> detect(const cv::Mat& image) = 0;
    // The same for an image the caller gives up, which the detector may let go of as soon as
    // it has taken the pixels it needs, before it is done.
    virtual std::optional<FaceRows> detect_taking(cv::Mat image) { return detect(image); }
    // "gpu", "cpu" or "opencv": the engine it runs on now.
    virtual QString engine() const = 0;
    // True once the engine failed during its use and the detector carried on one lower.
    virtual bool fell_back() const = 0;
    // Lets go of the working memory of its network until the next detection, which takes
    // it again.
    virtual void release_memory() {}
};

using DetectorPtr = std::unique_ptr<Detector>;

// Makes a detector for images of `size` reporting faces of at least `score_threshold`;
// `optional` marks the detector of an extra pass at another scale.
using DetectorFactory =
    std::function<DetectorPtr(cv::Size size, double score_threshold, bool use_gpu, bool optional)>;

// A detector on the detection engine of this computer; never null, errors it cannot step
// around are thrown. `threads` above 0 gives it processor sessions of its own with that
// many threads (see FaceDetector).
DetectorPtr create_engine_detector(cv::Size size, double score_threshold, bool use_gpu = true,
                                   bool optional = false, int threads = 0);

// `factory` when it is set, else create_engine_detector.
DetectorPtr create(const DetectorFactory& factory, cv::Size size, double score_threshold, bool use_gpu,
                   bool optional = false);

} // namespace veilmark::analyzer
