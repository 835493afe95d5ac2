/*
 * Supplies the functions through which the setup page probes the engine, videos and stills, and
 * makes the thumbnails for its rows. A thumbnail is decoded with OpenCV as BGR, given its size by
 * one of the two size functions, scaled, turned to RGB and copied into a QImage that owns its
 * pixels. Stills are never enlarged, while video frames are scaled up or down to touch the box. A
 * file that cannot be decoded gives no picture.
 */
#include "ui/setup_probes.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detection/image_analysis.h"
#include "media/frame_timing.h"
#include "render/hdr.h"
#include "ui/common.h"
#include "ui/queue_list_widget.h"

namespace veilmark::setup_probes {

namespace {


MediaMeta read_video(const QString& path)
{
    const media::frame_timing::Probe p = media::frame_timing::probe_video(path);
    return MediaMeta{p.width, p.height, p.duration_seconds};
}

std::optional<QImage> read_thumbnail(const QString& path)
{
    return media::is_image(path) ? still_thumbnail(path) : video_thumbnail(path);
}

// Of the two whole neighbours of an exact side, the one that keeps the ratio closer; at least 1.
int nearer_side(double exact, const std::function<double(int)>& ratio_error)
{
    // A tie goes to the lower side, and a whole exact side gives lo == hi. For 90.3 beside a
    // height of 60 at ratio 1.505, 90 is off by 0.005 and 91 by about 0.012, so 90 wins.
    const int lo = std::max(1, static_cast<int>(std::floor(exact)));
    const int hi = std::max(1, static_cast<int>(std::ceil(exact)));
    return ratio_error(hi) < ratio_error(lo) ? hi : lo;
}

QImage rgb_copy(const cv::Mat& rgb)
{
    // The inner QImage only borrows the matrix's memory, so copy() is needed before the matrix
    // goes. The step is passed because a row may be longer than three bytes per pixel.
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
}

} // namespace

std::shared_ptr<const Probes> engine_probes()
{
    // Built at the first call and shared from then on as const, so no caller can swap a function
    // for the others.
    static const std::shared_ptr<const Probes> probes = [] {
        auto p = std::make_shared<Probes>();
        p->engine_probe = [](bool use_gpu) { return face_detector::probe(use_gpu); };
        p->reset_gpu = [] { face_detector::reset_gpu(); };
        p->probe_video = read_video;
        p->still_size = analyzer::image_size;
        p->hdr_transfer = [](const QString& path) { return hdr::transfer(path, 30); };
        p->thumbnail = read_thumbnail;
        return std::shared_ptr<const Probes>(std::move(p));
    }();
    return probes;
}

QSize still_thumb_size(QSize image)
{
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0) return {};
    int x = std::min(QUEUE_THUMB_MAX_WIDTH, w);
    int y = std::min(QUEUE_THUMB_HEIGHT, h);
    if (x >= w && y >= h) return image;
    const double aspect = static_cast<double>(w) / h;
    // The clamped box is at least as wide as the image's ratio, so the height limits and the width
    // is worked out. In a 100 x 60 box, a 400 x 300 image gives 1.67 >= 1.33 and becomes 80 x 60;
    // a 1000 x 200 one takes the other branch and becomes 100 x 20.
    if (static_cast<double>(x) / y >= aspect)
        x = nearer_side(y * aspect, [&](int n) { return std::abs(aspect - static_cast<double>(n) / y); });
    else
        y = nearer_side(x / aspect, [&](int n) { return std::abs(aspect - static_cast<double>(x) / n); });
    return {x, y};
}

QSize video_thumb_size(QSize frame)
{
    // The smaller factor keeps both sides inside the box. In a 128 x 64 box, a 32 x 32 frame has
    // factors 2 and 4 and becomes 64 x 64. Both sides divide here, so neither may be zero;
    // video_thumbnail turns an empty frame away first.
    const double scale = std::min(static_cast<double>(QUEUE_THUMB_HEIGHT) / frame.height(),
                                  static_cast<double>(QUEUE_THUMB_MAX_WIDTH) / frame.width());
    return {std::max(1, static_cast<int>(std::floor(frame.width() * scale))),
            std::max(1, static_cast<int>(std::floor(frame.height() * scale)))};
}

std::optional<QImage> still_thumbnail(const QString& path)
{
    // Decoded whole, into its own buffer (a photograph costs its decode, not a converted copy
    // beside it), then shrunk.
    const std::shared_ptr<const cv::Mat> bgr = analyzer::load_image_shared(path);
    if (!bgr || bgr->empty()) return std::nullopt;
    const QSize size = still_thumb_size(QSize(bgr->cols, bgr->rows));
    cv::Mat small;
    // At an unchanged size, small shares the pixels of the loaded image. That image is shared and
    // must not be altered, so the colour conversion below writes into a matrix of its own.
    if (size == QSize(bgr->cols, bgr->rows))
        small = *bgr;
    else
        cv::resize(*bgr, small, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_CUBIC);
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    return rgb_copy(rgb);
}

std::optional<QImage> video_thumbnail(const QString& path)
{
    // Declared outside the block so that the frame outlives the capture, which is released before
    // the scaling starts.
    cv::Mat frame;
    {
        media::SourceCapture cap;
        if (!media::frame_timing::open_video(cap, path)) return std::nullopt;
        const bool got = cap.read(frame);
        cap.release();
        if (!got || frame.empty()) return std::nullopt;
    }
    const QSize size = video_thumb_size(QSize(frame.cols, frame.rows));
    cv::Mat small;
    cv::resize(frame, small, cv::Size(size.width(), size.height()));
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    return rgb_copy(rgb);
}

} // namespace veilmark::setup_probes
