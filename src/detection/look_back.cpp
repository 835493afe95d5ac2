#include "detection/look_back.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/pymath.h"

namespace veilmark::tracking {

namespace {

// The picture of `frame` under `box`, at `zoom`; empty when the box is not wholly inside.
cv::Mat patch(const cv::Mat& frame, const cv::Rect2d& box, double zoom)
{
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    const cv::Rect at(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                      static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
    if (at.width < 2 || at.height < 2 || (at & whole) != at) return {};
    cv::Mat out;
    cv::resize(frame(at), out,
               {std::max(2, static_cast<int>(std::lround(at.width * zoom))),
                std::max(2, static_cast<int>(std::lround(at.height * zoom)))},
               0, 0, cv::INTER_AREA);
    return out;
}

bool inside(const cv::Rect2d& box, cv::Size picture)
{
    return box.x >= 0 && box.y >= 0 && box.x + box.width <= picture.width && box.y + box.height <= picture.height;
}

} // namespace

LookBack::LookBack(int width, int height, double fps, int ahead)
{
    scale_ = width > LOOK_BACK_WIDTH ? static_cast<double>(LOOK_BACK_WIDTH) / width : 1.0;
    picture_ = {std::max(1, static_cast<int>(std::lround(width * scale_))),
                std::max(1, static_cast<int>(std::lround(height * scale_)))};
    const int frames = std::clamp(static_cast<int>(std::lround(fps * LOOK_BACK_SECONDS)), 1, LOOK_BACK_MAX_FRAMES);
    capacity_ = static_cast<std::size_t>(frames + std::max(0, ahead) + 1);
}

void LookBack::keep(const cv::Mat& frame)
{
    cv::Mat grey;
    if (frame.type() == CV_8UC3) cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.type() == CV_8UC1) grey = frame.clone();
    if (!grey.empty() && grey.size() != picture_) cv::resize(grey, grey, picture_, 0, 0, cv::INTER_LINEAR);
    if (frames_.size() == capacity_) frames_.pop_front();
    frames_.push_back(std::move(grey));
    ++next_;
}

const cv::Mat* LookBack::kept(std::size_t index) const
{
    const std::size_t oldest = next_ - frames_.size();
    if (index < oldest || index >= next_) return nullptr;
    const cv::Mat& frame = frames_[index - oldest];
    return frame.empty() ? nullptr : &frame;
}

FrontSighting LookBack::follow(std::size_t index, const Box& box, std::size_t first) const
{
    FrontSighting sighting;
    const cv::Mat* start = kept(index);
    if (!start || index <= first) return sighting;
    const cv::Rect2d found(box.x1 * scale_, box.y1 * scale_, (box.x2 - box.x1) * scale_, (box.y2 - box.y1) * scale_);
    if (found.width < 2 || found.height < 2) return sighting;
    const double zoom = std::min(1.0, LOOK_TEMPLATE_WIDTH / found.width);
    const cv::Mat first_picture = patch(*start, found, zoom);
    if (first_picture.empty()) return sighting;
    cv::Mat last_picture = first_picture;
    cv::Rect2d last = found;
    cv::Point2d motion(0.0, 0.0);
    const cv::Rect whole(0, 0, picture_.width, picture_.height);
    const double reach = LOOK_SEARCH * std::max(found.width, found.height);

    for (std::size_t i = index; i-- > first;) {
        const cv::Mat* frame = kept(i);
        if (!frame) break;
        const cv::Rect2d expected(last.x + motion.x, last.y + motion.y, last.width, last.height);
        const cv::Rect search = cv::Rect(static_cast<int>(std::floor(expected.x - reach)),
                                         static_cast<int>(std::floor(expected.y - reach)),
                                         static_cast<int>(std::ceil(expected.width + 2 * reach)),
                                         static_cast<int>(std::ceil(expected.height + 2 * reach))) &
                                whole;
        cv::Mat area;
        if (search.width >= last.width && search.height >= last.height)
            cv::resize((*frame)(search), area,
                       {static_cast<int>(std::lround(search.width * zoom)), static_cast<int>(std::lround(search.height * zoom))},
                       0, 0, cv::INTER_AREA);
        if (area.cols < last_picture.cols || area.rows < last_picture.rows) {
            sighting.left_picture = !inside(expected, picture_);
            break;
        }
        // The place most like both the picture of the frame after and that of the detection:
        // the first follows the face as its smear changes, the second keeps the search from
        // sliding off it.
        cv::Mat to_last, to_first;
        cv::matchTemplate(area, last_picture, to_last, cv::TM_CCOEFF_NORMED);
        cv::matchTemplate(area, first_picture, to_first, cv::TM_CCOEFF_NORMED);
        cv::Point at;
        cv::minMaxLoc(to_last + to_first, nullptr, nullptr, nullptr, &at);
        const cv::Rect2d place(search.x + at.x / zoom, search.y + at.y / zoom, last.width, last.height);
        const cv::Mat picture = patch(*frame, place, zoom);
        if (picture.empty() || to_last.at<float>(at) < LOOK_MIN_LIKENESS ||
            to_first.at<float>(at) < LOOK_MIN_FIRST_LIKENESS) {
            // Lost where the face would have been partly out of the picture: it has left it.
            sighting.left_picture = !inside(expected, picture_);
            break;
        }
        const auto to_pixel = [this](double v) { return static_cast<int>(pymath::round_int(v / scale_)); };
        sighting.boxes.push_back(
            {to_pixel(place.x), to_pixel(place.y), to_pixel(place.x + place.width), to_pixel(place.y + place.height)});
        motion = {place.x - last.x, place.y - last.y};
        last = place;
        last_picture = picture;
    }
    return sighting;
}

} // namespace veilmark::tracking
