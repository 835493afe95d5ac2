#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "detection/preview_reader.h"
#include "detection/preview_writer.h"
#include "media/source_capture.h"
#include "review/preview_renderer.h"

// Counting stand-ins for the preview worker's two decoders: the source video and the preview
// copy's capture. Their frames carry their index as a colour, so a test can tell which frame,
// and from which decoder, a picture came.
namespace veilmark::review::test {

// A frame's number in its colour: blue the low byte, green the high byte, red the decoder.
inline cv::Mat index_frame(int idx, int w, int h, int red)
{
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(idx & 255, (idx >> 8) & 255, red));
}
inline int index_of(const cv::Mat& picture)
{
    const cv::Vec3b px = picture.at<cv::Vec3b>(picture.rows / 2, picture.cols / 2);
    return px[0] + 256 * px[1];
}
inline constexpr int SOURCE_RED = 40;
inline constexpr int COPY_RED = 200;

// What a FakeSource was asked, shared with the test (the worker owns and destroys the source).
struct SourceLog
{
    std::atomic<int> seeks{0};
    std::atomic<int> grabs{0};
    std::atomic<int> reads{0};
    std::atomic<bool> released{false};
    std::set<int> failing;  // reads of these frames fail
    std::set<int> throwing; // reads of these frames throw

    // Reads can be held until the test lets them go.
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    int waiting = 0;

    void reset() { seeks = grabs = reads = 0; }
    void set_hold(bool on)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            hold = on;
        }
        changed.notify_all();
    }
    // Waits until a read is held (true) or gives up after a few seconds (false).
    bool wait_held()
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return waiting > 0; });
    }
    bool wait_released()
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return released.load(); });
    }
};

class FakeSource : public PreviewSource
{
public:
    FakeSource(std::shared_ptr<SourceLog> log, int frames, int w, int h)
        : log_(std::move(log)), frames_(frames), w_(w), h_(h)
    {
    }
    void seek(int frame_idx) override
    {
        ++log_->seeks;
        pos_ = frame_idx;
    }
    bool grab() override
    {
        ++log_->grabs;
        if (pos_ >= frames_) return false;
        ++pos_;
        return true;
    }
    bool read(cv::Mat& frame) override
    {
        ++log_->reads;
        {
            std::unique_lock<std::mutex> g(log_->lock);
            ++log_->waiting;
            log_->changed.notify_all();
            log_->changed.wait(g, [&] { return !log_->hold; });
            --log_->waiting;
        }
        const int idx = pos_++;
        if (log_->throwing.count(idx)) throw std::runtime_error("decoder fault");
        if (idx >= frames_ || log_->failing.count(idx)) return false;
        frame = index_frame(idx, w_, h_, SOURCE_RED);
        return true;
    }
    void release() override
    {
        {
            std::lock_guard<std::mutex> g(log_->lock);
            log_->released = true;
        }
        log_->changed.notify_all();
    }

private:
    std::shared_ptr<SourceLog> log_;
    int frames_;
    int w_;
    int h_;
    int pos_ = 0;
};

// The preview copy's decoder: frames of the copy's size with their number in the band under
// the picture, as the copy writer draws it. Frames listed in `unprovable` carry a broken band.
struct CopyLog
{
    std::atomic<int> reads{0};
    std::atomic<int> seeks{0};
    std::atomic<bool> released{false};
    std::set<long long> unprovable;
};

class FakeCopyCapture : public media::SourceCapture
{
public:
    FakeCopyCapture(std::shared_ptr<CopyLog> log, int frames, int w, int h)
        : log_(std::move(log)), frames_(frames), w_(w), h_(h)
    {
    }
    bool open(const cv::String&, int) override { return true; }
    bool isOpened() const override { return !log_->released; }
    void release() override { log_->released = true; }
    bool set(int prop, double value) override
    {
        if (prop == cv::CAP_PROP_POS_FRAMES) {
            ++log_->seeks;
            pos_ = static_cast<long long>(value);
        }
        return true;
    }
    bool grab() override { return pos_ < frames_ && ++pos_ > 0; }
    bool read(cv::OutputArray image) override
    {
        ++log_->reads;
        if (pos_ >= frames_) return false;
        const long long idx = pos_++;
        cv::Mat frame(h_ + preview_copy::PREVIEW_BAND, w_, CV_8UC3, cv::Scalar(0, 0, 0));
        index_frame(int(idx), w_, h_, COPY_RED).copyTo(frame.rowRange(0, h_));
        cv::Mat band = frame.rowRange(h_, h_ + preview_copy::PREVIEW_BAND);
        preview_copy::detail::draw_band(band, idx);
        if (log_->unprovable.count(idx)) band.setTo(cv::Scalar(128, 128, 128));
        frame.copyTo(image);
        return true;
    }

private:
    std::shared_ptr<CopyLog> log_;
    long long frames_;
    int w_;
    int h_;
    long long pos_ = 0;
};

// Opens every copy path on a FakeCopyCapture; counts how often it was asked.
inline CopyOpener fake_copy_opener(std::shared_ptr<CopyLog> log, int frames, std::shared_ptr<int> opened = {})
{
    return [log, frames, opened](const QString& path, int src_w, int src_h) {
        if (opened) ++*opened;
        const auto size = preview_copy::preview_size(src_w, src_h);
        const int w = size ? size->w : src_w;
        const int h = size ? size->h : src_h;
        return std::make_unique<preview_copy::PreviewReader>(path, src_w, src_h,
                                                             std::make_unique<FakeCopyCapture>(log, frames, w, h));
    };
}

inline SourceOpener fake_source_opener(std::shared_ptr<SourceLog> log, int frames, int w, int h)
{
    return [log, frames, w, h]() { return std::make_unique<FakeSource>(log, frames, w, h); };
}

} // namespace veilmark::review::test
