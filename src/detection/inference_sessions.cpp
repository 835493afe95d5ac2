#include "detection/inference_sessions.h"

#include <QDir>
#include <QThread>
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <stdexcept>
#include <tuple>

#include "core/log.h"
#include "core/paths.h"
#include "detection/onnx_runtime.h"

namespace veilmark::face_detector {
namespace {

using Key = std::tuple<QString, int, int>;

// The engine's shared state; every entry is read and written with lock() held.
struct State
{
    std::map<Key, std::weak_ptr<InferenceSession>> sessions;
    std::vector<SessionPtr> retired;
    int gpu_holders = 0;
    int gpu_device = 0;
    bool gpu_broken = false;

    bool runtime_tried = false;
    std::shared_ptr<const ort::Runtime> runtime;
    std::optional<QString> runtime_error;

    detail::Hooks hooks;
};

State& state()
{
    // Never destroyed: the runtime's own static state may already be gone at exit.
    static State* s = new State;
    return *s;
}

// A frame network session through ONNX Runtime.
class OrtSession final : public InferenceSession
{
public:
    OrtSession(std::shared_ptr<const ort::Runtime> rt, const QString& path, const ort::SessionOptions& options,
               QStringList providers)
        : session_(std::move(rt), path, options), providers_(std::move(providers))
    {
    }
    const std::vector<std::string>& output_names() const override { return session_.output_names(); }
    QStringList providers() const override { return providers_; }
    std::vector<cv::Mat> run(const Feed& feed) override
    {
        const cv::Mat& p = feed.planes;
        return session_.run({
            {"frame", ort::UINT8, p.data, p.total() * p.elemSize(), {1, 3, feed.padded.height, feed.padded.width}},
        });
    }

private:
    ort::Session session_;
    QStringList providers_;
};

void load_runtime_locked(State& s, const QStringList& candidates)
{
    s.runtime_tried = true;
    s.runtime.reset();
    s.runtime_error.reset();
    try {
        s.runtime = ort::Runtime::load(candidates);
    } catch (const std::exception& e) {
        s.runtime_error = QString::fromUtf8(e.what());
        return;
    }
    // The runtime sends no telemetry from this program, and reports only errors
    // (its environment was created at that level).
    try {
        s.runtime->disable_telemetry();
    } catch (...) {
    }
}

} // namespace

QString models_dir()
{
    return paths::beside_program(QStringLiteral("models"));
}

GpuBox::~GpuBox()
{
    try {
        detail::lease(*this, nullptr);
    } catch (...) {
    }
}

namespace detail {

std::recursive_mutex& lock()
{
    static std::recursive_mutex m;
    return m;
}

QString model_path(const QString& name)
{
    return QDir(models_dir()).filePath(name);
}

std::shared_ptr<const ort::Runtime> runtime()
{
    std::lock_guard guard(lock());
    State& s = state();
    if (!s.runtime_tried) load_runtime_locked(s, runtime_candidates());
    return s.runtime;
}

std::optional<QString> ort_import_error()
{
    std::lock_guard guard(lock());
    runtime();
    return state().runtime_error;
}

QStringList runtime_candidates()
{
    return {paths::beside_program(QStringLiteral("lib/libonnxruntime.so.1")), QStringLiteral("libonnxruntime.so.1")};
}

void load_runtime(const QStringList& candidates)
{
    std::lock_guard guard(lock());
    load_runtime_locked(state(), candidates);
}

QStringList available_providers()
{
    std::lock_guard guard(lock());
    if (state().hooks.available_providers) return state().hooks.available_providers();
    const auto rt = runtime();
    if (!rt) return {};
    return rt->available_providers();
}

std::optional<platform::GraphicsAdapter> graphics_adapter()
{
    std::lock_guard guard(lock());
    if (state().hooks.adapter) return state().hooks.adapter();
    return platform::dxgi_adapter();
}

void set_hooks(Hooks hooks)
{
    std::lock_guard guard(lock());
    state().hooks = std::move(hooks);
}

int processors()
{
    return std::max(1, QThread::idealThreadCount());
}

SessionPtr ort_session(const QString& engine, cv::Size size, int device_id, int threads)
{
    const auto rt = runtime();
    if (!rt) throw std::runtime_error("ONNX Runtime is not available: " + ort_import_error().value_or(QString()).toStdString());
    ort::SessionOptions options;
    // The network takes the frame padded to multiples of 32.
    const auto [pad, pad_w] = pads(size);
    options.free_dimensions = {{"frame_width", pad_w}, {"frame_height", size.height + pad[5]}};
    QStringList providers;
    if (engine == QLatin1String(ENGINE_GPU)) {
        options.disable_memory_pattern = true;
        options.execution_mode = 0;
        options.providers = {{"DML", {{"device_id", std::to_string(device_id)}}}};
        providers << QStringLiteral("DmlExecutionProvider");
    } else {
        options.providers = {{"CPU", {}}};
        // The runtime's default thread setting runs this network about half as fast
        // here; use every processor the process may run on, unless the caller shares
        // them out between sessions that run at once.
        options.intra_op_threads = threads > 0 ? threads : processors();
        // Idle pool threads sleep instead of spinning between operators: spinning took a
        // fifth of the processor time of an analysis from the decoder and the preview
        // copy, and bought no speed.
        options.config_entries = {{"session.intra_op.allow_spinning", "0"}};
        // Without the planned memory pattern a session holds about half the memory (a
        // 3840x2160 session 360 MB instead of 710 MB) at the same speed.
        options.disable_memory_pattern = true;
        // The processor arena stays on, one per session. Without it the program's shared
        // heaps fragment under the lanes' threads: the 1080p analysis peaked at 890-1090 MB
        // instead of 537 MB and got through 14-37% fewer frames a processor-second. One arena
        // shared by every session reached the same peak at best, and holds what it grew until
        // the process ends. The analysis' peak is the 3840x2160 session's own working memory:
        // the same with 1 to 4 threads and with the processor-specific layouts turned off.
    }
    // The runtime appends the processor as the fallback of any other provider.
    if (!providers.contains(QStringLiteral("CPUExecutionProvider"))) providers << QStringLiteral("CPUExecutionProvider");
    return std::make_shared<OrtSession>(rt, model_path(QString::fromUtf8(YUNET_FRAME_MODEL)), options, providers);
}

SessionPtr new_session(const QString& engine, cv::Size size, int device_id, int threads)
{
    Hooks hooks;
    {
        std::lock_guard guard(lock());
        hooks = state().hooks;
    }
    SessionPtr s = hooks.make_session ? hooks.make_session(engine, size, device_id)
                                      : ort_session(engine, size, device_id, threads);
    const QString wanted =
        engine == QLatin1String(ENGINE_GPU) ? QStringLiteral("DmlExecutionProvider") : QStringLiteral("CPUExecutionProvider");
    const QStringList used = s->providers();
    if (used.isEmpty() || used.first() != wanted) {
        QStringList quoted;
        for (const QString& p : used) quoted << QLatin1Char('\'') + p + QLatin1Char('\'');
        throw std::runtime_error(fmt::format("{} did not start (got [{}])", wanted, quoted.join(QStringLiteral(", "))));
    }
    return s;
}

SessionPtr session(const QString& engine, cv::Size size)
{
    std::lock_guard guard(lock());
    if (SessionPtr live = cached_session(engine, size)) return live;
    const int device = engine == QLatin1String(ENGINE_GPU) ? state().gpu_device : 0;
    SessionPtr built = new_session(engine, size, device);
    store_session(engine, size, built);
    return built;
}

SessionPtr session(const QString& engine, cv::Size2d size)
{
    return session(engine, cv::Size(static_cast<int>(size.width), static_cast<int>(size.height)));
}

SessionPtr cached_session(const QString& engine, cv::Size size)
{
    std::lock_guard guard(lock());
    State& st = state();
    auto it = st.sessions.find(Key{engine, size.width, size.height});
    if (it == st.sessions.end()) return nullptr;
    SessionPtr live = it->second.lock();
    if (!live) st.sessions.erase(it);
    return live;
}

void store_session(const QString& engine, cv::Size size, const SessionPtr& session)
{
    std::lock_guard guard(lock());
    state().sessions[Key{engine, size.width, size.height}] = session;
}

void lease(GpuBox& box, SessionPtr session)
{
    std::lock_guard guard(lock());
    State& st = state();
    SessionPtr old = box.session_;
    if (old == session) return;
    box.session_ = session;
    if (!old) {
        ++st.gpu_holders;
    } else {
        st.retired.push_back(std::move(old));
        if (!session) --st.gpu_holders;
    }
    if (st.gpu_holders == 0) st.retired.clear();
}

void forget_gpu_sessions()
{
    std::lock_guard guard(lock());
    auto& sessions = state().sessions;
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (std::get<0>(it->first) == QLatin1String(ENGINE_GPU))
            it = sessions.erase(it);
        else
            ++it;
    }
}

int gpu_holders()
{
    std::lock_guard guard(lock());
    return state().gpu_holders;
}

size_t retired_count()
{
    std::lock_guard guard(lock());
    return state().retired.size();
}

int gpu_device()
{
    std::lock_guard guard(lock());
    return state().gpu_device;
}

void set_gpu_device(int device)
{
    std::lock_guard guard(lock());
    state().gpu_device = device;
}

bool gpu_broken()
{
    std::lock_guard guard(lock());
    return state().gpu_broken;
}

void set_gpu_broken(bool broken)
{
    std::lock_guard guard(lock());
    state().gpu_broken = broken;
}

} // namespace detail
} // namespace veilmark::face_detector
