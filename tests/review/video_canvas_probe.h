#pragma once

#include <optional>

#include "review/video_canvas.h"

// Reads and sets the preview canvas's private view state from tests. Every test of the review
// that needs it includes this one definition.
namespace veilmark::review {

struct VideoCanvasProbe
{
    static QRect draw_rect(const VideoCanvas& c) { return c.draw_rect_; }
    static const QImage& image(const VideoCanvas& c) { return c.image_; }
    static std::optional<canvas_geometry::SourcePoint> center(const VideoCanvas& c) { return c.center_; }
    static void set_center(VideoCanvas& c, std::optional<canvas_geometry::SourcePoint> p) { c.center_ = p; }
    static QRect cancel_rect(const VideoCanvas& c) { return c.cancel_rect_; }
    static void set_zoom(VideoCanvas& c, double value, std::optional<QPointF> anchor = std::nullopt)
    {
        c.set_zoom(value, anchor);
    }
    static bool panning(const VideoCanvas& c) { return c.panning_; }
    static const std::set<int>& cover_ids(const VideoCanvas& c) { return c.cover_ids_; }
    static bool locked(const VideoCanvas& c) { return c.locked_; }
    static bool create_mode(const VideoCanvas& c) { return c.create_mode_; }
};

} // namespace veilmark::review
