#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace cv {
class Mat;
}

// Small test videos made with ffmpeg whose every frame carries its own number: the top
// half of the picture is a row of 32-pixel-wide blocks, block k white when bit k of the
// frame number is 1 and black when it is 0 (bit 0 leftmost); the bottom half is
// ffmpeg's moving test pattern. The blocks survive compression, so a test reads back
// which frame a decoder handed out.
namespace veilmark::test {

enum class VideoKind {
    ConstantMp4,        // H.264 MP4 at a constant rate
    VariableMp4,        // H.264 MP4 whose frame durations vary (see variable_pts_ms)
    TransportStream,    // H.264 MPEG-TS with B-frames and a 15-frame group of pictures
};

struct IndexedVideo
{
    VideoKind kind = VideoKind::ConstantMp4;
    int frames = 60;
    int width = 320;
    int height = 240;
    int fps = 25;
};

// Writes the video; false (and a failed test) when ffmpeg fails.
bool make_indexed_video(const QString& path, const IndexedVideo& video);

// The presentation time in ms of every frame of a VariableMp4: frames step by one frame
// interval, every third frame lingers for two more, and the frame before the middle
// stays a whole second longer.
std::vector<double> variable_pts_ms(int frames, int fps);

// The number in the frame's blocks, or none when a block is neither clearly black nor
// clearly white (a damaged frame, a picture without blocks). block: the width of one block
// in the frame as given (64 for a picture scaled to twice the size).
std::optional<int> read_frame_index(const cv::Mat& frame, int block = 32);

// Cuts the file to the given share of its size.
bool truncate_file(const QString& path, double keep_fraction);

} // namespace veilmark::test
