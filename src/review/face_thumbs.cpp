/*
 * Cuts the small pictures of the face list out of a photo or a video. thumb_source() gathers what
 * a load reads, and load_thumbnails() groups the wanted faces by frame, fetches each frame and
 * hands it to crop_thumbnails(). Cut pictures go into two maps: one is returned at the end, the
 * other holds what has not been delivered yet and is emptied with each batch. The capture's
 * position is tracked between frames, so that nearby frames are reached without a seek.
 */
#include "review/face_thumbs.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/log.h"
#include "detection/image_analysis.h"
#include "detection/preview_reader.h"
#include "detection/preview_writer.h"
#include "media/frame_timing.h"
#include "review/review_page_state.h"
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
        // Besides dropping boxes outside the frame, this keeps the height from being zero in the
        // division below.
        if (x2 <= x1 || y2 <= y1) continue;
        const cv::Mat region = frame(cv::Range(y1, y2), cv::Range(x1, x2));
        // A box 50 wide and 100 high gets half of THUMB_HEIGHT as its width. The product is taken
        // in 64 bits so that it can't overflow, and the lower bound of 1 keeps a very narrow box
        // from giving resize an empty size.
        const int w = std::clamp(int((long long)(x2 - x1) * THUMB_HEIGHT / (y2 - y1)), 1, THUMB_MAX_WIDTH);
        cv::Mat small;
        cv::resize(region, small, cv::Size(w, THUMB_HEIGHT));
        cv::Mat rgb;
        cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
        // The QImage only borrows the pixels of rgb, which are freed at the end of this turn, so
        // the deep copy is required.
        out[id] = QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
    }
    return out;
}

} // namespace veilmark::review

