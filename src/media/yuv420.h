#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

// An 8-bit 4:2:0 picture held as one block of bytes, in the order ffmpeg's raw "yuv420p" gives
// and takes it: the Y plane (width x height), then U and V (each ceil(width/2) x ceil(height/2)).
// The bytes are a cv::Mat so that pictures can be shared and reused as frames are.
namespace veilmark::media {

struct Yuv420
{
    cv::Mat bytes; // 1 x byte_size(), CV_8U
    int width = 0;
    int height = 0;

    static std::size_t byte_size(int w, int h)
    {
        return static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
    }
    int chroma_width() const { return (width + 1) / 2; }
    int chroma_height() const { return (height + 1) / 2; }
    bool empty() const { return bytes.empty(); }

    // Makes room for a w x h picture, reusing the bytes when they already hold that size.
    void create(int w, int h)
    {
        width = w;
        height = h;
        bytes.create(1, static_cast<int>(byte_size(w, h)), CV_8U);
    }

    // The planes as matrices over the bytes (no copy).
    cv::Mat y() const { return cv::Mat(height, width, CV_8U, bytes.data); }
    cv::Mat u() const { return cv::Mat(chroma_height(), chroma_width(), CV_8U, bytes.data + luma_size()); }
    cv::Mat v() const
    {
        return cv::Mat(chroma_height(), chroma_width(), CV_8U, bytes.data + luma_size() + chroma_size());
    }

private:
    std::size_t luma_size() const { return static_cast<std::size_t>(width) * height; }
    std::size_t chroma_size() const { return static_cast<std::size_t>(chroma_width()) * chroma_height(); }
};

} // namespace veilmark::media
