/*
 * Copies out what a message box shows, and builds dialog hooks that cast the dialog to a message
 * box, ask the callback for a button and return what dialogs::press gives for it.
 */
#include "support/box_answers.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>

#include "ui/dialog_seam.h"

namespace veilmark::test {

ShownBox shown_box(const QMessageBox& box)
{
    ShownBox seen{box.windowTitle(), box.text(), box.informativeText(), {}, {}};
    for (const QAbstractButton* b : box.buttons()) seen.buttons << b->text();
    // Without a default button the field stays empty.
    if (box.defaultButton()) seen.default_button = box.defaultButton()->text();
    return seen;
}

std::function<int(QDialog&)> pressing(std::function<QString(QMessageBox&)> answer)
{
    return [answer = std::move(answer)](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        // The lambda's return type is deduced, so the cast to int keeps both returns the same
        // type.
        if (!box) return int(QDialog::Rejected);
        const QString text = answer(*box);
        return text.isEmpty() ? int(QDialog::Rejected) : dialogs::press(*box, text);
    };
}

std::function<int(QDialog&)> pressing_standard(std::function<QMessageBox::StandardButton(QMessageBox&)> answer)
{
    return [answer = std::move(answer)](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        if (!box) return int(QDialog::Rejected);
        // The callback gets the live box, so it can inspect it before choosing.
        const QMessageBox::StandardButton button = answer(*box);
        return button == QMessageBox::NoButton ? int(QDialog::Rejected) : dialogs::press(*box, button);
    };
}

} // namespace veilmark::test
