#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detection/inference_sessions.h"

// The graphics card is trusted only after its raw outputs on a generated test
// pattern agree with the processor's.
namespace veilmark::face_detector {

inline const cv::Size TEST_SIZE{316, 250};

// The largest absolute difference allowed per output kind ("cls", "obj", "bbox", "kps").
const std::map<std::string, double>& self_test_tolerance();

namespace detail {

// A 250 x 316 8-bit BGR pattern of gradients, discs and noise, the same on every call.
cv::Mat test_pattern();

// None when the graphics-card session computes what the processor session computes
// on the test pattern, else a one-line reason ("cls_8 differs by 1.23e-02"). Both
// sessions are built for TEST_SIZE. Errors of either run reach the caller.
std::optional<QString> self_test(InferenceSession& gpu_session, InferenceSession& cpu_session);

// The first output, in `names` order, whose drift between expected and got exceeds
// its kind's tolerance (or is not finite), as a reason; none when all agree.
std::optional<QString> compare_outputs(const std::vector<std::string>& names, const std::vector<cv::Mat>& expected,
                                       const std::vector<cv::Mat>& got);

} // namespace detail
} // namespace veilmark::face_detector
