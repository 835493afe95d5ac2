#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>

// Decoded pictures reused from frame to frame instead of a fresh allocation (and its page
// faults) per frame. A picture is decoded into again only once nothing but the pool refers to
// it, so a frame still queued, covered, detected or encoded is never overwritten: holders keep
// and share frames freely, as long as they drop them when done.
namespace veilmark::media {

class PicturePool
{
public:
    // At most `limit` pictures are kept; a frame beyond them gets a picture of its own.
    explicit PicturePool(size_t limit = 32) : limit_(limit) {}

    // Calls read(frame) with a free picture (or an empty one) and hands the frame out in `out`;
    // false, with `out` untouched, when the read fails or gives nothing.
    template <class Read> bool read(cv::Mat& out, Read&& read)
    {
        const int k = free_slot();
        cv::Mat frame = k >= 0 ? slots_[static_cast<size_t>(k)] : cv::Mat();
        if (!read(frame) || frame.empty()) return false;
        // A first picture, or one of a new size: the pool keeps the one just decoded.
        if (k >= 0 && frame.u != slots_[static_cast<size_t>(k)].u) slots_[static_cast<size_t>(k)] = frame;
        out = std::move(frame);
        return true;
    }

private:
    static bool alone(const cv::Mat& m) { return m.u && CV_XADD(&m.u->refcount, 0) == 1; }

    int free_slot()
    {
        for (size_t k = 0; k < slots_.size(); ++k)
            if (slots_[k].empty() || alone(slots_[k])) return static_cast<int>(k);
        if (slots_.size() >= limit_) return -1;
        slots_.emplace_back();
        return static_cast<int>(slots_.size()) - 1;
    }

    size_t limit_;
    std::vector<cv::Mat> slots_;
};

} // namespace veilmark::media
