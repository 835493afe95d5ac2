#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace veilmark {
namespace {

TEST(ProgramLayout, FoldersBesideTheProgram)
{
    const QDir dir(test::program_dir());
    EXPECT_TRUE(QFileInfo(dir.filePath("veilmark")).isExecutable());
    for (const char* name : {"models", "assets", "locale", "translations", "lib"})
        EXPECT_TRUE(QFileInfo(dir.filePath(name)).isDir()) << name;
    EXPECT_TRUE(QFileInfo(dir.filePath("models/face_detection_yunet_2023mar.onnx")).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath("models/face_detection_yunet_2023mar_frame.onnx")).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath("lib/libonnxruntime.so.1")).isFile());
    const QFileInfo ffmpeg(dir.filePath("assets/ffmpeg"));
    EXPECT_TRUE(ffmpeg.isSymLink());
    EXPECT_TRUE(ffmpeg.isExecutable());
    EXPECT_FALSE(QDir(dir.filePath("translations")).entryList({"qtbase_*.qm"}).isEmpty());
}

TEST(ProgramLayout, FrameNetworkInterface)
{
    QProcess tool;
    tool.start("/usr/bin/python3",
               {test::source_dir() + "/tools/make_frame_model.py", "--describe",
                test::program_dir() + "/models/face_detection_yunet_2023mar_frame.onnx"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).trimmed().split('\n');

    QStringList expected{"input frame uint8 [1,frame_height,frame_width,3]", "input pads int64 [8]"};
    for (const char* kind : {"cls", "obj", "bbox", "kps"})
        for (int stride : {8, 16, 32})
            expected << QString("output %1_%2 float [?,?,?]").arg(kind).arg(stride);
    EXPECT_EQ(lines, expected);
}

TEST(ProgramLayout, ToolRefusesAGraphWithoutTheNetworkOutputs)
{
    QProcess tool;
    tool.start("/usr/bin/python3", {test::source_dir() + "/tools/make_frame_model.py",
                                    test::fixture("chelsea.png"), QDir::temp().filePath("never.onnx")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_NE(tool.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath("never.onnx")));
}

} // namespace
} // namespace veilmark
