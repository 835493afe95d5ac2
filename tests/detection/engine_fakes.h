#pragma once

// Stand-ins for the engine's ONNX Runtime side: sessions that wrap a real processor
// session and fail on a given run or shift one output, a graphics card that is not
// there, and program folders with parts missing.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include <opencv2/core.hpp>

#include "core/log.h"
#include "core/paths.h"
#include "detection/engine_probe.h"
#include "detection/inference_sessions.h"
#include "support/test_env.h"

namespace veilmark::face_detector::fakes {

inline QString build_file(const char* relative)
{
    const QString path = QDir(test::program_dir()).filePath(QString::fromUtf8(relative));
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString() << " is missing: build the program layout";
    return path;
}

// The records of a capture as the log file shows them, without the time stamps.
inline std::string log_text(const log::Capture& capture)
{
    std::string out;
    for (const log::Record& r : capture.records()) {
        out += fmt::format("{:<7} {}: {}", log::level_name(r.level), r.name, r.message);
        if (!r.error.empty()) out += "\n" + r.error;
        out += "\n";
    }
    return out;
}

// Counts shared between a fake session and its test.
struct Counters
{
    std::atomic<int> built{0};
    std::atomic<int> runs{0};
};

// A session that answers what `inner` answers, reports `providers`, throws on run
// number `fail_on` (1-based, and every run after it when `keep_failing`), and adds
// `shift` to every value of the output `perturb`.
class FakeSession : public InferenceSession
{
public:
    FakeSession(SessionPtr inner, QStringList providers, std::shared_ptr<Counters> counters = {})
        : inner_(std::move(inner)), providers_(std::move(providers)), counters_(std::move(counters))
    {
        if (inner_) names_ = inner_->output_names();
        else
            for (const char* kind : {"cls_", "obj_", "bbox_", "kps_"})
                for (int s : STRIDES) names_.push_back(kind + std::to_string(s));
    }
    const std::vector<std::string>& output_names() const override { return names_; }
    QStringList providers() const override { return providers_; }
    std::vector<cv::Mat> run(const Feed& feed) override
    {
        const int n = ++runs_;
        if (counters_) ++counters_->runs;
        if (fail_on > 0 && (n == fail_on || (keep_failing && n > fail_on)))
            throw std::runtime_error("device removed (fake)");
        if (!inner_) throw std::runtime_error("no network behind this fake session");
        if (before_run) before_run();
        std::vector<cv::Mat> outs = inner_->run(feed);
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == perturb) {
                if (nan_at >= 0) outs[i].ptr<float>()[nan_at] = NAN;
                else
                    for (size_t k = 0; k < outs[i].total(); ++k) outs[i].ptr<float>()[k] += shift;
            }
        }
        return outs;
    }

    int fail_on = 0;
    bool keep_failing = true;
    std::string perturb;
    float shift = 0;
    int nan_at = -1;
    // Called as the session is about to run the network.
    std::function<void()> before_run;

private:
    SessionPtr inner_;
    QStringList providers_;
    std::shared_ptr<Counters> counters_;
    std::vector<std::string> names_;
    int runs_ = 0;
};

inline QStringList dml_providers()
{
    return {QStringLiteral("DmlExecutionProvider"), QStringLiteral("CPUExecutionProvider")};
}

// How the fake engine behaves; read when a session is made.
struct Card
{
    bool present = true;                 // DirectML offered and an adapter found
    bool enumeration_throws = false;
    platform::GraphicsAdapter adapter{1, QStringLiteral("Fake Card")};
    std::set<std::pair<int, int>> refused_sizes; // graphics-card sessions that cannot be built
    bool refuse_all = false;
    // Settings of the graphics-card sessions made from now on.
    int gpu_fail_on = 0;
    std::string gpu_perturb;
    float gpu_shift = 0;
    int gpu_nan_at = -1;
    // Settings of the processor sessions made from now on (0: the real session).
    int cpu_fail_on = 0;
    bool cpu_refused = false;
    std::function<void()> cpu_before_run;
    std::shared_ptr<Counters> gpu = std::make_shared<Counters>();
    std::shared_ptr<Counters> cpu = std::make_shared<Counters>();
    std::vector<int> device_ids;
};

