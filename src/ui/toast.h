#pragma once

#include <QFrame>

#include "ui/theme.h"

namespace veilmark {

// A notice banner at the top of its parent, centred, that deletes itself after `duration_ms`.
// Made through show_toast.
class Toast : public QFrame
{
    Q_OBJECT
public:
    Toast(QWidget* parent, const QString& title, const QString& content, ToastLevel level = ToastLevel::Success,
          int duration_ms = 4000);

private:
    void reposition();
};

// Shows a toast on `parent` and returns it (it removes itself). Title and content are markup:
// callers escape outside text (file names and the like) with toHtmlEscaped.
Toast* show_toast(QWidget* parent, const QString& title, const QString& content = QString(),
                  ToastLevel level = ToastLevel::Success, int duration_ms = 4000);

// A warning of plain text (escaped here), shown on `parent` for three seconds.
Toast* show_warning(QWidget* parent, const QString& message);

} // namespace veilmark
