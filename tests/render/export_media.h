#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "model/review_state.h"
#include <memory>
#include <string>
#include "support/test_env.h"

// Small helpers shared by the export tests: media made with the system ffmpeg, and a
// program folder of the test's own (for a fake ffmpeg).
namespace veilmark::export_test {

// The settings of one face: its shape, whether it is covered and its own cover picture.
inline TrackSettings settings(const char* shape, bool enabled = true, std::optional<CoverKey> cover = std::nullopt)
{
    TrackSettings s;
    s.shape = QString::fromLatin1(shape);
    s.enabled = enabled;
    s.cover = std::move(cover);
    return s;
}

// Every record a capture collected, one "LEVEL name: message" a line.
inline std::string log_text(const log::Capture& capture)
{
    std::string all;
    for (const std::string& m : capture.messages()) all += m + "\n";
    return all;
}

// Points the program folder at `dir` for the life of the object, then back at the build tree.
class ProgramDirOverride
{
public:
    explicit ProgramDirOverride(const QString& dir) { paths::set_program_dir(dir); }
    ~ProgramDirOverride() { paths::set_program_dir(test::program_dir()); }
    ProgramDirOverride(const ProgramDirOverride&) = delete;
    ProgramDirOverride& operator=(const ProgramDirOverride&) = delete;
};

// Writes an executable shell script as `dir`/assets/ffmpeg and returns its path.
inline QString write_fake_ffmpeg(const QString& dir, const QByteArray& script)
{
    QDir(dir).mkpath(QStringLiteral("assets"));
    const QString path = QDir(dir).filePath(QStringLiteral("assets/ffmpeg"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A testsrc2 clip of `seconds` at `size` and `rate`, H.264 in MP4, with extra arguments
// placed before the output path.
inline bool make_clip(const QString& path, const QString& size = QStringLiteral("320x240"),
                      int rate = 25, double seconds = 1.0, const QStringList& extra = {})
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds)};
    args += extra;
    args += {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path};
    return test::ffmpeg(args);
}

// A clip of moving squares (detail everywhere, so that any cover changes the pixels it lies
// on) of `w` x `h` (multiples of 8), H.264 in MP4.
inline bool make_checker_clip(const QString& path, int w, int h, int rate = 25, double seconds = 1.0)
{
    const QString source = QStringLiteral(
        "nullsrc=size=%1x%2:rate=%3:duration=%4,"
        "geq=lum='if(mod(floor((X+N)/2)+floor(Y/2),2),210,40)+X/4':cb='128+Y/2':cr=128,"
        "scale=%5:%6:flags=neighbor").arg(w / 8).arg(h / 8).arg(rate).arg(seconds).arg(w).arg(h);
    return test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

} // namespace veilmark::export_test

namespace veilmark::export_test {

// The behaviours a fake ffmpeg can show for the graphics-card encoder "h264_mf". Everything it
// is not told to fake it hands to the system ffmpeg.
enum class FakeMf
{
    FailsTest,        // its test encode exits with an error
    PassesTest,       // its test encode succeeds (encoded by libx264 in its place)
    FailsInExport,    // passes its test, then dies a little way into an export
    ShortTestEncode,  // its test encode returns 23 of 24 frames
    StallsInExport,   // passes its test, then takes no frame of an export
};

// Writes a fake ffmpeg into `dir`/assets whose encoder listing holds `listing` lines, and that
// appends each of its command lines to `dir`/calls.log.
inline QString write_ffmpeg_with_mf(const QString& dir, FakeMf mode,
                                    const QString& listing = QStringLiteral(
                                        " V....D h264_mf              H264 via MediaFoundation (codec h264)\n"
                                        " V....D libx264              libx264 H.264 / AVC (codec h264)\n"))
{
    const QString calls = QDir(dir).filePath(QStringLiteral("calls.log"));
    QByteArray mf;
    const QByteArray as_x264 =
        "exec /usr/bin/ffmpeg -y -hide_banner -loglevel error -f rawvideo -pix_fmt bgr24 -s 320x240 -r 24 "
        "-i pipe:0 ";
    switch (mode) {
    case FakeMf::FailsTest:
        mf = "cat >/dev/null; echo 'h264_mf: could not create the encoder' >&2; exit 1\n";
        break;
    case FakeMf::PassesTest:
        mf = as_x264 + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p \"$last\"\n";
        break;
    case FakeMf::FailsInExport:
        mf = "case \" $* \" in *\" -movflags \"*) head -c 300000 >/dev/null; "
             "echo 'h264_mf: the device was lost' >&2; exit 1;; esac\n" +
             as_x264 + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p \"$last\"\n";
        break;
    case FakeMf::StallsInExport:
        mf = "case \" $* \" in *\" -movflags \"*) exec sleep 30;; esac\n" + as_x264 +
             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p \"$last\"\n";
        break;
    case FakeMf::ShortTestEncode:
        mf = as_x264 + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -frames:v 23 \"$last\"\n";
        break;
    }
    QByteArray script = "echo \"$*\" >> '" + calls.toUtf8() + "'\n"
                        "for last; do :; done\n"
                        "case \" $* \" in *\" -encoders \"*) printf '%s' '" + listing.toUtf8() + "'; exit 0;; esac\n"
                        "case \" $* \" in *\" h264_mf \"*)\n" + mf + ";; esac\n"
                        "exec /usr/bin/ffmpeg \"$@\"\n";
    return write_fake_ffmpeg(dir, script);
}

// The command lines a fake ffmpeg of `dir` was called with.
inline QStringList fake_calls(const QString& dir)
{
    QFile f(QDir(dir).filePath(QStringLiteral("calls.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline int count_matching(const QStringList& lines, const QString& needle)
{
    int n = 0;
    for (const QString& l : lines) n += l.contains(needle) ? 1 : 0;
    return n;
}

// Files in the system's temporary folder whose names begin with `prefix`.
inline QStringList temp_files(const QString& prefix)
{
    return QDir(QDir::tempPath()).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

} // namespace veilmark::export_test
