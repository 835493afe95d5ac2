/*
 * Paints one of ten small illustrations, picked by the kind given at construction. Each paint
 * event reads the colours and the font anew and hands them with the painter to one drawing method,
 * which works out its positions from the current width and height. Fixed pixel offsets from the
 * middle or the edges place the shapes, so a wider widget spreads or shifts them but does not
 * enlarge them. Later shapes cover earlier ones, so the order of the calls inside a drawing
 * matters.
 */
#include "ui/concept_diagram.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/i18n.h"
#include "ui/theme.h"

namespace veilmark {

namespace {

// Integer halves go to the even neighbour (172.5 -> 172, 427.5 -> 428).
int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }
// Rounds down for negative values too: -3 gives -2, where integer division would give -1.
int floor_div2(int v) { return static_cast<int>(std::floor(v / 2.0)); }
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

QPen solid(const QColor& c, int width) { return QPen(c, width, Qt::SolidLine); }
QPen dashed(const QColor& c, int width) { return QPen(c, width, Qt::DashLine); }

} // namespace

ConceptDiagram::ConceptDiagram(DiagramKind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    // The fixed vertical policy keeps a layout from stretching the widget, so this minimum is also
    // the height it gets there. At 76 the middle is 38 and captions placed at h - 6 have their
    // baseline at 70.
    setMinimumHeight(76);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont ConceptDiagram::diagram_font(const QFont& widget_font)
{
    QFont f = widget_font;
    f.setPointSize(std::max(7, widget_font.pointSize() - 2));
    return f;
}

QColor ConceptDiagram::accent_color()
{
    return QColor(QString::fromLatin1(is_dark() ? ACCENT_DARK : ACCENT_LIGHT));
}

void ConceptDiagram::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accent_color();
    const QColor muted = palette().color(QPalette::Mid);
    const QColor text = palette().color(QPalette::WindowText);
    // Set before the drawing starts, because draw_gauge also measures a caption with the painter's
    // font to place it.
    p.setFont(diagram_font(font()));
    // Pen and brush carry over from one shape to the next, so each method sets what its shapes
    // need before drawing them.
    switch (kind_) {
    case DiagramKind::gauge: draw_gauge(p, accent, muted, text); break;
    case DiagramKind::gap: draw_gap(p, accent, muted, text); break;
    case DiagramKind::overlap: draw_overlap(p, accent, muted, text); break;
    case DiagramKind::margin: draw_margin(p, accent, muted, text); break;
    case DiagramKind::shapes: draw_shapes(p, accent, muted, text); break;
    case DiagramKind::manual: draw_manual(p, accent, muted, text); break;
    case DiagramKind::sticker: draw_sticker(p, accent, muted, text); break;
    case DiagramKind::track: draw_track(p, accent, muted, text); break;
    case DiagramKind::timeline: draw_timeline(p, accent, muted, text); break;
    case DiagramKind::audio: draw_audio(p, accent, muted, text); break;
    }
    // Any other value draws nothing.
}

// ------------------------------------------------------------------ detection and cover settings

void ConceptDiagram::draw_gauge(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 6;
    const int left = 12, right = w - 12;
    // The marker sits three quarters along the line. At a width of 400 the line runs from 12 to
    // 388 and the marker's centre is 12 + 282 = 294.
    const int marker_x = left + trunc_int((right - left) * 0.75);
    p.setPen(solid(muted, 3));
    p.drawLine(left, cy, right, cy);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QRect(marker_x - 5, cy - 5, 10, 10));
    p.setPen(solid(text, 1));
    p.drawText(QPoint(left, h - 6), _("Low = catches more, less sure"));
    const QString high = _("High = stricter, more confident");
    // The text starts its own measured width left of the line's end, so it finishes flush with
    // that end in every language and font.
    p.drawText(QPoint(right - p.fontMetrics().horizontalAdvance(high), h - 6), high);
}

void ConceptDiagram::draw_gap(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    constexpr int n = 7, margin = 12, box = 20;
    const int top = floor_div2(h) - 24;
    // Seven boxes have six steps between their left edges, and taking off one box width makes the
    // last one end at the right margin. At a width of 400 the step is 356 / 6, about 59.33; the
    // last box starts at 368 and ends at 388.
    const double step = double(w - 2 * margin - box) / (n - 1);
    // Each position is rounded from its own product, not added to the one before, so rounding
    // errors do not build up along the row.
    auto x_at = [&](int i) { return margin + round_even(i * step); };
    for (int i = 0; i < n; ++i) {
        // The fourth and fifth boxes are empty dashed outlines, the frames in which the face was
        // not found. The line drawn below runs unbroken under all seven.
        if (i == 3 || i == 4) {
            p.setPen(dashed(muted, 1));
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
        }
        p.drawRoundedRect(QRect(x_at(i), top, box, box), 3, 3);
    }
    p.setPen(solid(accent, 2));
    p.drawLine(x_at(0), top + box + 10, x_at(n - 1) + box, top + box + 10);
    p.setPen(solid(text, 1));
    p.drawText(QPoint(margin, h - 6), _("face stays blurred through the gap"));
}

