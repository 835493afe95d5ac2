/*
 * Shows one preview frame with an outline per box and turns mouse input into signals. Setters
 * store what to show; paintEvent then works out draw_rect_, the picture's place in the widget, and
 * the mouse handlers use that same rectangle for hit tests and for mapping to source pixels, so
 * gestures run against the layout last painted. A left press picks a drag mode, moves only update
 * the drag point or the pan, and the release emits the result and clears the state. tracks_ is not
 * altered by a gesture, so a box changes place only when new tracks are passed in.
 */
#include "review/video_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "core/i18n.h"
#include "core/pymath.h"
#include "ui/theme.h"

namespace veilmark::review {

namespace geo = canvas_geometry;

namespace {

QColor accent() { return QColor(is_dark() ? ACCENT_DARK : ACCENT_LIGHT); }

// The sum of the horizontal and vertical distance: 3 pixels right and 4 down count as 7. The drag
// threshold is compared with this sum.
int manhattan(QPoint a, QPoint b) { return (a - b).manhattanLength(); }

int trunc_int(double v) { return static_cast<int>(pymath::trunc_int(v)); }

} // namespace

VideoCanvas::VideoCanvas(QWidget* parent)
    : QWidget(parent), placeholder_(_("Loading preview…"))
{
    // Makes Box known to Qt's meta-type system at run time, which a queued connection uses to copy
    // the box that a signal carries.
    qRegisterMetaType<veilmark::Box>();
    setMinimumSize(320, 180);
    // Without tracking, Qt sends move events only while a button is down, and the hover cursors
    // set in mouseMoveEvent would not follow the pointer.
    setMouseTracking(true);
}

// ---- Setters --------------------------------------------------------------------------------------

void VideoCanvas::set_source_size(int width, int height)
{
    // A zero or negative size becomes 1, so the geometry has no empty frame to work with. No
    // repaint is asked for here; the size counts from the next paint.
    frame_w_ = std::max(1, width);
    frame_h_ = std::max(1, height);
}

// Zoom, centre and a drag under way are left alone, so frames can change during a gesture. A move
// or resize goes on from drag_origin_box_, a copy taken at the press, whatever the new tracks
// hold.
void VideoCanvas::set_image(const QImage& image, std::vector<TrackEntry> tracks, EnabledMap blur_enabled,
                            std::set<int> manual_ids)
{
    has_image_ = true;
    image_ = image;
    tracks_ = std::move(tracks);
    blur_enabled_ = std::move(blur_enabled);
    manual_ids_ = std::move(manual_ids);
    update();
}

void VideoCanvas::set_tracks_only(std::vector<TrackEntry> tracks, EnabledMap blur_enabled,
                                  std::set<int> manual_ids)
{
    tracks_ = std::move(tracks);
    blur_enabled_ = std::move(blur_enabled);
    manual_ids_ = std::move(manual_ids);
    update();
}

void VideoCanvas::set_create_mode(bool enabled, const QString& prompt)
{
    create_mode_ = enabled;
    // With drag_start_pos_ empty, the release of a button still held returns early and emits
    // nothing.
    if (!enabled) {
        drag_mode_ = DragMode::none;
        drag_start_pos_.reset();
        drag_current_pos_.reset();
        drag_handle_.reset();
    }
    // The chip is shared with set_notice, so whichever is called last decides its text and whether
    // it can be cancelled.
    chip_text_ = enabled ? prompt : QString();
    chip_cancellable_ = enabled;
    setCursor(enabled ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

void VideoCanvas::set_notice(const QString& text)
{
    chip_text_ = text;
    chip_cancellable_ = false;
    update();
}

void VideoCanvas::set_cover_ids(std::set<int> ids)
{
    cover_ids_ = std::move(ids);
    update();
}

// Drops a move or resize under way: with the mode at none and no hit, a release while locked emits
// nothing. drag_start_pos_ stays set, so that release still gets to its clean-up.
void VideoCanvas::set_locked(bool locked)
{
    locked_ = locked;
    drag_mode_ = DragMode::none;
    hit_track_id_.reset();
}

void VideoCanvas::set_selected_ids(std::set<int> ids)
{
    selected_ids_ = std::move(ids);
    update();
}

// ---- View and zoom --------------------------------------------------------------------------------

geo::View VideoCanvas::view() const { return geo::View{draw_rect_, frame_w_, frame_h_}; }

// Takes center_ as a wish and writes back the centre the fit settled on, which the next pan step
// then starts from.
void VideoCanvas::compute_view()
{
    const geo::Fitted fitted = geo::compute_view(width(), height(), frame_w_, frame_h_, zoom_, center_);
    draw_rect_ = fitted.draw_rect;
    center_ = fitted.center;
}

void VideoCanvas::set_zoom(double value, std::optional<QPointF> anchor)
{
    value = std::max(ZOOM_MIN, std::min(value, ZOOM_MAX));
    // At either limit the clamped value equals zoom_, so a further notch ends here without a
    // repaint or a signal.
    if (std::abs(value - zoom_) < 0.001) return;
    // view() still describes the last painted zoom, while `value` is the one to come; the new
    // centre follows from both. If none comes back, the old centre stays.
    if (anchor) {
        if (auto c = geo::anchored_center(view(), width(), height(), value, *anchor)) center_ = c;
    }
    zoom_ = value;
    // An empty centre stands for the middle of the frame, as the pan code in mouseMoveEvent reads
    // it.
    if (value <= ZOOM_MIN) center_.reset();
    update();
    Q_EMIT zoomChanged(zoom_);
}

// A button has no pointer position to zoom around, so the middle of the widget serves as the
// anchor.
void VideoCanvas::zoom_in() { set_zoom(zoom_ * ZOOM_NOTCH, QPointF(width() / 2.0, height() / 2.0)); }

void VideoCanvas::zoom_out() { set_zoom(zoom_ / ZOOM_NOTCH, QPointF(width() / 2.0, height() / 2.0)); }

void VideoCanvas::reset_view()
{
    // Does not go through set_zoom, which returns early on an unchanged zoom; here the centre is
    // dropped and a repaint asked for in any case. Only the signal depends on a real change.
    const bool changed = std::abs(zoom_ - 1.0) > 0.001;
    zoom_ = 1.0;
    center_.reset();
    update();
    if (changed) Q_EMIT zoomChanged(1.0);
}

void VideoCanvas::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // An ignored wheel event goes on to the parent widget. A delta of 0 is, for instance, a purely
    // sideways scroll.
    if (!has_image_ || delta == 0) {
        event->ignore();
        return;
    }
    // Qt reports 120 per wheel notch: 120 multiplies the zoom by ZOOM_NOTCH, -120 divides by it,
    // and four touchpad steps of 30 multiply up to the same factor as one notch.
    set_zoom(zoom_ * std::pow(ZOOM_NOTCH, delta / 120.0), event->position());
    event->accept();
}

// ---- Box geometry ---------------------------------------------------------------------------------

Box VideoCanvas::rect_from_two_points(QPoint p1, QPoint p2) const
{
    return geo::rect_from_two_points(view(), p1, p2);
}

// Measured from the press point and the box as it was then, not from the previous move, so
// rounding does not add up over a long drag.
Box VideoCanvas::translated_box(QPoint current) const
{
    const Box origin = drag_origin_box_.value_or(Box{});
    if (!drag_start_pos_) return origin;
    return geo::translated_box(view(), origin, *drag_start_pos_, current);
}

Box VideoCanvas::resized_box(QPoint current) const
{
    const Box origin = drag_origin_box_.value_or(Box{});
    if (!drag_start_pos_ || !drag_handle_) return origin;
    return geo::resized_box(view(), origin, *drag_handle_, *drag_start_pos_, current, MIN_BOX_PX);
}

std::optional<geo::HandleHit> VideoCanvas::manual_handle_at(QPoint pos) const
{
    return geo::manual_handle_at(view(), tracks_, manual_ids_, pos, HANDLE_HIT_PX);
}

bool VideoCanvas::covered(int track_id) const
{
    const auto it = blur_enabled_.find(track_id);
    return it == blur_enabled_.end() || it->second;
}

// ---- Painting -------------------------------------------------------------------------------------

void VideoCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!has_image_) {
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(rect(), Qt::AlignCenter, placeholder_);
        return;
    }

