#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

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

// How the clips for the hard-cut finder are set in the frame: filling it; scaled to 360x202 in
// the middle of a portrait frame of 360x640 with black bars above and below (two thirds of the
// frame), as a phone shows a landscape picture; or at its size inside a flat dark green frame
// of 960x540.
enum class Framing {
    Whole,
    PortraitBars,
    InsideFrame,
};

// Clips of real faces (the shared picture fixtures) for the hard-cut finder, 640x360 H.264.
// Two hard cuts at 10 fps: the astronaut (frames 0-9 and 20-29) and Grace Hopper (frames
// 10-19), each picture drifting slowly right, placed so that the two faces stand at the same
// place on the same plain background.
inline constexpr int SHOT_CUT_FRAMES = 30;
inline constexpr int SHOT_CUT_FPS = 10;
inline const std::vector<int> SHOT_CUT_STARTS{10, 20};
bool make_shot_cut_video(const QString& path, Framing framing = Framing::Whole);
// An interview cut at 25 fps: the astronaut's and then (from frame 25) Grace Hopper's head
// and shoulders, swaying at the same place in front of the same room (the cat picture); 50 frames.
bool make_interview_cut_video(const QString& path, Framing framing = Framing::Whole);
// No cut in 100 frames at 25 fps: a fast pan (24 pixels a frame) over the enlarged astronaut,
// a fade to black, a fade in on a zoom into Grace Hopper's picture, and a two-frame flash.
bool make_no_cut_video(const QString& path, Framing framing = Framing::Whole);

// A phone's portrait clip of a landscape picture on grey bars whose picture is itself a photo
// (180 pixels) sliding right over a plain ground of the bars' grey, so that what stays flat and
// still grows and shrinks as it slides: 540x960 at 10 fps, SLIDING_FRAMES frames.
enum class Slide {
    Cuts,       // the astronaut and Grace Hopper in turn at 9 pixels a frame, each taking up where
                // the other left off: hard cuts at SLIDING_CUT_STARTS
    OnePicture, // the astronaut all along, at 9 pixels a frame
    SettingOff, // the astronaut standing for 12 frames, then off at 18 pixels a frame
};
inline constexpr int SLIDING_FRAMES = 40;
inline const std::vector<int> SLIDING_CUT_STARTS{10, 20, 30};
bool make_sliding_picture_video(const QString& path, Slide slide);

// A phone's portrait clip as it is shown: the astronaut's face (110 pixels) drifting down a grey
// picture of 180x320, 10 frames at 10 fps.
bool make_portrait_face_video(const QString& path);

// A face (the astronaut, scaled to `face` pixels) crossing a grey picture at 10 fps, 100 pixels a
// second from x = 40 at height `top`, with a 440 Hz tone as its sound when asked.
struct WalkingFace
{
    int width = 480;
    int height = 270;
    double seconds = 1.5;
    int face = 150;
    int top = 60;
    bool tone = true;
};
bool make_walking_face_video(const QString& path, const WalkingFace& walk = {});

// A 64-pixel picture (the astronaut) moving right over the cat photo while a second one (Grace
// Hopper) crosses it from the right, CROSSED_FRAMES frames of 320x240 at 25 fps. The first one
// starts at (20, 80); followed with MIL from frame 0, a batch fails at the crossing and part of
// it is kept, so the boxes tell one run's random draws from another's.
inline constexpr int CROSSED_FRAMES = 40;
bool make_crossed_video(const QString& path);

// How a phone marks the turn that shows its stored picture upright.
enum class TurnMark {
    DisplayMatrix, // the stream's display matrix, in an MP4, as phones write it
    RotateTag,     // the older "rotate" tag of the stream, in a Matroska file
};

// Writes the video `upright` again as a phone stores it: the picture turned back, and the
// clockwise turn (90, 180 or 270 degrees) that shows it upright marked as `mark`. The picture
// is coded without loss, the sound copied. False (and a failed test) when ffmpeg fails.
bool store_turned(const QString& upright, const QString& path, int clockwise, TurnMark mark);

// The first frame of a video as ffmpeg's own decoder shows it (the display matrix applied), in
// 8-bit BGR; empty when it cannot be decoded.
cv::Mat ffmpeg_first_frame(const QString& path);

// Every video frame's presentation time in seconds, as ffprobe lists them, in order.
std::vector<double> probed_times(const QString& path);

// Joins H.264 MPEG-TS clips (each made with "-c:v libx264", of any sizes) into one MP4 whose one
// video stream runs through them all, the picture changing size where a clip of another size
// begins, as a screen recording or two clips joined without re-encoding do. False (and a
// failed test) when ffmpeg fails.
bool join_clips(const QStringList& clips, const QString& path);

// Cuts the file to the given share of its size.
bool truncate_file(const QString& path, double keep_fraction);

} // namespace veilmark::test

namespace veilmark::test {

// A clip of small, fast faces smeared by their motion, with a hard cut every `shot_frames`
// frames: each shot has a background of its own, and every face is in the picture from the
// shot's first frame, moving `speed_start` pixels a frame at the cut and slowing to
// `speed_end` by `slow_frames` frames after it (bouncing off the picture's edges). The
// shutter stays open the whole frame, so a face is smeared over as many pixels as it moves:
// the detector finds a face only once it has slowed enough. The heads are the astronaut's
// and Grace Hopper's, drawn in turns, their faces `face_min` to `face_max` pixels wide.
struct MovingFaces
{
    int width = 640;
    int height = 360;
    int fps = 25;
    int shots = 2;
    int shot_frames = 50;
    int faces = 1;
    int face_min = 40;
    int face_max = 60;
    double speed_start = 20.0;
    double speed_end = 10.0;
    // The smear as a multiple of the motion at the cut (the exposure of a frame as long as
    // this many frames' motion), falling to 1 with the speed.
    double smear_start = 1.0;
    int slow_frames = 30;
    unsigned seed = 1;
    // The faces of a shot are one picture of a group, as under a pan: side by side in a row,
    // each head's picture over the hair of the one before, all moving as one.
    bool together = false;
    // Encoder threads; 0: as many as ffmpeg picks for the processors. The coded picture
    // changes with them.
    int encoder_threads = 0;
};

// Where each face is, frame by frame: the box of the face at the middle of the frame's
// exposure (x1, y1, x2, y2).
struct FaceTruth
{
    std::vector<std::vector<std::array<int, 4>>> boxes; // [frame][face]
    std::vector<int> shot_starts;                       // every frame that begins a shot, 0 first
};

// Writes the clip as H.264; none (and a failed test) when ffmpeg fails.
std::optional<FaceTruth> make_moving_faces_video(const QString& path, const MovingFaces& clip);

// Mean absolute difference, over the channels, of two pictures of one size inside the rectangle `r`.
double difference_inside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r);

// Mean absolute difference, over the channels, of two pictures of one size outside the rectangle
// `r` (an empty one compares the whole picture).
double difference_outside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r);

} // namespace veilmark::test
