#pragma once

#include <QString>
#include <QStringList>

// The source clips the benchmarks measure on, made with ffmpeg as H.264 (yuv420p).
namespace veilmark::test {

// ffmpeg's moving test pattern.
struct PatternClip
{
    int width = 1920;
    int height = 1080;
    int fps = 25;
    int seconds = 10;
    QString preset = QStringLiteral("ultrafast");
    // Frames from one key frame to the next; 0: the encoder's own choice.
    int keyframe_interval = 0;
    // A 440 Hz tone beside the picture, as stereo AAC.
    bool tone = false;
    // Noise of this strength that changes from frame to frame, as a camera's sensor gives it; 0: none.
    int temporal_noise = 0;
};
// Writes the clip; false (and a failed test) when ffmpeg fails.
bool make_pattern_clip(const QString& path, const PatternClip& clip);

// Pictures of the shared fixtures moving over a plain picture of one colour.
struct OverlayClip
{
    QString colour;
    int fps = 25;
    int seconds = 10;
    // The fixtures' file names: the filter's inputs 1, 2, ... (input 0 is the plain picture).
    QStringList pictures;
    // The filter graph over the inputs; its picture is labelled [out].
    QString filter;
};
// Writes the 1920x1080 clip, fps x seconds frames (encoder preset "veryfast"); false (and a
// failed test) when ffmpeg fails.
bool make_overlay_clip(const QString& path, const OverlayClip& clip);

} // namespace veilmark::test