    // Laid out afresh at each paint, which is why zoom and pan need only update(). It has to come
    // before view(), which copies draw_rect_.
    compute_view();
    const geo::View v = view();
    painter.setClipRect(rect());
    painter.drawImage(draw_rect_, image_);

    if (create_mode_) painter.fillRect(draw_rect_, QColor(0, 0, 0, 70));

    // The fills get a loop of their own before the outlines, so the fill of one box cannot hide
    // the outline of another that overlaps it.
    for (const TrackEntry& t : tracks_) {
        if (cover_ids_.count(t.id) && covered(t.id))
            painter.fillRect(geo::placeholder_rect(v, t.box), QColor(30, 30, 34, 252));
    }

    // Matches mousePressEvent, which looks for handles only outside create mode and while
    // unlocked.
    const bool show_handles = !create_mode_ && !locked_;
    for (const TrackEntry& t : tracks_) {
        const geo::WidgetCorners c = geo::map_box(v, t.box);
        const bool on = covered(t.id);
        const bool manual = manual_ids_.count(t.id) > 0;
        const QColor colour = on ? COLOR_BLUR_ON : COLOR_BLUR_OFF;
        const QPen pen(colour, 3, manual ? Qt::DashLine : Qt::SolidLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
        // The frame lies 5 pixels outside the box: one from x 100 to 140 gets a frame from 95 to
        // 145. The box's own pen is put back for the cross below.
        if (selected_ids_.count(t.id)) {
            painter.setPen(QPen(accent(), 3, Qt::SolidLine));
            painter.drawRect(c.x1 - 5, c.y1 - 5, (c.x2 - c.x1) + 10, (c.y2 - c.y1) + 10);
            painter.setPen(pen);
        }
        if (!on) {
            painter.drawLine(c.x1, c.y1, c.x2, c.y2);
            painter.drawLine(c.x1, c.y2, c.x2, c.y1);
        }
        if (manual && show_handles) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const int half = HANDLE_DRAW_PX / 2;
            for (const auto& [handle, p] : geo::handle_points(v, t.box))
                painter.drawRect(trunc_int(p.x()) - half, trunc_int(p.y()) - half, HANDLE_DRAW_PX, HANDLE_DRAW_PX);
            painter.setBrush(Qt::NoBrush);
        }
    }