void ConceptDiagram::draw_overlap(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 4;
    constexpr int size = 40;
    const int x1 = floor_div2(w) - size - 6;
    // The first square ends 6 px left of the middle and the second starts 14 px left of it, so
    // they share a strip 8 px wide. At a width of 400 they span 154 to 194 and 186 to 226. Neither
    // is filled, which keeps the shared strip visible.
    const int x2 = floor_div2(w) - 14;
    const int y = cy - 20;
    p.setPen(solid(muted, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(x1, y, size, size), 4, 4);
    p.setPen(solid(accent, 2));
    p.drawRoundedRect(QRect(x2, y, size, size), 4, 4);
    p.setPen(solid(text, 1));
    p.drawText(QPoint(x2 + size + 14, cy + 4), _("overlap enough -> same face"));
}

void ConceptDiagram::draw_margin(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 4;
    constexpr int size = 30, pad = 10;
    // Placed so that the captions, at cx + size + 40, begin exactly at the widget's middle: at a
    // width of 400, cx is 130 and they start at 200.
    const int cx = floor_div2(w) - 70;
    const int x = cx - size / 2, y = cy - 15;
    p.setPen(dashed(muted, 1));
    p.setBrush(Qt::NoBrush);
    // The padding is added on both sides, so the outline is 30 + 2 * 10 = 50 px square around the
    // same centre as the face.
    p.drawRoundedRect(QRect(x - pad, y - pad, size + 2 * pad, size + 2 * pad), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRect(x, y, size, size), 4, 4);
    p.setPen(solid(text, 1));
    p.drawText(QPoint(cx + size + 40, cy - 6), _("solid box = face"));
    p.drawText(QPoint(cx + size + 40, cy + 12), _("dashed = margin padding"));
}

void ConceptDiagram::draw_shapes(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 8;
    constexpr int size = 30;
    const double slot = w / 4.0;
    // The left edge of a 30 px shape centred in quarter k of the width. At a width of 400 the
    // quarters are 100 wide and the shapes start at 35, 135, 235 and 335.
    auto x_at = [&](int k) { return slot * (k + 0.5) - 15; };
    const int baseline = cy + size / 2 + 16;
    const QPen caption = solid(text, 1);

    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRect(round_even(x_at(0)), cy - 15, 30, 30), 2, 2);
    p.setPen(caption);
    // The captions are shifted from the shape's left edge by a fixed amount chosen for each, not
    // centred by measuring, so a longer translation grows to the right.
    p.drawText(QPoint(round_even(x_at(0) - 6), baseline), _("Rectangle"));

    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QRect(round_even(x_at(1)), cy - 15, 30, 30));
    p.setPen(caption);
    p.drawText(QPoint(round_even(x_at(1) + 6), baseline), _("Oval"));

    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // Only 12 px high but centred on the same line as the 30 px shapes, hence cy - 6 where they
    // have cy - 15.
    p.drawRoundedRect(QRect(round_even(x_at(2)), cy - 6, 30, 12), 3, 3);
    p.setPen(caption);
    p.drawText(QPoint(round_even(x_at(2) - 2), baseline), _("Eye strip"));

    p.setPen(Qt::NoPen);
    // The muted square goes first and the 20 px circle over it, leaving a 5 px rim on each side at
    // the circle's widest.
    p.setBrush(muted);
    p.drawRoundedRect(QRect(round_even(x_at(3)), cy - 15, 30, 30), 2, 2);
    p.setBrush(accent);
    p.drawEllipse(QRect(round_even(x_at(3) + 5), cy - 10, 20, 20));
    p.setPen(caption);
    p.drawText(QPoint(round_even(x_at(3) - 8), baseline), _("Emoji / image"));
}

// ------------------------------------------------------------------ review tools

