#include "ui/wrap_label.h"

#include <QFontMetrics>
#include <algorithm>

namespace veilmark {

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

void WrapLabel::setText(const QString& text)
{
    QLabel::setText(text);
    fit_height();
}

void WrapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit_height();
}

void WrapLabel::fit_height()
{
    if (width() <= 0) return;
    const QMargins m = contentsMargins();
    const int extra_w = m.left() + m.right() + 2 * margin();
    const int extra_h = m.top() + m.bottom() + 2 * margin();
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width() - extra_w), 1000000),
                                               Qt::TextWordWrap | static_cast<int>(alignment()), text());
    const int need = r.height() + extra_h;
    if (need > 0 && need != minimumHeight()) setMinimumHeight(need);
}

} // namespace veilmark
