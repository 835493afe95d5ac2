#pragma once

#include <QImage>
#include <QMetaType>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <vector>

#include "model/track_types.h"
#include "review/canvas_geometry.h"
#include "review/review_settings.h"

Q_DECLARE_METATYPE(veilmark::Box)

namespace veilmark::review {

struct VideoCanvasProbe; // tests only

// The review page's preview area: one preview frame scaled to fit (letterboxed), a clickable
// outline per box, hand-drawn boxes drawn dashed that can be placed, moved and resized, and a
// zoom with a pan. The canvas changes no box itself: each gesture ends in one signal whose box is
// in source-frame pixels, and the page decides what follows.
class VideoCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit VideoCanvas(QWidget* parent = nullptr);

    // The source frame's size in pixels (each at least 1); every box is in this space.
    void set_source_size(int width, int height);
    // The frame on screen with its boxes, whether each will be covered (a missing id counts as
    // covered) and which of them are hand-drawn. The canvas keeps copies.
    void set_image(const QImage& image, std::vector<TrackEntry> tracks, EnabledMap blur_enabled,
                   std::set<int> manual_ids);
    // New boxes for the picture on screen, so a decision shows before the covers re-render.
    void set_tracks_only(std::vector<TrackEntry> tracks, EnabledMap blur_enabled, std::set<int> manual_ids);
    // Arms or disarms box drawing; armed, `prompt` shows in a chip with a cancel mark. Disarming
    // drops a drawing in progress and removes any chip.
    void set_create_mode(bool enabled, const QString& prompt = {});
    // A chip without a cancel mark; an empty text removes the chip.
    void set_notice(const QString& text);
    // Boxes painted over with an opaque fill when they are to be covered (raw frames on screen).
    void set_cover_ids(std::set<int> ids);
    // Turns the editing gestures off (a tracking pass is running) or on again.
    void set_locked(bool locked);
    void set_selected_ids(std::set<int> ids);

    double zoom() const { return zoom_; }
    // The text of the chip on screen, empty for none.
    QString chip_text() const { return chip_text_; }

    void zoom_in();
    void zoom_out();
    // Back to the whole frame.
    void reset_view();

Q_SIGNALS:
    void boxClicked(int track_id);
    void emptyClicked();
    void manualBoxCreated(veilmark::Box box);
    void manualBoxMoved(int track_id, veilmark::Box box);
    void createCancelled();
    void zoomChanged(double zoom);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend struct VideoCanvasProbe;

    enum class DragMode { none, create, move, resize };

    canvas_geometry::View view() const;
    void compute_view();
    void set_zoom(double value, std::optional<QPointF> anchor = std::nullopt);
    void paint_chip(QPainter& painter);
    // The boxes the ghost of a gesture and its release use.
    Box rect_from_two_points(QPoint p1, QPoint p2) const;
    Box translated_box(QPoint current) const;
    Box resized_box(QPoint current) const;
    std::optional<canvas_geometry::HandleHit> manual_handle_at(QPoint pos) const;
    bool covered(int track_id) const;
    bool zoomed() const { return zoom_ > ZOOM_MIN; }

    bool has_image_ = false;
    QImage image_;
    std::vector<TrackEntry> tracks_;
    EnabledMap blur_enabled_;
    std::set<int> manual_ids_;
    int frame_w_ = 1;
    int frame_h_ = 1;
    QRect draw_rect_;
    QString placeholder_;
    bool create_mode_ = false;
    QString chip_text_;
    bool chip_cancellable_ = false;
    QRect cancel_rect_;
    std::set<int> cover_ids_;
    std::set<int> selected_ids_;
    bool locked_ = false;
    DragMode drag_mode_ = DragMode::none;
    std::optional<QPoint> drag_start_pos_;
    std::optional<QPoint> drag_current_pos_;
    std::optional<int> drag_track_id_;
    std::optional<Box> drag_origin_box_;
    std::optional<canvas_geometry::Handle> drag_handle_;
    std::optional<int> hit_track_id_;
    double zoom_ = 1.0;
    std::optional<canvas_geometry::SourcePoint> center_;
    bool panning_ = false;
    std::optional<QPoint> pan_last_pos_;
    bool maybe_pan_ = false;
};

} // namespace veilmark::review
