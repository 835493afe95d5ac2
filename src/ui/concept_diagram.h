#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

class QPainter;

namespace veilmark {

// The drawings of the Help dialog, in the order the dialog shows them.
enum class DiagramKind { gauge, gap, overlap, margin, shapes, manual, sticker, track, timeline, audio };

// A small flat illustration of one setting or tool: a handful of shapes and a caption, laid out
// afresh from the widget's size at every paint, in the accent, muted and text colours of the
// moment. 76 px tall, as wide as it is given; it paints no background of its own.
class ConceptDiagram : public QWidget
{
    Q_OBJECT
public:
    explicit ConceptDiagram(DiagramKind kind, QWidget* parent = nullptr);
    DiagramKind kind() const { return kind_; }

    // The font captions are drawn in: the widget font two points smaller, never below 7 pt (a
    // font sized in pixels counts as -1 pt, so it gives 7 pt).
    static QFont diagram_font(const QFont& widget_font);
    // The accent colour of the scheme in force (light or dark), whatever the widget's palette.
    static QColor accent_color();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw_gauge(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_gap(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_overlap(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_margin(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_shapes(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_manual(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_sticker(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_track(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_timeline(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;
    void draw_audio(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const;

    DiagramKind kind_;
};

} // namespace veilmark
