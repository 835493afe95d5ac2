#include "ui/toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <algorithm>

#include "core/i18n.h"
#include "core/pymath.h"

namespace veilmark {

Toast::Toast(QWidget* parent, const QString& title, const QString& content, ToastLevel level, int duration_ms)
    : QFrame(parent)
{
    const StatusColors colors = status_colors(level);
    setStyleSheet(QStringLiteral("QFrame { background: ") + colors.background +
                  QStringLiteral("; border-radius: 8px; } QLabel { color: ") + colors.text +
                  QStringLiteral("; background: transparent; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    QString text = QStringLiteral("<b>") + title + QStringLiteral("</b>");
    if (!content.isEmpty()) text += QStringLiteral(" &nbsp; ") + content;
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    adjustSize();
    reposition();
    show();
    raise();
    // Bound to the toast: a toast gone with its parent is never touched.
    QTimer::singleShot(duration_ms, this, &QObject::deleteLater);
}

void Toast::reposition()
{
    QWidget* ref = parentWidget();
    // A parent under 49 px leaves no room for the margins: the toast is then as wide as it.
    const int w = ref->width() > 48 ? std::min(ref->width() - 48, 420) : ref->width();
    setFixedWidth(std::max(w, 1));
    // adjustSize() leaves a child widget at its size hint, which for wrapped text assumes a
    // narrower label; the height is the one the text needs at the width just fixed.
    adjustSize();
    if (hasHeightForWidth()) resize(width(), heightForWidth(width()));
    move(static_cast<int>(pymath::floordiv(ref->width() - width(), 2)), 16);
}

Toast* show_toast(QWidget* parent, const QString& title, const QString& content, ToastLevel level, int duration_ms)
{
    return new Toast(parent, title, content, level, duration_ms);
}

Toast* show_warning(QWidget* parent, const QString& message)
{
    return show_toast(parent, _("Warning"), message.toHtmlEscaped(), ToastLevel::Warning, 3000);
}

} // namespace veilmark