void ConceptDiagram::draw_manual(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 4;
    const int x1 = floor_div2(w) - 80, y1 = cy - 12;
    // The second box starts 40 px right of the first one's end and 18 px higher, which leaves room
    // for the line showing the move.
    const int x2 = floor_div2(w), y2 = cy - 30;
    p.setPen(dashed(muted, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(x1, y1, 40, 40), 4, 4);
    p.setPen(dashed(accent, 2));
    p.drawRoundedRect(QRect(x2, y2, 40, 40), 4, 4);
    p.setPen(solid(accent, 2));
    // Joins the middle of the first box's right side to the middle of the second one's left side;
    // the 20 is half a box.
    p.drawLine(x1 + 40, y1 + 20, x2, y2 + 20);
    p.setPen(solid(text, 1));
    p.drawText(QPoint(x1 - 4, h - 6), _("drag to place, drag again to move it later"));
}

void ConceptDiagram::draw_sticker(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 6;
    const int x = floor_div2(w) - 90, y = cy - 20;
    p.setPen(Qt::NoPen);
    p.setBrush(muted);
    p.drawRoundedRect(QRect(x, y, 40, 40), 4, 4);
    p.setBrush(accent);
    // Drawn after the square so that it lies on top, inset by 6 px: 6 + 28 + 6 = 40. The pen is
    // still off from the square.
    p.drawEllipse(QRect(x + 6, y + 6, 28, 28));
    p.setPen(solid(text, 1));
    p.drawText(QPoint(x + 56, cy - 4), _("picture on top,"));
    p.drawText(QPoint(x + 56, cy + 14), _("always blurred underneath"));
}

void ConceptDiagram::draw_track(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 6;
    // The centres are 28% of the width apart, and fractions are dropped: a width of 410 gives 65,
    // 180 and 295.
    const int centres[3] = {trunc_int(w * 0.16), trunc_int(w * 0.44), trunc_int(w * 0.72)};
    QColor held = accent;
    held.setAlpha(110);
    p.setPen(dashed(muted, 1));
    // The path is drawn first, and since the boxes have no fill it stays visible through them.
    p.drawLine(centres[0], cy, centres[2], cy);
    for (int i = 0; i < 3; ++i) {
        // The last box alone gets the faded, dashed pen, to match the caption's "held".
        p.setPen(i == 2 ? dashed(held, 2) : solid(accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRect(centres[i] - 13, cy - 13, 26, 26), 4, 4);
    }
    p.setPen(solid(text, 1));
    p.drawText(QPoint(12, h - 6), _("box follows the object; faded = held after it's lost"));
}

void ConceptDiagram::draw_timeline(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int left = 12, right = w - 12;
    const int y = floor_div2(h) - 20, y2 = y + 16;
    // The solid part takes 60% of the strip. At a width of 400 that is 12 + 225 = 237, with the
    // fraction of 225.6 dropped.
    const int mid = left + trunc_int((right - left) * 0.6);
    QColor held = accent;
    held.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(muted);
    p.drawRoundedRect(QRect(left, y, right - left, 10), 2, 2);
    p.setBrush(accent);
    p.drawRect(QRect(left, y2, mid - left, 10));
    p.setBrush(held);
    // Starts where the solid part ends and takes the rest up to the right edge, so the dropped
    // fraction leaves no gap: 225 + 151 = 376.
    p.drawRect(QRect(mid, y2, right - mid, 10));
    p.setPen(solid(text, 1));
    p.drawText(QPoint(left, h - 6), _("solid = tracked, faded = held (check it's still covered)"));
}

void ConceptDiagram::draw_audio(QPainter& p, const QColor& accent, const QColor& muted, const QColor& text) const
{
    const int w = width(), h = height();
    const int cy = floor_div2(h) - 6;
    const int left = 12, right = w - 12;
    constexpr int bars = 42;
    const double step = double(right - left) / bars;
    for (int i = 0; i < bars; ++i) {
        const int x = trunc_int(left + i * step);
        // Nine of the 42 bars, 17 to 25, shrink to flat dashes: the silenced stretch.
        if (17 <= i && i < 26) {
            p.setPen(solid(muted, 2));
            p.drawLine(x, cy, x + 1, cy);
        } else {
            // Gives uneven heights without random numbers, so each repaint looks the same. The
            // half-height stays within 4 to 19: bars 0 to 3 get 4, 11, 18 and 9, and the pattern
            // repeats after 16 bars.
            const int amp = 4 + (7 * i) % 16;
            p.setPen(solid(accent, 2));
            p.drawLine(x, cy - amp, x, cy + amp);
        }
    }
    p.setPen(solid(text, 1));
    p.drawText(QPoint(left, h - 6), _("silence a stretch, or disguise a voice"));
}

} // namespace veilmark
