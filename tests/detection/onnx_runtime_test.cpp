#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/child_process.h"
#include "core/paths.h"
#include "detection/image_analysis.h"
#include "detection/network_io.h"
#include "detection/onnx_runtime.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

QString program_file(const char* relative)
{
    const QString path = paths::beside_program(QString::fromUtf8(relative));
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString() << " is missing: build the program layout";
    return path;
}

std::shared_ptr<ort::Runtime> runtime()
{
    return ort::Runtime::load({program_file("lib/libonnxruntime.so.1")});
}

ort::SessionOptions frame_options(cv::Size size)
{
    ort::SessionOptions o;
    o.free_dimensions = {{"frame_width", size.width}, {"frame_height", size.height}};
    o.providers = {{"CPU", {}}};
    return o;
}

TEST(OnnxRuntime, LoadsFromTheProgramFolderAndReportsFailedLoads)
{
    const auto rt = runtime();
    EXPECT_EQ(rt->version(), QStringLiteral("1.30.0"));
    EXPECT_TRUE(rt->available_providers().contains(QStringLiteral("CPUExecutionProvider")));
    EXPECT_NO_THROW(rt->disable_telemetry());

    try {
        ort::Runtime::load({QStringLiteral("/nonexistent/lib/libonnxruntime.so.1")});
        FAIL() << "loaded a missing library";
    } catch (const ort::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/lib/libonnxruntime.so.1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

TEST(OnnxRuntime, SessionPinsTheFrameSizeAndReportsRuntimeErrors)
{
    const auto rt = runtime();
    ort::Session session(rt, program_file("models/face_detection_yunet_2023mar_frame.onnx"),
                         frame_options({316, 250}));
    EXPECT_EQ(session.input_names(), (std::vector<std::string>{"frame", "pads"}));
    EXPECT_EQ(session.input_shape(0), (std::vector<int64_t>{1, 250, 316, 3}));
    ASSERT_EQ(session.output_names().size(), 12u);

    // A frame of another size is refused by the pinned session.
    cv::Mat wrong(200, 300, CV_8UC3, cv::Scalar(0));
    const auto [pads, pad_w] = face_detector::detail::pads(wrong.size());
    const std::vector<ort::Input> inputs{
        {"frame", ort::UINT8, wrong.data, wrong.total() * 3, {1, 200, 300, 3}},
        {"pads", ort::INT64, pads.data(), sizeof(pads), {8}},
    };
    try {
        session.run(inputs);
        FAIL() << "ran a frame of the wrong size";
    } catch (const ort::Error& e) {
        EXPECT_EQ(e.code(), 2);
    }

    try {
        ort::Session missing(rt, QStringLiteral("/nonexistent/model.onnx"), frame_options({316, 250}));
        FAIL() << "opened a missing model";
    } catch (const ort::Error& e) {
        EXPECT_EQ(e.code(), 3);
    }
}

// The frame network, fed the 8-bit frame and its pads, computes what the published
// network computes on the padded float blob that OpenCV's detector would feed it.
TEST(OnnxRuntime, FrameNetworkMatchesThePublishedNetworkOnThePaddedBlob)
{
    const auto rt = runtime();
    cv::Mat picture = cv::imread(test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    for (const cv::Size size : {cv::Size(316, 250), cv::Size(640, 360)}) {
        cv::Mat frame;
        cv::resize(picture, frame, size);
        const auto [pads, pad_w] = face_detector::detail::pads(size);
        ort::Session session(rt, program_file("models/face_detection_yunet_2023mar_frame.onnx"), frame_options(size));
        const auto outs = session.run({
            {"frame", ort::UINT8, frame.data, frame.total() * 3, {1, size.height, size.width, 3}},
            {"pads", ort::INT64, pads.data(), sizeof(pads), {8}},
        });

        cv::dnn::Net net = cv::dnn::readNet(program_file("models/face_detection_yunet_2023mar.onnx").toStdString());
        cv::Mat padded;
        cv::copyMakeBorder(frame, padded, 0, static_cast<int>(pads[5]), 0, static_cast<int>(pads[6]),
                           cv::BORDER_CONSTANT, cv::Scalar(0));
        net.setInput(cv::dnn::blobFromImage(padded));
        std::vector<cv::Mat> ref;
        net.forward(ref, session.output_names());

        ASSERT_EQ(outs.size(), ref.size());
        for (size_t i = 0; i < outs.size(); ++i) {
            const std::string& name = session.output_names()[i];
            ASSERT_EQ(outs[i].total(), ref[i].total()) << name;
            const double drift = cv::norm(outs[i].reshape(1, 1), ref[i].reshape(1, 1), cv::NORM_INF);
            EXPECT_LT(drift, 1e-5) << name << " at " << size.width << "x" << size.height;
        }
    }
}

// The runtime writes files into the temporary folder when it creates its environment, which
// happens once per process: the detection runs in a fresh run of this test program.
TEST(OnnxRuntime, ADetectionLeavesNothingInTheTemporaryFolder)
{
    const auto entries = [] {
        return QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    if (qEnvironmentVariableIsSet("VEILMARK_FRESH_RUNTIME")) {
        const QStringList before = entries();
        const AnalysisResult r = analyzer::analyze_image(test::fixture(QStringLiteral("grace_hopper_512x512.jpg")));
        ASSERT_FALSE(r.frames.empty());
        EXPECT_FALSE(r.frames.front().empty()) << "no face found";
        EXPECT_EQ(entries(), before);
        return;
    }
    const auto run = run_child(QStringLiteral("/usr/bin/env"),
                               {QStringLiteral("VEILMARK_FRESH_RUNTIME=1"), QCoreApplication::applicationFilePath(),
                                QStringLiteral("--gtest_filter=OnnxRuntime.ADetectionLeavesNothingInTheTemporaryFolder")},
                               120);
    const std::string out = run.out + run.err;
    EXPECT_EQ(run.returncode, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
} // namespace veilmark