// Puts the engine back in its first state, with or without fakes standing in;
// restores the real runtime and program folder when the test ends.
class EngineEnv
{
public:
    EngineEnv() { reset(); }
    ~EngineEnv()
    {
        detail::set_hooks({});
        paths::set_program_dir(test::program_dir());
        detail::load_runtime(detail::runtime_candidates());
        reset();
    }

    // Stands the fake card in: DirectML offered, the adapter, graphics-card sessions
    // that run the real network on the processor.
    std::shared_ptr<Card> fake_card()
    {
        auto card = std::make_shared<Card>();
        detail::Hooks hooks;
        hooks.available_providers = [card] {
            QStringList p{QStringLiteral("CPUExecutionProvider")};
            if (card->present) p.prepend(QStringLiteral("DmlExecutionProvider"));
            return p;
        };
        hooks.adapter = [card]() -> std::optional<platform::GraphicsAdapter> {
            if (card->enumeration_throws) throw std::runtime_error("dxgi failed (fake)");
            if (!card->present) return std::nullopt;
            return card->adapter;
        };
        hooks.make_session = [card](const QString& engine, cv::Size size, int device_id) -> SessionPtr {
            if (engine == QLatin1String(ENGINE_GPU)) {
                card->device_ids.push_back(device_id);
                if (card->refuse_all || card->refused_sizes.count({size.width, size.height}))
                    throw std::runtime_error("not enough memory on the card (fake)");
                ++card->gpu->built;
                auto s = std::make_shared<FakeSession>(detail::ort_session(QString::fromLatin1(ENGINE_CPU), size, 0),
                                                       dml_providers(), card->gpu);
                s->fail_on = card->gpu_fail_on;
                s->perturb = card->gpu_perturb;
                s->shift = card->gpu_shift;
                s->nan_at = card->gpu_nan_at;
                return s;
            }
            if (card->cpu_refused) throw std::runtime_error("processor session refused (fake)");
            ++card->cpu->built;
            auto s = std::make_shared<FakeSession>(detail::ort_session(engine, size, 0),
                                                   QStringList{QStringLiteral("CPUExecutionProvider")}, card->cpu);
            s->fail_on = card->cpu_fail_on;
            s->before_run = card->cpu_before_run;
            return s;
        };
        detail::set_hooks(hooks);
        return card;
    }

    static void reset()
    {
        reset_gpu();
        detail::set_gpu_device(0);
    }
};

// A program folder of its own with only the parts asked for, linked to the build's.
class TempProgram
{
public:
    TempProgram(bool runtime, bool frame_model, bool published_model)
    {
        QDir root(dir_.path());
        root.mkpath(QStringLiteral("lib"));
        root.mkpath(QStringLiteral("models"));
        if (runtime) link("lib/libonnxruntime.so.1");
        if (frame_model) link("models/face_detection_yunet_2023mar_frame.onnx");
        if (published_model) link("models/face_detection_yunet_2023mar.onnx");
        paths::set_program_dir(dir_.path());
    }
    QString path() const { return dir_.path(); }
    // Loads the runtime from this folder only (the system's library path could hand
    // back the library this test process already loaded from the build folder).
    void load_runtime() const
    {
        detail::load_runtime({QDir(dir_.path()).filePath(QStringLiteral("lib/libonnxruntime.so.1"))});
    }

private:
    void link(const char* relative)
    {
        const QString target = build_file(relative);
        ASSERT_TRUE(QFile::link(target, QDir(dir_.path()).filePath(QString::fromUtf8(relative))));
    }
    QTemporaryDir dir_;
};

} // namespace veilmark::face_detector::fakes
