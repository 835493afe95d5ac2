#pragma once

#include <QString>
#include <exception>
#include <string_view>

#include "detection/inference_sessions.h"

// Settles once per process and setting which detection engine this computer uses:
// the graphics card (after its self-test), the processor, or OpenCV's detector.
namespace veilmark::face_detector {

// The engine this computer uses and why.
struct EngineInfo
{
    QString engine; // ENGINE_GPU, ENGINE_CPU or ENGINE_OPENCV
    QString device; // the graphics card's description on "gpu", else "processor"
    QString note;   // one translated sentence for the user, or empty
    bool problem = false; // the graphics card was wanted and has failed
    bool operator==(const EngineInfo&) const = default;
};

// The engine for this setting; never throws for a failing engine, which only steps
// down. Cached per setting until reset_gpu. Callable from any thread; may take seconds.
EngineInfo probe(bool use_gpu = true);

// Forgets a graphics-card failure and every settled result.
void reset_gpu();

namespace detail {

// The ladder itself; called by probe with the lock held.
EngineInfo probe_locked(bool use_gpu);

// Logs `message` at error level with the details of the error being handled.
void log_error(std::string_view message, const std::exception& error);

} // namespace detail
} // namespace veilmark::face_detector
