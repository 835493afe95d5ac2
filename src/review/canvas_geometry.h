#pragma once

#include <QFontMetrics>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/track_types.h"

// The preview canvas's arithmetic: where the frame lies on the widget at a zoom and pan,
// how widget points map to source pixels, and the boxes that a drag draws, moves or resizes.
// Nothing here touches a widget, so each rule is checked on its own.
namespace veilmark::review::canvas_geometry {

// A point in source pixels.
struct SourcePoint
{
    double x = 0.0;
    double y = 0.0;
    bool operator==(const SourcePoint&) const = default;
};

// The link between the two coordinate spaces: where the whole source frame lies on the
// widget. A rectangle of zero width means that no picture has been painted yet.
struct View
{
    QRect draw_rect;
    int frame_w = 1;
    int frame_h = 1;
    bool has_view() const { return draw_rect.width() != 0; }
    // Widget pixels per source pixel, the same on both axes; 0 without a view.
    double scale() const { return has_view() ? double(draw_rect.width()) / frame_w : 0.0; }
};

// What the view transform works out for one paint.
struct Fitted
{
    QRect draw_rect;
    SourcePoint center; // the centre actually shown, clamped to the frame
};

// The frame fitted to a w x h widget at `zoom`, centred on `center` (the frame's centre when
// none) and clamped so that a zoomed frame never leaves a gap at an edge.
Fitted compute_view(int w, int h, int frame_w, int frame_h, double zoom,
                    std::optional<SourcePoint> center);

// The source point under a widget point, clamped to [0, frame_w] x [0, frame_h]; (0, 0)
// without a view.
SourcePoint widget_to_source(const View& view, QPointF pos);

// The centre that keeps the source point under `anchor` in place when the zoom changes to
// `new_zoom` in a w x h widget; none without a view.
std::optional<SourcePoint> anchored_center(const View& view, int w, int h, double new_zoom,
                                           QPointF anchor);

// The widget corners (X1, Y1, X2, Y2) of a source box: offsets truncated toward zero.
struct WidgetCorners
{
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};
WidgetCorners map_box(const View& view, const Box& box);
// The rectangle an opaque placeholder fills over a box: its own truncated width and height.
QRect placeholder_rect(const View& view, const Box& box);

// The box spanned by two widget points, inside the frame, in either order.
Box rect_from_two_points(const View& view, QPoint p1, QPoint p2);
// `origin` moved by the pointer's travel from `start` to `current`, kept whole inside the
// frame; `origin` unchanged without a view.
Box translated_box(const View& view, const Box& origin, QPoint start, QPoint current);

// The eight resize handles of a hand-drawn box: corners, then the middles of the edges, in the
// order of the review's HANDLE_ORDER, whose names handle_name gives.
enum class Handle { tl, tr, bl, br, t, b, l, r };
inline constexpr std::array<Handle, 8> HANDLES{Handle::tl, Handle::tr, Handle::bl, Handle::br,
                                               Handle::t,  Handle::b,  Handle::l,  Handle::r};
const char* handle_name(Handle h);

// The widget point of each handle of a box, in HANDLES order; empty without a view.
std::vector<std::pair<Handle, QPointF>> handle_points(const View& view, const Box& box);

// The hand-drawn box and handle under a widget point: boxes are tried from the last entry
// (painted on top) to the first, handles in HANDLES order, each within `hit_px` on both axes.
struct HandleHit
{
    int track_id = 0;
    Handle handle = Handle::tl;
    bool operator==(const HandleHit&) const = default;
};
std::optional<HandleHit> manual_handle_at(const View& view, const std::vector<TrackEntry>& tracks,
                                          const std::set<int>& manual_ids, QPoint pos, int hit_px);

// `origin` with the edges that `handle` controls moved by the pointer's travel, each clamped
// to the frame and then kept at least `min_px` from the opposite edge; `origin` unchanged
// without a view.
Box resized_box(const View& view, const Box& origin, Handle handle, QPoint start, QPoint current,
                int min_px);

// The box under a widget point (bounds included), the latest entry first; none when no box
// holds it or there is no view.
std::optional<int> box_index_at(const View& view, const std::vector<TrackEntry>& tracks, QPoint pos);

// Where the instruction chip and its parts lie on a widget `widget_w` pixels wide. A text wider
// than the widget leaves room for wraps onto more lines (CHIP_TEXT_FLAGS) rather than being cut.
inline constexpr int CHIP_TEXT_FLAGS = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap;
struct ChipLayout
{
    QRect chip;
    QRect text_rect;
    QString shown_text; // the whole text, drawn within text_rect with CHIP_TEXT_FLAGS
    QRect cancel_rect;  // empty when the chip carries no cancel mark
};
ChipLayout chip_layout(const QFontMetrics& fm, const QString& text, bool cancellable, int widget_w);

} // namespace veilmark::review::canvas_geometry
