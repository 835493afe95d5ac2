#pragma once

#include <QStringList>

class QWidget;

namespace veilmark::test {

// How a test reads a toast's text.
enum class ToastText {
    Markup, // the label's text as the code set it ("<b>Title</b> &nbsp; content")
    Plain,  // as the user reads it: the markup rendered to text, white space folded to single spaces
};

// The texts of the toasts now on `widget`, oldest first (title and content together).
QStringList toast_texts(const QWidget& widget, ToastText form = ToastText::Plain);
// The same, removing the toasts, so that the next look sees only what came after.
QStringList take_toasts(QWidget& widget, ToastText form = ToastText::Plain);

} // namespace veilmark::test
