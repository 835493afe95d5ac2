#pragma once

#include <QString>
#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

// Whether the pictures an export reads are, one by one, the frames the analysis saw: each
// picture's own time against the time the analysis measured for the frame of its place. The
// reader's clock may start elsewhere than the analysis' (ffmpeg counts from the start of the
// file, OpenCV from that of the video stream): the first picture sets the difference, and every
// later one must keep it.
namespace veilmark::renderer {

class FrameMatch
{
public:
    // `own` holds each source frame's own time in milliseconds from source frame 0 on, as the
    // analysis measured it (the last entry, which a scan cannot measure, is taken as unknown);
    // empty when the analysis kept no times, when only the order of the pictures is checked.
    explicit FrameMatch(std::vector<double> own);

    // Whether picture `index` (from source frame 0), at `ms` on the reader's clock, stands where
    // the analysis saw frame `index`. A picture without a time never does.
    bool matches(long index, std::optional<double> ms);

    // What did not match, for the log.
    const std::string& why() const { return why_; }

private:
    std::optional<double> expected(long index) const;
    double tolerance(long index) const;

    std::vector<double> own_;
    std::vector<bool> known_;      // the analysis measured the frame's own time
    std::optional<double> step_;   // the one spacing of a constant-rate analysis
    long last_known_ = -1;
    std::optional<double> offset_; // the reader's clock minus the analysis'
    std::optional<double> last_ms_;
    std::string why_;
};

// Whether the reader's first two pictures are the source's frames 0 and 1, and not each other.
// FrameMatch lines the clocks up on the first picture, so a reader that leaves out only the first
// frame, or gives a picture before it and moves the later ones on, stays in step by time; the
// pictures themselves tell. Each is compared, on small grey copies, with the two frames as the
// analysis decoded them: one clearly nearer the other frame than its own is refused. Where the two
// frames are alike (a still start) nothing can be told apart, and nothing would be lost.
class StartMatch
{
public:
    // `first` and `second`: the source's frames 0 and 1 as the analysis reads them (BGR,
    // upright); with either empty (a clip of one frame) every picture matches.
    StartMatch(const cv::Mat& first, const cv::Mat& second);
    // With the first two frames of the video at `path`; none when it cannot be read.
    static StartMatch first_frames_of(const QString& path);

    // Whether picture `index` (from source frame 0), given by its limited-range luma plane, is not
    // clearly the other of the two first frames. Every later picture matches.
    bool matches(long index, const cv::Mat& luma);

    // What did not match, for the log.
    const std::string& why() const { return why_; }

private:
    cv::Mat small(const cv::Mat& grey, double scale, double shift) const;

    cv::Size size_;               // of the small copies
    std::array<cv::Mat, 2> frames_; // the two frames' small grey copies; none when they are alike
    std::string why_;
};

} // namespace veilmark::renderer
