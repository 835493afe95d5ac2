/*
 * Checks the built program's folder from outside: what must lie beside the executable, and what
 * the frame network shipped there offers as its interface. The network is inspected by running the
 * project's Python tool as a child process and comparing its printed description with an expected
 * list. The same tool is then given two unsuitable inputs and must fail with a message and leave
 * no output behind.
 */
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

// Runs Debian's Python, which has the onnx module, with the given arguments.
ChildProcess::Output python(const QStringList& args)
{
    return run_child(QStringLiteral("/usr/bin/python3"), args, 60);
}

// Runs the project's frame-network tool.
ChildProcess::Output frame_model_tool(const QStringList& args)
{
    // The script path goes first because Python takes the first plain argument as the program and
    // hands the rest to it.
    return python(QStringList{test::source_dir() + "/tools/make_frame_model.py"} + args);
}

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
    // Both checks are needed: a link whose target is gone still counts as a link, but is not
    // executable, since that test follows the link.
    EXPECT_TRUE(ffmpeg.isSymLink());
    EXPECT_TRUE(ffmpeg.isExecutable());
    EXPECT_FALSE(QDir(dir.filePath("translations")).entryList({"qtbase_*.qm"}).isEmpty());
}

TEST(ProgramLayout, FrameNetworkInterface)
{
    const ChildProcess::Output tool =
        frame_model_tool({"--describe", test::program_dir() + "/models/face_detection_yunet_2023mar_frame.onnx"});
    ASSERT_EQ(tool.returncode, 0) << tool.err;
    // Trimming drops the final newline, which would otherwise add an empty last line and break the
    // comparison.
    const QStringList lines = QString::fromStdString(tool.out).trimmed().split('\n');

    QStringList expected{"input frame uint8 [1,3,frame_height,frame_width]"};
    // Order counts: cls_8, cls_16, cls_32, then obj_8 and so on, twelve outputs after the one
    // input.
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
    const ChildProcess::Output make = python(
        {"-c",
         "import sys, onnx\n"
         "from onnx import helper as h, TensorProto as T\n"
         "g = h.make_graph([h.make_node('Identity', ['x'], ['y'])], 'g',\n"
         "                 [h.make_tensor_value_info('x', T.FLOAT, [1, 3, 32, 32])],\n"
         "                 [h.make_tensor_value_info('y', T.FLOAT, [1, 3, 32, 32])])\n"
         "onnx.save(h.make_model(g), sys.argv[1])\n",
         identity});
    ASSERT_EQ(make.returncode, 0) << make.err;

    const struct
    {
        QString input;
        // A Python traceback would name make_frame_model.py, so the colon and space match only a
        // message the tool words itself.
        const char* says;
    } cases[] = {{identity, "lacks outputs"}, {test::fixture("chelsea.png"), "make_frame_model: "}};
    for (const auto& c : cases) {
        const QString out = dir + "/never.onnx";
        const ChildProcess::Output tool = frame_model_tool({c.input, out});
        EXPECT_NE(tool.returncode, 0) << c.input.toStdString();
        EXPECT_NE(tool.err.find(c.says), std::string::npos) << c.input.toStdString();
        // A refusal must leave neither the finished file nor a partial one.
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_FALSE(QFileInfo::exists(out + ".part"));
    }
}

} // namespace
} // namespace veilmark
