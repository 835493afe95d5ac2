#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "core/child_process.h"

// Sources whose picture changes size midway: a screen recording of a window that was resized,
// a call whose picture shrank with the line, two clips of different sizes joined into one
// stream. OpenCV's decoder keeps converting every picture at the size the file started with
// and, once the size changes, hands out the last picture it converted again and again without
// a word. Such a source's pictures are read through ffmpeg instead, each fitted whole into the
// size the file states (the picture kept in its proportions, the rest black), as players
// show it in a window of that size.
namespace veilmark::media {

// The sizes of the pictures ffmpeg's decoder reports (one report line "s:WxH" per picture), in
// the order given, each size once; `report` is ffmpeg's standard error from the end of the
// input's own line on (media::after_input).
std::vector<cv::Size> picture_sizes_in(const QString& report);

// Whether the stored pictures of the video at `path` are not all `stored` (the size the file
// states). Only the key pictures are decoded, where a new size begins; the answer is kept for
// each state of the file. A scan that does not finish in time counts as a change (the pictures
// are then read the slow way, which is right for any file); one that cannot run (no ffmpeg)
// as none.
bool changes_size(const QString& path, cv::Size stored);

// The pictures of a source read in order through an ffmpeg child, every one fitted into one
// size and converted to BGR the way OpenCV's decoder converts them (a picture of that very size
// comes out as OpenCV gives it). Frame k is the k-th picture the decoder gives, as OpenCV's
// grabs count them.
class FittedFrames
{
public:
    FittedFrames(QString path, cv::Size size);
    ~FittedFrames();
    FittedFrames(const FittedFrames&) = delete;
    FittedFrames& operator=(const FittedFrames&) = delete;

    // Frame `index` into `out`; false when the source holds no such frame or ffmpeg cannot
    // read it. Going back starts the read over from the first frame.
    bool read(long index, cv::OutputArray out);

private:
    bool start();
    bool next(cv::Mat& into);

    QString path_;
    cv::Size size_;
    std::unique_ptr<ChildProcess> child_;
    long next_ = 0;   // the frame the child gives next
    cv::Mat skipped_; // frames passed over on the way to the one asked for
};

namespace detail {

// The ffmpeg arguments (the program itself not included) that write the pictures of `path`
// fitted into `size` as raw BGR to the standard output.
QStringList fitted_frames_args(const QString& path, cv::Size size);

} // namespace detail
} // namespace veilmark::media
