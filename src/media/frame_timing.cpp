#include "media/frame_timing.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/videoio.hpp>

namespace veilmark::media::frame_timing {

using detail::SEEK_LEADS_MS;
using detail::SEEK_TOL_MS;

namespace {

// The time of the last grabbed frame in milliseconds. A reading that is no time at all counts as
// the 0 the decoder reads for a frame it gives without a time: the backend counts positions from
// the stream's start, and where the demuxer never learnt that start (a Matroska clip of a few
// frames of lossless H.264 is one) the subtraction overflows and the first frame reads about
// -9.2e18. Every real time lies at or after the start.
double position(const cv::VideoCapture& cap)
{
    const double at = cap.get(cv::CAP_PROP_POS_MSEC);
    return std::isfinite(at) && at >= 0 ? at : 0.0;
}

long lower_bound_index(std::span<const double> times, double value)
{
    return static_cast<long>(std::lower_bound(times.begin(), times.end(), value) - times.begin());
}

long upper_bound_index(std::span<const double> times, double value)
{
    return static_cast<long>(std::upper_bound(times.begin(), times.end(), value) - times.begin());
}

// Right after a positioning: grabs the frame the capture landed on and reads its time,
// the one reading this decoder reports truthfully after a seek. The next frame is the
// wanted one when that time is the target and no other frame has the same frame time;
// a landing before the target walks forward to it. A landing on a time that several
// frames share is not taken: only walking in from before the run tells them apart.
bool settle(cv::VideoCapture& cap, std::span<const double> times, long frame_idx, double target, bool shared)
{
    if (!cap.grab()) return false;
    const double landed = position(cap);
    if (landed > target + SEEK_TOL_MS) return false;
    if (landed >= target - SEEK_TOL_MS) return !shared;
    return detail::grab_forward_to(cap, times, frame_idx, target);
}

// Opens path on cap through the capture's own open, so that a capture reopened for a rewind
// stays the kind of capture it is. By its absolute path: a relative name such as "x:y.mp4"
// is never read as a protocol.
bool open_path(cv::VideoCapture& cap, const QString& path)
{
    return cap.open(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(), cv::CAP_FFMPEG);
}

} // namespace

bool open_video(media::SourceCapture& cap, const QString& path) { return open_path(cap, path); }

bool usable_rate(double fps) { return std::isfinite(fps) && fps >= MIN_RATE && fps < MAX_RATE; }

namespace detail {

Measurement measure_capture(cv::VideoCapture& cap, double fallback_fps, const MeasureOptions& options)
{
    Measurement m;
    if (!cap.isOpened()) {
        m.fps = fallback_fps;
        if (options.return_times) m.times.emplace();
        if (options.return_pts) m.pts.emplace();
        return m;
    }
    std::optional<double> limit;
    if (options.max_seconds) limit = (*options.max_seconds + 1.0) * 1000.0;

    std::vector<double> times;
    std::vector<double> pts;
    int frame_count = 0;
    double last = 0.0;
    // Frames up to the last one whose own time moved on, and that time. The decoder reports no
    // time (position 0) for the frames it still holds when the stream ends; such a reading,
    // below the one before, keeps the time before, so the lists never decrease. A frame that
    // shares the time before it (pairs of frames under one time) spans no time of its own, so
    // the rate counts the frames between the first and the last time that moved on.
    int timed = 0;
    double timed_at = 0.0;
    while (true) {
        const double before = position(cap);
        if (!cap.grab()) break;
        times.push_back(frame_count == 0 ? before : std::max(before, last));
        ++frame_count;
        if (options.progress && frame_count % 200 == 0) options.progress(frame_count);
        if (options.stop_requested && frame_count % 200 == 0 && options.stop_requested()) break;
        const double after = position(cap);
        if (frame_count == 1 || after > timed_at + SEEK_TOL_MS) {
            timed = frame_count;
            timed_at = after;
        }
        if (frame_count == 1 || after >= last) last = after;
        pts.push_back(last);
        if (options.on_frame) options.on_frame(frame_count - 1, cap);
        if (limit && last >= *limit) break;
    }
    cap.release();

    const double span = pts.size() > 1 ? timed_at - pts.front() : 0.0;
    // Counted frames times 1000 over the span in milliseconds: one rounding, so that whole
    // spans give the rate exactly (29 frames over 1160 ms are 25 fps, not a hair below it,
    // which would round a tracker's grace of 0.3 s to 7 frames instead of the declared rate's 8).
    double fps = 0.0;
    if (timed > 1 && span > 0)
        fps = (timed - 1) * 1000.0 / span;
    else if (frame_count > 0 && last > 0)
        fps = frame_count * 1000.0 / last;
    // A rate the times cannot give stands as the fallback, never as itself.
    m.fps = usable_rate(fps) ? fps : fallback_fps;
    m.frame_count = frame_count;
    if (options.return_times) m.times = std::move(times);
    if (options.return_pts) m.pts = std::move(pts);
    return m;
}

bool grab_forward_to(cv::VideoCapture& cap, std::span<const double> frame_times, long frame_idx, double target)
{
    double pos = position(cap);
    while (pos < target - SEEK_TOL_MS) {
        if (!cap.grab()) return false;
        const double next = position(cap);
        // Time running backwards: the readings no longer name frames.
        if (next < pos - SEEK_TOL_MS) return false;
        pos = next;
    }
    if (pos > target + SEEK_TOL_MS) return false;
    // The next frame is the first of the run whose frame time is the target; a time
    // alone does not name one frame, so the rest of the way is counted.
    const long first = lower_bound_index(frame_times, target - SEEK_TOL_MS);
    for (long k = 0; k < std::max(0L, frame_idx - first); ++k)
        if (!cap.grab()) return false;
    return true;
}

bool rewind(cv::VideoCapture& cap, const QString& source)
{
    if (!source.isEmpty() && open_path(cap, source)) return true;
    cap.set(cv::CAP_PROP_POS_FRAMES, 0);
    return false;
}

} // namespace detail

Measurement measure_real_fps(const QString& input_path, double fallback_fps, const MeasureOptions& options)
{
    media::SourceCapture cap;
    cap.set_decoder_threads(options.decoder_threads);
    open_video(cap, input_path);
    return detail::measure_capture(cap, fallback_fps, options);
}

bool same_rate(double measured, double other, double span_ms)
{
    // Half a millisecond at either end of the span.
    constexpr double SPAN_SLACK_MS = 2 * SEEK_TOL_MS;
    if (!(span_ms > 0)) return measured == other;
    return std::abs(measured - other) <= std::abs(measured) * SPAN_SLACK_MS / span_ms;
}

void position_cap_at_frame(cv::VideoCapture& cap, long frame_idx, std::span<const double> frame_times,
                           const QString& source)
{
    if (frame_idx <= 0) {
        detail::rewind(cap, source);
        return;
    }
    const long count = static_cast<long>(frame_times.size());
    if (count == 0 || frame_idx >= count) {
        cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(frame_idx));
        return;
    }
    const double target = frame_times[frame_idx];
    const long first = lower_bound_index(frame_times, target - SEEK_TOL_MS);
    const bool shared = upper_bound_index(frame_times, target + SEEK_TOL_MS) - first > 1;

