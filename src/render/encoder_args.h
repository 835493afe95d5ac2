#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What every H.264 encode needs besides the encoder choice: the two export qualities, the
// bitrate model of the bitrate-driven encoders, both halves of the command line, and two
// facts read from the source's stream listing (overall bitrate, field order).
namespace veilmark::renderer {

inline constexpr const char* QUALITY_STANDARD = "standard";
inline constexpr const char* QUALITY_HIGH = "high";
inline constexpr const char* QUALITIES[] = {QUALITY_STANDARD, QUALITY_HIGH};

inline constexpr const char* X264_PRESET = "veryfast";
inline constexpr const char* X264_CRF = "20";
inline constexpr double OPENH264_BPP = 0.12;
inline constexpr long long OPENH264_MIN_BITRATE = 1200000;
inline constexpr long long OPENH264_MAX_BITRATE = 24000000;
inline constexpr double SOURCE_BITRATE_FACTOR = 1.4;

// One row of the quality table.
struct QualityModel
{
    double bpp;           // bits per pixel per frame
    double source_factor; // how far above the source's bitrate a target may go
    long long max;        // bits per second
    const char* crf;      // libx264's constant rate factor
};

// The row of `quality`; none or an unknown name reads as standard.
const QualityModel& quality_model(const std::optional<QString>& quality);

// The source's bitrate in bits per second: the container's header bitrate, else the file size
// over `duration` seconds; none when neither can be told. Never raises.
std::optional<double> source_bitrate(const QString& path, double duration);

// The bitrate asked of a bitrate-driven encoder, never below OPENH264_MIN_BITRATE nor above the
// quality's maximum, whatever the frame rate or source bitrate (NaN included).
long long target_bitrate(int w, int h, double fps, std::optional<double> src_bitrate = std::nullopt,
                         const std::optional<QString>& quality = std::nullopt);

// "tff", "bff" or none (progressive or not stated), from the first video stream line.
std::optional<QString> field_order(const QString& path, double timeout = 30);

namespace detail {

// The highest overall bitrate a listing is believed (100 Gb/s, in kb/s); one above it is unreadable.
inline constexpr double MAX_LISTED_KBPS = 1e8;

// source_bitrate with the listing's header bitrate already read.
std::optional<double> source_bitrate_from(std::optional<long long> header, const QString& path, double duration);

// The overall bitrate on the listing's "Duration:" line, in bits per second.
std::optional<long long> header_bitrate(const QString& path, double timeout = 30);
std::optional<long long> parse_header_bitrate(const QString& listing);
std::optional<QString> parse_field_order(const QString& listing);

// The start of an encode's command line: raw w x h frames (BGR unless `pix_fmt` says another
// layout) read from standard input at `rate` frames per second.
QStringList raw_input_args(int w, int h, const QString& rate, const QString& pix_fmt = QStringLiteral("bgr24"));

// The codec-specific arguments of an encode, the output pixel format included.
QStringList encoder_args(const QString& encoder, int w, int h, double fps,
                         std::optional<double> src_bitrate = std::nullopt,
                         const std::optional<QString>& quality = std::nullopt);

} // namespace detail
} // namespace veilmark::renderer
