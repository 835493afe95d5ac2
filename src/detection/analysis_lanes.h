#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detection/detection_size.h"
#include "detection/large_faces_gate.h"
#include "detection/scale_passes.h"
#include "detection/video_analysis.h"

// The lanes of a video analysis: consecutive frames detected at once, each lane with detectors
// of its own, and the plan of how many lanes a run gets and how many processor threads each.
namespace veilmark::analyzer {

// Lanes of an analysis at most.
inline constexpr int MAX_LANES = 3;
// The pixels the sessions of all lanes detect at once at most: a session holds about 45 bytes
// a pixel, so three lanes on 1920x1080 frames hold some 290 MB, while frames of 3840x2160, or
// 1920x1080 with the small-faces pass, get one lane. The large-faces passes are not counted:
// their copies hold at most a quarter of a frame's pixels (a ninth at 1920x1080, some 30 MB
// over three lanes).
inline constexpr double MAX_LANE_PIXELS = 3 * 1920.0 * 1080.0;

// How many frames the pass detects at once, and the processor threads of each lane's
// sessions (0: the engine's shared sessions).
struct LanePlan
{
    int lanes = 1;
    int threads = 0;
    bool operator==(const LanePlan&) const = default;
};

// What a lane plan is made from.
struct LaneNeeds
{
    // The lanes asked for (VideoOptions::lanes); 0 or less: fitted to the processors.
    int asked = 0;
    // The detectors are the engine's, not those of a caller's factory.
    bool engine = true;
    // The engine runs on the processor (read only for the engine's detectors).
    bool on_processor = true;
    // The processors the process may run on.
    int processors = 1;
    // What one lane's sessions detect per frame.
    double pixels = 0.0;
};

// Measured on 1920x1080 frames: a session of one thread gets through the most frames per
// processor-second, and a second or third session on the next frames beat more threads in one
// session (a fourth thread in one session added nothing). One processor stays for the decoder,
// the preview copy and the tracker.
LanePlan plan_lanes(const LaneNeeds& needs);

// The plan for `options` on this machine; `pixels` is what one lane's sessions detect per frame.
LanePlan plan_lanes(const VideoOptions& options, double pixels);

// The factory of a plan's detectors: the caller's, else the engine's with the plan's threads.
DetectorFactory lane_factory(const VideoOptions& options, const LanePlan& plan);

// What a lane found on one frame: the rows of the normal pass with what the small-faces pass
// added, what each large-faces pass found (empty where they did not look), and the frame's
// faces, all of them merged.
struct Detected
{
    std::optional<FaceRows> rows;
    LargeLooks large;
    std::optional<FaceRows> faces;
};

// Detects the pass's frames in the order handed in, with detectors of its own: on the calling
// thread (inline), or on a thread of its own that works through the frames handed in while
// their faces wait to be taken back, in the same order. A frame handed in with the faces the
// probe found on it, or a loop before, is not detected again. The large-faces passes look at
// the frames `gate` (shared by the lanes of a loop) lets through (see LargeFacesGate); without
// a gate, at every frame.
class Lane
{
public:
    Lane(DetectorPtr detector, std::optional<ScalePass> small, std::vector<ScalePass> large, const WorkingSize& working,
         bool threaded, std::shared_ptr<LargeFacesGate> gate = nullptr);
    ~Lane();
    // Ends the lane's thread: a frame in hand is finished first, those not yet begun are dropped.
    void finish();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    Detector& detector() { return *detector_; }
    ScalePass* small() { return small_ ? &*small_ : nullptr; }
    // Whether a detector of the large-faces passes stepped down from the graphics card.
    bool large_fell_back() const;
    // The frames the large-faces passes looked at (or took what they found before), once the
    // lane is finished.
    long large_looked() const { return large_looked_; }

    // Frame `index` of the loop (from 0), which the large-faces passes look at when
    // `look_large` or when the gate lets it through. `known`: the faces found on the frame
    // before, the enlarged pass's among them unless `enlarged_known` is false (then the
    // small-faces pass looks at the frame); `large_known`: what the large-faces passes found on
    // it before (none, or empty where they did not look: they look at it when it is let through).
    void submit(long index, bool look_large, cv::Mat frame, std::optional<SampleFaces> known = std::nullopt,
                bool enlarged_known = true, std::optional<LargeLooks> large_known = std::nullopt);

    // What was found on the oldest frame not taken back yet; an error of its detection is
    // raised here.
    Detected take();

private:
    struct Job
    {
        long index = 0;
        bool look_large = true;
        cv::Mat frame;
        std::optional<SampleFaces> known;
        bool enlarged_known = true;
        std::optional<LargeLooks> large_known;
    };

    struct Result
    {
        Detected found;
        std::exception_ptr error;
    };

    Detected detect(Job& job);
    bool looks_larger(const Job& job, const std::optional<FaceRows>& rows);
    std::optional<FaceRows> normal_rows(Job& job);
    cv::Mat at_working(const cv::Mat& frame) const;
    void run();

    DetectorPtr detector_;
    std::optional<ScalePass> small_;
    std::vector<ScalePass> large_;
    std::vector<cv::Size> large_sizes_;
    WorkingSize working_;
    bool threaded_;
    std::shared_ptr<LargeFacesGate> gate_;
    long large_looked_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::deque<Result> results_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace veilmark::analyzer
