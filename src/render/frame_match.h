#pragma once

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

} // namespace veilmark::renderer
