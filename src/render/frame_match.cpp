#include "render/frame_match.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "media/frame_timing.h"
#include "media/source_capture.h"

namespace veilmark::renderer {
namespace {

// Times that agree to this are the same time (both clocks read a frame's stored time exactly).
constexpr double SAME_MS = 1.0;
// A picture stands in its frame's place within this share of the spacing to its neighbours.
constexpr double SHARE_OF_SPACING = 0.4;

// The long side of the small grey copies the first pictures are compared on: enough to tell two
// frames of a moving picture apart, small enough that compression noise and the decoders' own
// rounding average out.
constexpr int SMALL_SIDE = 160;
// Two first frames whose mean difference stays under this many levels are a still start.
constexpr double ALIKE_LEVELS = 2.0;
// A picture is clearly the other frame when it is nearer it than this share of its distance to
// its own: a picture read differently from the analysis (another matrix, a fitted size) is as far
// from both.
constexpr double CLEARLY_NEARER = 0.5;

} // namespace

FrameMatch::FrameMatch(std::vector<double> own) : own_(std::move(own)), known_(own_.size(), false)
{
    // A frame's time is known where it moves on from the frame before: the decoder gives its
    // last pictures no time (they repeat the time before), and a frame may share its time.
    for (size_t i = 0; i + 1 < own_.size(); ++i) {
        known_[i] = i == 0 || own_[i] > own_[i - 1] + SAME_MS / 2;
        if (known_[i]) last_known_ = static_cast<long>(i);
    }
    // The pictures past the last known time are placed only where the analysis ran at one rate,
    // every frame at a time of its own.
    double low = 1e300;
    double high = -1e300;
    bool each_timed = last_known_ > 0;
    for (long i = 1; i <= last_known_ && each_timed; ++i) {
        each_timed = known_[static_cast<size_t>(i)];
        const double gap = own_[static_cast<size_t>(i)] - own_[static_cast<size_t>(i - 1)];
        low = std::min(low, gap);
        high = std::max(high, gap);
    }
    if (each_timed && high - low <= SAME_MS) step_ = (high + low) / 2;
}

std::optional<double> FrameMatch::expected(long index) const
{
    if (index < 0) return std::nullopt;
    if (index <= last_known_) {
        if (!known_[static_cast<size_t>(index)]) return std::nullopt;
        return own_[static_cast<size_t>(index)];
    }
    if (!step_ || last_known_ < 0) return std::nullopt;
    return own_[static_cast<size_t>(last_known_)] + *step_ * static_cast<double>(index - last_known_);
}

double FrameMatch::tolerance(long index) const
{
    // The nearest known neighbours on either side bound how far a picture may stray.
    const std::optional<double> at = expected(index);
    double gap = 1e300;
    for (long other : {index - 1, index + 1}) {
        for (long k = other; k >= 0 && k != index && std::abs(k - index) <= 64; k += other < index ? -1 : 1) {
            const std::optional<double> e = expected(k);
            if (!e) continue;
            if (std::abs(*e - *at) > SAME_MS / 2) gap = std::min(gap, std::abs(*e - *at));
            break;
        }
    }
    return gap < 1e300 ? std::max(SAME_MS, SHARE_OF_SPACING * gap) : SAME_MS;
}

bool FrameMatch::matches(long index, std::optional<double> ms)
{
    if (!ms || !std::isfinite(*ms)) {
        why_ = fmt::format("picture {} came without a time", index);
        return false;
    }
    // Pictures never go back in time.
    if (last_ms_ && *ms < *last_ms_ - SAME_MS / 2) {
        why_ = fmt::format("picture {} at {:.3f} ms comes before the one before it ({:.3f} ms)", index, *ms, *last_ms_);
        return false;
    }
    last_ms_ = ms;
    const std::optional<double> want = expected(index);
    if (!want) return true;
    if (!offset_) {
        offset_ = *ms - *want;
        return true;
    }
    const double off = *ms - *offset_ - *want;
    if (std::abs(off) <= tolerance(index)) return true;
    why_ = fmt::format("picture {} is shown at {:.3f} ms, the analysis saw frame {} at {:.3f} ms", index,
                       *ms - *offset_, index, *want);
    return false;
}

StartMatch::StartMatch(const cv::Mat& first, const cv::Mat& second)
{
    if (first.empty() || second.empty() || first.size() != second.size() || first.channels() != 3 ||
        second.channels() != 3)
        return;
    const double scale = std::min(1.0, static_cast<double>(SMALL_SIDE) / std::max(first.cols, first.rows));
    size_ = cv::Size(std::max(1, static_cast<int>(std::lround(first.cols * scale))),
                     std::max(1, static_cast<int>(std::lround(first.rows * scale))));
    const cv::Mat* bgr[] = {&first, &second};
    for (size_t i = 0; i < 2; ++i) {
        cv::Mat grey;
        cv::cvtColor(*bgr[i], grey, cv::COLOR_BGR2GRAY);
        frames_[i] = small(grey, 1.0, 0.0);
    }
    if (cv::mean(cv::abs(frames_[0] - frames_[1]))[0] < ALIKE_LEVELS) frames_ = {};
}

StartMatch StartMatch::first_frames_of(const QString& path)
{
    // On a decoder of one thread: one of many would decode a frame ahead for each of them.
    media::SourceCapture cap;
    cap.set_decoder_threads(1);
    if (!media::frame_timing::open_video(cap, path) || !cap.isOpened()) return StartMatch(cv::Mat(), cv::Mat());
    // Taken from OpenCV's decoder itself, as the capture would give them: the first pictures are
    // of the size the file starts with, which it converts rightly, so the capture's look-up of a
    // picture that changes size (a scan of the whole file) is spared.
    cv::Mat frames[2];
    for (cv::Mat& frame : frames) {
        cv::Mat stored;
        if (!cap.cv::VideoCapture::grab() || !cap.cv::VideoCapture::retrieve(stored) || stored.empty()) break;
        media::turn_frame(stored, frame, cap.turn());
    }
    return StartMatch(frames[0], frames[1]);
}

cv::Mat StartMatch::small(const cv::Mat& grey, double scale, double shift) const
{
    cv::Mat resized;
    cv::resize(grey, resized, size_, 0, 0, cv::INTER_AREA);
    cv::Mat out;
    resized.convertTo(out, CV_32F, scale, shift);
    return out;
}

bool StartMatch::matches(long index, const cv::Mat& luma)
{
    if (index < 0 || index > 1 || frames_[0].empty() || luma.empty()) return true;
    // The luma of the limited range, brought to the full range the grey of a BGR frame spans.
    const cv::Mat picture = small(luma, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
    const size_t own = static_cast<size_t>(index);
    const double to_own = cv::mean(cv::abs(picture - frames_[own]))[0];
    const double to_other = cv::mean(cv::abs(picture - frames_[1 - own]))[0];
    if (to_other >= CLEARLY_NEARER * to_own) return true;
    why_ = fmt::format("picture {} is nearer the analysis' frame {} than its frame {} ({:.1f} against {:.1f} levels "
                       "on average)",
                       index, 1 - index, index, to_other, to_own);
    return false;
}

} // namespace veilmark::renderer
