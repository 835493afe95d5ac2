#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "detection/network_io.h"

// The "opencv" engine: the published face network run by OpenCV itself, with the
// padding, decoding, suppression and order of the other engines.
namespace veilmark::face_detector {

class OpencvDetector
{
public:
    // Throws when the network file cannot be read.
    OpencvDetector(const QString& model_path, cv::Size input_size, double score_threshold, double nms_threshold,
                   int top_k);
    ~OpencvDetector();
    OpencvDetector(const OpencvDetector&) = delete;
    OpencvDetector& operator=(const OpencvDetector&) = delete;

    void set_input_size(cv::Size size);
    // (1, the faces or none) for an 8-bit BGR image of the input size; throws on failure.
    std::pair<int, std::optional<FaceRows>> detect(const cv::Mat& image);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace veilmark::face_detector
