#pragma once

// The bitrate-driven software H.264 encoder that ffmpeg command lines name "libopenh264".
// Debian's ffmpeg is built without libopenh264; libx264 takes its place with the same
// profile, entropy coder, bitrate and pixel format.
namespace veilmark::platform {

#ifdef _WIN32
inline constexpr const char* BITRATE_H264_CODEC = "libopenh264";
#else
inline constexpr const char* BITRATE_H264_CODEC = "libx264";
#endif

} // namespace veilmark::platform
