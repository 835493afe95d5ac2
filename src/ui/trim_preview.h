#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace cv {
class Mat;
}

// The trim dialog's companions: a frame grabber that decodes the frame at a position on a
// thread of its own, serving only the newest request, and the strip under the slider that
// shows the whole video, the kept stretch and the playhead.
namespace veilmark {

// A decoder of one video for the grabber's thread. Destroying it releases the decoder.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // Seeks to ms from the start and reads one frame (BGR); false when none could be read.
    virtual bool read_at(int ms, cv::Mat& frame) = 0;
};
using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>(const QString& path)>;

// Opens the video with OpenCV's FFmpeg back end (an unopened file reads nothing).
std::unique_ptr<FrameSource> open_frame_source(const QString& path);

// The size a frame is handed back at: no wider than `width`, never enlarged, at least 1 row.
QSize grab_size(QSize frame, int width);

class FrameGrabber
{
public:
    // Called on the grabber's thread with the position asked for and an RGB888 picture that
    // owns its pixels; returns false when its receiver is gone, which ends the thread.
    using OnFrame = std::function<bool(int ms, const QImage& image)>;

    FrameGrabber(const QString& path, OnFrame on_frame, int width,
                 FrameSourceFactory open_source = open_frame_source);
    // Stops the thread (without waiting for it).
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // Asks for the frame at ms; a request still waiting is replaced. Returns at once.
    void request(int ms);
    // Asks the thread to end; returns at once. A request after it is never served.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The bar under the trim slider: the whole video, the kept stretch filled in and the playhead.
class TrimStrip : public QWidget
{
    Q_OBJECT
public:
    explicit TrimStrip(QWidget* parent = nullptr);
    // All four in one unit (the dialog's milliseconds); a total below 1 counts as 1.
    void set_state(long long total, long long start, long long end, long long pos);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    long long total_ = 1;
    long long start_ = 0;
    long long end_ = 1;
    long long pos_ = 0;
};

} // namespace veilmark
