#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include "core/event.h"
#include "detection/track_match.h"
#include "model/track_types.h"

// Following a box the user drew through a video with a visual object tracker: the tracker
// engines, the size guard, the return check with re-hooking, and the verified forward run.
// Logs through the logger "object_tracking".
namespace veilmark::object_tracking {

// A corner box (x1, y1, x2, y2) in frame pixels with real coordinates: what a tracker answers.
// A drawn box of whole pixels converts to it exactly.
using BoxF = tracking::RealBox;

// Largest centre offset per axis, in anchor widths and heights, for a run checked against the drawn box.
inline constexpr double FIRST_RETURN_ERROR = 0.5;
// Largest centre error, in anchor sizes, for a run checked against an anchor a tracker found.
inline constexpr double MAX_RETURN_ERROR = 0.25;
// The re-hook search tries every REHOOK_STEP-th frame after the anchor, up to REHOOK_SPAN frames.
inline constexpr int REHOOK_STEP = 5;
inline constexpr int REHOOK_SPAN = 50;
// Largest centre error, in anchor sizes, between a re-found box and the anchor box.
inline constexpr double REHOOK_MAX_SHIFT = 0.5;
// Tracked frames per verified batch.
inline constexpr int VERIFY_EVERY = 10;
// Largest factor by which a tracker's size is scaled up, per axis.
inline constexpr double MAX_SIZE_CALIBRATION = 1.3;
// Largest fraction by which a handed-out size may fall from one frame to the next, per axis.
inline constexpr double MAX_SHRINK_PER_FRAME = 0.03;

// One tracked object. start() locks onto a box; update() is fed one frame after another in the
// direction of travel and answers where the object went, or none once it is lost.
class ObjectTracker
{
public:
    virtual ~ObjectTracker() = default;
    // The engine this tracker was built with.
    virtual QString name() const { return QStringLiteral("base"); }
    virtual void start(const cv::Mat& frame, const BoxF& box);
    virtual std::optional<BoxF> update(const cv::Mat& frame);
};

// The engines whose model files are in the models folder, best first; "mil" is always there.
QStringList available_engines();
// A new, not yet started tracker of the named engine, or of the best one present for "auto";
// falls back to MIL with a warning. Throws std::runtime_error "No usable object tracker." when
// not even MIL can be built.
std::unique_ptr<ObjectTracker> create_tracker(const QString& engine = QStringLiteral("auto"));

// Where a run and its checks get their trackers from; empty means create_tracker.
using TrackerMaker = std::function<std::unique_ptr<ObjectTracker>(const QString& engine)>;
// The per-source-frame timestamps of the file scan, used only to seek.
using FrameTimes = std::shared_ptr<const std::vector<double>>;

// One item of a forward run: an analysis frame index, where the object is there, and the
// decoded picture of that frame.
struct TrackedFrame
{
    int index = 0;
    BoxF box;
    cv::Mat frame;
};

// The lazy sequence of a forward tracking run. Nothing is read until the first next(); items
// come in bursts of verified frames; the sequence ends without a closing item. Lives on the
// thread that asks for its items; only the stop test is shared with another thread.
class ForwardRun
{
public:
    ForwardRun(QString video_path, int start_frame, BoxF box, int end_frame,
               QString engine = QStringLiteral("auto"), EventPtr stop_event = {}, FrameTimes frame_times = {},
               int source_offset = 0, TrackerMaker make_tracker = {});
    ~ForwardRun();
    ForwardRun(ForwardRun&&) noexcept;
    ForwardRun& operator=(ForwardRun&&) = delete;
    ForwardRun(const ForwardRun&) = delete;
    ForwardRun& operator=(const ForwardRun&) = delete;

    // The next item, or none once the sequence has ended. Errors of the capture, the trackers
    // or the seek end the sequence (the capture released) and reach the caller.
    std::optional<TrackedFrame> next();
    // Ends the sequence early and releases the capture.
    void close();

