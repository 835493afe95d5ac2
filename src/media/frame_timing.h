#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "media/source_capture.h"

// A video's real frame rate and per-frame times, measured by one scan, and a seek that
// leaves a decoder exactly on a wanted frame. Every operation works on a capture that
// belongs to the calling thread.
//
// Two lists come out of a scan (both in milliseconds, indexed by source frame):
// - frame times: entry i is the position read just before frame i was grabbed, so the
//   list is one frame behind (a file shown from 0 starts 0, 0, ...). A seek verifies
//   against it: frame i is next exactly when the position equals entry i.
// - presentation times: entry i is frame i's own time. Whatever must match a picture
//   (a trim in seconds, the start of the audio) uses this list.
// Both never decrease.
namespace veilmark::media::frame_timing {

struct MeasureOptions
{
    // Scan only up to (max_seconds + 1) s of presentation time.
    std::optional<double> max_seconds;
    bool return_times = false;
    bool return_pts = false;
    // Called with the number of frames scanned so far, every 200 frames.
    std::function<void(int)> progress;
    // Asked every 200 frames; true ends the scan early.
    std::function<bool()> stop_requested;
    // Called with each frame grabbed, by its index from the first, and the capture, from
    // which it may retrieve the frame's picture before the next is grabbed.
    std::function<void(long, cv::VideoCapture&)> on_frame;
    // Threads of the scan's decoder; 0 leaves them to OpenCV.
    int decoder_threads = 0;
};

struct Measurement
{
    double fps = 0.0;
    int frame_count = 0;
    // Filled only when asked for.
    std::optional<std::vector<double>> times;
    std::optional<std::vector<double>> pts;
};

// The slowest and fastest rates a video can be said to have: a frame in 1000 s, which an
// encoder's rate written to six decimals still carries to four figures, and an absurd speed.
inline constexpr double MIN_RATE = 1e-3;
inline constexpr double MAX_RATE = 1e9;
// Whether fps can stand as a video's frame rate, to be handed to an encoder or written down:
// finite and between MIN_RATE and MAX_RATE.
bool usable_rate(double fps);

// Scans input_path once, grabbing every frame. A file that cannot be opened gives
// (fallback_fps, 0) with empty lists; timestamps that give no span, or no usable rate, give
// fallback_fps.
Measurement measure_real_fps(const QString& input_path, double fallback_fps, const MeasureOptions& options = {});

// Whether `measured`, a rate worked out from frame times that span `span_ms`, is the rate
// `other` as far as those times can tell: times read to the millisecond leave the span up to a
// millisecond short or long, so the measured rate stands within measured / span_ms of the true
// one. Without a span only an equal rate is the same.
bool same_rate(double measured, double other, double span_ms);

// Leaves cap so that its next read() decodes source frame frame_idx. frame_times is the
// scan of the file (empty when there is none); source is the path cap was opened from,
// which lets a rewind reopen the file. Never reports failure.
void position_cap_at_frame(cv::VideoCapture& cap, long frame_idx, std::span<const double> frame_times = {},
                           const QString& source = {});

struct Probe
{
    int width = 0;
    int height = 0;
    double duration_seconds = 0.0;
    bool operator==(const Probe&) const = default;
};

// Where each of the first n frames stands in time, in milliseconds, from the frames' own times
// `pts` (as many as are known, from the first frame on; they may be fewer than n). A frame is
// timed where its own time moves on from the last timed frame's; the first frame always is. A
// frame between two timed ones (its time shared with the frame before it, or going back) takes
// its even share of the time between them, so that it moves no frame but itself. The frames
// past the last timed one (those the decoder gave no time) go on by the last spacing between
// timed frames, or by `step_ms` when there is none. Empty when pts is.
std::vector<double> frame_places(std::span<const double> pts, size_t n, double step_ms);

// Each frame's own time from frame times (one frame behind), as many as there are frame times:
// entry i is frame times entry i + 1, and the last frame, whose own time the frame times do not
// hold, follows by the spacing of the frames before it (frame_places), or by a frame interval at
// `fps`. What is kept of a scan where anyone may read it, so that every frame has its own time.
std::vector<double> shown_times(std::span<const double> frame_times, double fps);
// The frame times (one frame behind) of frames whose own times are `shown`: the fresh
// decoder's position, 0, then every time but the last. shown_times undone.
std::vector<double> times_behind(std::span<const double> shown);

// The frame rate the container declares, without decoding a frame; DEFAULT_RATE where it
// declares none that is usable, or the file cannot be opened.
inline constexpr double DEFAULT_RATE = 30.0;
double declared_rate(const QString& input_path);

// Size and approximate duration from the container, without decoding a frame.
// An unreadable file gives (0, 0, 0.0).
Probe probe_video(const QString& input_path);

// Opens cap on path with the FFmpeg backend, whose position readings the scan and the
// seek rely on, its frames upright. Every reader of a source video opens it this way.
bool open_video(media::SourceCapture& cap, const QString& path);

namespace detail {

inline constexpr double SEEK_TOL_MS = 0.5;
inline constexpr double SEEK_LEADS_MS[] = {1.0, 1000.0, 3000.0, 10000.0};

// The scan of measure_real_fps on a capture that is already open (released afterwards).
Measurement measure_capture(cv::VideoCapture& cap, double fallback_fps, const MeasureOptions& options);

// From a position before target: grabs until the position reaches target, then on
// through the run of frames sharing that time up to frame_idx. True when the position
// reached target exactly (not past it) and every grab succeeded.
bool grab_forward_to(cv::VideoCapture& cap, std::span<const double> frame_times, long frame_idx, double target);

// Reopens source on cap (true: the next read is the file's first frame); without a
// source, or when the reopening fails, sets the frame position to 0 (false).
bool rewind(cv::VideoCapture& cap, const QString& source);

} // namespace detail

} // namespace veilmark::media::frame_timing
