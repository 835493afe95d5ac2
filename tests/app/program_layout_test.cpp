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

TEST(ProgramLayout, ToolRefusesWhatIsNotThePublishedNetwork)
{
    const QString dir = QDir::temp().filePath("tool-inputs");
    ASSERT_TRUE(QDir().mkpath(dir));
    // A valid graph of one input that lacks the network's twelve outputs.
    const QString identity = dir + "/identity.onnx";
    QProcess make;
    make.start("/usr/bin/python3",
               {"-c",
                "import sys, onnx\n"
                "from onnx import helper as h, TensorProto as T\n"
                "g = h.make_graph([h.make_node('Identity', ['x'], ['y'])], 'g',\n"
                "                 [h.make_tensor_value_info('x', T.FLOAT, [1, 3, 32, 32])],\n"
                "                 [h.make_tensor_value_info('y', T.FLOAT, [1, 3, 32, 32])])\n"
                "onnx.save(h.make_model(g), sys.argv[1])\n",
                identity});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    const struct
    {
        QString input;
        const char* says;
    } cases[] = {{identity, "lacks outputs"}, {test::fixture("chelsea.png"), "make_frame_model: "}};
    for (const auto& c : cases) {
        const QString out = dir + "/never.onnx";
        QProcess tool;
        tool.start("/usr/bin/python3", {test::source_dir() + "/tools/make_frame_model.py", c.input, out});
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_NE(tool.exitCode(), 0) << c.input.toStdString();
        EXPECT_NE(tool.readAllStandardError().indexOf(c.says), -1) << c.input.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_FALSE(QFileInfo::exists(out + ".part"));
    }
}

} // namespace
} // namespace veilmark