    // Frames read from the capture so far, failed reads included.
    int frames_read() const;
    // The frame that begins the next shot, once the run has ended at a hard cut: the run's
    // frames all lie before it. None while the run stays in one shot.
    std::optional<int> cut_at() const;
    // The source frames the capture was positioned at, in order.
    const std::vector<int>& seeks() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Follows `box`, drawn on analysis frame `start_frame`, forward up to `end_frame` (excluded).
ForwardRun iter_track_forward(const QString& video_path, int start_frame, const BoxF& box, int end_frame,
                              const QString& engine = QStringLiteral("auto"), EventPtr stop_event = {},
                              FrameTimes frame_times = {}, int source_offset = 0, TrackerMaker make_tracker = {});

// Runs a forward run to its end and returns every box it handed out, by frame; reports progress
// in percent (0 to 100) on the calling thread, and 100 once more at the end.
std::map<int, BoxF> track_forward(const QString& video_path, int start_frame, const BoxF& box, int end_frame,
                                  const QString& engine = QStringLiteral("auto"),
                                  const std::function<void(int)>& progress_callback = {}, EventPtr stop_event = {},
                                  FrameTimes frame_times = {}, int source_offset = 0,
                                  TrackerMaker make_tracker = {});

namespace detail {

inline constexpr const char* VIT_MODEL = "object_tracking_vittrack.onnx";
inline constexpr const char* NANO_BACKBONE = "object_tracking_nanotrack_backbone.onnx";
inline constexpr const char* NANO_HEAD = "object_tracking_nanotrack_head.onnx";

// One row of the engine table: how to build the OpenCV tracker (given the models folder) and
// the model files it needs there.
struct Engine
{
    QString name;
    std::function<cv::Ptr<cv::Tracker>(const QString& models_dir)> factory;
    QStringList models;
};
using EngineTable = std::vector<Engine>;

// The engine table, in order of preference ("vit", "nano", "mil").
const EngineTable& engines();
// The "models" folder beside the program.
QString models_dir();
QStringList available_engines_in(const EngineTable& table, const QString& models_dir);
std::unique_ptr<ObjectTracker> create_tracker_from(const EngineTable& table, const QString& models_dir,
                                                   const QString& engine);

cv::Rect xyxy_to_rect(const BoxF& box);
BoxF rect_to_xyxy(const cv::Rect& rect);

// The one tracker implementation: a wrapper over OpenCV's tracker interface.
class Cv2Tracker : public ObjectTracker
{
public:
    using Factory = std::function<cv::Ptr<cv::Tracker>()>;
    Cv2Tracker(QString name, Factory factory, cv::Ptr<cv::Tracker> primed);
    QString name() const override { return name_; }
    void start(const cv::Mat& frame, const BoxF& box) override;
    std::optional<BoxF> update(const cv::Mat& frame) override;

private:
    QString name_;
    Factory factory_;
    cv::Ptr<cv::Tracker> impl_;
    cv::Ptr<cv::Tracker> primed_;
};

// Lets a tracker's box size through only in the safe direction: free growth, shrinking by at
// most MAX_SHRINK_PER_FRAME per call, calibrated to the drawn size on the first call.
class SizeGuard
{
public:
    explicit SizeGuard(const BoxF& drawn_box);
    BoxF apply(const BoxF& box);

    std::pair<double, double> drawn() const { return drawn_; }
    std::optional<std::pair<double, double>> scale() const { return scale_; }
    std::pair<double, double> prev() const { return prev_; }

private:
    std::pair<double, double> drawn_;
    std::optional<std::pair<double, double>> scale_;
    std::pair<double, double> prev_;
};

std::pair<double, double> centre_offset(const BoxF& box, const BoxF& ref);
double centre_error(const BoxF& box, const BoxF& ref);
// The smallest box containing both.
BoxF union_box(const BoxF& a, const BoxF& b);

// One frame after an anchor: its index, a box (none in a re-hook run but on its last frame) and
// its picture.
struct RunFrame
{
    int index = 0;
    std::optional<BoxF> box;
    cv::Mat frame;
};

// Whether `run`, tracked backwards from its last frame by a fresh tracker, lands on the anchor.
bool comes_back(const QString& engine, const cv::Mat& anchor_frame, const BoxF& anchor_box,
                const std::vector<RunFrame>& run, bool first = false, bool through_gaps = false,
                const TrackerMaker& make_tracker = {});

struct Rehooked
{
    int k = 0;
    BoxF box;
    std::unique_ptr<ObjectTracker> tracker;
};
// The frame k (>= 1) frames after the anchor, or an empty Mat when there is none.
using FrameAfter = std::function<cv::Mat(int k)>;
// Looks for the object again every REHOOK_STEP frames after the anchor, up to REHOOK_SPAN.
std::optional<Rehooked> rehook(const QString& engine, const cv::Mat& anchor_frame, const BoxF& anchor_box,
                               const FrameAfter& frame_after, bool first, const TrackerMaker& make_tracker = {});

// The percentage track_forward reports for frame idx of a range of `total` frames from start.
int progress_percent(int idx, int start_frame, int total);

} // namespace detail

} // namespace veilmark::object_tracking
