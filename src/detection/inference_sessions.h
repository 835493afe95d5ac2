#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "detection/network_io.h"
#include "platform/dxgi_adapter.h"

namespace veilmark::ort {
class Runtime;
}

// Inference sessions of the face network for one engine and one exact frame size,
// shared between detectors, and the engine's shared state under its one lock.
namespace veilmark::face_detector {

inline constexpr const char ENGINE_GPU[] = "gpu";
inline constexpr const char ENGINE_CPU[] = "cpu";
inline constexpr const char ENGINE_OPENCV[] = "opencv";

// The network files, in the "models" folder beside the program.
inline constexpr const char YUNET_FRAME_MODEL[] = "face_detection_yunet_2023mar_frame.onnx";
inline constexpr const char YUNET_MODEL[] = "face_detection_yunet_2023mar.onnx";
QString models_dir();

// One session of the frame network, built for frames of one size.
class InferenceSession
{
public:
    virtual ~InferenceSession() = default;
    // The output names in the order run() returns the outputs.
    virtual const std::vector<std::string>& output_names() const = 0;
    // The execution providers the session runs on, the main one first.
    virtual QStringList providers() const = 0;
    // Runs the network on one frame's feed for every output. Throws on failure.
    virtual std::vector<cv::Mat> run(const Feed& feed) = 0;
};
using SessionPtr = std::shared_ptr<InferenceSession>;

class GpuBox;

namespace detail {
void lease(GpuBox& box, SessionPtr session);
}

// A holder's slot for one graphics-card session. Every face detector and the running
// probe own one; the engine counts the filled ones. Destroying a box empties it.
class GpuBox
{
public:
    GpuBox() = default;
    ~GpuBox();
    GpuBox(const GpuBox&) = delete;
    GpuBox& operator=(const GpuBox&) = delete;
    const SessionPtr& session() const { return session_; }

private:
    friend void detail::lease(GpuBox& box, SessionPtr session);
    SessionPtr session_;
};

namespace detail {

// The one re-entrant lock over the engine's shared state.
std::recursive_mutex& lock();

QString model_path(const QString& name);

// The processors this process may run on.
int processors();

// A new session of `engine` ("gpu" or "cpu") for frames of exactly `size`; refuses a
// session that does not run on the provider asked for. Throws on any failure. `threads`
// is the processor session's thread count (0: one per processor the process may use).
SessionPtr new_session(const QString& engine, cv::Size size, int device_id = 0, int threads = 0);
// The live session for (engine, size), else a new one; the caller keeps it alive.
SessionPtr session(const QString& engine, cv::Size size);
SessionPtr session(const QString& engine, cv::Size2d size);
// The live session cached under (engine, size), or null; does not build one.
SessionPtr cached_session(const QString& engine, cv::Size size);
// Enters a session in the cache under (engine, size).
void store_session(const QString& engine, cv::Size size, const SessionPtr& session);
// Makes `session` (or null) the one held in `box`, counting the holders.
void lease(GpuBox& box, SessionPtr session);
// Stops handing out cached graphics-card sessions.
void forget_gpu_sessions();

int gpu_holders();
size_t retired_count();
int gpu_device();
void set_gpu_device(int device);
bool gpu_broken();
void set_gpu_broken(bool broken);

// ONNX Runtime, loaded on first use from the program's lib folder, then from the
// system's library path. Null while it is absent.
std::shared_ptr<const ort::Runtime> runtime();
// The text of the failed load, or none when the runtime loaded.
std::optional<QString> ort_import_error();
// Where the runtime is looked for, in order.
QStringList runtime_candidates();
// Loads the runtime anew from `candidates` (tests point it at a program folder of their own).
void load_runtime(const QStringList& candidates);

// Builds a session through ONNX Runtime; new_session's default way.
SessionPtr ort_session(const QString& engine, cv::Size size, int device_id, int threads = 0);
// The providers the runtime offers ("DmlExecutionProvider", "CPUExecutionProvider"...).
QStringList available_providers();

// The graphics card DirectML would run on (platform::dxgi_adapter unless a test stands one in).
std::optional<platform::GraphicsAdapter> graphics_adapter();

// Tests stand fakes in for the ONNX Runtime side; an empty member keeps the real one.
struct Hooks
{
    std::function<SessionPtr(const QString& engine, cv::Size size, int device_id)> make_session;
    std::function<QStringList()> available_providers;
    std::function<std::optional<platform::GraphicsAdapter>()> adapter;
};
void set_hooks(Hooks hooks);

} // namespace detail
} // namespace veilmark::face_detector
