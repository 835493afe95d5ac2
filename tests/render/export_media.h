#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/test_env.h"

// Small helpers shared by the export tests: media made with the system ffmpeg, and a
// program folder of the test's own (for a fake ffmpeg).
namespace veilmark::export_test {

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

} // namespace veilmark::export_test
