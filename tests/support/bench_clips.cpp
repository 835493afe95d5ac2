/*
 * Builds ffmpeg argument lists from clip descriptions, inputs first, then filter and encoder
 * options, with the output path last, and returns what the shared ffmpeg helper reports.
 */
#include "support/bench_clips.h"

#include "support/test_env.h"

namespace veilmark::test {

bool make_pattern_clip(const QString& path, const PatternClip& clip)
{
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(clip.width)
                         .arg(clip.height)
                         .arg(clip.fps)
                         .arg(clip.seconds)};
    // The tone is a second input, so it has to be added before the first output option: ffmpeg
    // applies options to the next file named.
    if (clip.tone) args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=f=440:d=%1:r=48000").arg(clip.seconds);
    if (clip.temporal_noise > 0) args << "-vf" << QStringLiteral("noise=alls=%1:allf=t").arg(clip.temporal_noise);
    args << "-c:v" << "libx264" << "-preset" << clip.preset;
    if (clip.keyframe_interval > 0) args << "-g" << QString::number(clip.keyframe_interval);
    args << "-pix_fmt" << "yuv420p";
    if (clip.tone) args << "-c:a" << "aac" << "-ac" << "2";
    return ffmpeg(args << path);
}

bool make_overlay_clip(const QString& path, const OverlayClip& clip)
{
    const QString fps = QString::number(clip.fps);
    const QString seconds = QString::number(clip.seconds);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=%1:s=1920x1080:r=%2:d=%3").arg(clip.colour, fps, seconds)};
    // A still picture would give a single frame; looping it at the clip's rate for the clip's
    // length makes it a stream the filter can move.
    for (const QString& picture : clip.pictures)
        args << "-loop" << "1" << "-framerate" << fps << "-t" << seconds << "-i" << fixture(picture);
    // The frame cap fixes the length whatever the graph yields: 25 fps for 10 seconds stops at 250
    // frames.
    args << "-filter_complex" << clip.filter << "-map" << "[out]" << "-frames:v"
         << QString::number(clip.fps * clip.seconds) << "-c:v" << "libx264" << "-preset" << "veryfast" << "-pix_fmt"
         << "yuv420p" << path;
    return ffmpeg(args);
}

} // namespace veilmark::test
