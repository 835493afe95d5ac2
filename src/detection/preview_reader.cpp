/*
 * Hands out pictures of a preview copy by frame index, accepting a decoded frame only when the
 * number in its band matches. read() brings the decoder near by grabbing or seeking, then takes
 * frames through read_next(), which gets their numbers from read_index(). The expected position in
 * next_ links the calls: it spares a seek for reads that move slightly forward, and is cleared
 * when a read leaves the position unproven.
 */
#include "detection/preview_reader.h"

#include <opencv2/videoio.hpp>

#include "detection/preview_writer.h"
#include "media/frame_timing.h"

namespace veilmark::preview_copy {

std::optional<long long> read_index(const cv::Mat& frame, int h)
{
    if (frame.empty() || frame.rows < h + PREVIEW_BAND || frame.channels() != 3 || frame.depth() != CV_8U)
        return std::nullopt;
    const cv::Mat rows = frame.rowRange(h + 4, h + 12);
    const int s = detail::block_width(frame.cols);
    if (s < 2) return std::nullopt;
    long long value = 0;
    for (int k = 0; k < detail::BITS; ++k) {
        // Only the middle of each block is averaged, away from edges that compression blurs: with
        // s = 8, block 1 spans columns 8 to 15 and 10 to 13 are used.
        const int x0 = k * s + s / 4;
        const int x1 = (k + 1) * s - s / 4;
        const cv::Scalar m = cv::mean(rows.colRange(x0, x1));
        const double level = (m[0] + m[1] + m[2]) / 3.0;
        // Block k carries bit k, lowest first. A mean of 171 sets it, 84 leaves it 0, and 85 to
        // 170 rejects the whole number.
        if (level > 170)
            value |= 1LL << k;
        else if (level >= 85)
            return std::nullopt;
    }
    return value;
}

PreviewReader::PreviewReader(const QString& path, int src_w, int src_h)
    : PreviewReader(path, src_w, src_h, std::make_unique<media::SourceCapture>())
{
}

PreviewReader::PreviewReader(const QString& path, int src_w, int src_h, std::unique_ptr<media::SourceCapture> cap)
{
    const auto size = preview_size(src_w, src_h);
    if (!size) throw PreviewSizeError("no copy for a source this small");
    path_ = path;
    w_ = size->w;
    h_ = size->h;
    cap_ = std::move(cap);
    if (!media::frame_timing::open_video(*cap_, path) || !cap_->isOpened())
        throw PreviewFileError("can't open " + path.toStdString());
    // Assumes a newly opened decoder starts at frame 0, so a first read of 0 to 16 needs no seek;
    // the band still has to confirm it.
    next_ = 0;
}

PreviewReader::~PreviewReader() = default;

void PreviewReader::close()
{
    if (cap_) cap_->release();
}

std::pair<std::optional<cv::Mat>, std::optional<long long>> PreviewReader::read_next()
{
    cv::Mat frame;
    if (!cap_->read(frame) || frame.empty()) {
        next_.reset();
        return {std::nullopt, std::nullopt};
    }
    const std::optional<long long> index = read_index(frame, h_);
    if (index)
        next_ = *index + 1;
    else
        next_.reset();
    return {std::move(frame), index};
}

std::optional<cv::Mat> PreviewReader::read(long long i)
{
    // Skip forward by grabbing when the frame lies a little ahead.
    if (next_) {
        // With next_ = 7 and i = 10, three grabs pass over 7, 8 and 9, and the next read decodes
        // 10.
        const long long ahead = i - *next_;
        if (0 <= ahead && ahead <= WALK) {
            bool ok = true;
            for (long long k = 0; k < ahead; ++k) {
                if (!cap_->grab()) {
                    ok = false;
                    break;
                }
            }
            if (ok)
                next_ = i;
            else
                next_.reset();
        }
    }
    // An empty next_ also differs from i, so an unproven position or a failed grab leads to a
    // seek.
    if (next_ != i) cap_->set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(i));
    auto [frame, index] = read_next();

    // Landed a little early: read on.
    if (index && *index < i && i <= *index + WALK) {
        while (index && *index < i) std::tie(frame, index) = read_next();
    }

    // Second try from a little before.
    if (index != i) {
        // Reached when the first try overshot, stopped on an unreadable band or landed too far
        // back. For i = 100 it aims at 84, and for i = 5 at 0.
        cap_->set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(std::max(0LL, i - WALK)));
        std::tie(frame, index) = read_next();
        int steps = 0;
        // The step limit allows up to 49 more reads, so a seek that lands far too early cannot
        // decode the whole copy.
        while (index && *index < i && steps <= 3 * WALK) {
            std::tie(frame, index) = read_next();
            ++steps;
        }
    }

    if (index != i || !frame) {
        next_.reset();
        return std::nullopt;
    }
    return frame->rowRange(0, h_);
}

} // namespace veilmark::preview_copy
