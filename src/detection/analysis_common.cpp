#include "detection/analysis_common.h"

#include <stdexcept>

#if __has_include("detection/face_detector.h")
#include "detection/face_detector.h"
#define VEILMARK_HAS_FACE_DETECTOR 1
#endif

namespace veilmark::analyzer {
namespace {

#ifdef VEILMARK_HAS_FACE_DETECTOR
// The engine's detector behind the analysis's interface.
class EngineDetector final : public Detector
{
public:
    explicit EngineDetector(std::unique_ptr<face_detector::FaceDetector> detector) : detector_(std::move(detector)) {}

    std::optional<FaceRows> detect(const cv::Mat& image) override { return detector_->detect(image).second; }
    QString engine() const override { return detector_->engine(); }
    bool fell_back() const override { return detector_->fell_back(); }

private:
    std::unique_ptr<face_detector::FaceDetector> detector_;
};
#endif

} // namespace

DetectorPtr create_engine_detector(cv::Size size, double score_threshold, bool use_gpu, bool optional)
{
#ifdef VEILMARK_HAS_FACE_DETECTOR
    return std::make_unique<EngineDetector>(face_detector::create(size, score_threshold, use_gpu, optional));
#else
    (void)size;
    (void)score_threshold;
    (void)use_gpu;
    (void)optional;
    throw std::runtime_error("no face detection engine in this build");
#endif
}

DetectorPtr create(const DetectorFactory& factory, cv::Size size, double score_threshold, bool use_gpu,
                   bool optional)
{
    if (factory) {
        DetectorPtr detector = factory(size, score_threshold, use_gpu, optional);
        if (!detector) throw std::logic_error("the detector factory gave no detector");
        return detector;
    }
    return create_engine_detector(size, score_threshold, use_gpu, optional);
}

} // namespace veilmark::analyzer
