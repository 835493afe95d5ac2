#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

// Which H.264 encoder of the bundled ffmpeg an encode uses. The build is asked once for its
// encoder listing; the graphics-card encoder is trusted only after a short test encode decodes
// back close to what went in. Answers are kept for the life of the process, never saved.
namespace veilmark::renderer {

inline const QStringList ENCODER_PREFERENCE{QStringLiteral("h264_mf"), QStringLiteral("libx264"),
                                            QStringLiteral("libopenh264")};
inline const QStringList HARDWARE_ENCODERS{QStringLiteral("h264_mf")};
inline constexpr int PROBE_WIDTH = 320;
inline constexpr int PROBE_HEIGHT = 240;
inline constexpr int PROBE_FRAMES = 24;
inline constexpr double PROBE_MIN_PSNR = 27.0;

// True when the graphics-card encoder passed its test and has not broken since, false when
// it failed or broke or the build has none, none when it has not been tried. Asks the build
// for its encoder listing once if no one has yet; never runs a test encode.
std::optional<bool> hardware_encoder_ok();

namespace detail {

// The one lock over the encoder listing, the test results, the broken set and the OpenCV
// codec verdicts.
std::mutex& encoder_lock();

// Asks the build for its encoder listing now, if no one has yet (an export has it read beside
// the listing of its source).
void read_encoder_listing();
// The encoder to use, best first, passing over broken ones and `skip`; none when no usable
// encoder is found.
std::optional<QString> pick_encoder(bool allow_hardware = true, const QStringList& skip = {});
// Test-encodes the generated frames with `name` and checks they decode back close enough.
bool probe_encoder(const QString& name);
// PROBE_FRAMES generated BGR frames of 320x240, the same on every call.
std::vector<cv::Mat> probe_frames();
// Peak signal-to-noise ratio in dB of two 8-bit images of one shape; 99 for identical ones.
double psnr(const cv::Mat& a, const cv::Mat& b);
// Marks an encoder as failed during an export; it is never chosen again.
void mark_broken(const QString& name);

// Forgets the listing, the test results and the broken set (tests only).
void reset_encoder_state();

} // namespace detail
} // namespace veilmark::renderer
