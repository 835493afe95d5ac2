/*
 * Supplies the analysis with detectors, from the caller's factory if one is set and otherwise from
 * the engine. The engine's detector sits behind an adapter that forwards each call. Of a
 * detection's result it passes on only the second part, the face rows.
 */
#include "detection/analysis_common.h"

#include <algorithm>
#include <stdexcept>

#include "detection/face_detector.h"
#include "detection/inference_sessions.h"

namespace veilmark::analyzer {
namespace {

// The engine's detector behind the analysis's interface.
class EngineDetector final : public Detector
{
public:
    explicit EngineDetector(std::unique_ptr<face_detector::FaceDetector> detector) : detector_(std::move(detector)) {}

    std::optional<FaceRows> detect(const cv::Mat& image) override { return detector_->detect(image).second; }
    std::optional<FaceRows> detect_taking(cv::Mat image) override
    {
        // Moved on, so that no reference to the pixels stays here and the engine's detector can
        // let go of them early.
        return detector_->detect_taking(std::move(image)).second;
    }
    QString engine() const override { return detector_->engine(); }
    bool fell_back() const override { return detector_->fell_back(); }
    void release_memory() override { detector_->release_memory(); }

private:
    std::unique_ptr<face_detector::FaceDetector> detector_;
};

} // namespace

// One processor halves to 0, which the lower bound lifts to 1; seven give 3.
int decoder_threads() { return std::max(1, face_detector::detail::processors() / 2); }

DetectorPtr create_engine_detector(cv::Size size, double score_threshold, bool use_gpu, bool optional, int threads)
{
    return std::make_unique<EngineDetector>(face_detector::create(size, score_threshold, use_gpu, optional, threads));
}

DetectorPtr create(const DetectorFactory& factory, cv::Size size, double score_threshold, bool use_gpu,
                   bool optional)
{
    if (factory) {
        DetectorPtr detector = factory(size, score_threshold, use_gpu, optional);
        // A null result stops here, so callers may use the detector unchecked.
        if (!detector) throw std::logic_error("the detector factory gave no detector");
        return detector;
    }
    return create_engine_detector(size, score_threshold, use_gpu, optional);
}

} // namespace veilmark::analyzer
