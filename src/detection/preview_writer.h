#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <opencv2/core.hpp>

#include "core/event.h"

namespace veilmark {
class AnalysisResult;
}

// The preview copy: a light H.264 copy of exactly the frames an analysis decoded, at most
// 1280 pixels on its long side with a keyframe every 8 frames, that only the review plays
// from. Every frame carries its own number (0 = the analysis's first frame) in a 16-row band
// of 24 black and white blocks under the picture, which the reader checks and crops.
// A copy only speeds the review up: anything that goes wrong turns it off quietly.
namespace veilmark::preview_copy {

inline constexpr int PREVIEW_MAX_SIDE = 1280;
inline constexpr int PREVIEW_GOP = 8;
inline constexpr double PREVIEW_BPP = 0.08;
inline constexpr int PREVIEW_MIN_BITRATE = 500000;
inline constexpr int PREVIEW_MAX_BITRATE = 6000000;
inline constexpr int PREVIEW_BAND = 16;

// A source too small for a copy.
class PreviewSizeError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// A file, folder or program of the copy that cannot be used.
class PreviewFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PreviewSize
{
    int w = 0;
    int h = 0;
    bool operator==(const PreviewSize&) const = default;
};

// The copy's picture size for a src_w x src_h source (both sides even, never enlarged), or
// none for a source too small to bother (a copy narrower than 96 pixels).
std::optional<PreviewSize> preview_size(int src_w, int src_h);

namespace detail {

inline constexpr int BITS = 24;
inline constexpr int QUEUE_FRAMES = 4;

// Bits per second for a w x h picture (plus the band) at fps (25 when none).
int bitrate(int w, int h, double fps);
// The width of one block of the band of a frame w pixels wide.
int block_width(int w);
// Draws the low 24 bits of index into band (the 16 rows under the picture), in place.
void draw_band(cv::Mat& band, long long index);
// ffmpeg's arguments after the program name.
QStringList ffmpeg_arguments(int w, int h, double fps, const QString& path);
// The arguments the writer starts ffmpeg with: ffmpeg_arguments, with the fast preset of
// the libx264 stand-in before the output path (its bitrate and frame settings unchanged).
QStringList encoder_command(int w, int h, double fps, const QString& path);

} // namespace detail

// Writes one copy: ffmpeg encodes what a background thread "preview-copy-writer" pipes to it,
// fed through a queue of at most 4 frames. Made by start_writer; then add() for every decoded
// frame in order, then exactly one of finish() or abort(), all from one thread.
class PreviewWriter
{
public:
    struct Options
    {
        // When set, a waiting add() gives up once it is set.
        EventPtr stop;
        // A write to ffmpeg that has not completed after this long kills ffmpeg; the copy fails.
        double stall_seconds = 120.0;
    };

    // Starts ffmpeg writing path and the writer thread. Throws PreviewSizeError "source too
    // small for a preview copy", PreviewFileError "ffmpeg is missing", or ChildStartError.
    PreviewWriter(const QString& path, int src_w, int src_h, double fps, Options options);
    PreviewWriter(const QString& path, int src_w, int src_h, double fps)
        : PreviewWriter(path, src_w, src_h, fps, Options{}) {}
    // A writer dropped without finish() or abort() is aborted.
    ~PreviewWriter();
    PreviewWriter(const PreviewWriter&) = delete;
    PreviewWriter& operator=(const PreviewWriter&) = delete;

    const QString& path() const;
    int w() const;
    int h() const;
    // Frames accepted by add().
    long long count() const { return count_; }
    bool failed() const;

    // Hands over the next 8-bit BGR frame, of any size. A frame whose buffer the writer does
    // not hold alone is copied, so the caller's next read never overwrites a queued frame.
    // Drops the frame at once once the copy has failed; while the queue is full it waits in
    // short slices and gives up (dropping the frame) when the copy fails or the stop is set.
    void add(cv::Mat frame);
    // add() for a frame whose holders only ever read it from now on (the analysis's decoder
    // never reuses a picture that is still held): queued without a copy.
    void add_unchanged(cv::Mat frame);
    // Closes the copy: true when it is complete and, given expected, holds exactly that many
    // frames; otherwise the file is deleted.
    bool finish(std::optional<long long> expected = std::nullopt);
    // Stops at once and deletes the file.
    void abort();

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    long long count_ = 0;
    bool closed_ = false;
};

// What an analysis is about to decode: size, frame rate and frame count.
struct AnalysisLike
{
    int width = 0;
    int height = 0;
    double fps = 0.0;
    long long frame_count = 0;
};

// A writer for a copy of what is about to be decoded from source, in the work folder (see
// work_dir), or none when there is no room on its drive, no ffmpeg or no point. Never throws.
std::unique_ptr<PreviewWriter> start_writer(const QString& source, const AnalysisLike& analysis_like,
                                            EventPtr stop = {});

// Decodes source as the analysis did (from its first frame, sequentially, with a decoder of
// its own) into a new copy; the copy's path, or none. A set stop_event cancels the build.
// Errors of seeking or decoding abort the copy and pass to the caller.
std::optional<QString> build_from_source(const QString& source, const AnalysisResult& analysis,
                                         EventPtr stop_event = {});

} // namespace veilmark::preview_copy