    // The drag point is set from the press on, so a plain click or a pan also gets here; their
    // mode is none and leaves the ghost empty.
    if (drag_current_pos_) {
        std::optional<Box> ghost;
        if (drag_mode_ == DragMode::create && drag_start_pos_)
            ghost = rect_from_two_points(*drag_start_pos_, *drag_current_pos_);
        else if (drag_mode_ == DragMode::move)
            ghost = translated_box(*drag_current_pos_);
        else if (drag_mode_ == DragMode::resize)
            ghost = resized_box(*drag_current_pos_);
        if (ghost) {
            const geo::WidgetCorners c = geo::map_box(v, *ghost);
            painter.setPen(QPen(COLOR_DRAG_GHOST, 2, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
        }
    }

    if (create_mode_) {
        painter.setPen(QPen(accent(), 3, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        // A zoomed picture can reach past the widget, hence the intersection. The inset keeps the
        // 3-pixel pen inside: a 640 pixel wide area gives a rectangle from x 1 to 638, whose lines
        // cover 0 to 2 and 637 to 639.
        painter.drawRect(draw_rect_.intersected(rect()).adjusted(1, 1, -2, -2));
    }

    paint_chip(painter);
}

void VideoCanvas::paint_chip(QPainter& painter)
{
    // Emptied first, so the cancel mark takes a click only where this paint has drawn it.
    cancel_rect_ = QRect();
    if (chip_text_.isEmpty() || draw_rect_.width() == 0) return;
    const geo::ChipLayout chip = geo::chip_layout(painter.fontMetrics(), chip_text_, chip_cancellable_, width());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 24, 220));
    // A chip of one line is a pill; one of more lines keeps the pill's rounding at its corners.
    const int radius = (painter.fontMetrics().height() + 14) / 2;
    painter.drawRoundedRect(chip.chip, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(chip.text_rect, geo::CHIP_TEXT_FLAGS, chip.shown_text);
    if (chip_cancellable_) {
        cancel_rect_ = chip.cancel_rect;
        painter.drawText(cancel_rect_, Qt::AlignCenter, QString(QChar(0x2715)));
    }
}

// ---- Gestures -------------------------------------------------------------------------------------

void VideoCanvas::mousePressEvent(QMouseEvent* event)
{
    if (!has_image_) return;
    const QPoint pos = event->position().toPoint();
    // The middle button pans at once, without a threshold, and also in create mode or while
    // locked.
    if (event->button() == Qt::MiddleButton) {
        if (zoomed()) {
            panning_ = true;
            pan_last_pos_ = pos;
            setCursor(Qt::ClosedHandCursor);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Tested before any drag state is set, so a press on the mark does not start a box beneath it.
    if (chip_cancellable_ && cancel_rect_.contains(pos)) {
        Q_EMIT createCancelled();
        return;
    }
    // A press beside the picture leaves drag_start_pos_ empty, and its release then does nothing.
    if (draw_rect_.width() == 0 || !draw_rect_.contains(pos)) return;

    drag_start_pos_ = pos;
    drag_current_pos_ = pos;
    drag_mode_ = DragMode::none;
    drag_track_id_.reset();
    drag_origin_box_.reset();
    drag_handle_.reset();
    hit_track_id_.reset();
    maybe_pan_ = false;

    if (create_mode_) {
        drag_mode_ = DragMode::create;
        return;
    }
    if (locked_) {
        maybe_pan_ = zoomed();
        return;
    }
    // Handles come before boxes, since a press on a handle can also lie within a box and would
    // start a move instead.
    if (const auto hit = manual_handle_at(pos)) {
        drag_mode_ = DragMode::resize;
        drag_track_id_ = hit->track_id;
        drag_handle_ = hit->handle;
        const auto it = std::find_if(tracks_.begin(), tracks_.end(),
                                     [&](const TrackEntry& t) { return t.id == hit->track_id; });
        if (it != tracks_.end()) drag_origin_box_ = it->box;
        return;
    }
    if (const auto index = geo::box_index_at(view(), tracks_, pos)) {
        const TrackEntry& t = tracks_[size_t(*index)];
        if (manual_ids_.count(t.id)) {
            drag_mode_ = DragMode::move;
            drag_track_id_ = t.id;
            drag_origin_box_ = t.box;
            return;
        }
        // A box that is not hand-drawn cannot be dragged. Its id is kept for a click at release,
        // and when zoomed the same press may still become a pan.
        hit_track_id_ = t.id;
    }
    if (zoomed()) maybe_pan_ = true;
}

void VideoCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (maybe_pan_ && (event->buttons() & Qt::LeftButton) && drag_start_pos_ &&
        manhattan(pos, *drag_start_pos_) > DRAG_THRESHOLD_PX) {
        panning_ = true;
        maybe_pan_ = false;
        // Starting from the press point lets the picture catch up with the distance spent on
        // passing the threshold.
        pan_last_pos_ = drag_start_pos_;
        hit_track_id_.reset();
        setCursor(Qt::ClosedHandCursor);
    }
    if (panning_ && pan_last_pos_) {
        const QPoint d = pos - *pan_last_pos_;
        pan_last_pos_ = pos;
        const double s = draw_rect_.width() != 0 ? view().scale() : 1.0;
        const geo::SourcePoint c = center_.value_or(geo::SourcePoint{frame_w_ / 2.0, frame_h_ / 2.0});
        // Dividing by the scale turns widget pixels into source pixels: at scale 2, a move of 10
        // to the right takes the centre 5 source pixels left, so the picture follows the pointer.
        center_ = geo::SourcePoint{c.x - d.x() / s, c.y - d.y() / s};
        update();
        return;
    }
    if (drag_mode_ != DragMode::none) {
        drag_current_pos_ = pos;
        update();
        return;
    }
    if (create_mode_) return;
    const std::optional<geo::HandleHit> hover = locked_ ? std::nullopt : manual_handle_at(pos);
    if (hover)
        setCursor(handle_cursor(QString::fromLatin1(geo::handle_name(hover->handle))));
    else
        setCursor(zoomed() ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void VideoCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Returns before the switch below, so a pan that began on a box is not taken for a click on
    // it.
    if (panning_) {
        panning_ = false;
        pan_last_pos_.reset();
        maybe_pan_ = false;
        drag_start_pos_.reset();
        setCursor(create_mode_ ? Qt::CrossCursor : zoomed() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return;
    }
    maybe_pan_ = false;
    if (!drag_start_pos_) return;
    // Only the press and release points are compared, so a drag that comes back to its start
    // counts as a click.
    const bool moved = manhattan(pos, *drag_start_pos_) > DRAG_THRESHOLD_PX;

    switch (drag_mode_) {
    case DragMode::create:
        if (moved) {
            const Box box = rect_from_two_points(*drag_start_pos_, pos);
            // The box is already in source pixels, so the minimum holds at any zoom. A smaller one
            // is dropped without a signal.
            if (box.x2 - box.x1 >= MIN_BOX_PX && box.y2 - box.y1 >= MIN_BOX_PX) Q_EMIT manualBoxCreated(box);
        }
        break;
    case DragMode::move:
        if (drag_track_id_) {
            if (moved)
                Q_EMIT manualBoxMoved(*drag_track_id_, translated_box(pos));
            else
                Q_EMIT boxClicked(*drag_track_id_);
        }
        break;
    case DragMode::resize:
        if (moved && drag_track_id_) Q_EMIT manualBoxMoved(*drag_track_id_, resized_box(pos));
        break;
    case DragMode::none:
        if (!moved) {
            if (hit_track_id_)
                Q_EMIT boxClicked(*hit_track_id_);
            else if (!create_mode_ && !locked_)
                Q_EMIT emptyClicked();
        }
        break;
    }

    // The signals go out before this clean-up, so a directly connected slot runs while the drag
    // state is still set.
    drag_start_pos_.reset();
    drag_current_pos_.reset();
    drag_mode_ = DragMode::none;
    drag_track_id_.reset();
    drag_origin_box_.reset();
    drag_handle_.reset();
    hit_track_id_.reset();
    update();
}

} // namespace veilmark::review
