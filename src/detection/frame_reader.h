#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "media/picture_pool.h"

namespace cv {
class VideoCapture;
}

// Decodes a stretch of a video on a thread of its own, a few frames ahead of the thread that
// takes them, into a pool of reused pictures (see media::PicturePool): holders may keep and share a
// frame (a detection, a preview queue) without copying it, as long as they only read it.
namespace veilmark::analyzer {

class FrameReader
{
public:
    struct Plan
    {
        // Frames to read from where the decoder stands once `position` has run.
        long count = 0;
        // Offsets among those frames to hand out, strictly ascending; the frames between are decoded
        // but not converted. Empty: every frame is handed out.
        std::vector<long> picks;
        // Run first, on the reader's thread: positions the decoder.
        std::function<void(cv::VideoCapture&)> position;
        // Frames decoded ahead of the taker at most.
        size_t depth = 3;
    };

    // Starts reading from `cap`, which the reader's thread uses alone until close().
    FrameReader(cv::VideoCapture& cap, Plan plan);
    // Closes the reader (see close()).
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame handed out, waiting for it; none once the plan is done or the decoder
    // gave no more (then broke_off() is true), and for every call after that. An error of
    // the decoder is raised here, once, in place of the frame it cost.
    std::optional<cv::Mat> next();
    // True once a read failed before the plan was done.
    bool broke_off() const;
    // Stops reading and waits for the reader's thread to end; the decoder is then the
    // caller's again. Frames already handed out stay valid.
    void close();

private:
    void run();
    // Queues a frame (or the end, when empty) unless the reader was closed; false then.
    bool put(std::optional<cv::Mat> frame);

    cv::VideoCapture& cap_;
    Plan plan_;
    media::PicturePool pool_; // reader's thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<cv::Mat>> queue_; // none: the end
    bool ended_ = false;                        // the end was taken
    bool halted_ = false;
    bool broke_off_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace veilmark::analyzer
