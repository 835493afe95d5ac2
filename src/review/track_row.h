#pragma once

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <optional>

class QComboBox;
class QPushButton;

namespace veilmark {
class Badge;
class Switch;
} // namespace veilmark

namespace veilmark::review {

// A face row's thumbnail, which doubles as the face's picture control: while interactive, a
// left press is a click on it; otherwise presses fall through to the row.
class ThumbLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ThumbLabel(QWidget* parent = nullptr);
    void set_interactive(bool on) { interactive_ = on; }
    bool interactive() const { return interactive_; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool interactive_ = false;
};

// One face track or hand-drawn box in the Faces tab: thumbnail, name, time range, badges, the
// cover type and the Blur switch, and "Remove from here" on hand-drawn boxes. The row decides
// nothing: the page pushes its decisions in through setters that never emit the row's signals,
// and the row reports what the user does, always with its track id.
class TrackRow : public QFrame
{
    Q_OBJECT
public:
    // kind: "auto" (a detected face), "manual" (a fixed hand-drawn box), "object" (a followed one).
    TrackRow(int track_id, const QString& display_name, const QPixmap& thumb_pixmap,
             const QString& kind = QStringLiteral("auto"), QWidget* parent = nullptr);

    const int track_id;
    const QString display_name;
    QComboBox* shape_combo = nullptr;
    Switch* blur_check = nullptr;
    QPushButton* remove_btn = nullptr; // only on hand-drawn boxes

    void set_blur_checked(bool checked);
    void set_selected(bool selected);
    bool selected() const { return selected_; }
    // Pulses the row in the accent colour for 900 ms.
    void flash();
    // Whether the "Check" badge is set (not whether it shows on screen).
    bool is_flagged() const;
    void set_check_flag(const QString& reason);
    void set_joined(int pieces);
    void set_range_text(const QString& text);
    void set_shape(const QString& shape);
    void set_thumbnail(const QPixmap& pixmap);
    QPixmap base_thumbnail() const { return base_thumb_; }
    // The face wearing its cover picture (a null pixmap for none); `name` is the picture's name.
    void set_cover_preview(const QPixmap& pixmap, const QString& name = {});
    // Where the cover menu opens: the thumbnail's lower-left corner, on the screen.
    QPoint cover_menu_pos() const;

Q_SIGNALS:
    void toggled(int track_id, bool checked);
    void shapeChanged(int track_id, QString shape);
    void activated(int track_id);
    void selectRequested(int track_id, int modifiers);
    void removeRequested(int track_id);
    void coverRequested(int track_id);
    void menuRequested(int track_id, QPoint global_pos);
    void contextPressed(int track_id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend struct TrackRowProbe;
    void apply_style(bool flashing = false);
    void refresh_thumb();

    ThumbLabel* thumb_label_ = nullptr;
    QPixmap base_thumb_;
    QPixmap cover_thumb_;
    QLabel* range_label_ = nullptr;
    Badge* check_badge_ = nullptr;
    Badge* joined_badge_ = nullptr;
    bool blurred_ = true;
    bool selected_ = false;
};

} // namespace veilmark::review