namespace veilmark::review {

ThumbSource thumb_source(const AnalysisResult& analysis, const QString& input_path)
{
    // The values are matched by position, so their order must follow the fields of ThumbSource.
    return {analysis.video_path(input_path), analysis.preview_path.value_or(QString()), analysis.width,
            analysis.height, analysis.start_frame, analysis.frame_times,
            is_still_image(analysis.frame_count, analysis.fps)};
}

ThumbBatch load_thumbnails(const ThumbSource& source, const FirstSeen& wanted, const EventPtr& cancel,
                           const std::function<void(ThumbBatch)>& on_batch, const ThumbCaptureMaker& make_capture,
                           const std::function<double()>& clock)
{
    const auto now = [&clock] {
        if (clock) return clock();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto cancelled = [&cancel] { return cancel && cancel->is_set(); };
    const log::Logger& logger = log::get("review_player");

    // Faces first seen together share one decode; std::map visits the frames in ascending order.
    std::map<int, std::vector<std::pair<int, Box>>> by_frame;
    // Faces 1 and 4 at frame 120 and face 2 at frame 30 give two entries: 30 with face 2, then 120
    // with faces 1 and 4.
    for (const auto& [tid, seen] : wanted) by_frame[seen.first].emplace_back(tid, seen.second);

    ThumbBatch thumbs;
    ThumbBatch pending;
    double last_flush = now();

    if (source.still) {
        // The boxes of a photo lie on the picture as it is shown, which is the one it is read as:
        // the page's own picture when the page holds it, else a decode that it will share.
        if (const std::shared_ptr<const cv::Mat> picture = analyzer::load_image_shared(source.video_path))
            for (const auto& [frame_idx, faces] : by_frame) thumbs.merge(crop_thumbnails(*picture, faces, 1.0));
        // A cancelled load delivers nothing but still returns what it has cut.
        if (on_batch && !thumbs.empty() && !cancelled()) on_batch(thumbs);
        return thumbs;
    }

    std::unique_ptr<cv::VideoCapture> cap;
    if (make_capture) {
        cap = make_capture(source.video_path);
    } else {
        auto source_cap = std::make_unique<media::SourceCapture>();
        media::frame_timing::open_video(*source_cap, source.video_path);
        cap = std::move(source_cap);
    }
    std::unique_ptr<preview_copy::PreviewReader> reader;
    if (!source.preview_path.isEmpty()) {
        // Either error leaves the reader null, and every frame then comes from the video.
        try {
            reader = std::make_unique<preview_copy::PreviewReader>(source.preview_path, source.width, source.height);
        } catch (const preview_copy::PreviewSizeError&) {
        } catch (const preview_copy::PreviewFileError&) {
        }
    }
    const auto close_all = [&] {
        if (cap) cap->release();
        if (reader) reader->close();
    };

    const auto cut = [&](const cv::Mat& frame, const std::vector<std::pair<int, Box>>& faces, double scale) {
        for (auto& [tid, image] : crop_thumbnails(frame, faces, scale)) {
            // The copy into thumbs must come before the move, which empties the image.
            thumbs[tid] = image;
            pending[tid] = std::move(image);
        }
    };
    const auto batch_test = [&] {
        // Tested only after a frame has been cut, so a finished picture may wait longer than the
        // interval when the next frame is slow.
        if (!on_batch || pending.empty() || now() - last_flush < THUMB_BATCH_SECONDS) return;
        if (cancelled()) return;
        on_batch(std::exchange(pending, {}));
        // Taken after the callback, so its own running time does not count towards the next
        // interval.
        last_flush = now();
    };

    std::span<const double> times;
    if (source.frame_times) times = *source.frame_times;
    // The analysed frame the capture decodes next, when known.
    std::optional<int> next_idx;
    try {
        for (const auto& [frame_idx, faces] : by_frame) {
            if (cancelled()) break;
            try {
                // The width divides the scale below, so zero sends the frame to the video.
                if (reader && source.width > 0) {
                    if (std::optional<cv::Mat> picture = reader->read(frame_idx)) {
                        // A preview 960 wide of a 1920 wide source gives 0.5, so a box edge at 300
                        // is cut at 150.
                        cut(*picture, faces, double(reader->w()) / source.width);
                        batch_test();
                        // The capture has not moved, so next_idx still holds.
                        continue;
                    }
                }
                // After frame 100 was read, next_idx is 101. For frame 104 ahead is 3: three grabs
                // pass over 101 to 103, and the read returns 104. An unknown position gives -1,
                // which forces a seek.
                const int ahead = next_idx ? frame_idx - *next_idx : -1;
                bool placed = false;
                if (next_idx && ahead >= 0 && ahead <= THUMB_GRAB_AHEAD) {
                    placed = true;
                    for (int i = 0; i < ahead; ++i) {
                        if (!cap->grab()) {
                            // Where a failed grab leaves the capture is unknown: reading on could
                            // cut an earlier frame, so the frame is sought instead.
                            placed = false;
                            break;
                        }
                    }
                }
                // Analysed frames count from start_frame, so the offset is added to get the frame
                // in the file.
                if (!placed)
                    media::frame_timing::position_cap_at_frame(*cap, long(source.start_frame) + frame_idx, times,
                                                        source.video_path);
                cv::Mat frame;
                if (!cap->read(frame) || frame.empty()) {
                    // After a failed read the position is unknown, so the next frame has to be
                    // sought.
                    next_idx.reset();
                    continue;
                }
                next_idx = frame_idx + 1;
                cut(frame, faces, 1.0);
                batch_test();
            } catch (const std::exception& e) {
                logger.write(log::Level::Error, fmt::format("thumbnail for frame {} failed", frame_idx), e.what());
                next_idx.reset();
            }
        }
    } catch (...) {
        // Exceptions the inner handler does not take still close both files before they go on to
        // the caller.
        close_all();
        throw;
    }
    close_all();
    if (on_batch && !pending.empty() && !cancelled()) on_batch(std::exchange(pending, {}));
    return thumbs;
}

} // namespace veilmark::review
