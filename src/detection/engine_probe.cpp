/*
 * Picks an engine by opening real sessions, starting with what the others depend on: the runtime,
 * then a processor session, then the graphics card. A failed step returns the best engine already
 * shown to work, with a note for the user when one is due. The public entry points take
 * detail::lock() and share one cache of results, so the checks run again only after a reset or
 * once a settled card has been marked broken.
 */
#include "detection/engine_probe.h"

#include <map>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "detection/self_test.h"

namespace veilmark::face_detector {
namespace {

const log::Logger& logger()
{
    return log::get("face_detector");
}

// The settled result per value of the use-the-graphics-card setting; under lock().
std::map<bool, EngineInfo>& probe_cache()
{
    static std::map<bool, EngineInfo> cache;
    return cache;
}

const QString PROCESSOR = QStringLiteral("processor");

EngineInfo on_processor(const QString& note = {}, bool problem = false)
{
    return {QString::fromLatin1(ENGINE_CPU), PROCESSOR, note, problem};
}

} // namespace

namespace detail {

void log_error(std::string_view message, const std::exception& error)
{
    logger().write(log::Level::Error, message, error.what());
}

EngineInfo probe_locked(bool use_gpu)
{
    if (!runtime()) {
        logger().warning("ONNX Runtime unavailable, using OpenCV: {}", ort_import_error().value_or(QString()));
        return {QString::fromLatin1(ENGINE_OPENCV), PROCESSOR,
                use_gpu ? _("GPU not available: the detection runtime did not load") : QString(), false};
    }
    // Opened even when the graphics card is wanted: it is the reference the self-test compares
    // against, and it shows that the processor answers returned further down have a working
    // session behind them.
    SessionPtr cpu;
    try {
        cpu = session(QString::fromLatin1(ENGINE_CPU), TEST_SIZE);
    } catch (const std::exception& e) {
        log_error("ONNX Runtime CPU session failed, using OpenCV", e);
        return {QString::fromLatin1(ENGINE_OPENCV), PROCESSOR,
                use_gpu ? _("GPU not available: the detection runtime did not start") : QString(), false};
    }
    if (!use_gpu) return on_processor();
    if (gpu_broken())
        return on_processor(_("The graphics card stopped working during an analysis, so the processor is used instead"),
                            true);
    if (!available_providers().contains(QStringLiteral("DmlExecutionProvider")))
        return on_processor(_("GPU not supported by this build, using the processor"));

    // A failed enumeration leaves this empty and so ends like a computer without a suitable card,
    // with a note but without the problem flag.
    std::optional<platform::GraphicsAdapter> adapter;
    try {
        adapter = graphics_adapter();
    } catch (const std::exception& e) {
        log_error("graphics card enumeration failed", e);
    }
    if (!adapter) return on_processor(_("No suitable graphics card found, using the processor"));

    const QString& name = adapter->description;
    const QString gpu_engine = QString::fromLatin1(ENGINE_GPU);
    GpuBox box;
    SessionPtr gpu;
    std::optional<QString> problem;
    try {
        gpu = cached_session(gpu_engine, TEST_SIZE);
        if (!gpu) gpu = new_session(gpu_engine, TEST_SIZE, adapter->device_index);
        lease(box, gpu);
        problem = self_test(*gpu, *cpu);
    } catch (const std::exception& e) {
        lease(box, nullptr);
        logger().write(log::Level::Error, fmt::format("DirectML session failed on {}", name), e.what());
        return on_processor(fill(_("The graphics card ({name}) did not start, so the processor is used instead"),
                                 {{"name", name}}),
                            true);
    }
    // The box lets go of the session whether or not the self-test passed; a session that passed is
    // stored below for the detectors to use.
    lease(box, nullptr);
    if (problem) {
        logger().warning("GPU {} failed the self-test: {}", name, *problem);
        return on_processor(
            fill(_("The graphics card ({name}) gave different results in its self-test, so the processor is used instead"),
                 {{"name", name}}),
            true);
    }
    set_gpu_device(adapter->device_index);
    store_session(gpu_engine, TEST_SIZE, gpu);
    return {gpu_engine, name, QString(), false};
}

} // namespace detail

EngineInfo probe(bool use_gpu)
{
    std::lock_guard guard(detail::lock());
    auto& cache = probe_cache();
    auto it = cache.find(use_gpu);
    // A cached graphics-card answer no longer counts once the card is marked broken. For example,
    // after a detector fails on the card, the next probe(true) runs the checks again, gets the
    // processor with problem set, and that answer replaces the old one.
    if (it != cache.end() && !(detail::gpu_broken() && it->second.engine == QLatin1String(ENGINE_GPU)))
        return it->second;
    EngineInfo info = detail::probe_locked(use_gpu);
    cache[use_gpu] = info;
    logger().info("face detection engine: {} ({}){}", info.engine, info.device,
                  info.note.isEmpty() ? QString() : QStringLiteral(" - ") + info.note);
    return info;
}

void reset_gpu()
{
    std::lock_guard guard(detail::lock());
    // Both must go: with the flag alone cleared, a cached processor answer would still be
    // returned, since only a cached graphics-card answer is ever checked again.
    detail::set_gpu_broken(false);
    probe_cache().clear();
}

} // namespace veilmark::face_detector
