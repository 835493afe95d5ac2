#include "review/face_thumbs.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "review/review_settings.h"

namespace veilmark::review {

std::map<int, QImage> crop_thumbnails(const cv::Mat& frame, const std::vector<std::pair<int, Box>>& faces,
                                      double scale)
{
    std::map<int, QImage> out;
    for (const auto& [id, box] : faces) {
        const int x1 = std::max(0, int(box.x1 * scale));
        const int y1 = std::max(0, int(box.y1 * scale));
        const int x2 = std::min(frame.cols, int(box.x2 * scale));
        const int y2 = std::min(frame.rows, int(box.y2 * scale));
        if (x2 <= x1 || y2 <= y1) continue;
        const cv::Mat region = frame(cv::Range(y1, y2), cv::Range(x1, x2));
        const int w = std::clamp(int((long long)(x2 - x1) * THUMB_HEIGHT / (y2 - y1)), 1, THUMB_MAX_WIDTH);
        cv::Mat small;
        cv::resize(region, small, cv::Size(w, THUMB_HEIGHT));
        cv::Mat rgb;
        cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
        out[id] = QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
    }
    return out;
}

} // namespace veilmark::review
