/*
 * Converts between widget pixels and source-frame pixels and works out what the mouse touches on
 * the review canvas. compute_view fits the frame into the widget and yields the rectangle it is
 * drawn in; the mapping, dragging and hit-testing functions then use a View's rectangle and scale
 * to go one way or the other. Boxes are in source pixels, while mouse positions and handles are in
 * widget pixels. The functions change nothing they are given, so a drag is worked out afresh from
 * its origin on each call.
 */
#include "review/canvas_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/pymath.h"
#include "review/review_settings.h"

namespace veilmark::review::canvas_geometry {

namespace {

int nearest(double v) { return static_cast<int>(pymath::round_int(v)); }
int trunc(double v) { return static_cast<int>(pymath::trunc_int(v)); }

Box rounded(double x1, double y1, double x2, double y2)
{
    return Box{nearest(x1), nearest(y1), nearest(x2), nearest(y2)};
}

// One axis of the view: the centre kept so that a frame larger than the widget covers it.
double clamp_axis(double c, double half, int frame)
{
    // `half` is half the widget's extent in source pixels. When the whole frame fits along this
    // axis it is simply centred.
    if (2.0 * half >= frame) return frame / 2.0;
    // Otherwise the centre stays half a view away from both borders: with a frame of 1000 and a
    // half of 200, a centre of 50 becomes 200 and one of 950 becomes 800.
    return std::min(std::max(c, half), frame - half);
}

} // namespace

// The sizes and the zoom must be above zero, as they are divided by. At zoom 1, a 1920×1080 frame
// in an 800×600 widget gets scale 0.4167 and is drawn at (0, 75) with size 800×450, leaving bands
// above and below. The clamped centre is returned along with the rectangle, so the caller can keep
// the one really in use.
Fitted compute_view(int w, int h, int frame_w, int frame_h, double zoom,
                    std::optional<SourcePoint> center)
{
    const double base = std::min(double(w) / frame_w, double(h) / frame_h);
    const double scale = base * zoom;
    SourcePoint c = center.value_or(SourcePoint{frame_w / 2.0, frame_h / 2.0});
    c.x = clamp_axis(c.x, w / 2.0 / scale, frame_w);
    c.y = clamp_axis(c.y, h / 2.0 / scale, frame_h);
    const double x_off = w / 2.0 - c.x * scale;
    const double y_off = h / 2.0 - c.y * scale;
    return Fitted{QRect(nearest(x_off), nearest(y_off), nearest(frame_w * scale), nearest(frame_h * scale)),
                  c};
}

SourcePoint widget_to_source(const View& view, QPointF pos)
{
    if (!view.has_view()) return {};
    const double s = view.scale();
    const double fx = (pos.x() - view.draw_rect.x()) / s;
    const double fy = (pos.y() - view.draw_rect.y()) / s;
    // A position in the empty margin gives the nearest point on the frame's border, never one
    // outside it.
    return SourcePoint{std::clamp(fx, 0.0, double(view.frame_w)), std::clamp(fy, 0.0, double(view.frame_h))};
}

std::optional<SourcePoint> anchored_center(const View& view, int w, int h, double new_zoom, QPointF anchor)
{
    if (!view.has_view()) return std::nullopt;
    const SourcePoint under = widget_to_source(view, anchor);
    const double new_scale = std::min(double(w) / view.frame_w, double(h) / view.frame_h) * new_zoom;
    // Solves compute_view's offset formula for the centre, so the source point under the anchor
    // stays there. With a widget 800 wide, a new scale of 1 and source x 1200 under widget x 600,
    // the centre is 1200 - 200 = 1000. The result is not clamped; compute_view does that.
    return SourcePoint{under.x - (anchor.x() - w / 2.0) / new_scale, under.y - (anchor.y() - h / 2.0) / new_scale};
}

WidgetCorners map_box(const View& view, const Box& box)
{
    const double s = view.scale();
    const int ox = view.draw_rect.x();
    const int oy = view.draw_rect.y();
    return WidgetCorners{ox + trunc(box.x1 * s), oy + trunc(box.y1 * s), ox + trunc(box.x2 * s),
                         oy + trunc(box.y2 * s)};
}

QRect placeholder_rect(const View& view, const Box& box)
{
    const double s = view.scale();
    const WidgetCorners c = map_box(view, box);
    // The size is cut from the box's own width and height, not from the mapped corners, so it does
    // not change by a pixel as the box moves. At scale 0.5, a box from 1 to 2 has corners one
    // pixel apart but a width of 0.
    return QRect(c.x1, c.y1, trunc((box.x2 - box.x1) * s), trunc((box.y2 - box.y1) * s));
}

Box rect_from_two_points(const View& view, QPoint p1, QPoint p2)
{
    const SourcePoint a = widget_to_source(view, p1);
    const SourcePoint b = widget_to_source(view, p2);
    // Sorting the coordinates makes a drag in any direction give an upright box. Two equal points
    // give one without area.
    return rounded(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

Box translated_box(const View& view, const Box& origin, QPoint start, QPoint current)
{
    if (!view.has_view()) return origin;
    const double s = view.scale();
    // Measured from where the drag began and applied to the original box, so rounding does not add
    // up over many mouse moves.
    const double dx = (current.x() - start.x()) / s;
    const double dy = (current.y() - start.y()) / s;
    const int w = origin.x2 - origin.x1;
    const int h = origin.y2 - origin.y1;
    // The box stops at the border with its size kept: 100 wide in a 1920 frame, its left edge goes
    // no further than 1820. The inner maximum pins a box larger than the frame to 0.
    const double nx1 = std::min(std::max(origin.x1 + dx, 0.0), double(std::max(view.frame_w - w, 0)));
    const double ny1 = std::min(std::max(origin.y1 + dy, 0.0), double(std::max(view.frame_h - h, 0)));
    return rounded(nx1, ny1, nx1 + w, ny1 + h);
}

// Uses the enum value as an index, so HANDLE_ORDER must list the names in the order of the enum.
const char* handle_name(Handle h) { return HANDLE_ORDER[size_t(h)]; }

std::vector<std::pair<Handle, QPointF>> handle_points(const View& view, const Box& box)
{
    if (!view.has_view()) return {};
    const double s = view.scale();
    const double rx = view.draw_rect.x();
    const double ry = view.draw_rect.y();
    const double wx1 = rx + box.x1 * s, wx2 = rx + box.x2 * s;
    const double wy1 = ry + box.y1 * s, wy2 = ry + box.y2 * s;
    const double mx = (wx1 + wx2) / 2.0, my = (wy1 + wy2) / 2.0;
    // Corners come before edges because manual_handle_at takes the first match; on a small box,
    // where the hit areas overlap, the corner wins.
    return {{Handle::tl, {wx1, wy1}}, {Handle::tr, {wx2, wy1}}, {Handle::bl, {wx1, wy2}},
            {Handle::br, {wx2, wy2}}, {Handle::t, {mx, wy1}},   {Handle::b, {mx, wy2}},
            {Handle::l, {wx1, my}},   {Handle::r, {wx2, my}}};
}

std::optional<HandleHit> manual_handle_at(const View& view, const std::vector<TrackEntry>& tracks,
                                          const std::set<int>& manual_ids, QPoint pos, int hit_px)
{
    if (!view.has_view()) return std::nullopt;
    // Runs from the last track to the first, as box_index_at does, so both favour the same box
    // where several overlap.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        if (!manual_ids.count(it->id)) continue;
        for (const auto& [handle, p] : handle_points(view, it->box)) {
            // The hit area is a square reaching hit_px to each side of the handle, its border
            // included.
            if (std::abs(pos.x() - p.x()) <= hit_px && std::abs(pos.y() - p.y()) <= hit_px)
                return HandleHit{it->id, handle};
        }
    }
    return std::nullopt;
}

Box resized_box(const View& view, const Box& origin, Handle handle, QPoint start, QPoint current, int min_px)
{
    if (!view.has_view()) return origin;
    const double s = view.scale();
    const double dx = (current.x() - start.x()) / s;
    const double dy = (current.y() - start.y()) / s;
    double x1 = origin.x1, y1 = origin.y1, x2 = origin.x2, y2 = origin.y2;
    // A corner handle sets one horizontal and one vertical flag, an edge handle just one flag, so
    // the other axis keeps its values.
    const bool left = handle == Handle::tl || handle == Handle::bl || handle == Handle::l;
    const bool right = handle == Handle::tr || handle == Handle::br || handle == Handle::r;
    const bool top = handle == Handle::tl || handle == Handle::tr || handle == Handle::t;
    const bool bottom = handle == Handle::bl || handle == Handle::br || handle == Handle::b;
    // The frame clamp first, then the least size against the edge that does not move.
    if (left) x1 = std::min(std::max(x1 + dx, 0.0), x2 - min_px);
    // The least size stops an edge from crossing the opposite one. With x from 100 to 200 and
    // min_px 8, dragging the right edge back by 150 would give 50, and the box ends at 108
    // instead.
    if (right) x2 = std::max(std::min(x2 + dx, double(view.frame_w)), x1 + min_px);
    if (top) y1 = std::min(std::max(y1 + dy, 0.0), y2 - min_px);
    if (bottom) y2 = std::max(std::min(y2 + dy, double(view.frame_h)), y1 + min_px);
    return rounded(x1, y1, x2, y2);
}

std::optional<int> box_index_at(const View& view, const std::vector<TrackEntry>& tracks, QPoint pos)
{
    if (!view.has_view()) return std::nullopt;
    const double s = view.scale();
    // Not clamped as in widget_to_source: otherwise a press in the margin would count as a hit on
    // a box that touches the frame's border.
    const double fx = (pos.x() - view.draw_rect.x()) / s;
    const double fy = (pos.y() - view.draw_rect.y()) / s;
    for (int i = int(tracks.size()) - 1; i >= 0; --i) {
        const Box& b = tracks[size_t(i)].box;
        if (b.x1 <= fx && fx <= b.x2 && b.y1 <= fy && fy <= b.y2) return i;
    }
    return std::nullopt;
}

ChipLayout chip_layout(const QFontMetrics& fm, const QString& text, bool cancellable, int widget_w)
{
    static const QString cross = QString(QChar(0x2715));
    const int cancel_w = cancellable ? fm.horizontalAdvance(cross) + 14 : 0;
    // Leaves 12 pixels free on each side of the chip once it is centred. The lower bound of 1
    // keeps the measuring rectangle valid in a very narrow widget.
    const int widest = std::max(1, widget_w - 24);
    const int room = std::max(1, widest - 24 - cancel_w);
    // The huge height leaves only the width to limit the text, so the measure shows how tall it
    // becomes when wrapped.
    const QRect wrapped = fm.boundingRect(QRect(0, 0, room, 1000000), CHIP_TEXT_FLAGS, text);
    // A text of one line gets two pixels over its measure, so that drawn in that room it does not
    // break (an advance is rounded); a longer one has the whole room.
    const bool one_line = wrapped.height() <= fm.height();
    // For a widget 400 wide and no cancel cross, the room is 352; a line measuring 100 gets 102,
    // and the chip is 102 + 24 = 126 wide.
    const int text_w = one_line ? std::min(room, wrapped.width() + 2) : room;
    const int width = std::min(text_w + 24 + cancel_w, widest);
    const int height = std::max(fm.height(), wrapped.height()) + 14;
    ChipLayout out;
    out.chip = QRect(int(pymath::floordiv(widget_w - width, 2)), 12, width, height);
    out.text_rect = out.chip.adjusted(12, 0, -(12 + cancel_w), 0);
    out.shown_text = text;
    // The cancel area spans the chip's full height and begins to the right of the text area, so
    // the two never overlap.
    if (cancellable)
        out.cancel_rect = QRect(out.chip.right() - cancel_w - 4, out.chip.top(), cancel_w + 4, out.chip.height());
    return out;
}

} // namespace veilmark::review::canvas_geometry
