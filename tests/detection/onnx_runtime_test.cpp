#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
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

// Options pinning the frame network to frames of `size`, as the engine's sessions are.
ort::SessionOptions frame_options(cv::Size size)
{
    const auto [pads, pad_w] = face_detector::detail::pads(size);
    ort::SessionOptions o;
    o.free_dimensions = {{"frame_width", pad_w}, {"frame_height", size.height + pads[5]}};
    o.providers = {{"CPU", {}}};
    return o;
}

ort::Input frame_input(const face_detector::Feed& f)
{
    return {"frame", ort::UINT8, f.planes.data, f.planes.total(), {1, 3, f.padded.height, f.padded.width}};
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
    EXPECT_EQ(session.input_names(), (std::vector<std::string>{"frame"}));
    EXPECT_EQ(session.input_shape(0), (std::vector<int64_t>{1, 3, 256, 320}));
    ASSERT_EQ(session.output_names().size(), 12u);

    // A frame of another size is refused by the pinned session.
    face_detector::Feed wrong;
    face_detector::detail::fill_feed(wrong, cv::Mat(200, 300, CV_8UC3, cv::Scalar(0)));
    const std::vector<ort::Input> inputs{frame_input(wrong)};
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

// The frame network, fed the frame's padded 8-bit planes, computes what the published
// network computes on the padded float blob. A frame padded to the published network's own
// 640x640 is checked bit for bit against it in the same runtime; other sizes, which the
// published network cannot take there, against OpenCV's run of it, to within float rounding.
TEST(OnnxRuntime, FrameNetworkMatchesThePublishedNetworkOnThePaddedBlob)
{
    const auto rt = runtime();
    cv::Mat picture = cv::imread(test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    const QString published = program_file("models/face_detection_yunet_2023mar.onnx");
    for (const cv::Size size : {cv::Size(630, 620), cv::Size(1920, 1080), cv::Size(316, 250)}) {
        // The picture at the bottom of a grey frame, beside the rows of padding.
        cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 110, 130));
        cv::Mat scaled;
        const double scale = std::min(1.0, std::min(size.width, size.height) / double(picture.rows));
        cv::resize(picture, scaled, {}, scale, scale, cv::INTER_AREA);
        scaled.copyTo(frame(cv::Rect((size.width - scaled.cols) / 2, size.height - scaled.rows, scaled.cols, scaled.rows)));

        face_detector::Feed feed;
        face_detector::detail::fill_feed(feed, frame);
        ort::Session session(rt, program_file("models/face_detection_yunet_2023mar_frame.onnx"), frame_options(size));
        const auto outs = session.run({frame_input(feed)});

        cv::Mat padded;
        cv::copyMakeBorder(frame, padded, 0, feed.padded.height - size.height, 0, feed.padded.width - size.width,
                           cv::BORDER_CONSTANT, cv::Scalar(0));
        const cv::Mat blob = cv::dnn::blobFromImage(padded);
        std::vector<cv::Mat> ref;
        const bool same_runtime = feed.padded == cv::Size(640, 640);
        if (same_runtime) {
            ort::SessionOptions options;
            options.providers = {{"CPU", {}}};
            ort::Session reference(rt, published, options);
            ASSERT_EQ(reference.output_names(), session.output_names());
            ref = reference.run({{"input", ort::FLOAT, blob.data, blob.total() * sizeof(float), {1, 3, 640, 640}}});
        } else {
            cv::dnn::Net net = cv::dnn::readNet(published.toStdString());
            net.setInput(blob);
            net.forward(ref, session.output_names());
        }

        ASSERT_EQ(outs.size(), ref.size());
        for (size_t i = 0; i < outs.size(); ++i) {
            const std::string& name = session.output_names()[i];
            ASSERT_EQ(outs[i].total(), ref[i].total()) << name;
            if (same_runtime) {
                EXPECT_EQ(std::memcmp(outs[i].data, ref[i].data, outs[i].total() * sizeof(float)), 0)
                    << name << " at " << size.width << "x" << size.height;
            } else {
                const double drift = cv::norm(outs[i].reshape(1, 1), ref[i].reshape(1, 1), cv::NORM_INF);
                EXPECT_LT(drift, 1e-5) << name << " at " << size.width << "x" << size.height;
            }
        }
    }
}

// The files this process holds open in the temporary folder itself, as the system names them (a
// file removed while open ends in " (deleted)").
QStringList open_in_temporary_folder()
{
    const QString temp = QDir(QDir::tempPath()).canonicalPath() + QLatin1Char('/');
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fd.filePath());
        if (target.startsWith(temp) && !target.mid(temp.size()).contains(QLatin1Char('/'))) held << target;
    }
    return held;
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
        EXPECT_EQ(open_in_temporary_folder(), QStringList()) << "a file removed from there is still held open";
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
