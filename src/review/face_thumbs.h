#pragma once

#include <QImage>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "model/track_types.h"
#include "review/review_settings.h"

namespace cv {
class VideoCapture;
}

// Cutting the face pictures of the face list out of a decoded frame.
namespace veilmark::review {

// One picture per (track id, box) of `faces`, cut from the BGR `frame` and THUMB_HEIGHT pixels
// high: each box scaled by `scale` to the frame's size (truncated) and clamped to it, its width in
// proportion and at most THUMB_MAX_WIDTH (a wider face is squeezed, never cut). A box with nothing
// inside the frame gives no picture.
std::map<int, QImage> crop_thumbnails(const cv::Mat& frame, const std::vector<std::pair<int, Box>>& faces,
                                      double scale);

// Track id to (analysed frame index, box) of its first appearance.
using FirstSeen = std::map<int, std::pair<int, Box>>;
using ThumbBatch = std::map<int, QImage>;
// Opens a capture on a video file; the capture may be closed when the file can't be read.
using ThumbCaptureMaker = std::function<std::unique_ptr<cv::VideoCapture>(const QString& path)>;

// What one load reads, copied from the analysis when the load starts: a load never touches the
// page's analysis, so it may outlive the page.
struct ThumbSource
{
    QString video_path;   // the file decoded where the preview copy can't supply a frame
    QString preview_path; // the preview copy; empty when there is none
    int width = 0;        // the source frame size, the space of every box
    int height = 0;
    int start_frame = 0;     // the source frame of analysed frame 0
    FrameTimes frame_times;  // shared and never changed in place
    bool still = false;      // video_path is a photo: its faces are cut from it as it is shown
};

ThumbSource thumb_source(const AnalysisResult& analysis, const QString& input_path);

// Cuts the picture of every wanted face from its first frame: a photo read upright as the
// analysis read it (its orientation applied), the very picture the page's preview holds while it
// holds it (load_image_shared); in a video each distinct frame decoded once,
// in ascending order, from the preview copy where it can vouch for the frame, else from the video
// (grabbing forward up to THUMB_GRAB_AHEAD frames from a known position, else seeking). Finished
// pictures go to on_batch at most every THUMB_BATCH_SECONDS and once more at the end; nothing is
// delivered once cancel is set. A frame that fails is logged and passed over. Returns every
// picture cut. clock gives monotonic seconds (the steady clock when empty).
ThumbBatch load_thumbnails(const ThumbSource& source, const FirstSeen& wanted, const EventPtr& cancel,
                           const std::function<void(ThumbBatch)>& on_batch = {},
                           const ThumbCaptureMaker& make_capture = {}, const std::function<double()>& clock = {});

// Counts the loads of a page still running, so that its release can wait for them a bounded time.
class ThumbLoads
{
public:
    void enter()
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void leave()
    {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
    // True when every load has finished within the time.
    bool wait_idle(double seconds)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

} // namespace veilmark::review
