/*
 * Draws a check box as a sliding pill and keeps its height matched to its wrapped label. A change
 * of state emits toggled, which runs animate; each animation step passes through on_anim into pos_
 * and asks for a repaint. Sizing and painting share text_width and text_rect, so the label is
 * drawn with the line breaks its height was measured for. A new text or a resize runs fit_height,
 * which turns that height into the widget's minimum.
 */
#include "ui/switch.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace veilmark {

Switch::Switch(const QString& text, QWidget* parent) : QCheckBox(text, parent), anim_(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    // Focus comes by the Tab key and not by a click, so the focus ring does not appear for mouse
    // users.
    setFocusPolicy(Qt::TabFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth, and a label that wraps would be
    // given too little height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    anim_->setDuration(120);
    connect(anim_, &QVariantAnimation::valueChanged, this, &Switch::on_anim);
    connect(this, &QCheckBox::toggled, this, &Switch::animate);
}

void Switch::on_anim(const QVariant& value)
{
    pos_ = value.toDouble();
    update();
}

void Switch::animate(bool checked)
{
    anim_->stop();
    // Nobody sees a hidden switch move, so the knob jumps to its end and is in place when the
    // switch is shown.
    if (!isVisible()) {
        pos_ = checked ? 1.0 : 0.0;
        return;
    }
    // Starts from where the knob is now, so a toggle in mid-slide turns it back without a jump: at
    // 0.4, switching off runs from 0.4 to 0.
    anim_->setStartValue(pos_);
    anim_->setEndValue(checked ? 1.0 : 0.0);
    anim_->start();
}

void Switch::setChecked(bool checked)
{
    QCheckBox::setChecked(checked);
    // toggled has already run animate by now if the state changed. When it did not, or signals are
    // blocked, no slide starts and pos_ is set from the state here; a running slide is left to
    // finish.
    if (anim_->state() != QAbstractAnimation::Running) pos_ = isChecked() ? 1.0 : 0.0;
}

void Switch::setText(const QString& text)
{
    QCheckBox::setText(text);
    fit_height();
}

// A width below the 44 px of track and gap would go negative; at least 1 keeps the wrapping
// rectangle valid.
int Switch::text_width(int width) const { return std::max(1, width - TRACK_W - GAP); }

QRect Switch::text_rect(int width) const
{
    // The great height only leaves room for the lines; the result shrinks to what the wrapped text
    // takes up.
    return fontMetrics().boundingRect(QRect(0, 0, text_width(width), 10000), Qt::TextWordWrap, text());
}

bool Switch::hasHeightForWidth() const { return true; }

// The 4 px are 2 above and 2 below. The track needs 18 + 4 = 22, so a one-line label of 16 px
// gives 22 and three lines of 51 px in all give 55.
int Switch::heightForWidth(int width) const { return std::max(TRACK_H + 4, text_rect(width).height() + 4); }

QSize Switch::sizeHint() const
{
    const int w = TRACK_W + GAP + fontMetrics().horizontalAdvance(text()) + 2;
    return {w, heightForWidth(w)};
}

QSize Switch::minimumSizeHint() const
{
    // Room for eight wide letters, or the full hint when the label is shorter, so the minimum
    // never exceeds the preferred width.
    const int w = std::min(sizeHint().width(), TRACK_W + GAP + fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMM")));
    return {w, heightForWidth(w)};
}

void Switch::fit_height()
{
    if (width() <= 0) return;
    const int need = heightForWidth(width());
    // A new minimum height can bring another resize, which calls this again; the check ends that
    // round once the height fits.
    if (need != minimumHeight()) setMinimumHeight(need);
}

void Switch::resizeEvent(QResizeEvent* event)
{
    QCheckBox::resizeEvent(event);
    fit_height();
}

// The label is painted at a place of its own, not where the style puts it, so the whole widget
// takes the click.
bool Switch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    // While idle the knob stands where the state says, so a state set through a QCheckBox
    // pointer (whose setter does not reach ours) still shows.
    const double pos = anim_->state() == QAbstractAnimation::Running ? pos_ : (isChecked() ? 1.0 : 0.0);

    const int label_h = text_rect(width()).height();
    // Centres the track on the first line of the label, not on the whole block. A line of 24 px
    // gives (24 - 18) / 2 + 2 = 5; one lower than the track gives 2, level with the text's top
    // margin.
    const double top = std::max(0.0, (std::min(label_h, fontMetrics().height()) - TRACK_H) / 2.0) + 2;
    const QRectF track(0.5, top + 0.5, TRACK_W - 1, TRACK_H - 1);
    const double radius = track.height() / 2;

    QColor on = pal.color(QPalette::Highlight);
    QColor off_border = pal.color(QPalette::Mid);
    if (!enabled) {
        on.setAlpha(110);
        off_border.setAlpha(110);
    }
    QColor fill = on;
    // The fill fades in with the knob: clear when off, full when on. Multiplying by the colour's
    // own alpha keeps a disabled switch pale.
    fill.setAlphaF(static_cast<float>(on.alphaF() * pos));
    p.setPen(QPen(pos < 0.5 ? off_border : on, 1));
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);

    const double d = TRACK_H - 8;
    // With a knob of 10 px and a track 33 wide from 0.5, the knob runs from 4.5 to 19.5, which
    // leaves 4 px to the track's end on either side.
    const double knob_x = track.left() + 4 + pos * (track.width() - 8 - d);
    const double knob_y = track.top() + 4;
    QColor knob = pos >= 0.5 ? QColor(Qt::white) : pal.color(QPalette::Text);
    if (!enabled) knob = pal.color(QPalette::Mid);
    p.setPen(Qt::NoPen);
    p.setBrush(knob);
    p.drawEllipse(QRectF(knob_x, knob_y, d, d));

    if (hasFocus()) {
        // The ring round the track is cut by the switch's left and top edges, so the label is
        // framed as well: focus shows plainly in either scheme.
        p.setPen(QPen(pal.color(QPalette::Highlight), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), radius + 2.5, radius + 2.5);
        const QRect label = text_rect(width());
        p.drawRoundedRect(QRectF(TRACK_W + GAP - 3.5, 0.5, label.width() + 6, height() - 1), 4, 4);
    }

    p.setPen(QPen(pal.color(enabled ? QPalette::WindowText : QPalette::Mid), 1));
    p.drawText(QRectF(TRACK_W + GAP, 2, text_width(width()), height() - 2),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace veilmark