    // Frame-index seek, aimed so that the frame read there proves the position: the frame
    // before the wanted one, or for a time shared by several frames the frame before the
    // run's predecessor, from where the run is walked into.
    const long aim = shared ? first - 2 : frame_idx - 1;
    if (aim >= 0) {
        cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(aim));
        if (settle(cap, frame_times, frame_idx, target, shared)) return;
    }

    // Timestamp seeks with growing leads.
    for (double lead : SEEK_LEADS_MS) {
        cap.set(cv::CAP_PROP_POS_MSEC, std::max(0.0, target - lead));
        if (settle(cap, frame_times, frame_idx, target, shared)) return;
        if (target - lead <= 0) break;
    }

    // Decode from the start. A reopened file gives its first frame next, so counting
    // lands right whatever the times say.
    if (detail::rewind(cap, source)) {
        for (long k = 0; k < frame_idx; ++k)
            if (!cap.grab()) return;
        return;
    }
    detail::grab_forward_to(cap, frame_times, frame_idx, target);
}

std::vector<double> frame_places(std::span<const double> pts, size_t n, double step_ms)
{
    constexpr double SLACK_MS = 0.5;
    if (pts.empty() || n == 0) return {};
    std::vector<double> at(n);
    std::vector<size_t> timed{0};
    at[0] = pts[0];
    for (size_t i = 1; i < n && i < pts.size(); ++i)
        if (pts[i] > at[timed.back()] + SLACK_MS) {
            at[i] = pts[i];
            timed.push_back(i);
        }
    for (size_t k = 1; k < timed.size(); ++k) {
        const size_t a = timed[k - 1];
        const size_t b = timed[k];
        for (size_t i = a + 1; i < b; ++i)
            at[i] = at[a] + (at[b] - at[a]) * static_cast<double>(i - a) / static_cast<double>(b - a);
    }
    const size_t last = timed.back();
    const size_t before = timed.size() > 1 ? timed[timed.size() - 2] : last;
    const double spacing = last > before ? (at[last] - at[before]) / static_cast<double>(last - before) : step_ms;
    for (size_t i = last + 1; i < n; ++i) at[i] = at[i - 1] + spacing;
    return at;
}

std::vector<double> shown_times(std::span<const double> frame_times, double fps)
{
    if (frame_times.empty()) return {};
    const double step = usable_rate(fps) ? 1000.0 / fps : 0.0;
    std::vector<double> shown(frame_times.begin() + 1, frame_times.end());
    // A lone frame: the position before it is the only time there is.
    if (shown.empty()) return {frame_times.front()};
    shown.push_back(frame_places(shown, shown.size() + 1, step).back());
    return shown;
}

std::vector<double> times_behind(std::span<const double> shown)
{
    if (shown.empty()) return {};
    std::vector<double> times{0.0};
    times.insert(times.end(), shown.begin(), shown.end() - 1);
    return times;
}

double declared_rate(const QString& input_path)
{
    media::SourceCapture cap;
    const double rate = open_video(cap, input_path) ? cap.get(cv::CAP_PROP_FPS) : 0.0;
    cap.release();
    return usable_rate(rate) ? rate : DEFAULT_RATE;
}

Probe probe_video(const QString& input_path)
{
    media::SourceCapture cap;
    if (!open_video(cap, input_path)) {
        cap.release();
        return {};
    }
    Probe p;
    p.width = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH));
    p.height = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT));
    const double rate = cap.get(cv::CAP_PROP_FPS);
    const double frames = cap.get(cv::CAP_PROP_FRAME_COUNT);
    cap.release();
    p.duration_seconds = (rate > 0 && frames > 0) ? frames / rate : 0.0;
    return p;
}

} // namespace veilmark::media::frame_timing
