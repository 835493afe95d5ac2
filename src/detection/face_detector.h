#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detection/engine_probe.h"
#include "detection/inference_sessions.h"
#include "detection/network_io.h"

// Finds the faces in frames with the YuNet network on the engine the probe settled:
// the graphics card, the processor, or OpenCV's own detector. A failing engine only
// ever steps down, and the frame it failed on is run again one engine lower.
namespace veilmark::face_detector {

class OpencvDetector;

// The detector has no engine left to run a frame on.
class DetectorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class FaceDetector
{
public:
    // `input_size` is (width, height); `score_threshold` between 0 and 1; `use_gpu`
    // whether the graphics card may be used; `optional` marks the detector of an extra
    // pass at another scale, which alone goes to the processor when the card refuses
    // its size. `threads` above 0 gives the detector processor sessions of its own with
    // that many threads, for detectors that work at the same time; 0 shares the engine's
    // sessions, which use every processor. Throws when OpenCV's detector is needed and
    // cannot be created.
    FaceDetector(cv::Size input_size, double score_threshold, bool use_gpu = true, bool optional = false,
                 int threads = 0);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // (1, the faces of an 8-bit BGR frame, or none). A frame of another size switches
    // the detector to that size first. A failing session never reaches the caller. A frame
    // of more than LARGEST_RUN padded pixels (LARGEST_EXTRA_RUN for an `optional` detector)
    // is run in tiles, with the same faces as a run of the whole frame at the working memory
    // of one tile.
    std::pair<int, std::optional<FaceRows>> detect(const cv::Mat& image);
    // The same for a frame the caller gives up: once a frame run at once is in the network's
    // feed, the detector lets go of it, so that its picture is free while the network runs.
    std::pair<int, std::optional<FaceRows>> detect_taking(cv::Mat image);
    // Frames of more padded pixels than this are run in tiles from now on.
    void set_largest_run(long long pixels);

    // "gpu", "cpu" or "opencv".
    const QString& engine() const { return engine_; }
    // The graphics card's description on "gpu", else "processor".
    const QString& device() const { return device_; }
    // True once the detector stepped down because an engine failed.
    bool fell_back() const { return fell_back_; }
    // Gives back a processor session (and with it the network's working memory, once no other
    // detector shares it); the next detection opens one again.
    void release_memory();

private:
    void set_size(cv::Size size);
    void open();
    // The raw outputs of one run of the network on `image`; none when the detector stepped
    // down to OpenCV's.
    std::optional<std::vector<cv::Mat>> run(const cv::Mat& image);
    // The same on the frame already in the feed.
    std::optional<std::vector<cv::Mat>> run_feed();
    std::pair<int, std::optional<FaceRows>> detect_frame(cv::Mat& image, bool taking);
    Outputs outputs_of(std::vector<cv::Mat>& raw) const;
    SessionPtr processor_session() const;
    std::unique_ptr<OpencvDetector> make_opencv() const;
    std::optional<std::vector<cv::Mat>> recover(const Feed& feed, const std::exception& error);
    void size_refused(const std::exception& error);
    void gpu_failed(const std::string& message, const std::exception& error);
    void cpu_failed(const std::exception& error);

    double threshold_;
    bool optional_;
    int threads_;
    QString engine_;
    QString device_;
    bool fell_back_ = false;
    std::unique_ptr<OpencvDetector> opencv_;
    SessionPtr session_;
    bool released_ = false;
    GpuBox gpu_;
    cv::Size size_;
    int pad_w_ = 0;
    long long largest_run_ = LARGEST_RUN;
    // The tiles of a frame of size_ (none: it runs at once), and the size the network runs at.
    std::vector<detail::Tile> tiles_;
    cv::Size run_size_;
    // The network's input, refilled for every frame.
    Feed feed_;
    std::vector<std::string> names_;
    // Why the detector has no engine, when stepping down to OpenCV failed.
    std::string missing_engine_;
};

// A new detector built with the same arguments.
std::unique_ptr<FaceDetector> create(cv::Size input_size, double score_threshold, bool use_gpu = true,
                                     bool optional = false, int threads = 0);

} // namespace veilmark::face_detector

namespace veilmark {
using face_detector::EngineInfo;
using face_detector::FaceDetector;
} // namespace veilmark
