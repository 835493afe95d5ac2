/*
 * Collects the Toast children of a widget and turns each one's non-empty labels into a single
 * string, as raw markup or rendered plain text; one function leaves the toasts in place, the other
 * deletes them.
 */
#include "support/toasts.h"

#include <QLabel>
#include <QTextDocumentFragment>

#include "ui/toast.h"

namespace veilmark::test {
namespace {

QString text_of(const Toast& toast, ToastText form)
{
    QStringList parts;
    for (const QLabel* label : toast.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        parts << (form == ToastText::Markup ? label->text()
                                            : QTextDocumentFragment::fromHtml(label->text()).toPlainText());
    }
    const QString text = parts.join(QLatin1Char(' '));
    return form == ToastText::Markup ? text : text.simplified();
}

} // namespace

QStringList toast_texts(const QWidget& widget, ToastText form)
{
    QStringList texts;
    for (const Toast* toast : widget.findChildren<Toast*>()) texts << text_of(*toast, form);
    return texts;
}

QStringList take_toasts(QWidget& widget, ToastText form)
{
    QStringList texts;
    for (Toast* toast : widget.findChildren<Toast*>()) {
        texts << text_of(*toast, form);
        // Deleted at once rather than with deleteLater, so a second look finds nothing even before
        // events run; the loop walks a list already taken from the widget.
        delete toast;
    }
    return texts;
}

} // namespace veilmark::test
