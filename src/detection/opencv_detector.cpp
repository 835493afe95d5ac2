/*
 * Finds faces in a frame through OpenCV, with one of two bodies chosen at compile time by the
 * library's version. The newer body passes calls on to cv::FaceDetectorYN; the older one pads the
 * frame, runs the network and gives its named outputs to the shared decoder. Both keep the input
 * size between calls, so set_input_size must come before detect whenever the frame size changes.
 */
#include "detection/opencv_detector.h"

#include <QFile>
#include <fmt/format.h>
#include <opencv2/core/version.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 8)
#define VEILMARK_FACE_DETECTOR_YN 1
#include <opencv2/objdetect/face.hpp>
#endif

namespace veilmark::face_detector {

#ifdef VEILMARK_FACE_DETECTOR_YN

// OpenCV 4.8 and later read this network in their own YuNet detector.
struct OpencvDetector::Impl
{
    cv::Ptr<cv::FaceDetectorYN> yn;
};

OpencvDetector::OpencvDetector(const QString& model_path, cv::Size input_size, double score_threshold,
                               double nms_threshold, int top_k)
    : impl_(std::make_unique<Impl>())
{
    impl_->yn = cv::FaceDetectorYN::create(QFile::encodeName(model_path).toStdString(), "", input_size,
                                           static_cast<float>(score_threshold), static_cast<float>(nms_threshold),
                                           top_k);
}

void OpencvDetector::set_input_size(cv::Size size)
{
    impl_->yn->setInputSize(size);
}

std::pair<int, std::optional<FaceRows>> OpencvDetector::detect(const cv::Mat& image)
{
    cv::Mat faces;
    const int ok = impl_->yn->detect(image, faces);
    // An empty matrix means no faces, which callers get as none, while the detector's own status
    // still goes through.
    if (faces.empty()) return {ok, std::nullopt};
    return {ok, faces};
}

#else

// Older OpenCV cannot read this network in its YuNet detector; run it through
// OpenCV's network module and decode it as the detector does.
struct OpencvDetector::Impl
{
    cv::dnn::Net net;
    cv::Size size;
    Pads pads{};
    int pad_w = 0;
    float score_threshold = 0;
    // Output names in the order forward() is asked for them; detect pairs results with names by
    // position.
    std::vector<std::string> names;
};

OpencvDetector::OpencvDetector(const QString& model_path, cv::Size input_size, double score_threshold,
                               double nms_threshold, int top_k)
    : impl_(std::make_unique<Impl>())
{
    if (!QFile::exists(model_path))
        throw std::runtime_error(fmt::format("face network not found: {}", model_path.toStdString()));
    // The shared decoder suppresses with NMS_THRESHOLD and TOP_K, the values every
    // caller passes here, so that all engines find the same faces.
    impl_->net = cv::dnn::readNet(QFile::encodeName(model_path).toStdString());
    if (impl_->net.empty())
        throw std::runtime_error(fmt::format("face network could not be read: {}", model_path.toStdString()));
    impl_->score_threshold = static_cast<float>(score_threshold);
    // One name for each kind and stride: a stride of 8 gives "cls_8", "obj_8", "bbox_8" and
    // "kps_8".
    for (const char* kind : {"cls_", "obj_", "bbox_", "kps_"})
        for (int s : STRIDES) impl_->names.push_back(fmt::format("{}{}", kind, s));
    set_input_size(input_size);
}

void OpencvDetector::set_input_size(cv::Size size)
{
    impl_->size = size;
    // Padding depends on the size, so both change together; a stale pad_w would make decode()
    // misread the outputs.
    std::tie(impl_->pads, impl_->pad_w) = detail::pads(size);
}

std::pair<int, std::optional<FaceRows>> OpencvDetector::detect(const cv::Mat& image)
{
    if (image.empty() || image.type() != CV_8UC3)
        throw std::invalid_argument("a frame must be an 8-bit image with three channels");
    if (image.size() != impl_->size)
        throw std::invalid_argument(fmt::format("frame of {}x{} given to a detector set for {}x{}", image.cols,
                                                image.rows, impl_->size.width, impl_->size.height));
    cv::Mat padded;
    // The border goes only below and to the right, so pixel (0, 0) stays put and padding shifts no
    // coordinates.
    cv::copyMakeBorder(image, padded, 0, static_cast<int>(impl_->pads[5]), 0, static_cast<int>(impl_->pads[6]),
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // With its default arguments blobFromImage neither scales values nor swaps channels, so the
    // network gets 0 to 255 in the frame's own channel order.
    impl_->net.setInput(cv::dnn::blobFromImage(padded));
    std::vector<cv::Mat> outs;
    impl_->net.forward(outs, impl_->names);
    Outputs outputs;
    for (size_t i = 0; i < outs.size() && i < impl_->names.size(); ++i) outputs[impl_->names[i]] = outs[i];
    return {1, detail::decode(outputs, impl_->pad_w, impl_->score_threshold)};
}

#endif

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
OpencvDetector::~OpencvDetector() = default;

} // namespace veilmark::face_detector
