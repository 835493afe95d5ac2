#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The covering's Gaussian blur, run on the calling thread. OpenCV's blur of 8-bit pictures is
// exact integer arithmetic (a kernel of whole 1/256ths, one rounding at the end), so its result
// does not depend on how it is computed; this one gives the same bits without handing each
// small face region to OpenCV's worker threads, whose start and wait cost more processor time
// than the blur itself and take it from the encoder.
namespace veilmark::blur::detail {

// The k-tap kernel of a Gaussian with the sigma that a sigma of 0 stands for, in 1/256ths
// (the weights sum to 256), as OpenCV rounds it for 8-bit pictures; k odd and at least 1.
std::vector<int> fixed_gaussian_kernel(int k);

// dst = src blurred with a k x k Gaussian, sigma 0, the border reflected without its edge pixel
// and nothing outside src read: bit for bit what cv::GaussianBlur gives with
// BORDER_REFLECT_101 | BORDER_ISOLATED. Pictures that are not 8-bit go to cv::GaussianBlur.
void fixed_gaussian_blur(const cv::Mat& src, cv::Mat& dst, int k);

} // namespace veilmark::blur::detail
