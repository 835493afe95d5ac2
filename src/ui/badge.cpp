/*
 * A label styled by one sheet that set_level() replaces whole; its 11 px radius is half the fixed
 * height, which rounds the ends.
 */
#include "ui/badge.h"

namespace veilmark {

Badge::Badge(const QString& text, StatusLevel level, QWidget* parent) : QLabel(text, parent)
{
    setAlignment(Qt::AlignCenter);
    setFixedHeight(22);
    set_level(level);
}

void Badge::set_level(StatusLevel level)
{
    setStyleSheet(QStringLiteral("background: ") + badge_color(level) +
                  QStringLiteral("; color: white; border-radius: 11px; padding: 0 10px; font-weight: 600;"));
}

} // namespace veilmark
