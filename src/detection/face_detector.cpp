/*
 * Runs the network on each frame and turns its raw outputs into face rows, changing engine in
 * place when one fails. set_size derives the tiles and the session size from the frame size, and
 * detect_frame calls it again whenever a frame of another size arrives. A frame is run whole or
 * tile by tile through one reused feed, and a failed run goes to recover, which repeats it on the
 * processor or moves to OpenCV. From then on opencv_ is set and takes every frame whole.
 */
#include "detection/face_detector.h"

#include <fmt/format.h>

#include "core/log.h"

#include "detection/opencv_detector.h"

namespace veilmark::face_detector {
namespace {

const QString GPU = QString::fromLatin1(ENGINE_GPU);
const QString CPU = QString::fromLatin1(ENGINE_CPU);
const QString OPENCV = QString::fromLatin1(ENGINE_OPENCV);
const QString PROCESSOR = QStringLiteral("processor");

} // namespace

FaceDetector::FaceDetector(cv::Size input_size, double score_threshold, bool use_gpu, bool optional, int threads)
    : threshold_(score_threshold), optional_(optional), threads_(threads),
      largest_run_(optional ? LARGEST_EXTRA_RUN : LARGEST_RUN)
{
    // The engine must be known before set_size, which chooses by it between opening a session and
    // creating OpenCV's detector.
    const EngineInfo info = probe(use_gpu);
    engine_ = info.engine;
    device_ = info.device;
    // gpu_ gives its session back when the detector goes, also when this throws.
    set_size(input_size);
}

FaceDetector::~FaceDetector() = default;

void FaceDetector::set_size(cv::Size size)
{
    if (size.width < 1 || size.height < 1)
        throw std::invalid_argument(fmt::format("a detector cannot be set for frames of {}x{}", size.width, size.height));
    size_ = size;
    pad_w_ = detail::pads(size_).second;
    tiles_ = detail::tiles(size_, largest_run_);
    // Without tiles the network runs at the frame's own size; with them the session is opened at
    // the first tile's size.
    run_size_ = tiles_.empty() ? size_ : tiles_.front().size;
    if (opencv_)
        opencv_->set_input_size(size_);
    else if (engine_ == OPENCV)
        opencv_ = make_opencv();
    else
        open();
}

void FaceDetector::open()
{
    released_ = false;
    if (engine_ == GPU) {
        try {
            // The guard is released before the handler below runs, which matters because
            // gpu_failed takes the same lock.
            std::lock_guard guard(detail::lock());
            session_ = detail::session(GPU, run_size_);
            detail::lease(gpu_, session_);
        } catch (const std::exception& e) {
            if (optional_)
                size_refused(e);
            else
                gpu_failed(fmt::format("GPU session for {}x{} failed on {}, using the processor", size_.width,
                                       size_.height, device_),
                           e);
        }
    }
    // Not an else: both graphics-card handlers above set engine_ to the processor, so the same
    // call goes on to open a processor session.
    if (engine_ == CPU) {
        try {
            session_ = processor_session();
        } catch (const std::exception& e) {
            // Returns only when OpenCV's detector now exists, as cpu_failed throws otherwise;
            // session_ is null by then, so its output names must not be read.
            cpu_failed(e);
            return;
        }
    }
    names_ = session_->output_names();
}

SessionPtr FaceDetector::processor_session() const
{
    if (threads_ > 0) return detail::new_session(CPU, run_size_, 0, threads_);
    return detail::session(CPU, run_size_);
}

std::unique_ptr<OpencvDetector> FaceDetector::make_opencv() const
{
    // Uses size_ rather than run_size_, because OpenCV's detector is given whole frames even where
    // the network ran in tiles.
    return std::make_unique<OpencvDetector>(detail::model_path(QString::fromLatin1(YUNET_MODEL)), size_, threshold_,
                                            NMS_THRESHOLD, TOP_K);
}

std::pair<int, std::optional<FaceRows>> FaceDetector::detect(const cv::Mat& image)
{
    // Copies only the header; the pixels stay shared with the caller's frame, and without `taking`
    // they are not released.
    cv::Mat held = image;
    return detect_frame(held, false);
}

std::pair<int, std::optional<FaceRows>> FaceDetector::detect_taking(cv::Mat image)
{
    return detect_frame(image, true);
}

std::pair<int, std::optional<FaceRows>> FaceDetector::detect_frame(cv::Mat& image, bool taking)
{
    // A frame that cannot be fed is the caller's error, not an engine failure: it
    // must not switch the detector to a size of nothing.
    if (image.empty() || image.dims != 2 || image.type() != CV_8UC3)
        throw std::invalid_argument("a frame must be a non-empty 8-bit image with three channels");
    const cv::Size size(image.cols, image.rows);
    if (size != size_) set_size(size);
    if (opencv_) return opencv_->detect(image);
    if (released_) {
        // Reopening may itself end at OpenCV, hence the second check.
        open();
        if (opencv_) return opencv_->detect(image);
    }
    if (!session_)
        throw DetectorError("the face detector has no engine left: " +
                            (missing_engine_.empty() ? std::string("no session") : missing_engine_));
    if (tiles_.empty()) {
        detail::fill_feed(feed_, image);
        if (taking) image.release();
        std::optional<std::vector<cv::Mat>> raw = run_feed();
        // OpenCV's detector, stepped down to, takes the frame again from the feed.
        if (!raw) return opencv_->detect(image.empty() ? detail::frame_of(feed_) : image);
        return {1, detail::decode(outputs_of(*raw), pad_w_, threshold_)};
    }
    // Candidates of all tiles gather here, and faces are made from them once, after the last tile.
    // When the graphics card fails on a tile, that tile is repeated on the processor and the
    // earlier candidates are kept; a step down to OpenCV drops them, since the whole frame is
    // detected anew.
    detail::Candidates candidates;
    for (const detail::Tile& tile : tiles_) {
        std::optional<std::vector<cv::Mat>> raw = run(image(tile.pixels));
        // Stepped down to OpenCV's detector, which takes the frame at once.
        if (!raw) return opencv_->detect(image);
        detail::collect(outputs_of(*raw), tile.size.width, threshold_, candidates, &tile, pad_w_);
    }
    return {1, detail::faces_of(candidates, threshold_)};
}

void FaceDetector::set_largest_run(long long pixels)
{
    largest_run_ = pixels;
    // The size is unchanged, but the tiles and the session size depend on the limit and have to be
    // worked out again.
    set_size(size_);
}

std::optional<std::vector<cv::Mat>> FaceDetector::run(const cv::Mat& image)
{
    detail::fill_feed(feed_, image);
    return run_feed();
}

std::optional<std::vector<cv::Mat>> FaceDetector::run_feed()
{
    try {
        return session_->run(feed_);
    } catch (const std::exception& e) {
        return recover(feed_, e);
    }
}

Outputs FaceDetector::outputs_of(std::vector<cv::Mat>& raw) const
{
    if (raw.size() != names_.size())
        throw std::runtime_error(fmt::format("the session returned {} outputs for {} names", raw.size(), names_.size()));
    Outputs outputs;
    // Names and outputs are matched by position, so names_ has to come from the session that
    // produced these outputs.
    for (size_t i = 0; i < raw.size(); ++i) outputs[names_[i]] = std::move(raw[i]);
    return outputs;
}

void FaceDetector::release_memory()
{
    if (engine_ != CPU || !session_) return;
    session_.reset();
    feed_ = Feed{};
    // Tells detect_frame that the missing session was given back on purpose and can be reopened,
    // rather than lost to a failure.
    released_ = true;
}

std::optional<std::vector<cv::Mat>> FaceDetector::recover(const Feed& feed, const std::exception& error)
{
    // The feed still holds the failed input, so the processor can run it without the frame, which
    // may already have been released.
    if (engine_ == GPU) {
        gpu_failed(fmt::format("GPU detection failed on {}, continuing on the processor", device_), error);
        try {
            session_ = processor_session();
            names_ = session_->output_names();
            return session_->run(feed);
        } catch (const std::exception& e) {
            cpu_failed(e);
            return std::nullopt;
        }
    }
    cpu_failed(error);
    return std::nullopt;
}

// Unlike gpu_failed, this neither marks the card broken nor sets fell_back_: only this detector
// moves to the processor, and it stays there for later sizes too.
void FaceDetector::size_refused(const std::exception& error)
{
    detail::log_error(fmt::format("no GPU session for {}x{} on {}, this pass runs on the processor", size_.width,
                                  size_.height, device_),
                      error);
    detail::lease(gpu_, nullptr);
    session_.reset();
    engine_ = CPU;
    device_ = PROCESSOR;
}

void FaceDetector::gpu_failed(const std::string& message, const std::exception& error)
{
    detail::log_error(message, error);
    {
        // Marking the card broken makes the next probe settle again instead of returning its
        // cached graphics-card answer.
        std::lock_guard guard(detail::lock());
        detail::set_gpu_broken(true);
    }
    detail::forget_gpu_sessions();
    detail::lease(gpu_, nullptr);
    engine_ = CPU;
    device_ = PROCESSOR;
    fell_back_ = true;
}

void FaceDetector::cpu_failed(const std::exception& error)
{
    detail::log_error("ONNX Runtime detection failed, continuing with OpenCV", error);
    session_.reset();
    names_.clear();
    // The detector moves to OpenCV only once OpenCV's detector exists; when it cannot
    // be made, the error reaches the caller and later frames raise DetectorError.
    try {
        opencv_ = make_opencv();
    } catch (const std::exception& e) {
        missing_engine_ = std::string("OpenCV's face detector could not be created: ") + e.what();
        throw;
    }
    missing_engine_.clear();
    engine_ = OPENCV;
    device_ = PROCESSOR;
    fell_back_ = true;
}

std::unique_ptr<FaceDetector> create(cv::Size input_size, double score_threshold, bool use_gpu, bool optional,
                                     int threads)
{
    return std::make_unique<FaceDetector>(input_size, score_threshold, use_gpu, optional, threads);
}

} // namespace veilmark::face_detector
