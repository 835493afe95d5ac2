#include "review/seek_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace veilmark::review {

int seek_page_step(int frame_count) { return std::max(10, frame_count / 20); }

SeekSlider::SeekSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

int SeekSlider::value_at(int x) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const int position = std::clamp(x - groove.x() - handle.width() / 2, 0, std::max(0, span));
    return QStyle::sliderValueFromPosition(minimum(), maximum(), position, span, opt.upsideDown);
}

void SeekSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && orientation() == Qt::Horizontal) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        const QPoint at = event->position().toPoint();
        // Off the handle: the handle comes to the pointer first, so the press below takes hold
        // of it and a drag carries on from the frame clicked.
        if (!handle.contains(at)) setValue(value_at(at.x()));
    }
    QSlider::mousePressEvent(event);
}

} // namespace veilmark::review
